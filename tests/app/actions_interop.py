#!/usr/bin/python3
"""zvtool app run's server actions and menu actions against real peers: the test gateway
(tests/peers/gateway.py, plain http on 127.0.0.1) with its account's computers, signed in with and without
a permission list and with permissions denied, and TigerVNC's Xvnc as a stored computer that gets connected.

    actions_interop.py ZVTOOL SCENARIO

Every peer takes a free loopback port and is stopped by its PID; nothing leaves loopback."""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "vnc"))
from vnc_interop import fail, run_scenario, start_xvnc  # noqa: E402

TOOL = sys.argv[1]
GATEWAY = os.path.join(HERE, "..", "peers", "gateway.py")

MACHINES = {
    "machines": [
        {"machineuid": "M1", "name": "Studio", "is_online": True, "os": "Mac OS X 14.2",
         "services": [{"name": "rdp", "port": 3389}, {"name": "vnc", "port": 5900}, {"name": "zvp"},
                      {"name": "zvp_ft"}],
         "capabilities": ["chat"], "permissions": {"allow_system_reporting": True, "allow_system_actions": True}},
        {"machineuid": "M2", "name": "Tower", "is_online": True, "os": "Microsoft Windows 11",
         "services": [{"name": "rdp", "port": 3389}]},
    ],
    "groups": [],
    "lastGroupsUpdate": 1,
}


class App:
    """One zvtool app run with --trace: ask() answers the command's own line and keeps the events before it."""

    def __init__(self, folder, *options):
        home = os.path.join(folder, "home")
        os.makedirs(home, exist_ok=True)
        env = {key: value for key, value in os.environ.items() if "proxy" not in key.lower()}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        self.process = subprocess.Popen([TOOL, "app", "run", "--data", os.path.join(folder, "data"), "--trace",
                                         *options], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=open(os.path.join(folder, "app.log"), "ab"), text=True, env=env)
        self.events = []

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        self.events = []
        while True:
            answer = self.process.stdout.readline()
            if not answer:
                fail(f"no answer to {line!r}")
            value = json.loads(answer)
            if isinstance(value, dict) and "event" in value:
                self.events.append(value)
                continue
            if isinstance(value, dict) and "error" in value:
                fail(f"{line!r}: {value}")
            return value

    def events_of(self, kind):
        # The controller's own viewer line ({"event": "viewer"} when a session gets its viewer) is not an action.
        return [event for event in self.events
                if event["event"] == kind and (kind != "viewer" or "action" in event)]

    def close(self):
        last = self.ask("terminate")
        self.process.stdin.close()
        self.process.wait(timeout=60)
        return last


def start_gateway(peers, *options):
    folder = os.path.join(peers.folder, "gateway-%d" % len(peers.processes))
    os.makedirs(folder)
    machines = os.path.join(folder, "machines.json")
    with open(machines, "w") as out:
        json.dump(MACHINES, out)
    port_file = os.path.join(folder, "port")
    peers.start(["/usr/bin/python3", GATEWAY, port_file, os.path.join(folder, "log.json"), "--machines", machines,
                 "--poll-wait", "5", *options])
    deadline = time.monotonic() + 30
    while not os.path.exists(port_file) or not open(port_file).read().strip():
        if time.monotonic() > deadline:
            fail("the gateway did not start")
        time.sleep(0.02)
    with open(port_file) as source:
        return "http://127.0.0.1:%d/" % int(source.read())


def signed_in(peers, *gateway_options):
    url = start_gateway(peers, *gateway_options)
    folder = os.path.join(peers.folder, "app-%d" % len(peers.processes))
    os.makedirs(folder)
    app = App(folder, "--gateway", url)
    app.ask("signin-token ACCESS REFRESH")
    status = app.ask("wait-status 3 60")
    if status != {"status": 3}:
        fail(f"the account's list did not come: {status}")
    return app


def offered(app, selection):
    return [(item["id"], item["params"].get("protocolName")) for item in app.ask("actions " + selection)]


def ids(app, selection):
    return [item[0] for item in offered(app, selection)]


def scenario_cloud(peers):
    # No permission list: everything the services allow.
    app = signed_in(peers, "--no-permission-list", "1")
    got = offered(app, "machine:M1")
    expected = [("control", None), ("observe", None), ("control", "VNC"), ("observe", "VNC"), ("control", "RDP"),
                ("chat", None), ("fileTransfer", None), ("hubReports", None), ("hubActions", None), ("edit", None),
                ("_flex", None), ("_separator", None), ("edit", None), ("removeFromGroup", None)]
    if got != expected:
        fail(f"no permission list: {got}")
    if ids(app, "machine:M1 all")[-1] != "removeFromCloud":
        fail("the all-computers removal")
    if ids(app, "machine:M2") != ["control", "edit", "_flex", "_separator", "edit", "removeFromGroup"]:
        fail(f"RDP only: {ids(app, 'machine:M2')}")
    app.ask("perform chat machineUID=M1")
    if app.events_of("mainWindow") != [{"event": "mainWindow", "call": "openChat", "args": ["M1"]}]:
        fail(f"chat: {app.events}")
    app.ask("perform hubActions machineUID=M1")
    if app.events_of("mainWindow")[0]["args"] != ["M1", "manage/actions"]:
        fail(f"hub page: {app.events}")
    app.close()

    # Everything but remote control: no connect items, and a built action connects nothing.
    app = signed_in(peers, "--permissions", json.dumps(["chat", "reports", "system_actions", "edit_machines",
                                                        "edit_groups"]))
    if ids(app, "machine:M1") != ["chat", "hubReports", "hubActions", "edit", "_flex", "_separator", "edit",
                                  "removeFromGroup"]:
        fail(f"remote control denied: {ids(app, 'machine:M1')}")
    for command in ("perform control machineUID=M1", "perform fileTransfer machineUID=M1",
                    "perform observe serverUID=machine:M1"):
        app.ask(command)
        if app.events:
            fail(f"{command}: {app.events}")
    if app.ask("records") != []:
        fail("a session opened without remote control")
    app.close()

    # The gateway's own default: chat and reports only.
    app = signed_in(peers)
    if ids(app, "machine:M1") != ["chat", "hubReports", "_flex", "_separator"]:
        fail(f"chat and reports: {ids(app, 'machine:M1')}")
    for command in ("perform edit machineUID=M1", "perform removeFromCloud serverUIDs=machine:M1",
                    "perform hubLaunchApps machineUID=M1"):
        app.ask(command)
        if app.events:
            fail(f"{command}: {app.events}")
    app.ask("logout")
    app.close()


def scenario_vnc(peers):
    _, port = start_xvnc(peers)
    app = App(peers.folder)
    uid = app.ask(f"add vnc Screen 127.0.0.1 port={port}")["uid"]
    if ids(app, uid) != ["control", "observe", "edit", "_flex", "_separator", "edit", "duplicate", "removeFromGroup"]:
        fail(f"stored VNC: {ids(app, uid)}")
    if offered(app, uid)[0] != ("control", "VNC") or ids(app, uid + " all")[-1] != "remove":
        fail("names or the all-computers removal")
    app.ask(f"perform observe serverUID={uid}")
    connects = app.events_of("connect")
    if len(connects) != 1 or connects[0]["uid"] != uid or not connects[0]["flags"] & 4:
        fail(f"observe: {app.events}")
    if app.ask(f"wait {uid} 13 30")["state"] != 13:
        fail(f"no screen: {app.ask('records')}")
    if ids(app, uid) != ["control", "observe", "_flex"]:
        fail(f"connected: {ids(app, uid)}")
    app.ask(f"perform control serverUID={uid}")
    if app.events_of("connect"):
        fail("the open session was opened again")
    app.ask(f"perform multiView serverUIDs={uid},nobody")
    if app.events_of("multiview") != [{"event": "multiview", "items": [uid]}]:
        fail(f"multi view: {app.events}")

    # Viewer actions reach the key viewer only once a session window is in front.
    app.ask("menu 311")
    if app.events_of("viewer"):
        fail(f"no key viewer: {app.events}")
    app.ask(f"active {uid}")
    for menu, action, argument in ((311, "clipboardGet", None), (566, "scaleSet", 200), (541, "serverOSSet", "macosx")):
        app.ask(f"menu {menu}")
        if app.events_of("viewer") != [{"event": "viewer", "action": action, "arg": argument}]:
            fail(f"menu {menu}: {app.events}")

    app.ask("menu 404")
    if app.events_of("mainWindow") != [{"event": "mainWindow", "call": "activate", "args": []}]:
        fail(f"sort: {app.events}")
    if app.ask("get mac.serversSortType") != {"value": 1}:
        fail("sort key")
    shown = []
    for _ in range(2):
        app.ask("menu 422")
        shown.append(app.ask("get isShowingUsernameColumn")["value"])
    if shown != [False, True]:
        fail(f"column toggle: {shown}")
    app.ask("menu 411")
    if app.events_of("platform") != [{"event": "platform", "call": "showFileTransferWindow", "args": []}]:
        fail(f"file copies window: {app.events}")
    app.ask("menu 105")
    if app.events:
        fail(f"unknown id: {app.events}")
    if app.close() != {"records": 0, "multiviewers": 0}:
        fail("terminate")


run_scenario(globals(), ("Xvnc",))
