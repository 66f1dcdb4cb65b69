#!/usr/bin/python3
"""zevolan behind a master password on a real X server with openbox: with a legacy digest stored (made here with
hashlib.md5) only the master password window shows and the local REST API port stays closed; a wrong password
shakes the window and keeps "Computer List" away; the right one opens it, starts the API and leaves the
derived-key form in the settings store, which hashlib.pbkdf2_hmac recomputes.
The case "tray": trayer as the XEmbed tray host; with "isShowingIconInMenubar" on, zevolan's icon is embedded in
trayer's panel, with it off none is.

usage: gate_xvfb.py ZEVOLAN [tray]
"""
import base64
import hashlib
import hmac
import os
import plistlib
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mainwindow"))
from mainwindow_desktop import (Desktop, FAILURES, Zevolan, expect, free_port, read_settings,  # noqa: E402
                                settings_path, wait_until)

# The program's cloud gateway stays on a refused loopback port and its nearby scanner off the local network.
NO_OUTSIDE_NETWORK = {"gsURL": "http://127.0.0.1:9/", "kNetScannerUnifiedUseLAN": False}

GATE_TITLE = "Orbelia Vantoria Master Password"
PASSWORD = "open sesame"


def legacy_digest(password):
    return hashlib.md5((password + "bluemarblecactusx").encode()).hexdigest().upper()


def matches_derived(password, form):
    fields = form.split("$")
    if len(fields) != 4 or fields[0] != "pbkdf2-sha256":
        return False
    iterations, salt, stored = int(fields[1]), base64.b64decode(fields[2]), base64.b64decode(fields[3])
    if iterations < 200000 or len(salt) != 16 or len(stored) != 32:
        return False
    return hmac.compare_digest(hashlib.pbkdf2_hmac("sha256", password.encode(), salt, iterations), stored)


def serving(port):
    with socket.socket() as probe:
        probe.settimeout(1)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def find(desktop, title):
    found = desktop.xdotool("search", "--onlyvisible", "--name", "^%s$" % title)
    return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None


def tray_icons(desktop):
    """The windows of class zevolan embedded in trayer's panel."""
    found = desktop.xdotool("search", "--classname", "^panel$")
    icons = []
    for panel in found.stdout.split():
        tree = subprocess.run(["xwininfo", "-tree", "-id", panel], env=desktop.env(), capture_output=True, text=True,
                              timeout=60)
        icons += [line for line in tree.stdout.splitlines() if '("zevolan" "zevolan")' in line]
    return icons


def tray_case(program):
    for tool in ("Xvfb", "xdotool", "openbox", "trayer", "xwininfo"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(77)
    home = tempfile.mkdtemp(prefix="zv-tray-")
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    os.makedirs(os.path.join(home, "config", "zevolan"))
    desktop = Desktop(home)
    # No status-notifier watcher on a session bus: the icon goes the XEmbed way into trayer.
    # (An address that leads nowhere, not none: without one D-Bus would launch a bus through the display.)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/no-session-bus"
    trayer = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                               "--height", "24"], env=desktop.env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        expect(wait_until(lambda: desktop.xdotool("search", "--classname", "^panel$").stdout.strip()),
               "trayer's panel is up")
        for shown in (True, False):
            with open(settings_path(home), "wb") as handle:
                plistlib.dump({"keychain.backend": "memory", **NO_OUTSIDE_NETWORK, "isShowingIconInMenubar": shown,
                               "gsURL": "http://127.0.0.1:9/"}, handle)
            run = Zevolan(program, desktop, home)
            try:
                expect(wait_until(lambda: find(desktop, "Computer List")) is not None, "the computer list opens")
                expect(run.wait_for("status item shown: %d." % shown), "the status item follows the setting")
                if shown:
                    expect(wait_until(lambda: tray_icons(desktop)), "with the setting on trayer holds our icon")
                else:
                    expect(not tray_icons(desktop), "with it off trayer holds none")
            finally:
                expect(run.quit() == 0, "zevolan ends on SIGTERM with 0")
            expect(wait_until(lambda: not tray_icons(desktop)), "and its icon leaves the tray")
    finally:
        if trayer.poll() is None:
            trayer.terminate()
            trayer.wait(60)
        desktop.stop()
        shutil.rmtree(home, ignore_errors=True)
    if FAILURES:
        sys.exit("%d failed" % len(FAILURES))


def main():
    program = sys.argv[1]
    if sys.argv[2:] == ["tray"]:
        tray_case(program)
        return
    for tool in ("Xvfb", "xdotool", "openbox"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(77)
    home = tempfile.mkdtemp(prefix="zv-gate-")
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    os.makedirs(os.path.join(home, "config", "zevolan"))
    port = free_port()
    with open(settings_path(home), "wb") as handle:
        plistlib.dump({"keychain.backend": "memory", **NO_OUTSIDE_NETWORK, "masterPassword": legacy_digest(PASSWORD),
                       "webapi.isEnabled": True, "webapi.address": "127.0.0.1", "webapi.port": port,
                       "gsURL": "http://127.0.0.1:9/"}, handle)
    desktop = Desktop(home)
    try:
        run = Zevolan(program, desktop, home)
        try:
            gate = wait_until(lambda: find(desktop, GATE_TITLE))
            expect(gate is not None, "zevolan shows %r" % GATE_TITLE)
            if gate is None:
                return
            expect(find(desktop, "Computer List") is None, "and no computer list")
            expect(not serving(port), "the local API port stays closed behind the gate")
            desktop.xdotool("windowactivate", "--sync", gate)
            desktop.xdotool("type", "--delay", "30", "not it")
            desktop.xdotool("key", "Return")
            expect(run.wait_for("FAIL."), "a wrong password is refused")
            expect(run.wait_for("shake ended."), "the window shakes and takes typing again")
            expect(find(desktop, "Computer List") is None, "the wrong password keeps the computer list away")
            expect(not serving(port), "and the API closed")
            expect(read_settings(home).get("masterPassword") == legacy_digest(PASSWORD),
                   "the legacy digest stays until the right password")
            desktop.xdotool("windowactivate", "--sync", gate)
            desktop.xdotool("key", "ctrl+a", "BackSpace")
            desktop.xdotool("type", "--delay", "30", PASSWORD)
            desktop.xdotool("key", "Return")
            expect(run.wait_for("SUCCESS."), "the right password is taken")
            expect(wait_until(lambda: find(desktop, "Computer List")) is not None, "the computer list opens")
            expect(find(desktop, GATE_TITLE) is None, "and the master password window is gone")
            expect(wait_until(lambda: serving(port)), "the local API now serves")
            stored = read_settings(home)
            expect("masterPassword" not in stored, "the legacy digest is removed")
            expect(matches_derived(PASSWORD, stored.get("masterPasswordKDF", "")),
                   "hashlib recomputes the stored form %r" % stored.get("masterPasswordKDF"))
            expect(not matches_derived("not it", stored.get("masterPasswordKDF", "")), "and no other password")
        finally:
            expect(run.quit() == 0, "zevolan ends on SIGTERM with 0")
    finally:
        desktop.stop()
        shutil.rmtree(home, ignore_errors=True)
    if FAILURES:
        sys.exit("%d failed" % len(FAILURES))


main()
