#!/usr/bin/python3
"""The quit protocol on a real X server: a main window counted as one open session, Ctrl+Q typed with xdotool,
the alert "You have several connections in progress." answered Cancel (the window stays) and then Quit (the
application ends); without sessions Ctrl+Q ends it with no alert.

usage: quit_xvfb.py ZVTOOL
"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import xvfb  # noqa: E402

# Bounds a hang only: a sanitizer-built Qt start takes tens of seconds on a loaded machine.
TIMEOUT = 120
ALERT = "You have several connections in progress."
FAILURES = []


def expect(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        FAILURES.append(what)


def xdotool(display, *words):
    return subprocess.run(["xdotool", *words], env=dict(os.environ, DISPLAY=display), capture_output=True,
                          text=True, timeout=TIMEOUT)


def find_window(display, title, tool):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if tool.poll() is not None:
            return None
        found = xdotool(display, "search", "--onlyvisible", "--name", "^%s$" % title)
        if found.returncode == 0 and found.stdout.split():
            return found.stdout.split()[0]
        # Polls the X server for the window: xdotool has no bounded wait of its own.
        time.sleep(0.1)
    return None


def visible(display, title):
    found = xdotool(display, "search", "--onlyvisible", "--name", "^%s$" % title)
    return found.returncode == 0 and bool(found.stdout.split())


class Tool:
    def __init__(self, zvtool, display, home, sessions):
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_STATE_HOME=os.path.join(home, "state"),
                   XDG_DATA_HOME=os.path.join(home, "data"))
        self.process = subprocess.Popen([zvtool, "ui", "quit-check", "--sessions", str(sessions)], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.out = queue.Queue()
        self.ready = threading.Event()
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read_out(self):
        for line in self.process.stdout:
            self.out.put(line.strip())
        self.out.put(None)

    def _read_err(self):
        for line in self.process.stderr:
            sys.stderr.write(line)
            if line.strip() == "window ready":
                self.ready.set()

    def line(self):
        try:
            return self.out.get(timeout=TIMEOUT)
        except queue.Empty:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(TIMEOUT)


def focus(display, tool):
    window = find_window(display, "Zevolan quit check", tool.process)
    if window is None:
        sys.exit("the main window never showed")
    xdotool(display, "windowfocus", "--sync", window)
    # Keys sent before the window holds the keyboard focus are dropped: it says when it does.
    if not tool.ready.wait(TIMEOUT):
        sys.exit("the main window never took the keyboard focus")
    return window


def answer_alert(display, tool, key):
    alert = find_window(display, ALERT, tool.process)
    expect(alert is not None, "Ctrl+Q with an open session asks: %r" % ALERT)
    if alert is None:
        return
    xdotool(display, "windowfocus", "--sync", alert)
    xdotool(display, "key", key)


def main():
    zvtool = sys.argv[1]
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(77)
    home = tempfile.mkdtemp(prefix="zv-quit-")
    server, display = xvfb.start_xvfb("1024x768x24", TIMEOUT)
    try:
        with_session = Tool(zvtool, display, home, 1)
        try:
            window = focus(display, with_session)
            xdotool(display, "key", "ctrl+q")
            answer_alert(display, with_session, "Escape")
            expect(with_session.line() == "cancelled", "Cancel keeps the application")
            expect(visible(display, "Zevolan quit check"), "and no window was closed")
            xdotool(display, "windowfocus", "--sync", window)
            xdotool(display, "key", "ctrl+q")
            answer_alert(display, with_session, "Return")
            expect(with_session.line() == "quit", "Quit ends the application")
            status = with_session.process.wait(TIMEOUT)
            expect(status == 0, "with status 0 (%r)" % status)
        finally:
            with_session.stop()

        alone = Tool(zvtool, display, home, 0)
        try:
            focus(display, alone)
            xdotool(display, "key", "ctrl+q")
            expect(alone.line() == "quit", "without sessions Ctrl+Q quits at once")
            expect(alone.process.wait(TIMEOUT) == 0, "with status 0")
        finally:
            alone.stop()
    finally:
        server.terminate()
        server.wait(TIMEOUT)
        shutil.rmtree(home, ignore_errors=True)
    if FAILURES:
        sys.exit("%d failed" % len(FAILURES))


if __name__ == "__main__":
    main()
