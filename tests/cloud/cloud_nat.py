"""A cloud computer behind a NAT reached from a host behind another, in network namespaces the script makes: the
client's host and the agent's host each sit behind a router of its own that masquerades (nftables) onto a public
network, where the gateway double, the Zurar tunnel server and two discovery servers listen (the gateway's HTTP
through a forwarder on the client host's loopback: the gateway session sends secrets in clear only there). zvtool
gs connect on the client's host asks the gateway for the agent's machine and races for it; the agent is zvtool
zurar race in its agent role, bridged by socat to a server on its host. journeys_cloudsession.py runs zevolan
itself in the client's namespace over the same network.

- punch: both sides have TCP between the peers off, so the only ways are NUDP over a hole punched through both
  NATs and the relay; the hole is punched, and a mebibyte comes back through it intact.
- relay: the agent's router drops UDP forwarding: no hole can be punched, and the connection falls back to the
  tunnel server as relay, with the same bytes intact.
- vnc: a VNC cloud computer (the own-protocol server relaying to an RFB server on the agent's side) through the
  punched hole, up to its first picture.
- session: an own-protocol session (zvtool session connect of a cloud computer) to the ZVP server behind the
  agent, UDP blocked as in relay, through the relay up to its first validated frame. (Over NUDP the session keys
  and multiplexes the NUDP socket itself, which only an agent that is the server could answer: the agent double
  here bridges a byte stream to the server, so the punched way is shown with bytes, above.)

Usage: cloud_nat.py ZVTOOL [CASE...]. Every namespace is held by a process of the script's (unshare) and ends with
it; every wait has a time-out."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TOOL = sys.argv[1] if __name__ == "__main__" else None
SOURCE = os.environ.get("ZV_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PEERS = os.path.join(SOURCE, "tests", "peers")
sys.path.insert(0, PEERS)
import peer_support  # noqa: E402
KEY = "6e61742d636c6f75642d6b65792d3031"
TOKEN = "NAT-TOKEN"
AGENT = "AGENT-NAT"
TIMEOUT = 60
PUBLIC = "198.51.100.1"
# Option bit of the session: no direct TCP between the peers.
NO_PEER_TCP = 0x200000


def expect(condition, message):
    if not condition:
        print("FAILED:", message, flush=True)
        sys.exit(1)


def skip(why):
    print("SKIP:", why, flush=True)
    sys.exit(77)


def missing():
    """Why the namespaces cannot be made here, or None."""
    if os.geteuid() != 0:
        return "network namespaces need root"
    for program in ("unshare", "nsenter", "ip", "nft", "socat", "ss"):
        if shutil.which(program) is None:
            return "%s is not installed" % program
    return None


# The script's folder; a journey that imports this sets its own.
WORK = None
PROCESSES = peer_support.Processes()
start, stop_all = PROCESSES.start, PROCESSES.stop_all


class Node:
    """A network namespace held by a sleeping process of its own; commands run in it through nsenter."""

    def __init__(self, name):
        self.name = name
        self.holder = start("unshare", "-n", "--", "sleep", "600")
        deadline = time.monotonic() + 10
        # The holder is in its namespace once its namespace differs from ours.
        while os.readlink("/proc/%d/ns/net" % self.holder.pid) == os.readlink("/proc/self/ns/net"):
            expect(time.monotonic() < deadline, "the namespace of %s did not come" % name)
            time.sleep(0.005)
        self.run("ip", "link", "set", "lo", "up")

    def prefix(self):
        return ["nsenter", "-t", str(self.holder.pid), "-n", "--"]

    def run(self, *command, stdin=None):
        done = subprocess.run(self.prefix() + list(command), input=stdin, capture_output=True, timeout=TIMEOUT)
        expect(done.returncode == 0, "%s: %s: %s" % (self.name, " ".join(command), done.stderr.decode()))
        return done.stdout.decode()

    def start(self, *command, **options):
        return start(*(self.prefix() + list(command)), **options)


def link(a, a_name, a_address, b, b_name, b_address):
    """A veth pair between nodes A and B with those names and addresses (CIDR)."""
    a.run("ip", "link", "add", a_name, "type", "veth", "peer", "name", b_name)
    a.run("ip", "link", "set", b_name, "netns", str(b.holder.pid))
    for node, name, address in ((a, a_name, a_address), (b, b_name, b_address)):
        node.run("ip", "addr", "add", address, "dev", name)
        node.run("ip", "link", "set", name, "up")


def masquerading(router, wan):
    router.run("sysctl", "-qw", "net.ipv4.ip_forward=1")
    router.run("nft", "-f", "-", stdin=("table ip nat {\n chain post {\n  type nat hook postrouting priority 100;\n"
                                         "  oifname \"%s\" masquerade\n }\n}\n" % wan).encode())
    # As a home router's firewall does: a datagram from outside that no mapping expects is dropped before it
    # is tracked. Tracked, it would hold the outside tuple, and the router's own reply to it would then go out
    # from another port, which the other side's hole does not expect.
    router.run("nft", "-f", "-", stdin=("table ip filter {\n chain input {\n  type filter hook input priority 0;\n"
                                         "  iifname \"%s\" ct state new drop\n }\n}\n" % wan).encode())


def network():
    """public (the services), two routers masquerading onto it, a host behind each; the nodes by role."""
    public, router_a, router_b = Node("public"), Node("router-a"), Node("router-b")
    client, agent = Node("client"), Node("agent")
    link(public, "pa", PUBLIC + "/24", router_a, "wan", "198.51.100.2/24")
    link(public, "pb", "203.0.113.1/24", router_b, "wan", "203.0.113.2/24")
    public.run("sysctl", "-qw", "net.ipv4.ip_forward=1")
    link(router_a, "lan", "10.1.0.1/24", client, "eth0", "10.1.0.2/24")
    link(router_b, "lan", "10.2.0.1/24", agent, "eth0", "10.2.0.2/24")
    router_a.run("ip", "route", "add", "default", "via", PUBLIC)
    router_b.run("ip", "route", "add", "default", "via", "203.0.113.1")
    client.run("ip", "route", "add", "default", "via", "10.1.0.1")
    agent.run("ip", "route", "add", "default", "via", "10.2.0.1")
    masquerading(router_a, "wan")
    masquerading(router_b, "wan")
    return {"public": public, "router-a": router_a, "router-b": router_b, "client": client, "agent": agent}


def first_line(process, what):
    """The process's first line of output, within the time-out."""
    found = []
    reader = threading.Thread(target=lambda: found.append(process.stdout.readline()), daemon=True)
    reader.start()
    reader.join(TIMEOUT)
    expect(found and found[0], "%s said nothing" % what)
    return found[0].strip()


def rest_of(process):
    """What PROCESS wrote after its first line, once it has been stopped."""
    if process.poll() is None:
        process.kill()
    return process.stdout.read()[-3000:]


def wait_file(path):
    deadline = time.monotonic() + TIMEOUT
    while not os.path.exists(path) or not open(path).read().strip():
        expect(time.monotonic() < deadline, "no %s" % path)
        time.sleep(0.02)
    with open(path) as source:
        return source.read().strip()


def services(public):
    """The tunnel server, two discovery servers and the gateway on the public network; the gateway's URL, the
    tunnel list and the gateway's request log."""
    python = ["/usr/bin/python3"]
    tunnel = public.start(*python, os.path.join(PEERS, "zurar.py"), "tunnel", "--host", PUBLIC,
                          stdout=subprocess.PIPE, text=True)
    tcp_port = first_line(tunnel, "the tunnel server").split()[0]
    discovery = public.start(*python, os.path.join(PEERS, "zurar.py"), "discovery", "--host", PUBLIC, "mirror",
                             "mirror", stdout=subprocess.PIPE, text=True)
    udp_ports = first_line(discovery, "the discovery servers").split()
    tunnels = [{"entries": ["tcp://%s:%s" % (PUBLIC, tcp_port)] + ["udp://%s:%s" % (PUBLIC, port)
                                                                     for port in udp_ports]}]
    folder = tempfile.mkdtemp(dir=WORK)
    reply, port_file, log = (os.path.join(folder, name) for name in ("clientconnect.json", "gs.port", "gs.log"))
    with open(reply, "w") as out:
        json.dump({"tunnels": tunnels, "token": TOKEN, "crypt": "aes128_cbc", "cryptkey_hex": KEY}, out)
    public.start(*python, os.path.join(PEERS, "gateway.py"), port_file, log, "--clientconnect", reply, "--host",
                 PUBLIC, stdout=subprocess.DEVNULL)
    return wait_file(port_file), tunnels, log


def gateway_url(client, port):
    """The gateway as the client's host reaches it: the session sends its secrets in clear only to loopback, so a
    forwarder on the host's 127.0.0.1 carries its HTTP to the public network; the peer connection itself goes
    straight through the NATs."""
    forwarder = client.start("socat", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork", "TCP:%s:%s" % (PUBLIC, port),
                             stderr=subprocess.PIPE)
    deadline = time.monotonic() + TIMEOUT
    while True:
        listening = client.run("ss", "-Hltnp")
        for line in listening.splitlines():
            if "pid=%d," % forwarder.pid in line:
                return "http://%s/gs" % line.split()[3]
        expect(time.monotonic() < deadline, "the gateway's forwarder did not listen")
        time.sleep(0.02)


def agent_role(node, tunnels, target_port, scale=()):
    """zvtool zurar race as the agent, its standard input and output bridged by socat to 127.0.0.1:TARGET_PORT of
    NODE; the file its exit status goes to."""
    folder = tempfile.mkdtemp(dir=WORK)
    script, status, err = (os.path.join(folder, name) for name in ("agent.sh", "agent.status", "agent.err"))
    with open(script, "w") as out:
        out.write("#!/bin/sh\n%s zurar race --token %s --tunnels '%s' --uid %s --key %s --no-tcp %s 2>%s\n"
                  "echo $? >%s\n" % (TOOL, TOKEN, json.dumps(tunnels), AGENT, KEY, " ".join(scale), err, status))
    os.chmod(script, 0o755)
    node.start("socat", "-t", "30", "EXEC:" + script, "TCP:127.0.0.1:%d" % target_port)
    return status


def sender(node, data):
    """A server on NODE's 127.0.0.1 that sends DATA to whoever connects and closes; its port."""
    folder = tempfile.mkdtemp(dir=WORK)
    payload = os.path.join(folder, "payload")
    with open(payload, "wb") as out:
        out.write(data)
    server = node.start("/usr/bin/python3", "-c", SENDER, payload, stdout=subprocess.PIPE, text=True)
    return int(first_line(server, "the sender"))


SENDER = """
import socket, sys
data = open(sys.argv[1], "rb").read()
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
s.settimeout(60)
connection, _ = s.accept()
connection.sendall(data)
connection.close()
"""


def agent_exit(path):
    code = int(wait_file(path))
    with open(os.path.join(os.path.dirname(path), "agent.err"), errors="replace") as source:
        return code, source.read()[-2000:]


def agent_said(status):
    """The end of what the agent wrote to standard error so far."""
    try:
        with open(os.path.join(os.path.dirname(status), "agent.err"), errors="replace") as source:
            return source.read()[-2000:]
    except OSError:
        return ""


def gs_connect(client, url, expected_mode, data, status, scale=()):
    """zvtool gs connect from the client's host, TCP between the peers off: what it reads must be DATA and its way
    EXPECTED_MODE. Its standard input stays open until every byte has come, then ends, which ends the tool."""
    tool = client.start(TOOL, "gs", "connect", "--url", url, "--device-uid", "DEV-NAT", "--login", "me", "pw",
                        "--machine", AGENT, "--no-tcp", *scale, stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    received, err = bytearray(), []
    threading.Thread(target=lambda: err.append(tool.stderr.read()), daemon=True).start()

    def read():
        while len(received) < len(data):
            chunk = tool.stdout.read1(65536)
            if not chunk:
                break
            received.extend(chunk)
        tool.stdin.close()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(TIMEOUT)
    try:
        code = tool.wait(10)
    except subprocess.TimeoutExpired:
        tool.kill()
        code = tool.wait()
    deadline = time.monotonic() + 10
    while not err and time.monotonic() < deadline:
        time.sleep(0.01)
    said = err[0].decode(errors="replace") if err else ""
    expect(code == 0 and "connected %s" % expected_mode in said,
           "%s: status %d, %s; the agent: %s" % (expected_mode, code, said[-3000:], agent_said(status)))
    expect(bytes(received) == data, "%s: %d bytes, not the %d sent" % (expected_mode, len(received), len(data)))


def payload(size):
    return hashlib.shake_256(b"cloud-nat").digest(size)


def case_punch():
    nodes = network()
    port, tunnels, log = services(nodes["public"])
    url = gateway_url(nodes["client"], port)
    data = payload(1 << 20)
    status = agent_role(nodes["agent"], tunnels, sender(nodes["agent"], data))
    gs_connect(nodes["client"], url, "NUDP", data, status)
    code, err = agent_exit(status)
    expect(code == 0, "punch: the agent exited %d: %s" % (code, err))
    with open(log) as source:
        asked = [entry for entry in map(json.loads, source) if entry.get("name") == "clientconnect"]
    expect(len(asked) == 1 and asked[0]["body"]["machineuid"] == AGENT, "clientconnect: %r" % asked)


def no_udp_forwarded(router):
    """The router forwards no UDP: every punching datagram and every NUDP packet is lost there."""
    router.run("nft", "-f", "-", stdin=b"table ip filter {\n chain forward {\n  type filter hook forward"
                                       b" priority 0;\n  meta l4proto udp drop\n }\n}\n")


def case_relay():
    nodes = network()
    no_udp_forwarded(nodes["router-b"])
    port, tunnels, _ = services(nodes["public"])
    url = gateway_url(nodes["client"], port)
    data = payload(1 << 20)
    status = agent_role(nodes["agent"], tunnels, sender(nodes["agent"], data), ("--time-scale", "0.1"))
    gs_connect(nodes["client"], url, "Tunnel", data, status, ("--time-scale", "0.1"))
    code, err = agent_exit(status)
    expect(code == 0, "relay: the agent exited %d: %s" % (code, err))


def case_session():
    nodes = network()
    no_udp_forwarded(nodes["router-b"])
    port, tunnels, _ = services(nodes["public"])
    url = gateway_url(nodes["client"], port)
    server = nodes["agent"].start("/usr/bin/python3", os.path.join(PEERS, "zvp_server.py"), "--auth", "0", "--key",
                                  KEY, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = first_line(server, "the ZVP server")
    expect(line.startswith("listening "), "zvp server: %r" % line)
    status = agent_role(nodes["agent"], tunnels, int(line.split()[1]))
    done = subprocess.run(nodes["client"].prefix() + [
        TOOL, "session", "connect", "--type", "connectionTypeZVP", "--address", "cloud",
        "--set", "agent.useAgentKind=agent.useCloud", "--set", "agent.machineUID=" + AGENT, "--gs-url", url,
        "--gs-login", "me:pw", "--gs-delay-scale", "0.01", "--fake-channels", "1440,900",
        "--options", "0x%x" % NO_PEER_TCP], input=b"wait framebuffer-validated 30\nquit\n", capture_output=True,
        timeout=TIMEOUT)
    lines = done.stdout.decode().splitlines()
    expect(done.returncode == 0 and "framebuffer-validated" in lines,
           "session: status %d, %r, %s; the agent: %s; the server: %s" % (
               done.returncode, lines, done.stderr.decode()[-3000:], agent_said(status), rest_of(server)))


def case_vnc():
    """A VNC cloud computer through the punched hole: the agent's side is the own-protocol server relaying to an
    RFB server, as a cloud computer's VNC service is reached; the session gets its first picture."""
    nodes = network()
    port, tunnels, _ = services(nodes["public"])
    url = gateway_url(nodes["client"], port)
    rfb = nodes["agent"].start("/usr/bin/python3", os.path.join(PEERS, "rfb_peer.py"), "--width", "320", "--height",
                               "200", stdout=subprocess.PIPE, text=True)
    rfb_port = int(first_line(rfb, "the RFB server").split()[1])
    relay = nodes["agent"].start("/usr/bin/python3", os.path.join(PEERS, "zvp_server.py"), "--relay-to",
                                 "127.0.0.1:%d" % rfb_port, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = first_line(relay, "the relay")
    expect(line.startswith("listening "), "relay: %r" % line)
    status = agent_role(nodes["agent"], tunnels, int(line.split()[1]))
    done = subprocess.run(nodes["client"].prefix() + [
        TOOL, "session", "connect", "--type", "connectionTypeVNC", "--address", "cloud", "--set", "port=%d" % rfb_port,
        "--set", "agent.useAgentKind=agent.useCloud", "--set", "agent.machineUID=" + AGENT, "--gs-url", url,
        "--gs-login", "me:pw", "--gs-delay-scale", "0.01", "--options", "0x%x" % NO_PEER_TCP],
        input=b"wait framebuffer-validated 30\nquit\n", capture_output=True, timeout=TIMEOUT)
    lines = done.stdout.decode().splitlines()
    expect(done.returncode == 0 and "framebuffer-validated" in lines,
           "vnc: status %d, %r, %s; the agent: %s; the relay: %s" % (
               done.returncode, lines, done.stderr.decode()[-3000:], agent_said(status), rest_of(relay)))
    expect("connected NUDP" in agent_said(status), "vnc: the agent: %s" % agent_said(status))


def own_home(folder):
    """zvtool keeps its settings in the home: every process started here gets one under FOLDER."""
    home = os.path.join(folder, "home")
    os.makedirs(home, exist_ok=True)
    os.environ.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                      XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                      XDG_STATE_HOME=os.path.join(home, ".local", "state"),
                      XDG_CACHE_HOME=os.path.join(home, ".cache"),
                      DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")


def main():
    global WORK
    if missing():
        skip(missing())
    WORK = tempfile.mkdtemp(prefix="cloud-nat-")
    own_home(WORK)
    try:
        for name in sys.argv[2:] or ["punch", "relay", "vnc", "session"]:
            began = time.monotonic()
            {"punch": case_punch, "relay": case_relay, "session": case_session, "vnc": case_vnc}[name]()
            print("ok %s (%.1f s)" % (name, time.monotonic() - began), flush=True)
            stop_all()
    finally:
        stop_all()
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
