"""Drives zvtool scan nearby inside a network namespace of the script's own: the unified scanner over two private
interfaces (nmbd and a Python NetBIOS responder, Python RFB listeners, an RDP listener) beside a public one that
must see no packet, a rescan that keeps the entries' uids, and the Bonjour member against avahi-daemon with
avahi-publish and the published TXT values.

Usage: nearby_interop.py ZVTOOL CASE. Built on discovery_interop.py's namespace, nmbd and Avahi helpers. Nothing is
sent outside loopback and this namespace, which goes away with the script. Exits 0 when the case holds.
"""
import atexit
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import discovery_interop as d  # noqa: E402

TOOL = sys.argv[1]
CASE = sys.argv[2]
expect = d.expect
# The tool writes the LAN switch to the application settings: a home of the script's own keeps them.
HOME = tempfile.mkdtemp(prefix="zv-nearby-home-")
atexit.register(shutil.rmtree, HOME, True)


class Listener:
    """Accepts on the address and port; sends the banner (if any) and keeps each connection until stopped."""

    def __init__(self, address, port, banner):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, port))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.banner = banner
        self.held = []
        self.running = True
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while self.running:
            try:
                connection, _ = self.sock.accept()
            except socket.timeout:
                continue
            if self.banner:
                connection.sendall(self.banner)
            self.held.append(connection)

    def stop(self):
        self.running = False
        self.thread.join(5)
        for connection in self.held:
            connection.close()
        self.sock.close()


class FrameCounter:
    """Counts the IPv4 and ARP frames that arrive on an interface (an AF_PACKET socket)."""

    def __init__(self, interface):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        self.sock.bind((interface, 0))
        self.sock.settimeout(0.2)
        self.count = 0
        self.running = True
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while self.running:
            try:
                frame = self.sock.recv(2048)
            except socket.timeout:
                continue
            if frame[12:14] in (b"\x08\x00", b"\x08\x06"):
                self.count += 1

    def stop(self):
        self.running = False
        self.thread.join(5)
        self.sock.close()


def add_pair(name, peer, address):
    d.run("ip", "link", "add", name, "type", "veth", "peer", "name", peer)
    d.run("ip", "addr", "add", address, "brd", "+", "dev", name)
    d.run("ip", "link", "set", name, "up")
    d.run("ip", "link", "set", peer, "up")
    d.wait_for(lambda: all(open("/sys/class/net/%s/operstate" % n).read().strip() == "up" for n in (name, peer)),
               "the veth pair " + name)


def events(*arguments, env=None):
    env = dict(env or os.environ, HOME=HOME, XDG_CONFIG_HOME=os.path.join(HOME, ".config"))
    done = d.run(TOOL, "scan", "nearby", *arguments, check=False, env=env)
    expect(done.returncode == 0, "scan nearby %r: %d %s" % (arguments, done.returncode, done.stderr.decode()))
    return [json.loads(line) for line in done.stdout.decode().splitlines()]


def scans(lines):
    """The events split into scans: each a list from a started to its finished."""
    result = []
    for line in lines:
        if line["event"] == "started":
            result.append([])
        if result:
            result[-1].append(line)
    return result


def case_unified():
    d.enter_namespace()
    d.make_network()
    add_pair("w0", "w1", "192.168.77.1/24")
    add_pair("p0", "p1", "203.0.113.1/24")
    folder = tempfile.mkdtemp(prefix="zv-nearby-")
    peers = []
    nmbd = None
    counter = FrameCounter("p1")
    try:
        nmbd, _ = d.start_nmbd(folder)
        peers.append(d.Responder({"192.168.77.1": lambda query: d.nbstat_answer(
            query, [d.nbstat_entry(b"PEERTWO", 0, 0x0400)])}))
        peers.append(Listener("10.99.0.1", 5900, b"RFB 003.008\n"))
        peers.append(Listener("10.99.0.1", 3389, b""))
        peers.append(Listener("192.168.77.1", 5900, b"RFB 003.008\n"))
        lines = events("--set", "kNetScannerUnifiedUseLAN=true", "--no-bonjour", "--rescan", "--seconds", "45")
        runs = scans(lines)
        expect(len(runs) == 2 and all(run[-1]["event"] == "finished" for run in runs),
               "two finished scans: %r" % [line["event"] for line in lines])
        finals = []
        for run in runs:
            found = [line for line in run if line["event"] == "found"]
            expect(found, "a scan without results")
            last = found[-1]
            records = {record["name"]: record for record in last["records"]}
            expect(set(records) == {"PEERONE", "PEERTWO"}, "records %r" % last["records"])
            one = records["PEERONE"]
            expect(one["host"] == "10.99.0.1" and one["address"] == "10.99.0.1"
                   and [(c["type"], c["port"]) for c in one["connections"]]
                   == [("connectionTypeVNC", 5900), ("connectionTypeRDP", 3389)], "PEERONE %r" % one)
            expect(one["connections"][0]["major"] == 3 and one["connections"][0]["minor"] == 8, "RFB 3.8 %r" % one)
            two = records["PEERTWO"]
            expect([(c["type"], c["port"]) for c in two["connections"]] == [("connectionTypeVNC", 5900)],
                   "PEERTWO %r" % two)
            entries = sorted((entry["name"], entry["connectionType"], entry["uid"]) for entry in last["entries"])
            expect([entry[:2] for entry in entries] == [
                ("PEERONE (RDP)", "connectionTypeRDP"), ("PEERONE (VNC)", "connectionTypeVNC"),
                ("PEERTWO", "connectionTypeVNC")], "entries %r" % entries)
            finals.append(entries)
        expect(finals[0] == finals[1], "the rescan changed the uids: %r" % finals)
        expect(counter.count == 0, "%d frames reached the public network" % counter.count)

        # With the LAN switch off and no Bonjour the union has no member: it never starts.
        lines = events("--set", "kNetScannerUnifiedUseLAN=false", "--no-bonjour", "--seconds", "2")
        expect(lines == [], "LAN off without Bonjour: %r" % lines)
    finally:
        for peer in peers:
            peer.stop()
        if nmbd:
            d.stop(nmbd)
        counter.stop()
        shutil.rmtree(folder, ignore_errors=True)


def case_bonjour():
    d.enter_namespace()
    d.need("dbus-daemon", "avahi-daemon", "avahi-publish")
    d.make_network()
    folder = tempfile.mkdtemp(prefix="zv-nearby-avahi-")
    environment = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=%s/bus" % folder)
    bus, daemon = d.start_avahi(folder, environment)
    publishers = []
    try:
        for command in (["Studio", "_rfb._tcp", "5900", "os=macos"],
                        ["Agent", "_redarezedizi._tcp", "5960", "zvp=1", "zvp_ft=0", "os=windows"],
                        ["Omra", "_omra._tcp", "5950", "os=linux"], ["Omra", "_omra._udp", "5951", "os=linux"]):
            publishers.append(subprocess.Popen(["avahi-publish", "-s", *command], env=environment,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # Only Bonjour runs with the LAN switch off: no NetBIOS query leaves for v0's subnet.
        lines = events("--set", "kNetScannerUnifiedUseLAN=false", "--seconds", "8", env=environment)
        found = [line for line in lines if line["event"] == "found"]
        expect(found, "no results: %r" % lines)
        # One host announces all four: one record, named by its first service, the own protocol over UDP
        # left out beside the TCP one.
        records = found[-1]["records"]
        expect(len(records) == 1, "records %r" % records)
        host = records[0]
        # The services resolve in whatever order avahi answers, and the record lists them as they came.
        connections = sorted((c["type"], c["port"], c["tcp"]) for c in host["connections"])
        expect(host["announced"] and host["host"] == "peerhost.local" and host["address"] == "10.99.0.1"
               and host["name"] in ("Studio", "Agent", "Omra"), "host %r" % host)
        expect(connections == [("connectionTypeVNC", 5900, True), ("connectionTypeZVP", 5950, True),
                               ("connectionTypeZVP", 5960, True)], "connections %r" % connections)
        # The agent's TXT gives the capabilities; "os" comes from the last own service with a TXT record.
        expect(host["zvp"] and not host["zvpFT"] and host["os"] in ("windows", "linux"), "TXT values %r" % host)
        entries = sorted(entry["name"].split(" (")[1] for entry in found[-1]["entries"])
        expect(entries == ["OMRA)", "OMRA)", "VNC)"], "entries %r" % found[-1]["entries"])

        # Agent features forbidden: the agent type is not browsed.
        lines = events("--set", "kNetScannerUnifiedUseLAN=false", "--deny-agent", "--seconds", "6", env=environment)
        found = [line for line in lines if line["event"] == "found"]
        expect(found and len(found[-1]["records"]) == 1, "without agent features: %r" % lines)
        host = found[-1]["records"][0]
        expect(sorted((c["type"], c["port"]) for c in host["connections"])
               == [("connectionTypeVNC", 5900), ("connectionTypeZVP", 5950)] and host["os"] == "linux"
               and not host["zvp"], "without agent features: %r" % host)
    finally:
        for process in publishers:
            d.stop(process)
        d.stop(daemon)
        d.stop(bus)
        shutil.rmtree(folder, ignore_errors=True)


def case_tool():
    """scan records on the tool's clock, scan model, and the refusal of scan nearby where the tool's namespace
    is that of PID 1 (a new PID and network namespace, so that nothing could leave even if it tried)."""
    reports = [[{"name": "studio.local", "services": [{"protocol": "rfb", "port": 5900, "valid": True,
                                                          "major": 3, "minor": 8}]}],
               [{"addresses": ["192.168.1.7"]}], [{"addresses": ["192.168.1.8"]}], [{"name": "late"}]]
    done = d.run(TOOL, "scan", "records", "--gaps", "0.3,0.5,3", input=json.dumps(reports).encode())
    lines = [json.loads(line) for line in done.stdout.decode().splitlines()]
    # At once; the newest of the burst one second after its last report; at once again after a quiet second.
    expect([(line["t"], [r["name"] for r in line["records"]]) for line in lines]
           == [(0.0, ["studio"]), (1.8, ["192.168.1.8"]), (3.8, ["late"])], "records %r" % lines)
    expect(lines[0]["records"][0]["connections"] == [{"type": "connectionTypeVNC", "port": 5900, "major": 3,
                                                      "minor": 8, "tcp": True}], "record %r" % lines[0])
    done = d.run(TOOL, "scan", "model", "--type", "kNetScannerTypeNetworkRange", "--set",
                 "kNetScannerSubnetIPStart=10.0.0.1", "--form", "kNetScannerModelMainParams")
    model = json.loads(done.stdout)
    expect(model["form"] == ["kNetScannerType", "kNetScannerSubnetIPStart", "kNetScannerSubnetIPEnd"]
           and model["errors"] == [{"key": "kNetScannerSubnetIPEnd", "error": "kNetScannerErrorIPEnd"}]
           and model["title"] == "Network Range" and model["subtitle"] == ""
           and model["settings"]["kNetScannerSubnetRFBPort"] == 5900, "model %r" % model)
    d.need("unshare")
    script = """
ip link set lo up
HOME="$1" "$0" scan nearby --seconds 1 --no-bonjour; echo "status $?"
HOME="$1" "$0" scan nearby --type kNetScannerTypeNetworkAddress --set kNetScannerSubnetIP=10.9.9.9 --seconds 1; \
echo "status $?"
"""
    done = d.run("unshare", "-n", "-p", "-f", "--mount-proc", "sh", "-c", script, TOOL, HOME, check=False)
    out, errors = done.stdout.decode(), done.stderr.decode()
    expect(out.count("status 3") == 2 and errors.count("zvtool: scanning needs a private network namespace") == 2,
           "refusals: %r %r" % (out, errors))


CASES = {"tool": case_tool, "unified": case_unified, "bonjour": case_bonjour}

if __name__ == "__main__":
    CASES[CASE]()
