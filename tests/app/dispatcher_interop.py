#!/usr/bin/python3
"""zvtool app run, the application controller over the real VNC connection: TigerVNC's Xvnc as the
computer, Python's plistlib reading the history and the computer files a drop writes, the thumbnail's
PNG header read here, and curl asking the local API.

    dispatcher_interop.py ZVTOOL SCENARIO"""
import json
import os
import plistlib
import shutil
import socket
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vnc"))
from vnc_interop import fail, run_scenario, show_picture, start_xvnc  # noqa: E402

TOOL = sys.argv[1]


class App:
    """One zvtool app run: commands in, one JSON answer each."""

    def __init__(self, folder, *settings):
        self.data = os.path.join(folder, "data")
        home = os.path.join(folder, "home")
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        arguments = [TOOL, "app", "run", "--data", self.data]
        for setting in settings:
            arguments += ["--set", setting]
        self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=open(os.path.join(folder, "app.log"), "ab"), text=True, env=env)

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            fail(f"no answer to {line!r}")
        value = json.loads(answer)
        if isinstance(value, dict) and "error" in value:
            fail(f"{line!r}: {value}")
        return value

    def close(self):
        last = self.ask("terminate")
        self.process.stdin.close()
        self.process.wait(timeout=60)
        return last


def files_named(root, name):
    return [os.path.join(top, name) for top, _, names in os.walk(root) if name in names]


def png_size(path):
    with open(path, "rb") as data:
        header = data.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is not a PNG")
    return struct.unpack(">II", header[16:24])


def scenario_sessions(peers):
    display, port = start_xvnc(peers)
    show_picture(peers, display, 3)
    app = App(peers.folder)
    uid = app.ask(f"add vnc Screen 127.0.0.1 port={port}")["uid"]
    first = app.ask(f"connect {uid}")
    if first.get("flags") != 0:
        fail(f"first connect: {first}")
    if app.ask(f"wait {uid} 13 30")["state"] != 13:
        fail(f"no screen: {app.ask('records')}")
    again = app.ask(f"connect {uid}")
    if again != {"reactivated": True}:
        fail(f"second connect: {again}")
    records = app.ask("records")
    if len(records) != 1 or not records[0]["viewer"]:
        fail(f"records {records}")
    recent = app.ask("recent")
    if recent[0].get("serverUID") != uid or not recent[0]["isLive"] or recent[1]["name"] != "%%__SEPARATOR__%%":
        fail(f"recent while open {recent}")
    if app.ask(f'drop {uid} {{"frame": "{{{{0, 0}}, {{320, 240}}}}"}}') != {"left": 0}:
        fail("drop")
    recent = app.ask("recent")
    if recent[0]["name"] != "%%__SEPARATOR__%%" or recent[1]["serverUID"] != uid or recent[1]["isLive"]:
        fail(f"recent after the drop {recent}")
    if app.close() != {"records": 0, "multiviewers": 0}:
        fail("terminate")

    thumbnails = files_named(app.data, f"thumb_{uid}.png")
    if len(thumbnails) != 1:
        fail(f"thumbnails {thumbnails}")
    width, height = png_size(thumbnails[0])
    if not (0 < width <= 290 and 0 < height <= 290) or max(width, height) != 290:
        fail(f"thumbnail {width}x{height}")
    histories = files_named(app.data, "history.plist")
    if not histories:
        fail("no history.plist")
    with open(histories[0], "rb") as data:
        history = plistlib.load(data)
    if uid not in json.dumps(history):
        fail(f"history {history}")
    stored = []
    for top, _, names in os.walk(app.data):
        for name in names:
            if not name.endswith(".png") and name != "history.plist":
                try:
                    with open(os.path.join(top, name), "rb") as data:
                        stored.append(plistlib.load(data))
                except Exception:  # noqa: BLE001 - not every file is a property list
                    pass
    if "320, 240" not in json.dumps(stored):
        fail(f"no window state in the computer files: {stored}")


SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "zvp_server.py")


def zvp_server(peers, *arguments):
    process = subprocess.Popen(["/usr/bin/python3", SERVER, *arguments], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    peers.processes.append(process)
    line = process.stdout.readline()
    if not line.startswith("listening "):
        fail(f"the ZVP server did not start: {line!r}")
    return int(line.split()[1])


def scenario_zvp(peers):
    script = os.path.join(peers.folder, "video.jsonl")
    with open(script, "w") as out:
        for step in ({"wait": "ClientHello"}, {"send": "ServerInfo", "version": 3, "codecs": [1, 2], "extra": [9]},
                     {"wait": "ClientInfo"}, {"send": "DisplayInfo", "width": 200, "height": 120},
                     {"wait": "StartVideo"}):
            out.write(json.dumps(step) + "\n")
    app = App(peers.folder)
    port = zvp_server(peers, "--auth", "0", "--video", script)
    uid = app.ask(f"add zvp Agent 127.0.0.1 zvp.port={port} zvp.protocol=zvp.protocol.tcp")["uid"]
    app.ask(f"connect {uid}")
    if app.ask(f"wait {uid} 11 20")["state"] not in (11, 13):
        fail(f"not logged in: {app.ask('records')}")
    if app.ask(f"connect {uid}") != {"reactivated": True} or len(app.ask("records")) != 1:
        fail("a second request opened another session")
    app.ask(f"drop {uid}")
    # A login question the headless dialog cannot answer ends the session and drops its record.
    port = zvp_server(peers, "--auth", "5")
    other = app.ask(f"add zvp Asking 127.0.0.1 zvp.port={port} zvp.protocol=zvp.protocol.tcp")["uid"]
    app.ask(f"connect {other}")
    if app.ask(f"wait {other} 0 20")["state"] != 0 or app.ask("records") != []:
        fail(f"the unanswered session stays: {app.ask('records')}")
    app.close()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def curl(url, *extra):
    done = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", *extra, url],
                          capture_output=True, text=True, timeout=30)
    return done.stdout.strip()


def scenario_webapi(peers):
    first, second = free_port(), free_port()
    app = App(peers.folder, "webapi.isEnabled=true", f"webapi.port={first}")
    state = app.ask("webapi")
    if not state["running"] or not state["endpoint"].endswith(f":{first}"):
        fail(f"start {state}")
    if curl(f"http://127.0.0.1:{first}/") != "401":
        fail("open without credentials")
    app.ask(f"set webapi.port={second} webapi.isAuthEnabled=true webapi.authUsername=\"api\" "
            "webapi.authPassword=\"s3cret\"")
    state = app.ask("webapi")
    if not state["running"] or not state["endpoint"].endswith(f":{second}") or not state["auth"]:
        fail(f"restart {state}")
    if curl(f"http://127.0.0.1:{first}/") != "000":
        fail("the old port still answers")
    if curl(f"http://127.0.0.1:{second}/") != "401":
        fail("no credentials")
    if curl(f"http://127.0.0.1:{second}/", "-u", "api:wrong") != "401":
        fail("wrong credentials")
    if curl(f"http://127.0.0.1:{second}/", "-u", "api:s3cret") != "200":
        fail("right credentials")
    # Every address without credentials: refused, and the running server stops.
    app.ask("set webapi.isAuthEnabled=false webapi.address=\"0.0.0.0\"")
    if app.ask("webapi")["running"]:
        fail("0.0.0.0 without credentials")
    if curl(f"http://127.0.0.1:{second}/") != "000":
        fail("the refused API still answers")
    app.ask("set webapi.address=\"127.0.0.1\"")
    if not app.ask("webapi")["running"]:
        fail("loopback again")
    app.ask("set webapi.isEnabled=false")
    if app.ask("webapi")["running"] or curl(f"http://127.0.0.1:{second}/") != "000":
        fail("disabled")
    app.close()
    # The password went to the keychain, not the settings file.
    for top, _, names in os.walk(os.path.join(peers.folder, "home")):
        for name in names:
            with open(os.path.join(top, name), "rb") as data:
                if b"s3cret" in data.read():
                    fail(f"the password is in {os.path.join(top, name)}")


if __name__ == "__main__":
    needs = {"sessions": ("Xvnc", "xsetroot", "display"), "zvp": (), "webapi": ("curl",)}
    run_scenario(globals(), needs[sys.argv[2]])
