#!/usr/bin/python3
"""zvtool initdialog run --window qt on Xvfb: the Qt init dialog of a real connection, typed into with xdotool.
TigerVNC's Xvnc with VncAuth asks for the password: a wrong one gives "Authentication failed" and Reconnect, the
right one ends the dialog with the first screen; Escape on "Connecting..." against a listener that never answers
closes the connection's socket. Typed passwords never reach the log. Screenshots (ImageMagick import) go to the
artefacts folder.

    initdialog_window_xvfb.py ZVTOOL ARTEFACTS CASE (password | escape)"""
import os
import queue
import re
import select
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "vnc"))
import xvfb  # noqa: E402
from vnc_interop import Peers, start_xvnc  # noqa: E402

TOOL, ARTEFACTS, CASE = sys.argv[1], sys.argv[2], sys.argv[3]
TIMEOUT = 120
WRONG, RIGHT = "wr0ngpass", "s3cret"


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


class Tool:
    """zvtool initdialog run with the Qt window; its event lines arrive on a queue."""

    def __init__(self, display, folder, url):
        home = os.path.join(folder, "home")
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_STATE_HOME=os.path.join(home, ".local", "state"), XDG_RUNTIME_DIR=folder)
        self.display = display
        self.lines, self.errors = [], []
        self.queue = queue.Queue()
        self.process = subprocess.Popen(
            [TOOL, "initdialog", "run", "--window", "qt", "--data", os.path.join(folder, "data"), "--timeout",
             str(TIMEOUT), "--nlog:stderr=debug", url], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.errors.extend(self.process.stderr), daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.queue.put(line.rstrip("\n").split("\t"))
        self.queue.put(None)

    def wait_event(self, predicate, what):
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                event = self.queue.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                event = None
            if event is None:
                fail("no %s: %s %s" % (what, self.lines[-20:], "".join(self.errors)[-3000:]))
            self.lines.append(event)
            if predicate(event):
                return event

    def wait_focus(self, title_pattern, widget):
        return self.wait_event(lambda e: e[0] == "focus" and len(e) > 2 and e[1] == widget
                               and re.fullmatch(title_pattern, e[2]) is not None,
                               "focus in %s of %r" % (widget, title_pattern))

    def wait_title(self, title_pattern):
        return self.wait_event(lambda e: e[0] == "title" and len(e) > 1 and re.fullmatch(title_pattern, e[1]),
                               "title %r" % title_pattern)

    def finish(self):
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            fail("zvtool did not end")
        while True:
            event = self.queue.get(timeout=TIMEOUT)
            if event is None:
                break
            self.lines.append(event)
        return status


def xdotool(display, *words):
    return subprocess.run(["xdotool", *words], env=dict(os.environ, DISPLAY=display), capture_output=True,
                          text=True, timeout=TIMEOUT)


def find_window(tool, pattern):
    """The visible window whose whole name matches; polls the X server, which has no bounded wait of its own."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if tool.process.poll() is not None:
            fail("zvtool ended before %r showed: %s" % (pattern, "".join(tool.errors)[-3000:]))
        found = xdotool(tool.display, "search", "--onlyvisible", "--name", pattern)
        for window in found.stdout.split():
            name = xdotool(tool.display, "getwindowname", window).stdout.strip()
            if re.fullmatch(pattern, name):
                return window, name
        time.sleep(0.1)
    fail("the window %r never showed" % pattern)


def screenshot(display, name):
    os.makedirs(ARTEFACTS, exist_ok=True)
    subprocess.run(["import", "-display", display, "-window", "root", os.path.join(ARTEFACTS, "initdialog-%s.png" % name)],
                   timeout=TIMEOUT, check=False, capture_output=True)


def type_into(tool, window, text):
    xdotool(tool.display, "windowfocus", "--sync", window)
    xdotool(tool.display, "key", "ctrl+a")
    xdotool(tool.display, "type", "--delay", "20", text)


def case_password(peers, display):
    password_file = os.path.join(peers.folder, "passwd")
    with open(password_file, "wb") as out:
        out.write(subprocess.run(["vncpasswd", "-f"], input=(RIGHT + "\n" + RIGHT + "\n").encode(),
                                 capture_output=True, check=True).stdout)
    _, port = start_xvnc(peers, "-SecurityTypes", "VncAuth", "-PasswordFile", password_file)
    tool = Tool(display, peers.folder, "vnc://127.0.0.1:%d" % port)
    prompt = r"127\.0\.0\.1(:\d+)?: Authentication"
    window, name = find_window(tool, prompt)
    if not name.startswith("127.0.0.1"):
        fail("title %r" % name)
    tool.wait_focus(prompt, "QLineEdit")
    screenshot(display, "prompt")
    type_into(tool, window, WRONG)
    xdotool(display, "key", "Return")

    failed = r"127\.0\.0\.1(:\d+)?: Authentication failed"
    tool.wait_title(failed)
    window, _ = find_window(tool, failed)
    screenshot(display, "failed")
    # Return clicks the action button, "Reconnect".
    xdotool(display, "windowfocus", "--sync", window)
    xdotool(display, "key", "Return")

    # The prompt comes again with a new field: its focus is the first after the title.
    tool.wait_title(prompt)
    tool.wait_focus(prompt, "QLineEdit")
    window, _ = find_window(tool, prompt)
    type_into(tool, window, RIGHT)
    xdotool(display, "key", "Return")
    tool.wait_event(lambda e: e == ["first-screen"], "the first screen after the right password")
    status = tool.finish()
    if status != 0:
        fail("exit %d: %s" % (status, "".join(tool.errors)[-3000:]))
    if xdotool(display, "search", "--onlyvisible", "--name", r"^127\.0\.0\.1").stdout.split():
        fail("the dialog is still up")
    log = "".join(tool.errors)
    if "dialog action: 1." not in log:
        fail("no answer in the log: %s" % log[-3000:])
    for secret in (WRONG, RIGHT):
        if secret in log or any(secret in "\t".join(event) for event in tool.lines):
            fail("a typed password reached the log")


def case_escape(peers, display):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    tool = Tool(display, peers.folder, "vnc://127.0.0.1:%d" % port)
    ready = select.select([listener], [], [], TIMEOUT)[0]
    if not ready:
        fail("zvtool never connected")
    connection, _ = listener.accept()
    connecting = r"127\.0\.0\.1(:\d+)?"
    window, _ = find_window(tool, connecting)
    tool.wait_focus(connecting, "QPushButton")
    screenshot(display, "connecting")
    xdotool(display, "windowfocus", "--sync", window)
    xdotool(display, "key", "Escape")
    # The attempt is cancelled: the socket closes without a byte from us.
    connection.settimeout(TIMEOUT)
    try:
        data = connection.recv(4096)
    except socket.timeout:
        fail("the socket stayed open after Escape")
    if data:
        fail("the client sent %r" % data)
    status = tool.finish()
    if status != 1 or ["dropped"] not in tool.lines:
        fail("exit %d, events %s" % (status, tool.lines[-10:]))
    connection.close()
    listener.close()


def main():
    for program in ("Xvfb", "xdotool", "Xvnc", "vncpasswd"):
        if subprocess.run(["which", program], capture_output=True).returncode != 0:
            print("SKIPPED: %s is not installed" % program)
            sys.exit(77)
    server, display = xvfb.start_xvfb("1024x768x24", TIMEOUT)
    peers = Peers()
    try:
        {"password": case_password, "escape": case_escape}[CASE](peers, display)
    finally:
        peers.stop()
        server.kill()
        server.wait()
    print("ok")


if __name__ == "__main__":
    main()
