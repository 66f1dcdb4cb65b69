"""Cloud connections end to end, inside a network namespace the script makes (lo plus two private addresses on a
veth end): the gateway double answers "clientconnect" with the Zurar doubles' tunnel and discovery servers, and
zvtool gs connect reaches the agent through the relay, a direct TCP socket or NUDP over a punched hole; an
own-protocol and a VNC session (Xvnc behind the agent's relay) go through the gateway session zvtool signs in to.

Usage: cloud_e2e.py ZVTOOL CASE. The agent is the Python double (no NUDP) or zvtool zurar race without --target
bridged by socat. Every peer listens inside the namespace on a port the system picks and is stopped by PID.
"""
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOOL = sys.argv[1]
CASE = sys.argv[2]
SOURCE = os.environ.get("ZV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PEERS = os.path.join(SOURCE, "tests", "peers")
sys.path.insert(0, PEERS)
import peer_support  # noqa: E402
NETNS = os.path.join(SOURCE, "tests", "cloud", "zurar", "in-netns.sh")
KEY = "30313233343536373839616263646566"
TOKEN = "E2E-TOKEN"
AGENT = "AGENT-E2E"
TIMEOUT = 120


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


if os.environ.get("ZV_NET_NAMESPACE") != "1":
    done = subprocess.run([NETNS, sys.executable, *sys.argv], timeout=TIMEOUT + 60)
    sys.exit(done.returncode)

WORK = tempfile.mkdtemp(prefix="cloud-e2e-")
PROCESSES = peer_support.Processes()
start, stop_all = PROCESSES.start, PROCESSES.stop_all


def python(script, *arguments, **options):
    return start("/usr/bin/python3", os.path.join(PEERS, script), *arguments, **options)


def wait_file(path):
    deadline = time.monotonic() + 30
    while not os.path.exists(path):
        expect(time.monotonic() < deadline, "no %s" % path)
        time.sleep(0.02)
    with open(path) as source:
        return source.read().strip()


def payload(size):
    return hashlib.shake_256(b"cloud-e2e").digest(size)


class Server:
    """A TCP server inside the namespace: "echo" returns what it read once the client half-closes; "send"
    writes the bytes and closes; "collect" keeps what it reads until the client closes, sending nothing."""

    def __init__(self, mode, data=b""):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(4)
        self.port = self.socket.getsockname()[1]
        self.mode, self.data = mode, data
        self.collected = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            connection, _ = self.socket.accept()
            if self.mode == "send":
                connection.sendall(self.data)
            elif self.mode == "collect":
                while True:
                    chunk = connection.recv(65536)
                    if not chunk:
                        break
                    self.data += chunk
                self.collected.set()
            else:
                received = b""
                while True:
                    chunk = connection.recv(65536)
                    if not chunk:
                        break
                    received += chunk
                connection.sendall(received)
            connection.close()


def doubles(udp):
    """The tunnel server, two discovery servers when udp, and the gateway answering clientconnect with them."""
    tunnel = python("zurar.py", "tunnel", stdout=subprocess.PIPE, text=True)
    tcp_port = tunnel.stdout.readline().split()[0]
    entries = ["tcp://127.0.0.1:" + tcp_port]
    if udp:
        discovery = python("zurar.py", "discovery", "mirror", "mirror", stdout=subprocess.PIPE, text=True)
        entries += ["udp://127.0.0.1:" + port for port in discovery.stdout.readline().split()]
    tunnels = [{"entries": entries}]
    reply = os.path.join(tempfile.mkdtemp(dir=WORK), "clientconnect.json")
    with open(reply, "w") as out:
        json.dump({"tunnels": tunnels, "token": TOKEN, "crypt": "aes128_cbc", "cryptkey_hex": KEY}, out)
    folder = tempfile.mkdtemp(dir=WORK)
    port_file, log = os.path.join(folder, "gs.port"), os.path.join(folder, "gs.log")
    python("gateway.py", port_file, log, "--clientconnect", reply, stdout=subprocess.DEVNULL)
    url = "http://127.0.0.1:%s/gs" % wait_file(port_file)
    return tcp_port, tunnels, url, log


def gs_connect(url, *flags, stdin=b""):
    done = subprocess.run([TOOL, "gs", "connect", "--url", url, "--device-uid", "DEV-E2E", "--login", "me", "pw",
                           "--machine", "  %s  " % AGENT, *flags], input=stdin, capture_output=True, timeout=TIMEOUT)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def requests_named(log, name):
    with open(log) as source:
        return [entry for entry in map(json.loads, source) if entry.get("name") == name]


def case_tunnel_and_tcp():
    """The Python agent: the relay with TCP and UDP off, a checked direct socket with TCP on."""
    data = payload(1 << 20)
    for flags, mode in ((["--no-tcp", "--no-udp"], "Tunnel"), (["--no-udp"], "TCP")):
        tcp_port, _, url, log = doubles(False)
        echo = Server("echo")
        agent = python("zurar.py", "agent", "--tunnel", tcp_port, "--token", TOKEN, "--uid", AGENT, "--key", KEY,
                       "--tcp", "10.231.7.1", "--forward", "127.0.0.1:%d" % echo.port, stdout=subprocess.PIPE,
                       text=True)
        status, out, err = gs_connect(url, *flags, stdin=data)
        expect(status == 0 and "connected %s" % mode in err, "%s: status %d, %s" % (mode, status, err))
        expect(out == data, "%s: %d bytes back, not the %d sent" % (mode, len(out), len(data)))
        sent = requests_named(log, "clientconnect")
        expect(len(sent) == 1 and sent[0]["body"]["machineuid"] == AGENT
               and sent[0]["body"]["crypt"] == "aes128_cbc" and sent[0]["body"]["info"] == {"transport": "hyper"},
               "clientconnect: %r" % sent)
        agent.kill()
        stop_all()


def nudp_agent(tunnels, server):
    """The C++ agent role with TCP off, its standard input and output bridged by socat to the server; returns the
    file its exit status is written to."""
    # socat runs the agent from a script: the tunnel list's JSON would need socat's quoting otherwise.
    folder = tempfile.mkdtemp(dir=WORK)
    script, status, err = (os.path.join(folder, name) for name in ("agent.sh", "agent.status", "agent.err"))
    with open(script, "w") as out:
        out.write("#!/bin/sh\n%s zurar race --token %s --tunnels '%s' --uid %s --key %s --no-tcp 2>%s\n"
                  "echo $? >%s\n" % (TOOL, TOKEN, json.dumps(tunnels), AGENT, KEY, err, status))
    os.chmod(script, 0o755)
    # Once the server's side has ended, socat waits for the agent to end too rather than kill it.
    start("socat", "-t", "30", "EXEC:" + script, "TCP:127.0.0.1:%d" % server.port)
    return status


def agent_status(path):
    """The agent's exit status, once it has exited, and the end of what it wrote to standard error."""
    deadline = time.monotonic() + 30
    while not os.path.exists(path) or not open(path).read().strip():
        expect(time.monotonic() < deadline, "the agent did not exit")
        time.sleep(0.02)
    with open(path) as source:
        code = int(source.read())
    with open(os.path.join(os.path.dirname(path), "agent.err"), errors="replace") as source:
        return code, source.read()[-2000:]


def case_nudp():
    """NUDP over the punched hole both ways, one way at a time: the agent's server sends, the client receives; then
    the client sends and the agent's server collects. The side that sends closes when its input ends and exits 0
    once the other has every byte."""
    data = payload(1 << 20)
    _, tunnels, url, _ = doubles(True)
    status = nudp_agent(tunnels, Server("send", data))
    feeder = start("sleep", "60", stdout=subprocess.PIPE)
    done = subprocess.run([TOOL, "gs", "connect", "--url", url, "--device-uid", "DEV-E2E", "--login", "me", "pw",
                           "--machine", AGENT, "--no-tcp"], stdin=feeder.stdout, capture_output=True,
                          timeout=TIMEOUT)
    err = done.stderr.decode(errors="replace")
    expect(done.returncode == 0 and "connected NUDP" in err, "nudp: status %d, %s" % (done.returncode, err))
    expect(done.stdout == data, "nudp: %d bytes, not the %d sent" % (len(done.stdout), len(data)))
    code, agent_err = agent_status(status)
    expect(code == 0, "nudp: the sending agent exited %d: %s" % (code, agent_err))
    stop_all()

    data = payload(200 << 10)
    _, tunnels, url, _ = doubles(True)
    collector = Server("collect")
    status = nudp_agent(tunnels, collector)
    done = subprocess.run([TOOL, "gs", "connect", "--url", url, "--device-uid", "DEV-E2E", "--login", "me", "pw",
                           "--machine", AGENT, "--no-tcp"], input=data, capture_output=True, timeout=TIMEOUT)
    err = done.stderr.decode(errors="replace")
    expect(done.returncode == 0 and "connected NUDP" in err, "nudp up: status %d, %s" % (done.returncode, err))
    expect(collector.collected.wait(30), "nudp up: the agent's server was not closed")
    expect(collector.data == data, "nudp up: the agent had %d bytes, not the %d sent" % (len(collector.data),
                                                                                          len(data)))
    code, agent_err = agent_status(status)
    expect(code == 0, "nudp up: the agent exited %d: %s" % (code, agent_err))


def case_zvp():
    """An own-protocol session to a cloud computer: through the gateway session zvtool signs in, the racer and the
    Python agent to the ZVP server, whose session stream is keyed with the gateway's key."""
    tcp_port, _, url, log = doubles(False)
    server = python("zvp_server.py", "--auth", "0", "--key", KEY, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    line = server.stdout.readline().decode()
    expect(line.startswith("listening "), "zvp server: %r" % line)
    zvp_port = int(line.split()[1])
    for flags, mode in (([], "direct"), (["--options", "0x%x" % NO_PEER_TCP], "relay")):
        agent = python("zurar.py", "agent", "--tunnel", tcp_port, "--token", TOKEN, "--uid", AGENT, "--key", KEY,
                       "--tcp", "10.231.7.1", "--forward", "127.0.0.1:%d" % zvp_port, stdout=subprocess.PIPE,
                       text=True)
        done = subprocess.run([TOOL, "session", "connect", "--type", "connectionTypeZVP", "--address", "cloud",
                               "--set", "agent.useAgentKind=agent.useCloud", "--set", "agent.machineUID=" + AGENT,
                               "--gs-url", url, "--gs-login", "me:pw", "--gs-delay-scale", "0.01",
                               "--fake-channels", "1440,900", *flags],
                              input=b"wait framebuffer-validated 60\nquit\n", capture_output=True, timeout=TIMEOUT)
        lines = done.stdout.decode().splitlines()
        expect(done.returncode == 0 and "framebuffer-validated" in lines,
               "zvp %s: status %d, %r, %s" % (mode, done.returncode, lines, done.stderr.decode()[-2000:]))
        agent.kill()
        agent_lines = agent.communicate(timeout=30)[0].splitlines()
        expect(mode in agent_lines, "zvp: the agent went %r, not %s" % (agent_lines, mode))
    server.kill()
    out = server.communicate(timeout=30)[0].decode()
    expect(out.count("gateway key") == 2 and out.count("encrypted") >= 2, "zvp server: %r" % out[-2000:])
    expect(len(requests_named(log, "clientconnect")) == 2, "clientconnect requests")


def case_vnc():
    """A VNC session to a cloud computer: through the gateway session, the racer, the Python agent and the ZVP
    server's relay to Xvnc; the picture is the server's screen and the gateway hears the session's start and end."""
    sys.path.insert(0, os.path.join(SOURCE, "tests", "vnc"))
    for program in ("Xvnc", "import", "xdotool", "xsetroot", "display"):
        if shutil.which(program) is None:
            print("SKIP: %s is not installed" % program)
            sys.exit(0)
    import vnc_interop
    import vnc_session_interop
    peers = vnc_interop.Peers()
    try:
        display, xvnc_port = vnc_interop.start_xvnc(peers)
        vnc_interop.show_picture(peers, display, 11)
        tcp_port, _, url, log = doubles(False)
        relay = python("zvp_server.py", "--relay-to", "127.0.0.1:%d" % xvnc_port, stdout=subprocess.PIPE, text=True)
        line = relay.stdout.readline()
        expect(line.startswith("listening "), "zvp server: %r" % line)
        python("zurar.py", "agent", "--tunnel", tcp_port, "--token", TOKEN, "--uid", AGENT, "--key", KEY,
               "--tcp", "10.231.7.1", "--forward", "127.0.0.1:%s" % line.split()[1], stdout=subprocess.DEVNULL)
        session = vnc_session_interop.Session(
            xvnc_port, "--set", "agent.useAgentKind=agent.useCloud", "--set", "agent.machineUID=" + AGENT,
            "--gs-url", url, "--gs-login", "me:pw", "--gs-delay-scale", "0.01", *vnc_session_interop.PICTURE_OPTIONS)
        vnc_session_interop.connected(session)
        vnc_session_interop.same_picture(peers, display, session)
        expect(session.close() == 0, "the session's exit: %s" % session.stderr()[-2000:])
    finally:
        peers.stop()
    started = requests_named(log, "connection_started")
    expect(len(started) == 1 and started[0]["body"].get("type") == "vnc"
           and started[0]["body"].get("target_machine_uid") == AGENT
           and started[0]["body"].get("target_port") == xvnc_port, "connection_started: %r" % started)
    finished = requests_named(log, "connection_finished")
    expect([entry["body"] for entry in finished] == [{"token": started[0]["body"]["token"]}],
           "connection_finished: %r" % finished)


# Option bit of the session: no direct TCP between the peers.
NO_PEER_TCP = 0x200000

try:
    {"tunnel-tcp": case_tunnel_and_tcp, "nudp": case_nudp, "zvp": case_zvp, "vnc": case_vnc}[CASE]()
finally:
    stop_all()
    shutil.rmtree(WORK, ignore_errors=True)
print("ok")
