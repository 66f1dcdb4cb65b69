"""Drives zvtool scan netbios, subnet and bonjour inside a network namespace of the script's own, against Samba's
nmbd, a Python NetBIOS responder that sends edge answers, a Python RFB listener, and avahi-daemon on a private
system bus with avahi-publish and avahi-browse as the reference.

Usage: discovery_interop.py ZVTOOL CASE. Every case but "safety" re-runs itself under unshare -n -m; inside, a veth
pair stands for the local network: v0 has 10.99.0.1/24 (nmbd's address) and /32 addresses for the Python peers,
v1 is up without an address. Nothing is sent outside loopback and this namespace, which goes away with the script.
"safety" runs zvtool in a new PID and network namespace, where the tool's own namespace is that of PID 1, and checks
that every new scan command refuses to leave loopback. Exits 0 when the case holds.
"""
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import netns_support
from netns_support import enter_namespace, expect, need, run, tool

TOOL = sys.argv[1]
CASE = sys.argv[2]
TIMEOUT = 90
netns_support.TOOL = TOOL
netns_support.TIMEOUT = TIMEOUT


def make_network(*extra):
    # A sysfs that shows this namespace's interfaces.
    run("mount", "-t", "sysfs", "sysfs", "/sys")
    run("ip", "link", "set", "lo", "up")
    run("ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1")
    run("ip", "addr", "add", "10.99.0.1/24", "brd", "+", "dev", "v0")
    for address in extra:
        run("ip", "addr", "add", address + "/32", "dev", "v0")
    run("ip", "link", "set", "v0", "up", "multicast", "on")
    run("ip", "link", "set", "v1", "up")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if all(open("/sys/class/net/%s/operstate" % name).read().strip() == "up" for name in ("v0", "v1")):
            return
        time.sleep(0.05)
    expect(False, "the veth pair did not come up")


def wait_for(condition, what, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    expect(False, "time-out waiting for " + what)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(10)


def nbstat_entry(name, suffix, flags):
    return name.ljust(15, b" ")[:15] + struct.pack(">BH", suffix, flags)


def nbstat_answer(query, entries, mac=b"\x02\x00\x00\x00\x00\x09"):
    body = bytes([len(entries)]) + b"".join(entries) + mac + bytes(40)
    return query[:2] + struct.pack(">HHHHH", 0x8400, 0, 1, 0, 0) + query[12:46] + struct.pack(
        ">HHIH", 0x21, 1, 0, len(body)) + body


# The Python responder's answers, by address: cut before the name count; a group name first and a user name with
# blanks; a name with bytes outside printable ASCII.
EDGE_ANSWERS = {
    "10.99.0.8": lambda query: nbstat_answer(query, [nbstat_entry(b"CUT", 0, 0x0400)])[:57],
    "10.99.0.9": lambda query: nbstat_answer(query, [
        nbstat_entry(b"EDGEGRP", 0, 0x8400), nbstat_entry(b" EDGEHOST", 0, 0x0400),
        nbstat_entry(b"EDGEHOST", 0x20, 0x0400), nbstat_entry(b"Jane Doe", 3, 0x0400)]),
    "10.99.0.10": lambda query: nbstat_answer(query, [nbstat_entry(b"PC\x01\xe9X", 0, 0x0400)]),
}


class Responder:
    """Answers NBSTAT queries on port 137 of each address, once per query, and counts them."""

    def __init__(self, answers):
        self.answers = answers
        self.queries = {address: 0 for address in answers}
        self.senders = []
        self.sockets = []
        for address in answers:
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            # nmbd holds the wildcard address of the port; the more specific binding gets its address's datagrams.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind((address, 137))
            sock.settimeout(0.2)
            self.sockets.append((address, sock))
        self.running = True
        self.threads = [threading.Thread(target=self.loop, args=item, daemon=True) for item in self.sockets]
        for thread in self.threads:
            thread.start()

    def loop(self, address, sock):
        while self.running:
            try:
                query, sender = sock.recvfrom(2048)
            except socket.timeout:
                continue
            if len(query) == 50 and query[46:48] == b"\x00\x21":
                self.queries[address] += 1
                self.senders.append((address, sender, query[:2].hex()))
                sock.sendto(self.answers[address](query), sender)

    def stop(self):
        self.running = False
        for thread in self.threads:
            thread.join(5)
        for _, sock in self.sockets:
            sock.close()


def start_nmbd(folder):
    """nmbd as PEERONE of TESTGRP on v0, everything it keeps in the folder; returns when it answers."""
    need("nmbd", "nmblookup")
    for name in ("lock", "state", "cache", "pid", "private", "log", "ncalrpc"):
        os.makedirs(os.path.join(folder, name), exist_ok=True)
    config = os.path.join(folder, "smb.conf")
    with open(config, "w") as out:
        out.write("""[global]
netbios name = PEERONE
workgroup = TESTGRP
interfaces = v0
bind interfaces only = yes
disable netbios = no
lock directory = {0}/lock
state directory = {0}/state
cache directory = {0}/cache
pid directory = {0}/pid
private dir = {0}/private
ncalrpc dir = {0}/ncalrpc
log file = {0}/log/%m.log
""".format(folder))
    log = open(os.path.join(folder, "nmbd.out"), "w")
    nmbd = subprocess.Popen(["nmbd", "--foreground", "--no-process-group", "--debug-stdout", "-s", config],
                            stdout=log, stderr=subprocess.STDOUT)

    def answers():
        done = run("nmblookup", "-s", config, "-A", "10.99.0.1", check=False)
        return done.returncode == 0 and b"PEERONE" in done.stdout
    try:
        wait_for(answers, "nmbd")
    except SystemExit:
        stop(nmbd)
        raise
    return nmbd, config


def case_safety():
    need("unshare")
    script = """
ip link set lo up
"$0" scan netbios --seconds 1 10.99.0.5; echo "status $?"
"$0" scan subnet --host 10.99.0.5 --icmp 0 --seconds 1; echo "status $?"
"$0" scan subnet --hosts 127.0.0.1,printer.example --icmp 0 --ports 0 --seconds 1; echo "status $?"
"$0" scan subnet --network 192.168.7.1/24 --seconds 1; echo "status $?"
"$0" scan bonjour --types _rfb._tcp --seconds 1; echo "status $?"
"$0" scan subnet --network 10.0.5.9/16 --dry-run; echo "status $?"
"$0" scan subnet --network 127.0.0.1/30 --icmp 0 --netbios 0 --ports 0 --seconds 5; echo "status $?"
"""
    done = run("unshare", "-n", "-p", "-f", "--mount-proc", "sh", "-c", script, TOOL, check=False)
    output = done.stdout.decode()
    errors = done.stderr.decode()
    statuses = [line for line in output.splitlines() if line.startswith("status ")]
    expect(statuses == ["status 3"] * 5 + ["status 0", "status 0"], "refusals: %r %s" % (statuses, errors))
    expect(errors.count("zvtool: scanning needs a private network namespace") == 5, errors)
    expect('{"count": 2001, "first": "10.0.0.1", "last": "10.0.7.209"}' in output, output)
    expect(output.count('{"event": "started"}') == 1 and '{"event": "finished"}' in output, output)


def netbios_lines(output):
    found = {}
    for line in output.splitlines():
        if line.startswith("{"):
            item = json.loads(line)
            expect(item["address"] not in found, "a second answer of %s was reported" % item["address"])
            found[item["address"]] = item
    return found


def case_netbios():
    enter_namespace()
    make_network(*EDGE_ANSWERS)
    folder = tempfile.mkdtemp(prefix="zv-netbios-")
    nmbd, config = start_nmbd(folder)
    responder = None
    try:
        responder = Responder(EDGE_ANSWERS)
        reference = run("nmblookup", "-s", config, "-A", "10.99.0.1").stdout.decode()
        mac = re.search(r"MAC Address = ([0-9A-F-]{17})", reference)
        expect(mac, "nmblookup gave no MAC address: %s" % reference)
        started = time.monotonic()
        done = tool("scan", "netbios", "--seconds", "60", "10.99.0.1", *EDGE_ANSWERS, "10.99.0.20")
        elapsed = time.monotonic() - started
        expect(done.returncode == 0 and done.stdout.decode().splitlines()[-1] == "finished",
               "%d %r %s" % (done.returncode, done.stdout, done.stderr.decode()))
        found = netbios_lines(done.stdout.decode())
        expect(set(found) == {"10.99.0.1", *EDGE_ANSWERS}, "answering hosts: %r" % found)
        peer = found["10.99.0.1"]
        expect(peer["name"] == "PEERONE", "nmbd's host: %r (reference %s)" % (peer, reference))
        expect(peer["mac"] == mac.group(1).replace("-", ":").lower(), "MAC %r, reference %s" % (peer, mac.group(1)))
        expect(found["10.99.0.8"] == {"address": "10.99.0.8", "name": None, "user": None, "mac": None},
               "cut answer: %r" % found["10.99.0.8"])
        expect(found["10.99.0.9"]["name"] == "EDGEHOST" and found["10.99.0.9"]["user"] == "Jane Doe       "
               and found["10.99.0.9"]["mac"] == "02:00:00:00:00:09", "edge names: %r" % found["10.99.0.9"])
        expect(found["10.99.0.10"]["name"] == "PC??X", "non-ASCII: %r" % found["10.99.0.10"])
        # Each answering host was asked once: it answered in the first pass.
        expect(all(count == 1 for count in responder.queries.values()), "queries %r %r" % (responder.queries, responder.senders))
        # Three passes, each followed by a wait of at least 2 seconds from its start (fast answers shrink the
        # round-trip estimate to the lower bound).
        expect(elapsed >= 6 and elapsed < 40, "wall time %.1f s" % elapsed)
        print("NetBIOS scan of 5 hosts, 4 answering: %.1f s" % elapsed)
    finally:
        if responder:
            responder.stop()
        stop(nmbd)
        shutil.rmtree(folder, ignore_errors=True)


class RFBListener:
    """Greets every connection with an RFB 3.8 ProtocolVersion and closes it."""

    def __init__(self, address, port=5900):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, port))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.connections = 0
        self.running = True
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while self.running:
            try:
                connection, _ = self.sock.accept()
            except socket.timeout:
                continue
            self.connections += 1
            with connection:
                connection.sendall(b"RFB 003.008\n")

    def stop(self):
        self.running = False
        self.thread.join(5)
        self.sock.close()


def case_subnet():
    """Only-alive mode: the host that answers only NetBIOS gets its RFB port probed; the one that answers nothing
    is not connected to, although it listens."""
    enter_namespace()
    make_network("10.99.0.9", "10.99.0.11")
    responder = Responder({"10.99.0.9": EDGE_ANSWERS["10.99.0.9"]})
    listeners = [RFBListener("10.99.0.9"), RFBListener("10.99.0.11")]
    try:
        done = tool("scan", "subnet", "--range", "10.99.0.9", "10.99.0.11", "--icmp", "0", "--netbios", "1",
                    "--only-alive", "--rfb", "5900", "--reverse", "0", "--seconds", "60")
        output = done.stdout.decode()
        expect(done.returncode == 0, "%d %s %s" % (done.returncode, output, done.stderr.decode()))
        events = [json.loads(line) for line in output.splitlines()]
        expect(events[0] == {"event": "started"} and events[-1] == {"event": "finished"}, output)
        last = [event for event in events if event["event"] == "updated"][-1]["hosts"]
        expect(len(last) == 1, "hosts %r" % last)
        host = last[0]
        expect(host["addresses"] == ["10.99.0.9"] and host["netbios"] == "EDGEHOST", "host %r" % host)
        expect([(s["protocol"], s["port"], s["valid"], s["major"], s["minor"]) for s in host["services"]]
               == [("rfb", 5900, True, 3, 8)], "services %r" % host["services"])
        expect(listeners[0].connections == 1 and listeners[1].connections == 0,
               "connections %d %d" % (listeners[0].connections, listeners[1].connections))

        # Every engine off but the port scanner in only-alive mode: nobody marks a host alive, and the scan ends.
        done = tool("scan", "subnet", "--host", "10.99.0.11", "--icmp", "0", "--netbios", "0", "--only-alive",
                    "--rfb", "5900", "--seconds", "20")
        expect(done.returncode == 0 and done.stdout.decode().splitlines() == ['{"event": "started"}',
                                                                              '{"event": "finished"}'],
               "no discovery: %d %r %s" % (done.returncode, done.stdout, done.stderr.decode()))
        expect(listeners[1].connections == 0, "probed without discovery")
    finally:
        responder.stop()
        for listener in listeners:
            listener.stop()


DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={0}/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
host-name=peerhost
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=v0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes
"""


def start_avahi(folder, environment):
    """A system bus of the folder's own and avahi-daemon on it, with a private /run; returns when the daemon
    answers avahi-browse."""
    run("mount", "-t", "tmpfs", "tmpfs", "/run")
    with open(os.path.join(folder, "bus.conf"), "w") as out:
        out.write(DBUS_CONFIG.format(folder))
    with open(os.path.join(folder, "avahi.conf"), "w") as out:
        out.write(AVAHI_CONFIG)
    bus = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file", os.path.join(folder, "bus.conf")],
                           stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "bus.log"), "w"))
    wait_for(lambda: os.path.exists(os.path.join(folder, "bus")), "the bus")
    daemon = subprocess.Popen(["avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-f",
                               os.path.join(folder, "avahi.conf")], env=environment, stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(folder, "avahi.log"), "w"))

    def answers():
        done = run("avahi-browse", "-pt", "_zv-none._tcp", check=False, env=environment)
        return done.returncode == 0
    try:
        wait_for(answers, "avahi-daemon")
    except SystemExit:
        stop(daemon)
        stop(bus)
        raise
    return bus, daemon


def bonjour_updates(process, until, seconds):
    """Reads update lines of zvtool scan bonjour until one satisfies until; that one, or None."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            return None
        update = json.loads(line)
        if update.get("event") == "updated" and until(update["hosts"]):
            return update["hosts"]
    return None


def case_bonjour():
    enter_namespace()
    need("dbus-daemon", "avahi-daemon", "avahi-publish", "avahi-browse")
    make_network()
    # Avahi announces each service once per protocol: the IPv6 instance must not make a second service.
    run("ip", "addr", "add", "fd99::1/64", "dev", "v0", "nodad")
    folder = tempfile.mkdtemp(prefix="zv-avahi-")
    environment = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=%s/bus" % folder)
    done = tool("scan", "bonjour", "--types", "_rfb._tcp", "--seconds", "1", env=environment)
    expect(done.returncode == 1 and done.stderr.decode().strip().endswith("zvtool: error -7"),
           "without a daemon: %d %s" % (done.returncode, done.stderr.decode()))
    bus, daemon = start_avahi(folder, environment)
    publishers = []
    scan = None
    try:
        for command in (["Studio", "_rfb._tcp", "5900", "k=v", "uid=bad id!"], ["Agent", "_omra._tcp", "5950"],
                        ["Cloudy", "_omra._tcp", "5951", "uid=abc-1"]):
            publishers.append(subprocess.Popen(["avahi-publish", "-s", *command], env=environment,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        def reference():
            lines = []
            for kind in ("_rfb._tcp", "_omra._tcp"):
                done = run("avahi-browse", "-rptk", kind, env=environment, check=False)
                lines += [line.split(";") for line in done.stdout.decode().splitlines() if line.startswith("=")]
            return lines

        def reference_v4():
            return [fields for fields in reference() if fields[2] == "IPv4"]
        wait_for(lambda: len(reference()) == 6, "avahi-browse to see the three services over IPv4 and IPv6")
        expected = {fields[3]: fields for fields in reference_v4()}
        scan = subprocess.Popen([TOOL, "scan", "bonjour", "--types", "_rfb._tcp,_omra._tcp", "--seconds", "40"],
                                env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        def all_three(hosts):
            return sum(len(host["services"]) for host in hosts) == 3
        hosts = bonjour_updates(scan, all_three, 30)
        expect(hosts is not None, "the scan never reported the three services")
        expect(len(hosts) == 2, "one host for two services, one cloud host: %r" % hosts)
        # A machine id in the TXT record names a cloud host, without addresses or port.
        cloud = [host for host in hosts if host["name"] == "abc-1.cloud.zevolan"]
        expect(len(cloud) == 1 and cloud[0]["addresses"] == [] and [(s["protocol"], s["port"], s["serviceName"])
               for s in cloud[0]["services"]] == [("6", -1, "Cloudy")], "cloud host %r" % hosts)
        host = [host for host in hosts if host["name"] != "abc-1.cloud.zevolan"][0]
        rfb = expected["Studio"]
        expect(host["name"] == rfb[6] and host["addresses"] == [rfb[7]], "host %r, avahi-browse %r" % (host, rfb))
        services = {service["protocol"]: service for service in host["services"]}
        expect(services["rfb"]["port"] == int(rfb[8]) and services["rfb"]["serviceName"] == "Studio"
               and services["rfb"]["valid"], "rfb %r" % services)
        # The TXT record as avahi-browse shows it; the "uid" that is no machine id does not rename the host.
        txt = dict(item.strip('"').split("=", 1) for item in re.findall(r'"[^"]*"', rfb[9]))
        expect(services["rfb"]["txt"] == txt, "txt %r, avahi-browse %r" % (services["rfb"]["txt"], rfb[9]))
        omra = expected["Agent"]
        expect(services["6"]["port"] == int(omra[8]) and services["6"]["serviceName"] == "Agent",
               "own protocol %r" % services)

        stop(publishers.pop(0))
        hosts = bonjour_updates(scan, lambda hosts: sum(len(h["services"]) for h in hosts) == 2, 30)
        expect(hosts is not None and [[s["protocol"] for s in h["services"]] for h in hosts] == [["6"], ["6"]],
               "after the RFB publisher stopped: %r" % hosts)
        stop(publishers.pop(0))
        stop(publishers.pop(0))
        hosts = bonjour_updates(scan, lambda hosts: hosts == [], 30)
        expect(hosts == [], "after both publishers stopped")
        stop(scan)
        scan = None
    finally:
        for process in publishers + ([scan] if scan else []):
            stop(process)
        stop(daemon)
        stop(bus)
        shutil.rmtree(folder, ignore_errors=True)


CASES = {"safety": case_safety, "netbios": case_netbios, "subnet": case_subnet, "bonjour": case_bonjour}

if __name__ == "__main__":
    CASES[CASE]()
