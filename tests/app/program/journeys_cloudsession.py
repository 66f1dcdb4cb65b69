"""A cloud computer opened in zevolan, on loopback (group of journeys.py):

- cloud-session: signed in on the gateway peer's login page (tests/peers/gateway.py --accounts), a double click on
  the account's own-protocol computer asks the gateway for it ("clientconnect" with its machine uid); the gateway's
  answer names the Zurar tunnel server of tests/peers/zurar.py, whose agent double stands in front of the
  own-protocol server (tests/peers/zvp_server.py --screen, keyed with the gateway's stream key): the session window
  shows the server's PNG exactly, first through the agent's direct TCP entry point, then, with the agent offering
  none, through the tunnel server as relay. The account's VNC computer goes the same way to an Xvnc behind the
  own-protocol server's relay, and the gateway logs that session's "connection_started" (type "vnc", its machine
  uid) and, once the window is closed, its "connection_finished".
- cloud-nat: the same program, run inside the client host's network namespace of tests/cloud/cloud_nat.py (behind
  a masquerading router; the gateway, the tunnel server and two discovery servers on the public network, the agent
  host behind a router of its own; Xvfb's socket and the servers' Unix-socket bridges cross the namespaces): the
  VNC cloud computer comes through a hole punched through both NATs (the agent, zvtool zurar race, says "connected
  NUDP"), and its session is reported; with UDP then dropped at the agent's router, the own-protocol cloud computer
  comes through the tunnel server as relay and shows its PNG exactly."""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading

import zevolan_program as zp
from zevolan_program import Failure
import journeys_cloud as jc

CLOUDSESSION_JOURNEYS = ("cloud-session", "cloud-nat")
CLOUDSESSION_HERE = os.path.dirname(os.path.abspath(__file__))
CLOUDSESSION_PEERS = os.path.join(CLOUDSESSION_HERE, "..", "..", "peers")
CLOUDSESSION_KEY = "7a65766f6c616e2d636c6f75642d3031"
CLOUDSESSION_TOKEN = "ZURAR-TOKEN-161"
CLOUDSESSION_ZVP_UID, CLOUDSESSION_VNC_UID = "M-DESK", "M-LAB"
CLOUDSESSION_MACHINES = {
    "machines": [
        {"machineuid": CLOUDSESSION_ZVP_UID, "name": "Desk", "is_online": True, "services": [{"name": "zvp"}],
         "groups": ["G-HOME"]},
        {"machineuid": CLOUDSESSION_VNC_UID, "name": "Lab", "is_online": True,
         "services": [{"name": "vnc", "port": 5900}], "groups": ["G-HOME"]},
    ],
    "groups": [{"uid": "G-HOME", "name": "Home"}],
    "lastGroupsUpdate": 3,
}


def announced(process, what):
    """The first line PROCESS prints, within the harness's time-out."""
    said = []
    reader = threading.Thread(target=lambda: said.append(process.stdout.readline()), daemon=True)
    reader.start()
    reader.join(zp.TIMEOUT)
    if not said or not said[0]:
        raise Failure("%s said nothing" % what)
    return said[0].strip()


class CloudGateway(jc.Gateway):
    """The gateway peer with the account, its two computers and the clientconnect answer naming TUNNEL_PORT."""

    def __init__(self, peers, tunnel_port):
        folder = os.path.join(peers.folder, "gateway")
        os.makedirs(folder, exist_ok=True)
        files = {"accounts.json": jc.ACCOUNTS, "machines.json": CLOUDSESSION_MACHINES,
                 "clientconnect.json": {"tunnels": [{"entries": ["tcp://127.0.0.1:%d" % tunnel_port]}],
                                        "token": CLOUDSESSION_TOKEN, "crypt": "aes128_cbc",
                                        "cryptkey_hex": CLOUDSESSION_KEY}}
        for name, value in files.items():
            with open(os.path.join(folder, name), "w") as out:
                json.dump(value, out)
        port_file = os.path.join(folder, "port")
        peers.start([sys.executable, jc.GATEWAY, port_file, os.path.join(folder, "requests.log"),
                     "--accounts", os.path.join(folder, "accounts.json"),
                     "--machines", os.path.join(folder, "machines.json"),
                     "--clientconnect", os.path.join(folder, "clientconnect.json"), "--poll-wait", "5",
                     "--permissions", json.dumps(["chat", "edit_machines", "edit_groups", "remote_control"])])
        port = zp.poll(lambda: open(port_file).read().strip() if os.path.exists(port_file) else None,
                       "the gateway's port")
        self.url = "http://127.0.0.1:%s/" % port


class ScreenServer:
    """zvp_server.py showing one PNG, its session stream keyed with the gateway's key; what wait_picture needs."""

    def __init__(self, peers, png, *words):
        self.kind, self.reference = "zvp-cloud", zp.png_rgb(png)
        self.process = peers.start(["/usr/bin/python3", os.path.join(CLOUDSESSION_PEERS, "zvp_server.py"),
                                    "--screen", png, "--auth", "0", "--input-caps", "1:0,1,2,3:",
                                    "--key", CLOUDSESSION_KEY, *words],
                                   stdout=subprocess.PIPE, text=True, errors="replace")
        first = announced(self.process, "the ZVP server")
        if not first.startswith("listening "):
            raise Failure("the ZVP server did not start: %r" % first)
        self.port = int(first.split()[1])

    def screen(self, folder):
        return self.reference

    def describe(self):
        return "own-protocol server behind the cloud agent"


def start_vnc_relay(peers, vnc_port):
    """The own-protocol server as the agent side's relay to the VNC server at VNC_PORT; its port."""
    relay = peers.start(["/usr/bin/python3", os.path.join(CLOUDSESSION_PEERS, "zvp_server.py"), "--relay-to",
                         "127.0.0.1:%d" % vnc_port], stdout=subprocess.PIPE, text=True)
    first = announced(relay, "the relay")
    if not first.startswith("listening "):
        raise Failure("the relay did not start: %r" % first)
    return int(first.split()[1])


def start_tunnel(peers):
    tunnel = peers.start(["/usr/bin/python3", os.path.join(CLOUDSESSION_PEERS, "zurar.py"), "tunnel"],
                         stdout=subprocess.PIPE, text=True)
    return int(announced(tunnel, "the tunnel server").split()[0])


class Agent:
    """The agent double of machine UID, paired through the tunnel server, splicing to FORWARD_PORT; with DIRECT it
    offers a checked TCP entry point on 127.0.0.1 as its candidate, without it only the relay."""

    def __init__(self, peers, tunnel_port, uid, forward_port, direct):
        words = ["--tunnel", str(tunnel_port), "--token", CLOUDSESSION_TOKEN, "--uid", uid, "--key", CLOUDSESSION_KEY,
                 "--forward", "127.0.0.1:%d" % forward_port]
        if direct:
            words += ["--tcp", "127.0.0.1"]
        self.process = peers.start(["/usr/bin/python3", os.path.join(CLOUDSESSION_PEERS, "zurar.py"), "agent",
                                    *words], stdout=subprocess.PIPE, text=True)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def way(self, alive):
        """How the agent served the session: "direct" or "relay", once it said either."""
        return zp.poll(lambda: next((line for line in self.lines if line in ("direct", "relay")), None),
                       "the agent's way", 60, alive)


def open_cloud_computer(program, row, title):
    """A double click on the Computer List's row ROW opens the session window titled TITLE."""
    x, y = jc.logged_position(program, r"rows at (-?\d+),(-?\d+) in the window")
    target = jc.window(program)
    program.activate(target)
    program.desktop.run("xdotool", "mousemove", "--window", target, str(x + 60),
                        str(y + jc.LIST_ROW_HEIGHT * row + jc.LIST_ROW_HEIGHT // 2), "click", "--repeat", "2",
                        "--delay", "60", "1")
    return program.wait_window_or_prompt(title, None)


def row_of(program, name):
    """The row of the computer NAME in the list as it now shows all computers (sorted by name)."""
    names = sorted(machine["name"] for machine in CLOUDSESSION_MACHINES["machines"])
    return names.index(name)


def all_computers_listed(program):
    zp.poll(lambda: jc.sidebar_groups(program) == 2, "the account's group in the sidebar", 60, program.alive)
    since = program.mark()
    jc.select_group(program, jc.ALL_ROW)
    zp.poll(lambda: jc.rows(program, since) == 2, "the account's two computers listed", 30, program.alive)


def zvp_session(program, gateway, folder, server, agent, journeys):
    """The own-protocol cloud computer opened: clientconnect for its uid, the server's screen in the window, the
    agent serving it the way expected."""
    asked = len(gateway.requests("clientconnect"))
    window = open_cloud_computer(program, row_of(program, "Desk"), r"Desk \(OMRA\)( - .*)?")
    try:
        program.wait_picture(window, server, folder)
    except Failure:
        journeys.close_session(program, window)
        raise
    sent = gateway.requests("clientconnect")[asked:]
    if [entry["parameters"].get("machineuid") for entry in sent] != [CLOUDSESSION_ZVP_UID]:
        raise Failure("the gateway heard %r" % sent)
    way = agent.way(program.alive)
    journeys.close_session(program, window)
    return "exact, the agent served it %s" % way


def vnc_session(program, gateway, folder, xvnc, journeys):
    """The VNC cloud computer opened and closed: its screen shown, its start and end reported to the gateway."""
    window = open_cloud_computer(program, row_of(program, "Lab"), r"Lab \(VNC\)( - .*)?")
    # The double click's pointer may stand where the window opened: Xvnc's pointer shape, drawn there, is in no
    # capture of its screen.
    zp.park_pointer(program, window)
    try:
        # The cloud computer's VNC connection keeps the viewer's default depth of 16 bits per pixel.
        program.wait_picture(window, xvnc, folder, bits=journeys.BITS_16)
        started = gateway.wait_for("connection_started", 1, program.alive)
    finally:
        journeys.close_session(program, window)
    body = started[0]["parameters"]
    if body.get("type") != "vnc" or body.get("target_machine_uid") != CLOUDSESSION_VNC_UID:
        raise Failure("connection_started: %r" % body)
    finished = gateway.wait_for("connection_finished", 1, program.alive)
    if [entry["parameters"] for entry in finished] != [{"token": body["token"]}]:
        raise Failure("connection_finished: %r" % finished)
    return "connection_started %s, then connection_finished" % body["token"]


def no_own_protocol_report(gateway):
    """The own-protocol sessions leave their reports to the agent side: none of theirs reached the gateway."""
    own = [entry for entry in gateway.requests("connection_started")
           if entry["parameters"].get("target_machine_uid") == CLOUDSESSION_ZVP_UID]
    if own:
        raise Failure("the gateway heard %r" % own)


def nat_module():
    sys.path.insert(0, os.path.join(CLOUDSESSION_HERE, "..", "..", "cloud"))
    import cloud_nat
    return cloud_nat


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class NATGateway(jc.Gateway):
    """The gateway peer on the public network of NODES with the account, its computers and the clientconnect
    answer naming TUNNELS; the program reaches it through a forwarder on the client host's loopback (URL), the
    test through a Unix-socket bridge to this namespace's loopback (its hooks)."""

    def __init__(self, peers, nat, nodes, tunnels):
        folder = os.path.join(peers.folder, "gateway")
        os.makedirs(folder, exist_ok=True)
        files = {"accounts.json": jc.ACCOUNTS, "machines.json": CLOUDSESSION_MACHINES,
                 "clientconnect.json": {"tunnels": tunnels, "token": CLOUDSESSION_TOKEN, "crypt": "aes128_cbc",
                                        "cryptkey_hex": CLOUDSESSION_KEY}}
        for name, value in files.items():
            with open(os.path.join(folder, name), "w") as out:
                json.dump(value, out)
        port_file = os.path.join(folder, "port")
        nodes["public"].start(sys.executable, jc.GATEWAY, port_file, os.path.join(folder, "requests.log"),
                              "--accounts", os.path.join(folder, "accounts.json"),
                              "--machines", os.path.join(folder, "machines.json"),
                              "--clientconnect", os.path.join(folder, "clientconnect.json"), "--poll-wait", "5",
                              "--permissions", json.dumps(["chat", "edit_machines", "edit_groups", "remote_control"]),
                              "--host", nat.PUBLIC, stdout=subprocess.DEVNULL)
        port = nat.wait_file(port_file)
        self.program_url = nat.gateway_url(nodes["client"], port)[:-len("gs")]
        hooks = os.path.join(folder, "hooks.sock")
        nodes["public"].start("socat", "UNIX-LISTEN:%s,fork" % hooks, "TCP:%s:%s" % (nat.PUBLIC, port))
        local = free_port()
        nat.start("socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % local, "UNIX-CONNECT:" + hooks)
        zp.poll(lambda: os.path.exists(hooks) and zp.listening(local), "the bridge to the gateway's hooks")
        self.url = "http://127.0.0.1:%d/" % local


def bridged_agent(peers, nat, nodes, uid, server_port):
    """zvtool zurar race as machine UID's agent on the agent host, its standard input and output bridged to the
    server on this namespace's SERVER_PORT through a Unix socket; the file of what it writes to standard error."""
    folder = tempfile.mkdtemp(dir=peers.folder)
    bridge, script, err = (os.path.join(folder, name) for name in ("server.sock", "agent.sh", "agent.err"))
    nat.start("socat", "UNIX-LISTEN:%s,fork" % bridge, "TCP:127.0.0.1:%d" % server_port)
    zp.poll(lambda: os.path.exists(bridge), "the bridge to the server")
    with open(script, "w") as out:
        out.write("#!/bin/sh\nexec %s zurar race --token %s --tunnels '%s' --uid %s --key %s --no-tcp 2>%s\n"
                  % (nat.TOOL, CLOUDSESSION_TOKEN, json.dumps(nat_tunnels[0]), uid, CLOUDSESSION_KEY, err))
    os.chmod(script, 0o755)
    home = os.path.join(folder, "home")
    os.makedirs(home)
    # zvtool keeps its settings in the home: one of its own.
    nodes["agent"].start("socat", "-t", "30", "EXEC:" + script, "UNIX-CONNECT:" + bridge,
                         env=dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                                  XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                                  XDG_STATE_HOME=os.path.join(home, ".local", "state"),
                                  XDG_CACHE_HOME=os.path.join(home, ".cache")))
    return err


nat_tunnels = [None]


def agent_way(err, program):
    """How the agent was reached, once it said so."""
    def said():
        text = open(err, errors="replace").read() if os.path.exists(err) else ""
        found = re.search(r"connected (\w+)", text)
        return found.group(1) if found else None

    return zp.poll(said, "the agent's way", 60, program.alive)


def nat_vnc_punched(program, gateway, folder, xvnc, err, journeys):
    detail = vnc_session(program, gateway, folder, xvnc, journeys)
    way = agent_way(err, program)
    if way != "NUDP":
        raise Failure("the agent was reached by %s" % way)
    return "NUDP; " + detail


def nat_zvp_relayed(program, gateway, folder, server, err, journeys):
    window = open_cloud_computer(program, row_of(program, "Desk"), r"Desk \(OMRA\)( - .*)?")
    try:
        program.wait_picture(window, server, folder)
        way = agent_way(err, program)
    finally:
        journeys.close_session(program, window)
    if way != "Tunnel":
        raise Failure("the agent was reached by %s" % way)
    return "exact, through the relay"


def main_nat(group, binary, artefacts, name, journeys):
    nat = nat_module()
    why = nat.missing() or (" ".join(zp.missing_programs()) if zp.missing_programs() else None)
    if why or journeys.ZVTOOL is None:
        print("SKIPPED: %s" % (why or "no zvtool"))
        return 77
    peers = zp.Peers()
    nat.TOOL, nat.WORK = journeys.ZVTOOL, peers.folder
    desktop = program = None
    try:
        desktop = zp.Desktop(peers)
        nodes = nat.network()
        public = nodes["public"]
        tunnel = public.start("/usr/bin/python3", os.path.join(CLOUDSESSION_PEERS, "zurar.py"), "tunnel", "--host",
                              nat.PUBLIC, stdout=subprocess.PIPE, text=True)
        tunnel_port = nat.first_line(tunnel, "the tunnel server").split()[0]
        discovery = public.start("/usr/bin/python3", os.path.join(CLOUDSESSION_PEERS, "zurar.py"), "discovery",
                                 "--host", nat.PUBLIC, "mirror", "mirror", stdout=subprocess.PIPE, text=True)
        entries = ["tcp://%s:%s" % (nat.PUBLIC, tunnel_port)] + [
            "udp://%s:%s" % (nat.PUBLIC, port) for port in nat.first_line(discovery, "the discovery").split()]
        nat_tunnels[0] = [{"entries": entries}]
        gateway = NATGateway(peers, nat, nodes, nat_tunnels[0])
        folder = os.path.join(peers.folder, "screens")
        os.makedirs(folder, exist_ok=True)
        png = os.path.join(folder, "desk.png")
        zp.save_png(journeys.journeys_zvp.tiled_picture(zp.REMOTE_W, zp.REMOTE_H, 7), zp.REMOTE_W, zp.REMOTE_H, png)
        server = ScreenServer(peers, png)
        xvnc = zp.start_xvnc(peers)
        zp.show_picture(peers, xvnc, 29)
        program = zp.Program(binary, desktop, peers.folder, settings=dict(jc.settings(gateway),
                                                                          gsURL=gateway.program_url),
                             artefacts=artefacts, name="zevolan-%s" % name, env=jc.WEB_ENGINE,
                             launcher=nodes["client"].prefix())
        group.program = program
        if group.case("the program in the client's namespace shows its computer list",
                      lambda: jc.window(program) and None) \
                and group.case("the password on the sidebar's login page signs in through the NAT",
                               jc.signed_in, program, gateway) \
                and group.case("the account's computers are listed", all_computers_listed, program):
            err = bridged_agent(peers, nat, nodes, CLOUDSESSION_VNC_UID, start_vnc_relay(peers, xvnc.port))
            group.case("the VNC cloud computer comes through a hole punched through both NATs, and is reported",
                       nat_vnc_punched, program, gateway, folder, xvnc, err, journeys)
            nat.no_udp_forwarded(nodes["router-b"])
            err = bridged_agent(peers, nat, nodes, CLOUDSESSION_ZVP_UID, server.port)
            group.case("with UDP dropped at the agent's router, the own-protocol cloud computer comes through the"
                       " relay", nat_zvp_relayed, program, gateway, folder, server, err, journeys)
        group.ends_clean(program)
    finally:
        if program is not None:
            program.kill()
        nat.stop_all()
        peers.stop()
        if desktop is not None:
            desktop.stop()
    return group.verdict()


def main(group, binary, artefacts, name, services_are_real, journeys):
    if name == "cloud-nat":
        return main_nat(group, binary, artefacts, name, journeys)
    missing = zp.missing_programs()
    if missing:
        print("SKIPPED: not installed: %s" % " ".join(missing))
        return 77
    peers = zp.Peers()
    desktop = program = None
    try:
        desktop = zp.Desktop(peers)
        folder = os.path.join(peers.folder, "screens")
        os.makedirs(folder, exist_ok=True)
        png = os.path.join(folder, "desk.png")
        zp.save_png(journeys.journeys_zvp.tiled_picture(zp.REMOTE_W, zp.REMOTE_H, 5), zp.REMOTE_W, zp.REMOTE_H, png)
        server = ScreenServer(peers, png)
        tunnel_port = start_tunnel(peers)
        gateway = CloudGateway(peers, tunnel_port)
        program = zp.Program(binary, desktop, peers.folder, settings=jc.settings(gateway), artefacts=artefacts,
                             name="zevolan-%s" % name, env=jc.WEB_ENGINE)
        group.program = program
        if group.case("the program shows its computer list", lambda: jc.window(program) and None) \
                and group.case("the password on the sidebar's login page signs in",
                               jc.signed_in, program, gateway) \
                and group.case("the account's computers are listed", all_computers_listed, program):
            direct = Agent(peers, tunnel_port, CLOUDSESSION_ZVP_UID, server.port, True)
            group.case("a double click on the own-protocol cloud computer shows its screen, reached directly",
                       zvp_session, program, gateway, folder, server, direct, journeys)
            relay = Agent(peers, tunnel_port, CLOUDSESSION_ZVP_UID, server.port, False)
            group.case("opened again with the agent offering no direct way, it comes through the relay",
                       zvp_session, program, gateway, folder, server, relay, journeys)
            xvnc = zp.start_xvnc(peers)
            zp.show_picture(peers, xvnc, 23)
            Agent(peers, tunnel_port, CLOUDSESSION_VNC_UID, start_vnc_relay(peers, xvnc.port), False)
            group.case("the VNC cloud computer's session is reported to the gateway", vnc_session, program, gateway,
                       folder, xvnc, journeys)
            group.case("the own-protocol sessions sent no report of their own", no_own_protocol_report, gateway)
        group.ends_clean(program)
    finally:
        if program is not None:
            program.kill()
        peers.stop()
        if desktop is not None:
            desktop.stop()
    return group.verdict()
