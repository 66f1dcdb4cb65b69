#!/usr/bin/python3
"""The keyboard capture end to end: zvtool viewer session on Xvfb (openbox) showing a real TigerVNC Xvnc, keys typed
into the session window with xdotool, and `xev -root` on the Xvnc display recording what arrives there. Ctrl+C
(Control and C, pressed and released), F5 and typed text reach the server as their keysyms, characters on spare key
codes the Mac table lacks included; one notch of the wheel is one press of button 4 or 5
there; Alt+Q (Option keys stay local in the smart
keyboard mode) fires the window's local key equivalent and Q never reaches the server; Control held while the program
loses the focus is released on the server. The window's title carries the keyboard mode ("Smart") while
"isInputLockIndicatorEnabled" is on. In the raw mode with all shortcuts the keyboard lock's grab brings the
window manager's Alt+Tab to the server.

    keycapture_xvfb.py ZVTOOL ARTEFACTS keys"""
import os
import queue
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "vnc"))
import xvfb  # noqa: E402
from vnc_interop import Peers, free_port, wait_for_port  # noqa: E402
from viewer_session_xvfb import Tool, fail, find_window, run_x  # noqa: E402
from vnc_session_interop import map_keysym  # noqa: E402

TIMEOUT = 120
# The tool of the run, whose log goes to the artefacts folder when the run fails.
TOOLS = []


class Xev:
    """`xev -root` on the server's display: (KeyPress|KeyRelease, keysym name) and (ButtonPress|ButtonRelease,
    button number) pairs on a queue."""

    def __init__(self, peers, display):
        self.queue = queue.Queue()
        self.seen = []
        self.process = peers.start(["stdbuf", "-oL", "xev", "-root", "-event", "keyboard", "-event", "button"],
                                   env=dict(os.environ, DISPLAY=display), stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        kind = None
        for line in self.process.stdout:
            match = re.match(r"(KeyPress|KeyRelease|ButtonPress|ButtonRelease) event", line)
            if match:
                kind = match.group(1)
                continue
            match = re.search(r"keysym 0x[0-9a-f]+, (\w+)\)" if kind and kind.startswith("Key") else r"button (\d+),",
                              line)
            if match and kind:
                self.queue.put((kind, match.group(1)))
                kind = None

    def next(self, seconds):
        try:
            event = self.queue.get(timeout=seconds)
        except queue.Empty:
            return None
        self.seen.append(event)
        return event

    def drain(self, seconds=1.0):
        """Every event that arrives until the server stays quiet for SECONDS."""
        events = []
        while True:
            event = self.next(seconds)
            if event is None:
                return events
            events.append(event)

    def wait_for(self, wanted, what):
        deadline = time.monotonic() + TIMEOUT
        events = []
        while time.monotonic() < deadline:
            event = self.next(max(0.0, deadline - time.monotonic()))
            if event is None:
                break
            events.append(event)
            if event == wanted:
                return events
        fail("the server never saw %s (%s); saw %s" % (wanted, what, events[-20:]))


def start_remote(peers):
    for _ in range(5):
        port = free_port()
        display = peers.start_x("Xvnc", ["-geometry", "800x600", "-depth", "24", "-rfbport", str(port), "-localhost",
                                         "-AlwaysShared", "-SecurityTypes", "None"])
        try:
            wait_for_port(port, 10)
            return display, port
        except SystemExit:
            continue
    fail("Xvnc never listened")


def keys_only(events, names):
    return [event for event in events if event[1] in names]


def focus_session(tool, xev, local, window):
    """The session takes the keyboard once the pointer is over its focused window (autofocus) and its first frame
    arrived: F5 until the server sees it."""
    run_x(local, "xdotool", "windowactivate", "--sync", window)
    deadline = time.monotonic() + TIMEOUT
    step = 0
    while time.monotonic() < deadline:
        step += 1
        run_x(local, "xdotool", "mousemove", "--window", window, str(200 + step % 2), "200")
        run_x(local, "xdotool", "key", "F5")
        if ("KeyPress", "F5") in xev.drain(0.5):
            break
    else:
        fail("no key reached the server: %s" % tool.log())
    xev.drain()


def case_keys(peers, local):
    remote, port = start_remote(peers)
    # Xvnc lends an unmapped keysym a spare key code only for the moment of its press: xev would read NoSymbol.
    for name in ("eacute", "EuroSign"):
        map_keysym(remote, name)
    xev = Xev(peers, remote)
    tool = Tool(local, peers.folder, os.path.join(peers.folder, "data"), "vnc://127.0.0.1:%d" % port)
    TOOLS.append(tool)
    tool.wait_event(lambda e: e[0] == "title" and e[1].endswith("(VNC)"), "the session title")
    window = find_window(tool, r"127\.0\.0\.1 \(VNC\)( - .*)?")
    focus_session(tool, xev, local, window)

    # The focused session's title carries its keyboard mode while the indicator setting is on.
    def title(text):
        if ["title", text] not in tool.lines[-1:]:
            tool.wait_event(lambda e: e == ["title", text], "the title %r" % text)

    title("127.0.0.1 (VNC) - Smart")
    tool.send("indicator 0")
    title("127.0.0.1 (VNC)")
    tool.send("indicator 1")
    title("127.0.0.1 (VNC) - Smart")

    # xdotool lets Control go before C: the release of C still follows it to the server.
    run_x(local, "xdotool", "key", "ctrl+c", check=True)
    events = xev.wait_for(("KeyRelease", "c"), "ctrl+c")
    events += xev.drain(0.5)
    got = keys_only(events, ("Control_L", "c"))
    if got[:2] != [("KeyPress", "Control_L"), ("KeyPress", "c")] or sorted(got[2:]) != [("KeyRelease", "Control_L"),
                                                                                          ("KeyRelease", "c")]:
        fail("ctrl+c arrived as %s" % events)

    run_x(local, "xdotool", "key", "F5", check=True)
    events = xev.wait_for(("KeyRelease", "F5"), "F5")
    if keys_only(events, ("F5",)) != [("KeyPress", "F5"), ("KeyRelease", "F5")]:
        fail("F5 arrived as %s" % events)

    run_x(local, "xdotool", "type", "--delay", "50", "zev 42", check=True)
    events = xev.wait_for(("KeyRelease", "2"), "typed text")
    presses = [name for kind, name in events if kind == "KeyPress"]
    if presses != ["z", "e", "v", "space", "4", "2"]:
        fail("typed text arrived as %s" % events)
    for name in ("z", "e", "v", "space", "4", "2"):
        if ("KeyRelease", name) not in events:
            fail("no release of %s: %s" % (name, events))

    # é and € have no key on the local layout: each gets a spare key code, which has no Mac key code, and the text
    # path types them. Mapped ahead: xdotool's own lending of a spare code for each press is undone before a client
    # that fetches the changed layout late reads it, and the press then carries no symbol at all.
    for name in ("eacute", "EuroSign"):
        map_keysym(local, name)
    typed = ["c", "a", "f", "eacute", "space", "EuroSign", "5"]
    run_x(local, "xdotool", "type", "--delay", "50", "café €5", check=True)
    events = xev.wait_for(("KeyRelease", "5"), "text the local layout lacks")
    presses = [name for kind, name in events if kind == "KeyPress"]
    if presses != typed:
        fail("café €5 arrived as %s" % events)

    # One notch each way is one press and release of its button; the pointer moves there first.
    for button in ("4", "5"):
        run_x(local, "xdotool", "click", button, check=True)
        events = xev.wait_for(("ButtonRelease", button), "wheel button %s" % button)
        events += xev.drain(0.5)
        clicks = [event for event in events if event[0].startswith("Button")]
        if clicks != [("ButtonPress", button), ("ButtonRelease", button)]:
            fail("one notch of wheel button %s arrived as %s" % (button, clicks))

    # A local key equivalent: the window's action fires, the server hears nothing of Q.
    run_x(local, "xdotool", "key", "alt+q", check=True)
    tool.wait_event(lambda e: e == ["shortcut", "Alt+Q"], "the local key equivalent")
    run_x(local, "xdotool", "key", "F5", check=True)
    events = xev.wait_for(("KeyRelease", "F5"), "F5 after the local shortcut")
    if any(name in ("q", "Q") for _, name in events):
        fail("the local shortcut reached the server: %s" % events)

    # Raw mode with every shortcut: the keyboard lock grabs the keyboard, so the window manager's Alt+Tab arrives as
    # keys and goes to the server.
    tool.send("keyboard-mode 2")
    title("127.0.0.1 (VNC) - Raw, all shortcuts")
    run_x(local, "xdotool", "key", "alt+Tab", check=True)
    events = xev.wait_for(("KeyRelease", "Tab"), "Alt+Tab under the keyboard lock")
    if ("KeyPress", "Tab") not in events:
        fail("Alt+Tab arrived as %s" % events)
    # Letting the grab go moves the focus away and back: the pointer gives the session the keyboard again.
    tool.send("keyboard-mode 0")
    focus_session(tool, xev, local, window)

    # Control goes down in the session, the program loses the focus: the server lets Control go.
    run_x(local, "xdotool", "keydown", "ctrl", check=True)
    xev.wait_for(("KeyPress", "Control_L"), "Control held")
    other = peers.start(["xmessage", "-name", "otherwindow", "-geometry", "+0+0", "another program"],
                        env=dict(os.environ, DISPLAY=local))
    other_window = find_window(tool, r"otherwindow|xmessage")
    run_x(local, "xdotool", "windowactivate", "--sync", other_window)
    xev.wait_for(("KeyRelease", "Control_L"), "Control released when the focus left")
    run_x(local, "xdotool", "keyup", "ctrl", check=True)
    other.terminate()

    tool.send("quit")
    if tool.finish() != 0:
        fail("exit status: %s" % tool.log())


def main():
    for program in ("Xvfb", "xdotool", "Xvnc", "openbox", "xev", "xmessage", "stdbuf"):
        if subprocess.run(["which", program], capture_output=True).returncode != 0:
            print("SKIPPED: %s is not installed" % program)
            sys.exit(77)
    server, display = xvfb.start_xvfb("1280x1024x24", TIMEOUT)
    peers = Peers()
    try:
        manager = peers.start(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=display))
        deadline = time.monotonic() + TIMEOUT
        while "_NET_SUPPORTING_WM_CHECK" not in run_x(display, "xprop", "-root").stdout:
            if manager.poll() is not None or time.monotonic() > deadline:
                fail("openbox did not start")
            time.sleep(0.05)
        try:
            {"keys": case_keys}[sys.argv[3]](peers, display)
        except SystemExit:
            for tool in TOOLS:
                tool.log()
            raise
    finally:
        peers.stop()
        server.kill()
        server.wait()
    print("ok")


if __name__ == "__main__":
    main()
