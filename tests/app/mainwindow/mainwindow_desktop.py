"""The desktop that the window suites share: Xvfb with openbox, zevolan started with a home of its own and its log
read line by line, the settings store read with plistlib, and the local REST API."""
import base64
import http.client
import json
import os
import plistlib
import signal
import socket
import subprocess
import sys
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
