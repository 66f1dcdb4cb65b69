#!/usr/bin/python3
"""The sidebar of zevolan's "Computer List" on a real X server with openbox, in a network namespace of its own with
loopback only (the nearby scanner sees no other network): two groups and two computers made through the local REST
API by a first run; a remembered group and a remembered "QC" come back selected at the next starts with
"lastScannerUID" left as it was (read with plistlib); the window shows the sidebar beside the list (the picture is
kept beside the test's output); a computer dragged with the mouse from the list onto a group is then listed in
that group by the API.

usage: sidebar_xvfb.py ZEVOLAN PICTURE_FOLDER
"""
import json
import os
import plistlib
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mainwindow"))
from mainwindow_desktop import (Desktop, FAILURES, TIMEOUT, Zevolan, api, expect, free_port,  # noqa: E402
                                read_settings, settings_path, wait_until)

# The program's cloud gateway stays on a refused loopback port and its nearby scanner off the local network.
NO_OUTSIDE_NETWORK = {"gsURL": "http://127.0.0.1:9/", "kNetScannerUnifiedUseLAN": False}


def enter_namespace():
    """Runs the whole case again in a network and mount namespace of its own, loopback up."""
    if os.environ.get("ZV_NET_NAMESPACE") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=TIMEOUT)
        return
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        print("SKIP: unshare and ip are needed for a network namespace")
        sys.exit(77)
    if subprocess.run(["unshare", "-n", "-m", "true"], capture_output=True, timeout=TIMEOUT).returncode != 0:
        print("SKIP: no network namespace may be made here")
        sys.exit(77)
    done = subprocess.run(["unshare", "-n", "-m", sys.executable, *sys.argv],
                          env=dict(os.environ, ZV_NET_NAMESPACE="1"), timeout=560)
    sys.exit(done.returncode)


def found_uid(payload):
    try:
        answer = json.loads(payload)
    except ValueError:
        return None
    stack = [answer]
    while stack:
        item = stack.pop()
        if isinstance(item, dict):
            if isinstance(item.get("uid"), str) and item["uid"]:
                return item["uid"]
            stack.extend(item.values())
        elif isinstance(item, list):
            stack.extend(item)
    return None


def group_names(port, token, uid):
    try:
        status, payload = api(port, token, "GET", "/group/%s" % uid, None)
    except OSError:
        return None
    if status != 200:
        return None
    try:
        found = json.loads(payload)
    except ValueError:
        return None
    if isinstance(found, dict):
        found = found.get("servers", found.get("connections", []))
    return sorted(item.get("name") for item in found if isinstance(item, dict)) if isinstance(found, list) else None


def remember(home, uid):
    settings = read_settings(home)
    settings["lastScannerUID"] = uid
    with open(settings_path(home), "wb") as handle:
        plistlib.dump(settings, handle)


def position(zevolan, pattern):
    for line in reversed(zevolan.lines):
        match = re.search(pattern, line)
        if match:
            return int(match.group(1)), int(match.group(2))
    return None


def main():
    program, pictures = sys.argv[1], sys.argv[2]
    for tool in ("Xvfb", "xdotool", "openbox", "import"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(77)
    enter_namespace()
    home = tempfile.mkdtemp(prefix="zv-sidebar-")
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    os.makedirs(os.path.join(home, "config", "zevolan"))
    port = free_port()
    with open(settings_path(home), "wb") as handle:
        plistlib.dump({"keychain.backend": "memory", **NO_OUTSIDE_NETWORK,
                       "mac.mainWindowWidth": 1100, "mac.mainWindowHeight": 700,
                       "mac.serverListMode": 0, "mac.showScannerList": True, "mac.scannerPanelWidth": 220,
                       "webapi.isEnabled": True, "webapi.address": "127.0.0.1", "webapi.port": port,
                       "gsURL": "http://127.0.0.1:9/"}, handle)
    desktop = Desktop(home)
    token_path = os.path.join(home, "config", "zevolan", "webapi.token")
    groups = {}
    try:
        first = Zevolan(program, desktop, home)
        try:
            expect(wait_until(desktop.window) is not None, "zevolan shows its window")
            expect(wait_until(lambda: os.path.exists(token_path)), "the local API serves")
            token = open(token_path).read().strip()
            for name in ("Lab", "Office"):
                status, payload = api(port, token, "PUT", "/group", {"name": name})
                groups[name] = found_uid(payload)
                expect(status == 200 and groups[name], "the API makes group %s: %d %r" % (name, status, payload[:200]))
            for name in ("Alpha", "Beta"):
                status, payload = api(port, token, "PUT", "/connection",
                                      {"protocol": "vnc", "name": name, "address": "127.0.0.1"})
                expect(status == 200, "the API makes computer %s: %d %r" % (name, status, payload[:200]))
        finally:
            expect(first.quit() == 0, "the first run ends on SIGTERM with 0")
        if not groups.get("Lab"):
            return

        # A remembered fixed item in the uid it reports comes back as that item.
        remember(home, "QC")
        zevolan = Zevolan(program, desktop, home)
        try:
            expect(wait_until(desktop.window) is not None, "zevolan shows its window again")
            expect(zevolan.wait_for("groups listed: 3."), "the sidebar lists all computers and the two groups")
            expect(zevolan.wait_for("sidebar: selected item: QC."), "the remembered QC is selected at start")
        finally:
            expect(zevolan.quit() == 0, "the QC run ends on SIGTERM with 0")
        expect(read_settings(home).get("lastScannerUID") == "QC", "lastScannerUID stays QC: %r"
               % (read_settings(home).get("lastScannerUID"),))

        remember(home, groups["Lab"])
        zevolan = Zevolan(program, desktop, home)
        try:
            window = wait_until(desktop.window)
            if not expect(window is not None, "zevolan shows its window with the group remembered"):
                return
            expect(zevolan.wait_for("sidebar: selected item: %s." % groups["Lab"]),
                   "the remembered group is selected at start")
            expect(zevolan.wait_for("rows: 0, placeholder shown."), "the empty group shows its placeholder")
            expect(read_settings(home).get("lastScannerUID") == groups["Lab"], "lastScannerUID stays the group: %r"
                   % (read_settings(home).get("lastScannerUID"),))
            desktop.xdotool("windowactivate", "--sync", window)
            expect(zevolan.wait_for("became key."), "the window holds the keyboard focus")
            picture = os.path.join(pictures, "sidebar-window.png")
            shot = subprocess.run(["import", "-window", window, picture], env=desktop.env(), capture_output=True,
                                  timeout=TIMEOUT)
            expect(shot.returncode == 0 and os.path.getsize(picture) > 0, "the window's picture is kept at %s" % picture)
            outline = wait_until(lambda: position(zevolan, r"outline at (-?\d+),(-?\d+) in the window"))
            expect(outline is not None and outline[0] < 50, "the sidebar stands at the left: %r" % (outline,))

            # All computers, then drag Alpha (first by name) onto "Office" (row 3 of the outline).
            expect(wait_until(lambda: os.path.exists(token_path)), "the local API serves again")
            token = open(token_path).read().strip()
            x, y = outline[0] + 60, outline[1] + 22 + 11
            desktop.xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")
            expect(zevolan.wait_for("rows: 2."), "all computers lists Alpha and Beta")
            rows = wait_until(lambda: position(zevolan, r"rows at (-?\d+),(-?\d+) in the window"))
            expect(rows is not None and rows[0] > outline[0] + 150, "the list stands beside the sidebar: %r" % (rows,))
            source = (rows[0] + 60, rows[1] + 12)
            target = (outline[0] + 60, outline[1] + 3 * 22 + 11)
            # One call, so that the pointer stays where it is moved; the pauses pace the events as a hand would.
            drag = desktop.xdotool("mousemove", "--window", window, str(source[0]), str(source[1]),
                                   "mousedown", "1", "sleep", "0.3",
                                   "mousemove", "--window", window, str(source[0] + 8), str(source[1] + 8),
                                   "sleep", "0.3",
                                   "mousemove", "--window", window, str(source[0] + 30), str(source[1] + 20),
                                   "sleep", "0.3",
                                   "mousemove", "--window", window, str(target[0] + 20), str(target[1]),
                                   "sleep", "0.3",
                                   "mousemove", "--window", window, str(target[0]), str(target[1]),
                                   "sleep", "0.3",
                                   "mousemove", "--window", window, str(target[0] + 1), str(target[1]),
                                   "sleep", "0.3", "mouseup", "1")
            if not expect(zevolan.wait_for("dropped 1 server(s) to category %s." % groups["Office"]),
                          "the drop reaches the Office group"):
                print(drag.stdout, drag.stderr)
                print("".join(zevolan.lines[-40:]))
            expect(zevolan.wait_for("sidebar: selected item: %s." % groups["Office"]), "the Office group is shown")
            expect(zevolan.wait_for("rows: 1."), "the Office group lists the computer")
        finally:
            expect(zevolan.quit() == 0, "zevolan ends on SIGTERM with 0")

        # The program's API reads the stored files when it starts.
        zevolan = Zevolan(program, desktop, home)
        try:
            expect(wait_until(desktop.window) is not None, "zevolan shows its window a last time")
            expect(zevolan.wait_for("sidebar: selected item: %s." % groups["Office"]),
                   "the Office group is remembered from the drop")
            expect(wait_until(lambda: os.path.exists(token_path)), "the local API serves a last time")
            token = open(token_path).read().strip()
            expect(wait_until(lambda: group_names(port, token, groups["Office"]) == ["Alpha"]),
                   "the API lists Alpha in Office: %r" % (group_names(port, token, groups["Office"]),))
        finally:
            expect(zevolan.quit() == 0, "the last run ends on SIGTERM with 0")
    finally:
        desktop.stop()
        shutil.rmtree(home, ignore_errors=True)
    if FAILURES:
        sys.exit("%d failed" % len(FAILURES))


main()
