#!/usr/bin/python3
"""zevolan's "Computer List" window on a real X server with openbox: a stored 640 x 200 size grows to 800 x 250 and
says so; Super+3, Super+2, Super+1 and Alt+Super+S change "mac.serverListMode" and "mac.showScannerList" as
Python's plistlib reads the settings store; a window resized and closed reopens at that size. The computers come
from the local REST API of a first run; ImageMagick takes the window's picture.

usage: mainwindow_xvfb.py ZEVOLAN
"""
import base64
import http.client
import json
import os
import plistlib
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import xvfb  # noqa: E402

# Bounds a hang only: a sanitizer-built Qt start takes tens of seconds on a loaded machine.
TIMEOUT = 120
TITLE = "Computer List"
FAILURES = []

OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard><keybind key="A-F4"><action name="Close"/></keybind></keyboard>
  <mouse></mouse>
</openbox_config>
"""


STARTED = time.monotonic()


def expect(condition, what):
    print("%s%6.1f s  %s" % ("ok   " if condition else "FAIL ", time.monotonic() - STARTED, what))
    sys.stdout.flush()
    if not condition:
        FAILURES.append(what)
    return condition


def wait_until(condition, timeout=TIMEOUT):
    """Polls a condition of another process (the X server, a file) until it holds or the time is up."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


class Desktop:
    def __init__(self, home):
        self.server, self.display = xvfb.start_xvfb("1280x1024x24", TIMEOUT)
        rc = os.path.join(home, "openbox-rc.xml")
        with open(rc, "w") as handle:
            handle.write(OPENBOX_RC)
        ready = os.path.join(home, "openbox-ready")
        self.openbox = subprocess.Popen(["openbox", "--config-file", rc, "--startup", "touch " + ready],
                                        env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.exists(ready)):
            sys.exit("openbox did not start")

    def env(self):
        return dict(os.environ, DISPLAY=self.display)

    def xdotool(self, *words):
        return subprocess.run(["xdotool", *words], env=self.env(), capture_output=True, text=True, timeout=TIMEOUT)

    def window(self):
        found = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % TITLE)
        return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None

    def geometry(self, window):
        done = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in done.stdout.split() if "=" in line)
        return (int(values["WIDTH"]), int(values["HEIGHT"])) if "WIDTH" in values else None

    def stop(self):
        for process in (self.openbox, self.server):
            if process.poll() is None:
                process.terminate()
                process.wait(TIMEOUT)


class Zevolan:
    def __init__(self, program, desktop, home):
        env = dict(desktop.env(), QT_QPA_PLATFORM="xcb", HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_STATE_HOME=os.path.join(home, "state"), XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                   LSAN_OPTIONS=os.environ.get("LSAN_OPTIONS", ""))
        self.process = subprocess.Popen([program, "--nlog:stderr=debug"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.seen = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stderr:
            with self.seen:
                self.lines.append(line)
                self.seen.notify_all()
        with self.seen:
            self.seen.notify_all()

    def count(self, text):
        return sum(text in line for line in self.lines)

    def wait_for(self, text, times=1):
        with self.seen:
            self.seen.wait_for(lambda: self.count(text) >= times or self.process.poll() is not None, TIMEOUT)
            return self.count(text) >= times

    def quit(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait(TIMEOUT)


def settings_path(home):
    return os.path.join(home, "config", "zevolan", "settings.plist")


def read_settings(home):
    try:
        with open(settings_path(home), "rb") as handle:
            return plistlib.load(handle)
    except (OSError, plistlib.InvalidFileException, ValueError):
        return {}


def api(port, token, method, path, body):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    credentials = base64.b64encode(("token:" + token).encode()).decode()
    connection.request(method, path, body=json.dumps(body),
                       headers={"Authorization": "Basic " + credentials, "Content-Type": "application/json"})
    answer = connection.getresponse()
    payload = answer.read()
    connection.close()
    return answer.status, payload


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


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
        plistlib.dump({"keychain.backend": "memory", "mac.mainWindowWidth": 640, "mac.mainWindowHeight": 200,
                       "webapi.isEnabled": True, "webapi.address": "127.0.0.1", "webapi.port": port,
                       "gsURL": "http://127.0.0.1:9/"}, handle)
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
