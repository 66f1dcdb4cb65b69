#!/usr/bin/python3
"""The server list of zevolan's "Computer List" on a real X server with openbox: three computers made through the
local REST API by a first run show as three rows in the next; a click into the list and Down select the first one,
which plistlib reads back under "lastServerUids"; Delete asks whether to remove it and Return removes it.

usage: serverlist_xvfb.py ZEVOLAN
"""
import json
import os
import plistlib
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mainwindow"))
from mainwindow_desktop import (Desktop, FAILURES, Zevolan, api, expect, free_port, read_settings,  # noqa: E402
                                settings_path, wait_until)

# The program's cloud gateway stays on a refused loopback port and its nearby scanner off the local network.
NO_OUTSIDE_NETWORK = {"gsURL": "http://127.0.0.1:9/", "kNetScannerUnifiedUseLAN": False}


def listed(port, token):
    status, payload = api(port, token, "GET", "/group/__allServers__", None)
    if status != 200:
        return None
    try:
        found = json.loads(payload)
    except ValueError:
        return None
    if isinstance(found, dict):
        found = found.get("servers", found.get("connections", []))
    return found if isinstance(found, list) else None


def main():
    program = sys.argv[1]
    for tool in ("Xvfb", "xdotool", "openbox"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(77)
    home = tempfile.mkdtemp(prefix="zv-serverlist-")
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    os.makedirs(os.path.join(home, "config", "zevolan"))
    port = free_port()
    with open(settings_path(home), "wb") as handle:
        plistlib.dump({"keychain.backend": "memory", **NO_OUTSIDE_NETWORK,
                       "mac.mainWindowWidth": 1100, "mac.mainWindowHeight": 700,
                       "mac.serverListMode": 0, "mac.showScannerList": True, "mac.scannerPanelWidth": 200,
                       "webapi.isEnabled": True, "webapi.address": "127.0.0.1", "webapi.port": port,
                       "gsURL": "http://127.0.0.1:9/"}, handle)
    desktop = Desktop(home)
    try:
        token_path = os.path.join(home, "config", "zevolan", "webapi.token")
        first = Zevolan(program, desktop, home)
        try:
            expect(wait_until(desktop.window) is not None, "zevolan shows its window")
            expect(wait_until(lambda: os.path.exists(token_path)), "the local API serves")
            token = open(token_path).read().strip()
            for name in ("Alpha", "Beta", "Gamma"):
                status, payload = api(port, token, "PUT", "/connection",
                                      {"protocol": "vnc", "name": name, "address": "127.0.0.1"})
                expect(status == 200, "the API makes computer %s: %d %r" % (name, status, payload[:200]))
        finally:
            expect(first.quit() == 0, "the first run ends on SIGTERM with 0")

        zevolan = Zevolan(program, desktop, home)
        try:
            window = wait_until(desktop.window)
            if not expect(window is not None, "zevolan shows its window"):
                return
            if not expect(zevolan.wait_for("rows: 3."), "the list shows the three computers"):
                print("".join(line for line in zevolan.lines if "rows" in line)[-3000:])
            expect(wait_until(lambda: os.path.exists(token_path)), "the local API serves again")
            token = open(token_path).read().strip()
            before = listed(port, token)
            expect(before is not None and len(before) == 3, "the API lists three: %r" % (before,))

            desktop.xdotool("windowactivate", "--sync", window)
            expect(zevolan.wait_for("became key."), "the window holds the keyboard focus")
            geometry = desktop.geometry(window)
            # Below the rows, between the sidebar and the actions pane: the list takes the focus, nothing selected.
            x, y = (geometry[0] - 400, geometry[1] - 80) if geometry else (600, 600)
            desktop.xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")
            desktop.xdotool("key", "Down")
            expect(wait_until(lambda: len(read_settings(home).get("lastServerUids") or []) == 1),
                   "Down selects one computer, written to lastServerUids: %r"
                   % (read_settings(home).get("lastServerUids"),))
            # Delete asks before the stored computer goes; Return answers with the default button, Remove. (The
            # local API serves a model of its own over the same folder, read at its start.)
            desktop.xdotool("key", "Delete")
            question = "Do you want to remove this computer?"
            if expect(zevolan.wait_for("alert: " + question), "Delete asks %r" % question):
                # The question comes up in front of the list, with the keyboard.
                alert = wait_until(lambda: desktop.xdotool("getactivewindow").stdout.strip() not in ("", window))
                if expect(bool(alert), "the question shows"):
                    desktop.xdotool("key", "Return")
                    expect(zevolan.wait_for("rows: 2."), "Return removes it: the list shows two")
            else:
                print("".join(line for line in zevolan.lines if "route" in line or "selection" in line
                              or "alert" in line)[-3000:])
        finally:
            expect(zevolan.quit() == 0, "zevolan ends on SIGTERM with 0")
    finally:
        desktop.stop()
        shutil.rmtree(home, ignore_errors=True)
    if FAILURES:
        sys.exit("%d failed" % len(FAILURES))


main()
