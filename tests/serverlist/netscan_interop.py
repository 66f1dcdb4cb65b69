"""Drives zvtool netenv and scan inside a network namespace of the script's own and compares them with
the system's tools and real peers.

Usage: netscan_interop.py ZVTOOL CASE. Every case but "union" and "safety" re-runs itself under unshare -n -m; inside,
a veth pair stands for the local network: v0 has 10.99.0.1/24 and the /32 addresses of the hosts that
answer (10.99.0.7), v1 is up without an address, so every other host stays silent. Hosts given a
permanent neighbour entry get their packets sent onto v1, where a packet socket counts them; the others
never leave v0 (ARP gives up). Nothing is sent outside loopback and this namespace, which goes away with
the script. "safety" runs zvtool in a new PID and network namespace, where the tool's own namespace is
that of PID 1, and checks that every scan command refuses to leave loopback. Exits 0 when the case holds.
"""
import ipaddress
import json
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import netns_support
from netns_support import enter_namespace, expect, run, tool

TOOL = sys.argv[1]
CASE = sys.argv[2]
TIMEOUT = 60
netns_support.TOOL = TOOL
netns_support.TIMEOUT = TIMEOUT
SILENT_MAC = "02:00:00:00:00:05"


def sysctl(name, value):
    with open("/proc/sys/" + name.replace(".", "/"), "w") as file:
        file.write(value)


def make_network(ping_sockets=True):
    """The veth pair of the test network; ping sockets opened to every group, or left closed."""
    run("mount", "-t", "sysfs", "sysfs", "/sys")
    sysctl("net.ipv4.ping_group_range", "0 2147483647" if ping_sockets else "1 0")
    # No automatic IPv6 link-local addresses: the interface list must not change while it is compared.
    sysctl("net.ipv6.conf.default.addr_gen_mode", "1")
    run("ip", "link", "set", "lo", "up")
    run("ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1")
    run("ip", "addr", "add", "10.99.0.1/24", "brd", "+", "dev", "v0")
    run("ip", "addr", "add", "10.99.0.7/32", "dev", "v0")
    run("ip", "addr", "add", "fd99::7/64", "dev", "v0", "nodad")
    run("ip", "link", "set", "v0", "up")
    run("ip", "link", "set", "v1", "up")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if all(open("/sys/class/net/%s/operstate" % name).read().strip() == "up" for name in ("v0", "v1")):
            return
        time.sleep(0.05)
    expect(False, "the veth pair did not come up")


def silent_neighbour(address, mac=SILENT_MAC):
    """Packets to the address go onto the wire to a MAC that nobody owns."""
    run("ip", "neigh", "replace", address, "lladdr", mac, "dev", "v0", "nud", "permanent")


class Capture:
    """Counts IPv4 frames arriving on v1 with a packet socket, with the kernel's arrival times (a loaded machine
    delays this thread, not the kernel's stamp)."""

    SO_TIMESTAMPNS = 35

    def __init__(self):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
        self.sock.bind(("v1", 0))
        self.sock.setsockopt(socket.SOL_SOCKET, self.SO_TIMESTAMPNS, 1)
        self.sock.settimeout(0.2)
        self.frames = []
        self.running = True
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while self.running:
            try:
                frame, ancillary, _, _ = self.sock.recvmsg(65536, 64)
            except socket.timeout:
                continue
            when = time.time()
            for level, kind, data in ancillary:
                if level == socket.SOL_SOCKET and kind == self.SO_TIMESTAMPNS and len(data) >= 16:
                    seconds, nanoseconds = struct.unpack("qq", data[:16])
                    when = seconds + nanoseconds * 1e-9
            self.frames.append((when, frame[14:]))

    def stop(self):
        self.running = False
        self.thread.join(5)
        self.sock.close()
        return self.frames


def echo_requests_to(frames, address):
    target = socket.inet_aton(address)
    return [when for when, packet in frames
            if len(packet) >= 28 and packet[9] == 1 and packet[16:20] == target and packet[(packet[0] & 15) * 4] == 8]


def case_safety():
    if shutil.which("unshare") is None:
        print("SKIP: no unshare")
        return
    # A new PID namespace with its own /proc: PID 1 is the shell below and shares the tool's fresh network
    # namespace, so the tool believes it runs in the machine's own namespace, while nothing could leave it.
    script = """
ip link set lo up
"$0" scan ping --seconds 1 10.99.0.5; echo "status $?"
"$0" scan ports --service rfb:5900 --timeout 0.2 127.0.0.1 192.168.1.2; echo "status $?"
"$0" scan probe 10.0.0.1:22 ssh --timeout 0.2; echo "status $?"
"$0" scan ping --seconds 5 127.0.0.1 127.1.2.3; echo "status $?"
"$0" scan ports --service rfb:9 --timeout 0.2 127.0.0.1; echo "status $?"
"""
    done = run("unshare", "-n", "-p", "-f", "--mount-proc", "sh", "-c", script, TOOL, check=False)
    output = done.stdout.decode()
    errors = done.stderr.decode()
    statuses = [line for line in output.splitlines() if line.startswith("status ")]
    expect(statuses == ["status 3", "status 3", "status 3", "status 0", "status 0"],
           "refusals: %r %s" % (statuses, errors))
    expect(errors.count("zvtool: scanning needs a private network namespace") == 3, errors)
    expect("found 127.0.0.1" in output and "found 127.1.2.3" in output, output)


def interface_reference():
    """ip -j addr, with the flags and states of sysfs: what the list must say."""
    reference = {}
    for item in json.loads(run("ip", "-j", "addr").stdout):
        flags = int(open("/sys/class/net/%s/flags" % item["ifname"]).read(), 16)
        # IFF_RUNNING is not among sysfs's flags: the kernel derives it from the operational state.
        running = open("/sys/class/net/%s/operstate" % item["ifname"]).read().strip() in ("up", "unknown")
        alias = open("/sys/class/net/%s/ifalias" % item["ifname"]).read().rstrip("\n")
        reference[item["ifname"]] = {
            "ifindex": item["ifindex"],
            "ether": item.get("address"),
            "v4": [(info["local"], info["prefixlen"], info.get("broadcast")) for info in item.get("addr_info", [])
                   if info["family"] == "inet"],
            "v6": [info["local"] for info in item.get("addr_info", []) if info["family"] == "inet6"],
            "active": running and bool(flags & 0x1) and not flags & 0x8,
            "up": bool(flags & 0x1),
            "loopback": bool(flags & 0x8),
            "broadcast": bool(flags & 0x2),
            "alias": alias,
        }
    return reference


def same_address(a, b):
    return ipaddress.ip_address(a) == ipaddress.ip_address(b)


def case_ifaces():
    enter_namespace()
    make_network()
    run("ip", "link", "set", "v0", "alias", "Test network")
    run("ip", "link", "add", "d0", "type", "veth", "peer", "name", "d1")
    run("ip", "addr", "add", "10.98.0.1/24", "dev", "d0")  # down: dropped from the active list
    reference = interface_reference()
    done = tool("netenv", "ifaces", "--all")
    expect(done.returncode == 0, done.stderr.decode())
    listed = json.loads(done.stdout)
    expect(sorted(entry["name"] for entry in listed) == sorted(reference), "names %r" % listed)
    expect([entry["orderIndex"] for entry in listed] == list(range(len(listed))), "order %r" % listed)
    by_index = sorted(listed, key=lambda entry: reference[entry["name"]]["ifindex"])
    expect(by_index == listed, "order of first appearance is not the kernel's: %r" % listed)
    for entry in listed:
        expected = reference[entry["name"]]
        where = "%s: %r / %r" % (entry["name"], entry, expected)
        expect(entry.get("ether") == expected["ether"], where)
        expect(entry["isLinkActive"] == expected["active"], where)
        expect(entry.get("up", False) == expected["up"] and entry.get("loopback", False) == expected["loopback"], where)
        expect(entry.get("friendlyName", "") == expected["alias"], where)
        addresses = entry.get("addresses", [])
        key = lambda a: (a.version, int(a))
        expect(sorted(map(ipaddress.ip_address, addresses), key=key) ==
               sorted((ipaddress.ip_address(a) for a in [v[0] for v in expected["v4"]] + expected["v6"]), key=key),
               where)
        if expected["v4"]:
            last, prefix, broadcast = expected["v4"][-1]
            expect(entry["address"] == last, where)
            expect(entry["netmask"] == str(ipaddress.ip_network("0.0.0.0/%d" % prefix).netmask), where)
            # Without a broadcast address of its own, getifaddrs gives the address itself (its union with the
            # peer address), which is also the broadcast address of a /32.
            expect(entry.get("bcast") == ((broadcast or last) if expected["broadcast"] else None), where)
        else:
            expect("address" not in entry and "netmask" not in entry, where)
        if expected["v6"]:
            expect(same_address(entry["address_v6"], expected["v6"][-1]), where)
    v0 = next(entry for entry in listed if entry["name"] == "v0")
    expect(v0["address"] == "10.99.0.7" and v0["netmask"] == "255.255.255.255" and v0["bcast"] == "10.99.0.7",
           "the second address decides: %r" % v0)

    done = tool("netenv", "ifaces")
    active = json.loads(done.stdout)
    expect([entry["name"] for entry in active] == ["v0"], "active: %r" % active)
    done = tool("netenv", "addresses")
    expect(done.returncode == 0, done.stderr.decode())
    lines = done.stdout.decode().split()
    expect([ipaddress.ip_address(line) for line in lines] ==
           [ipaddress.ip_address(a) for a in ("10.99.0.1", "10.99.0.7", "fd99::7")], "addresses %r" % lines)


def case_arp():
    enter_namespace()
    make_network()
    silent_neighbour("10.99.0.5")
    silent_neighbour("10.99.0.6", "02:ab:cd:ef:00:06")
    for address, mac in (("10.99.0.5", SILENT_MAC), ("10.99.0.6", "02:ab:cd:ef:00:06")):
        done = tool("netenv", "arp", address)
        expect(done.returncode == 0 and done.stdout.decode().strip() == mac,
               "arp %s: %d %r %s" % (address, done.returncode, done.stdout, done.stderr.decode()))
    for address in ("10.99.0.8", "fd99::7"):
        done = tool("netenv", "arp", address)
        expect(done.returncode == 1 and done.stderr.decode().strip().endswith("zvtool: error -1"),
               "unknown %s: %d %s" % (address, done.returncode, done.stderr.decode()))
    expect(tool("netenv", "arp", "not-an-address").returncode == 2, "usage error")


def case_watch():
    enter_namespace()
    make_network()
    watcher = subprocess.Popen([TOOL, "netenv", "watch", "--count", "2", "--seconds", "30"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        ready = watcher.stderr.readline().decode()
        expect(ready.strip() == "watching reachable=0", "start: %r" % ready)
        run("ip", "route", "add", "default", "via", "10.99.0.2", "dev", "v0")
        first = watcher.stdout.readline().decode()
        expect(first.strip() == "reachable=1", "after the default route: %r" % first)
        # Changes of addresses and other routes wake the watch without changing reachability.
        run("ip", "addr", "add", "10.99.0.8/32", "dev", "v0")
        run("ip", "route", "add", "192.0.2.0/24", "via", "10.99.0.3", "dev", "v0")
        run("ip", "route", "del", "default")
        rest, errors = watcher.communicate(timeout=TIMEOUT)
        expect(watcher.returncode == 0 and rest.decode().split() == ["reachable=0"],
               "after removing it: %d %r %s" % (watcher.returncode, rest, errors.decode()))
    finally:
        if watcher.poll() is None:
            watcher.kill()
            watcher.wait()
    done = tool("netenv", "watch", "--count", "1", "--seconds", "0.3")
    expect(done.returncode == 1 and done.stdout == b"", "no change: %d %r" % (done.returncode, done.stdout))


def spoof_replies(stop, pid):
    """Echo replies from 10.99.0.5 (another identifier) and 10.99.0.6 (the tool's), plus an unreachable
    error from 10.99.0.8, all sent to 10.99.0.1 with forged sources: only the one with the tool's
    identifier may count on a raw socket."""
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)

    def checksum(data):
        if len(data) % 2:
            data += b"\0"
        total = sum(struct.unpack("<%dH" % (len(data) // 2), data))
        while total >> 16:
            total = (total & 0xFFFF) + (total >> 16)
        return struct.pack("<H", ~total & 0xFFFF)

    def packet(source, icmp_type, identifier):
        body = struct.pack("<BBHHH", icmp_type, 0, 0, identifier, 0) + bytes(56)
        body = body[:2] + checksum(body) + body[4:]
        header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(body), 0, 0, 64, 1, 0, socket.inet_aton(source),
                             socket.inet_aton("10.99.0.1"))
        return header + body

    ours = pid & 0xFFFF
    while not stop.is_set():
        for source, icmp_type, identifier in (("10.99.0.5", 0, (ours + 1) & 0xFFFF), ("10.99.0.6", 0, ours),
                                              ("10.99.0.8", 3, ours)):
            raw.sendto(packet(source, icmp_type, identifier), ("10.99.0.1", 0))
        stop.wait(0.05)
    raw.close()


def ping_case(ping_sockets):
    enter_namespace()
    make_network(ping_sockets)
    silent_neighbour("10.99.0.5")
    capture = Capture()
    stop = threading.Event()
    started = time.monotonic()
    scan = subprocess.Popen([TOOL, "scan", "ping", "--seconds", "20", "10.99.0.1", "10.99.0.7", "10.99.0.5",
                             "10.99.0.6", "10.99.0.8"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    spoofer = None
    if not ping_sockets:
        spoofer = threading.Thread(target=spoof_replies, args=(stop, scan.pid), daemon=True)
        spoofer.start()
    output, errors = scan.communicate(timeout=TIMEOUT)
    elapsed = time.monotonic() - started
    stop.set()
    if spoofer:
        spoofer.join(5)
    frames = capture.stop()
    lines = output.decode().splitlines()
    expect(scan.returncode == 0 and lines[-1:] == ["finished"], "%d %r %s" % (scan.returncode, lines, errors.decode()))
    found = sorted(lines[:-1])
    expected = ["found 10.99.0.1", "found 10.99.0.7"] + ([] if ping_sockets else ["found 10.99.0.6"])
    expect(found == sorted(expected), "found %r" % found)
    requests = echo_requests_to(frames, "10.99.0.5")
    gaps = [b - a for a, b in zip(requests, requests[1:])]
    expect(len(requests) == 3 and all(gap >= 0.98 for gap in gaps), "requests to the silent host: gaps %r" % gaps)
    expect(elapsed < 6, "scan took %.2f s" % elapsed)
    if not ping_sockets and shutil.which("setpriv"):
        # Without CAP_NET_RAW and without ping sockets there is no way to send: the scanner says so.
        done = run("setpriv", "--bounding-set", "-net_raw", TOOL, "scan", "ping", "10.99.0.7", check=False)
        expect(done.returncode == 1 and done.stderr.decode().strip().endswith("zvtool: error -7"),
               "unavailable: %d %s" % (done.returncode, done.stderr.decode()))
    # A host without a route gets nothing and does not hold the scan.
    done = tool("scan", "ping", "--seconds", "10", "10.98.7.6")
    expect(done.returncode == 0 and done.stdout.decode().split() == ["finished"], "no route: %r" % done.stdout)


def case_ping():
    ping_case(True)


def case_ping_raw():
    ping_case(False)


def start_vnc(folder, attempt):
    """Xtigervnc on 10.99.0.7:5900, its log in the folder; the process once it accepts, or None with the log kept."""
    # The X display is the server's own choice: suites running at once never take the same one. The scans and probes
    # connect more often than the server lets a host connect without logging in before it turns the host away with
    # an RFB 3.3 refusal ("Too many security failures"), so its blacklist is off.
    read_end, write_end = os.pipe()
    path = os.path.join(folder, "xvnc%d.log" % attempt)
    with open(path, "wb") as log:
        vnc = subprocess.Popen(["Xtigervnc", "-displayfd", str(write_end), "-rfbport", "5900", "-interface",
                                "10.99.0.7", "-SecurityTypes", "None", "-UseBlacklist=0", "-nolisten", "tcp"],
                               stdout=subprocess.DEVNULL, stderr=log, pass_fds=(write_end,))
    os.close(write_end)
    # The server writes its number and then a newline, each on its own: closing the pipe between the two kills it.
    chosen = b""
    number_deadline = time.monotonic() + 30
    while not chosen.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0.0, number_deadline - time.monotonic()))
        chunk = os.read(read_end, 64) if ready else b""
        if not chunk:
            break
        chosen += chunk
    os.close(read_end)
    deadline = time.monotonic() + 15
    while chosen.strip().isdigit() and vnc.poll() is None and time.monotonic() < deadline:
        try:
            socket.create_connection(("10.99.0.7", 5900), timeout=1).close()
            vnc.log_path = path
            return vnc
        except OSError:
            time.sleep(0.1)
    vnc.kill()
    vnc.wait()
    return None


def start_peers(folder):
    """Xtigervnc and sshd on 10.99.0.7, a listener on 10.99.0.1:3389; their processes."""
    processes = []
    # A server that never accepts is started again, and its log shown if the last one does not either.
    for attempt in range(3):
        vnc = start_vnc(folder, attempt)
        if vnc is not None:
            break
    else:
        with open(os.path.join(folder, "xvnc2.log"), "rb") as file:
            expect(False, "Xtigervnc never accepted on 10.99.0.7:5900:\n" + file.read()[-3000:].decode(errors="replace"))
    processes.append(vnc)
    key = os.path.join(folder, "host-ed25519")
    run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key)
    os.makedirs("/run/sshd", exist_ok=True)
    sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", "/dev/null", "-p", "22", "-h", key,
                             "-o", "ListenAddress=10.99.0.7", "-o", "PidFile=" + os.path.join(folder, "sshd.pid")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(sshd)
    rdp = socket.socket()
    rdp.bind(("10.99.0.1", 3389))
    rdp.listen(16)
    deadline = time.monotonic() + 30
    while True:
        try:
            socket.create_connection(("10.99.0.7", 22), timeout=1).close()
            break
        except OSError:
            expect(time.monotonic() < deadline, "sshd on port 22 did not start")
            time.sleep(0.1)
    return processes, rdp


def peers_state(processes, folder):
    """What a disagreement with nmap needs to be read: whether the peers live and answer, and the VNC server's log."""
    states = ["%s: %s" % (process.args[0], "running" if process.poll() is None else "ended %s" % process.returncode)
              for process in processes]
    for port in (5900, 22):
        try:
            socket.create_connection(("10.99.0.7", port), timeout=2).close()
            states.append("connect %d: accepted" % port)
        except OSError as error:
            states.append("connect %d: %s" % (port, error))
    with open(processes[0].log_path, "rb") as file:
        states.append(file.read()[-2000:].decode(errors="replace"))
    return "\n".join(states)


def nmap_open(targets, ports, lines=None):
    done = run("nmap", "-sT", "-n", "-Pn", "-p", ports, "--max-parallelism", "10", "-oG", "-", *targets)
    found = set()
    for line in done.stdout.decode().splitlines():
        if not line.startswith("Host:") or "Ports:" not in line:
            continue
        if lines is not None:
            lines.append(line)
        host = line.split()[1]
        for entry in line.split("Ports:")[1].split(","):
            fields = entry.strip().split("/")
            if len(fields) > 1 and fields[1] == "open":
                found.add((host, int(fields[0])))
    return found


def reports_of(done):
    lines = [json.loads(line) for line in done.stdout.decode().splitlines()]
    expect(done.returncode == 0 and lines and lines[-1].get("finished") is True,
           "%d %r %s" % (done.returncode, lines, done.stderr.decode()))
    return lines[:-1], lines[-1]


def case_ports():
    enter_namespace()
    make_network()
    silent_neighbour("10.99.0.5")
    folder = tempfile.mkdtemp(prefix="netscan-")
    processes, rdp = start_peers(folder)
    try:
        targets = ["10.99.0.%d" % i for i in range(1, 9)]
        known = {("10.99.0.7", 22), ("10.99.0.7", 5900), ("10.99.0.1", 3389)}
        # nmap on a loaded machine can give up on a port that answers late; it is asked again before it is believed.
        for _ in range(3):
            lines = []
            reference = nmap_open(targets, "22,3389,5900", lines)
            if reference == known:
                break
        expect(reference == known, "nmap: %r\n%s\n%s" % (reference, "\n".join(lines), peers_state(processes, folder)))
        done = tool("scan", "ports", "--service", "rfb:5900", "--service", "ssh:22", "--service", "rdp:3389",
                    "--timeout", "2", *targets)
        reports, end = reports_of(done)
        expect({(item["host"], item["port"]) for item in reports} == reference and len(reports) == 3,
               "reports %r" % reports)
        vnc = next(item for item in reports if item["port"] == 5900)
        expect(vnc["protocol"] == "rfb" and (vnc["major"], vnc["minor"]) == (3, 8), "RFB version %r" % vnc)
        expect(1 <= end["maxInProgress"] <= 10, "in progress %r" % end)

        done = tool("scan", "probe", "10.99.0.7:5900", "rfb", "--timeout", "2")
        expect(json.loads(done.stdout) == {"valid": True, "state": 5, "major": 3, "minor": 8, "amtVersion": None},
               "probe rfb: %r" % done.stdout)
        done = tool("scan", "probe", "10.99.0.7:22", "ssh", "--timeout", "2")
        expect(json.loads(done.stdout)["valid"] is True, "probe ssh: %r" % done.stdout)
        done = tool("scan", "probe", "10.99.0.7:5900", "ssh", "--timeout", "2")
        expect(json.loads(done.stdout)["valid"] is False, "ssh probe of the VNC port: %r" % done.stdout)
        done = tool("scan", "probe", "10.99.0.1:3389", "rdp", "--timeout", "2")
        expect(json.loads(done.stdout)["valid"] is True, "probe rdp: %r" % done.stdout)
        done = tool("scan", "probe", "10.99.0.7:5901", "rfb", "--timeout", "2")
        expect(done.returncode == 1 and "zvtool: error -104" in done.stderr.decode(), "refused: %r" % done.stderr)

        # Only hosts marked alive are probed; the scan ends after discovery is done.
        started = time.monotonic()
        done = tool("scan", "ports", "--service", "rdp:3389", "--service", "rfb:5900", "--only-alive", "--alive",
                    "10.99.0.7", "--discovery-done-after", "0.5", "10.99.0.1", "10.99.0.7")
        reports, _ = reports_of(done)
        expect([(item["host"], item["port"]) for item in reports] == [("10.99.0.7", 5900)], "alive: %r" % reports)
        expect(time.monotonic() - started >= 0.5, "the scan ended before discovery was done")
    finally:
        rdp.close()
        for process in processes:
            process.terminate()
        for process in processes:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(folder, ignore_errors=True)


def case_limit():
    enter_namespace()
    make_network()
    hosts = ["10.99.0.%d" % i for i in range(20, 45)]
    for host in hosts:
        silent_neighbour(host)
    capture = Capture()
    started = time.monotonic()
    done = tool("scan", "ports", "--service", "rfb:5900", "--service", "ssh:22", "--service", "rdp:3389",
                "--service", "amt:16992", "--timeout", "0.5", *hosts)
    elapsed = time.monotonic() - started
    frames = capture.stop()
    reports, end = reports_of(done)
    expect(reports == [] and end["maxInProgress"] == 10, "limit: %r %r" % (reports, end))
    syns = {(packet[16:20], packet[22:24]) for _, packet in frames
            if len(packet) >= 40 and packet[9] == 6 and packet[33] & 0x02}
    expect(len(syns) == 100, "connects seen: %d" % len(syns))
    # 100 connects that each hang for the time-out, ten at a time, take ten time-outs at least.
    expect(elapsed >= 4.5, "100 hanging connects ended after %.2f s" % elapsed)


AMT_SERVER = "Intel(R) Active Management Technology 11.8.55"


def amt_peer(port, mode, requests):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("10.99.0.7", port))
    listener.listen(8)

    def serve(connection):
        with connection:
            connection.settimeout(TIMEOUT)
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = connection.recv(4096)
                if not chunk:
                    return
                request += chunk
            requests.append(request)
            try:
                if mode == "amt":
                    connection.sendall(("HTTP/1.1 401 Unauthorized\r\nServer: %s\r\nContent-Length: 0\r\n\r\n"
                                        % AMT_SERVER).encode())
                elif mode == "ok":
                    connection.sendall(("HTTP/1.1 200 OK\r\nServer: %s\r\nContent-Length: 2\r\n\r\nok"
                                        % AMT_SERVER).encode())
                    return  # closes at once
                elif mode == "other":
                    connection.sendall(b"HTTP/1.1 401 Unauthorized\r\nServer: lighttpd\r\nContent-Length: 0\r\n\r\n")
                elif mode == "drip":
                    connection.sendall(b"HTTP/1.1 401 Unauthorized\r\nX-Slow: ")
                    for _ in range(2000):
                        connection.sendall(b"a")
                        time.sleep(0.05)
                elif mode == "flood":
                    connection.sendall(b"HTTP/1.1 401 Unauthorized\r\nX-Flood: ")
                    for _ in range(1000):
                        connection.sendall(b"a" * 1024)
                connection.recv(1)  # holds the connection until the probe closes it
            except OSError:
                pass

    def accept_loop():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(connection,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return listener


def case_amt():
    enter_namespace()
    make_network()
    requests = []
    modes = {16992: "amt", 16993: "ok", 16994: "other", 16995: "drip", 16996: "flood"}
    listeners = [amt_peer(port, mode, requests) for port, mode in modes.items()]
    try:
        # (answer, time-out, longest wait beyond the tool's own start). The answered probes get a time-out far
        # longer than their bound, so that ending early shows they did not wait for it.
        expectations = {
            16992: ({"valid": True, "state": 5, "major": 0, "minor": 0, "amtVersion": "11.8.55"}, 20, 5),
            16993: ({"valid": False, "state": 5, "major": 0, "minor": 0, "amtVersion": None}, 20, 5),
            16994: ({"valid": False, "state": 5, "major": 0, "minor": 0, "amtVersion": None}, 1, 1.9),
            16995: ({"valid": False, "state": 5, "major": 0, "minor": 0, "amtVersion": None}, 1, 4.5),
            16996: ({"valid": False, "state": 5, "major": 0, "minor": 0, "amtVersion": None}, 1, 1.9),
        }
        # What starting the tool costs on this machine now (a sanitized build on a busy machine: up to seconds).
        started = time.monotonic()
        tool("scan", "probe", "--help")
        start_cost = time.monotonic() - started
        for port, (expected, timeout, longest) in expectations.items():
            started = time.monotonic()
            done = tool("scan", "probe", "10.99.0.7:%d" % port, "amt", "--timeout", str(timeout))
            elapsed = time.monotonic() - started - start_cost
            expect(done.returncode == 0 and json.loads(done.stdout) == expected,
                   "%s: %r %s" % (modes[port], done.stdout, done.stderr.decode()))
            expect(elapsed < longest, "%s took %.2f s" % (modes[port], elapsed))
        first = requests[0].decode()
        expect(first.startswith("GET /wsman HTTP/1.1\r\n") and "\r\nHost: 10.99.0.7:16992" in first,
               "request %r" % first)
        done = tool("scan", "ports", "--service", "amt:16992", "--service", "amt:16994", "--timeout", "1",
                    "10.99.0.7")
        reports, _ = reports_of(done)
        expect(reports == [{"host": "10.99.0.7", "protocol": "amt", "port": 16992, "major": 0, "minor": 0,
                            "amtVersion": "11.8.55"}], "amt reports %r" % reports)
    finally:
        for listener in listeners:
            listener.close()


def case_union():
    """The union's merge through zvtool: a Bonjour name wins, the order of the scanners decides which RFB
    service stays, hosts without services are dropped. Nothing is sent."""
    bonjour_host = {"name": "Studio", "addresses": ["10.99.0.7"], "services": [{"protocol": "rfb", "port": 5900}]}
    probed_host = {"name": "studio.lan", "addresses": ["10.99.0.7"], "netbios": "STUDIO", "services": [
        {"protocol": "rfb", "port": 5900, "valid": True, "major": 3, "minor": 8},
        {"protocol": "ssh", "port": 22, "valid": True}]}
    idle_host = {"addresses": ["10.99.0.9"], "services": []}
    for bonjour_index in (0, 1):
        reports = [{"scanner": bonjour_index, "bonjour": True, "hosts": [bonjour_host]},
                   {"scanner": 1 - bonjour_index, "hosts": [probed_host, idle_host]}]
        done = tool("scan", "union", input=json.dumps(reports).encode())
        expect(done.returncode == 0, done.stderr.decode())
        lines = [json.loads(line) for line in done.stdout.decode().splitlines()]
        expect(len(lines) == 2 and len(lines[0]) == 1 and len(lines[1]) == 1, "lists %r" % lines)
        merged = lines[1][0]
        expect(merged["name"] == "Studio" and merged["addresses"] == ["10.99.0.7"] and merged["netbios"] == "STUDIO",
               "host %r" % merged)
        rfb = [service for service in merged["services"] if service["protocol"] == "rfb"]
        expect(len(merged["services"]) == 2 and len(rfb) == 1, "services %r" % merged["services"])
        expect((rfb[0]["major"], rfb[0]["minor"]) == ((3, 8) if bonjour_index == 0 else (0, 0)),
               "bonjour scanner %d: %r" % (bonjour_index, rfb))
    done = tool("scan", "union", input=b'[{"scanner": 0, "hosts": [{"services": []}]}]')
    expect(done.returncode == 2, "a host without name or address: %d" % done.returncode)


CASES = {"union": case_union, "safety": case_safety, "ifaces": case_ifaces, "arp": case_arp, "watch": case_watch, "ping": case_ping,
         "ping_raw": case_ping_raw, "ports": case_ports, "limit": case_limit, "amt": case_amt}

if __name__ == "__main__":
    CASES[CASE]()
