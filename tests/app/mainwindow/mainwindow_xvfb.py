#!/usr/bin/python3
"""zevolan's "Computer List" window on a real X server with openbox: a stored 640 x 200 size grows to 800 x 250 and
says so; Super+3, Super+2, Super+1 and Alt+Super+S change "mac.serverListMode" and "mac.showScannerList" as
Python's plistlib reads the settings store; a window resized and closed reopens at that size. The computers come
from the local REST API of a first run; ImageMagick takes the window's picture.

usage: mainwindow_xvfb.py ZEVOLAN
"""
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mainwindow_desktop import (Desktop, FAILURES, TIMEOUT, TITLE, Zevolan, api, expect, free_port,  # noqa: E402
                                read_settings, settings_path, wait_until)

# The program's cloud gateway stays on a refused loopback port and its nearby scanner off the local network.
NO_OUTSIDE_NETWORK = {"gsURL": "http://127.0.0.1:9/", "kNetScannerUnifiedUseLAN": False}


def main():
    program = sys.argv[1]
    for tool in ("Xvfb", "xdotool", "openbox", "import", "identify"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(77)
    home = tempfile.mkdtemp(prefix="zv-mainwindow-")
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    os.makedirs(os.path.join(home, "config", "zevolan"))
    port = free_port()
    with open(settings_path(home), "wb") as handle:
        plistlib.dump({"keychain.backend": "memory", **NO_OUTSIDE_NETWORK,
                       "mac.mainWindowWidth": 640, "mac.mainWindowHeight": 200,
                       "webapi.isEnabled": True, "webapi.address": "127.0.0.1", "webapi.port": port}, handle)
    desktop = Desktop(home)
    try:
        first = Zevolan(program, desktop, home)
        try:
            window = wait_until(desktop.window)
            expect(window is not None, "zevolan alone shows %r" % TITLE)
            expect(first.wait_for("increasing width to 800."), "the stored width 640 is raised and logged")
            expect(first.wait_for("increasing height to 250."), "the stored height 200 is raised and logged")
            size = desktop.geometry(window) if window else None
            expect(size is not None and size[0] == 800 and 250 <= size[1] < 400,
                   "the window opens at 800 x 250 and its bars: %r" % (size,))
            token_path = os.path.join(home, "config", "zevolan", "webapi.token")
            expect(wait_until(lambda: os.path.exists(token_path)), "the local API serves")
            token = open(token_path).read().strip()
            for name in ("Alpha", "Beta"):
                status, payload = api(port, token, "PUT", "/connection",
                                      {"protocol": "vnc", "name": name, "address": "127.0.0.1"})
                expect(status == 200, "the API makes computer %s: %d %r" % (name, status, payload[:200]))
        finally:
            expect(first.quit() == 0, "the first run ends on SIGTERM with 0")

        second = Zevolan(program, desktop, home)
        try:
            window = wait_until(desktop.window)
            expect(window is not None, "the window shows again")
            if window is None:
                return
            desktop.xdotool("windowactivate", "--sync", window)
            expect(second.wait_for("became key."), "the window holds the keyboard focus")
            for key, mode in (("super+3", 2), ("super+2", 1), ("super+1", 0)):
                desktop.xdotool("key", key)
                expect(wait_until(lambda: read_settings(home).get("mac.serverListMode") == mode),
                       "%s sets mac.serverListMode %d" % (key, mode))
            desktop.xdotool("key", "alt+super+s")
            expect(wait_until(lambda: read_settings(home).get("mac.showScannerList") is False),
                   "Alt+Super+S hides the sidebar in mac.showScannerList")
            desktop.xdotool("key", "alt+super+s")
            expect(wait_until(lambda: read_settings(home).get("mac.showScannerList") is True),
                   "and again shows it")

            desktop.xdotool("windowsize", "--sync", window, "1100", "640")
            expect(wait_until(lambda: desktop.geometry(window) == (1100, 640)), "the window is resized to 1100 x 640")
            # Wholly on the screen for its picture.
            desktop.xdotool("windowmove", "--sync", window, "0", "0")
            picture = os.path.join(home, "window.png")
            shot = subprocess.run(["import", "-window", window, picture], env=desktop.env(), capture_output=True,
                                  timeout=TIMEOUT)
            shown = subprocess.run(["identify", "-format", "%w %h", picture], capture_output=True, text=True,
                                   timeout=TIMEOUT) if shot.returncode == 0 else None
            expect(shown is not None and shown.stdout == "1100 640", "ImageMagick takes the whole window: %r"
                   % (shown.stdout if shown else shot.stderr,))
            desktop.xdotool("windowactivate", "--sync", window)
            desktop.xdotool("key", "alt+F4")
            expect(wait_until(lambda: desktop.window() is None), "Alt+F4 closes the window")
            expect(second.wait_for("saving last server table offset"), "closing saves the window's settings")
            expect(isinstance(read_settings(home).get("zv.window.autosave"), bytes),
                   "the frame is kept under zv.window.autosave")
        finally:
            expect(second.quit() == 0, "the second run ends on SIGTERM with 0")

        third = Zevolan(program, desktop, home)
        try:
            window = wait_until(desktop.window)
            size = desktop.geometry(window) if window else None
            expect(size == (1100, 640), "the window reopens at the size it was closed at: %r" % (size,))
        finally:
            expect(third.quit() == 0, "the third run ends on SIGTERM with 0")
    finally:
        desktop.stop()
        shutil.rmtree(home, ignore_errors=True)
    if FAILURES:
        sys.exit("%d failed" % len(FAILURES))


main()
