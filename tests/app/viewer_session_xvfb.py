#!/usr/bin/python3
"""zvtool viewer session on Xvfb (1600 x 1200, openbox): the session window of a real TigerVNC Xvnc (1024 x 768 x 24,
its screen covered by a test picture). "127.0.0.1 (VNC)" shows the remote screen pixel for pixel (ImageMagick compare,
AE with 3 % fuzz, the cursor aside); a computer opened from a .vncloc file reopens at the size it was closed with;
fullscreen=yes covers the screen; the window manager is given the remote proportions as the window's WM_NORMAL_HINTS
aspect, none while full screen, and the window keeps them when sized from outside, all with the default settings.
Screenshots go to the artefacts folder.

    viewer_session_xvfb.py ZVTOOL ARTEFACTS CASE (pixels | stored-size | fullscreen | aspect-hints | aspect-resize |
        aspect-correction: the same sizes with no window manager, which leaves the proportions to the window)
    viewer_session_xvfb.py ZEVOLAN ARTEFACTS CASE (program-url | program-list | program-multi: the program itself,
        its window compared the same way; a URL, a .vncloc computer behind a VNC password opened from its file and from
        the computer list, and two stored computers opened together in the multi-viewer | program-reconnect |
        program-refused | program-garbage | program-mid-update | program-stop: the server killed and started again,
        nothing listening, junk for a server, a server closing in the middle of every update after its first, one that
        never sends its screen, against the "Stop" of "Receiving screen...")
    viewer_session_xvfb.py TEST-PROGRAM ARTEFACTS gtest (a test program run on the same display)"""
import os
import plistlib
import queue
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "vnc"))
import sanitizer_log  # noqa: E402
import window_input  # noqa: E402
import xvfb  # noqa: E402
from vnc_interop import Peers, free_port, wait_for_port, wait_until_drawn, write_picture  # noqa: E402

TOOL, ARTEFACTS, CASE = sys.argv[1], sys.argv[2], sys.argv[3]
TIMEOUT = 120
REMOTE_W, REMOTE_H = 1024, 768
LOCAL = "1600x1200x24"
# The remote cursor drawn by the view, and nothing else, may differ.
CURSOR_PIXELS = 32 * 32
# The session windows' titles.
SESSION = r"127\.0\.0\.1 \(VNC\)( - .*)?"
OFFICE = r"Office \(VNC\)( - .*)?"
# The throwaway VNC password of the cases behind VncAuth.
PASSWORD = "s3cret-42"


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


class Tool:
    """zvtool viewer session; its event lines arrive on a queue, its commands go to its standard input."""

    def __init__(self, display, folder, data, target, options=()):
        home = os.path.join(folder, "home")
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_STATE_HOME=os.path.join(home, ".local", "state"), XDG_RUNTIME_DIR=folder)
        self.display = display
        self.lines, self.errors = [], []
        self.queue = queue.Queue()
        self.process = subprocess.Popen(
            [TOOL, "viewer", "session", "--data", data, "--timeout", str(TIMEOUT), *options, "--nlog:stderr=debug",
             target],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.errors.extend(self.process.stderr), daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.queue.put(line.rstrip("\n").split("\t"))
        self.queue.put(None)

    def log(self):
        """The tail of the tool's log; the whole of it goes to the artefacts folder."""
        os.makedirs(ARTEFACTS, exist_ok=True)
        with open(os.path.join(ARTEFACTS, "session-%s.log" % CASE), "w") as out:
            out.write("".join(self.errors))
        return "".join(self.errors)[-4000:]

    def wait_event(self, predicate, what):
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                event = self.queue.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                event = None
            if event is None:
                fail("no %s: %s %s" % (what, self.lines[-20:], self.log()))
            self.lines.append(event)
            if predicate(event):
                return event

    def drain(self):
        """The event lines that came meanwhile, without waiting."""
        while True:
            try:
                event = self.queue.get_nowait()
            except queue.Empty:
                return
            if event is None:
                self.queue.put(None)
                return
            self.lines.append(event)

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def finish(self):
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            fail("zvtool did not end")
        return status


def run_x(display, *words, check=False):
    return subprocess.run(list(words), env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                          timeout=TIMEOUT, check=check)


def start_remote(peers, password=None):
    """Xvnc on a free loopback port with the picture over its whole screen and no pointer on it; with a password,
    behind VncAuth with a password file of its own."""
    security = ["-SecurityTypes", "None"]
    if password is not None:
        password_file = os.path.join(peers.folder, "passwd")
        with open(password_file, "wb") as out:
            out.write(subprocess.run(["vncpasswd", "-f"], input=(password + "\n" + password + "\n").encode(),
                                     capture_output=True, check=True, timeout=TIMEOUT).stdout)
        security = ["-SecurityTypes", "VncAuth", "-PasswordFile", password_file]
    for _ in range(5):
        port = free_port()
        display = peers.start_x("Xvnc", ["-geometry", "%dx%d" % (REMOTE_W, REMOTE_H), "-depth", "24", "-rfbport",
                                         str(port), "-localhost", "-AlwaysShared", *security])
        try:
            wait_for_port(port, 10)
            break
        except SystemExit:
            # Another process took the port meanwhile.
            continue
    else:
        fail("Xvnc never listened")
    picture = os.path.join(peers.folder, "picture.png")
    write_picture(picture, REMOTE_W, REMOTE_H, 7)
    blank = os.path.join(peers.folder, "blank.xbm")
    with open(blank, "w") as out:
        out.write("#define blank_width 8\n#define blank_height 1\n#define blank_x_hot 0\n#define blank_y_hot 0\n"
                  "static unsigned char blank_bits[] = {\n   0x00};\n")
    run_x(display, "xsetroot", "-solid", "#204060", "-cursor", blank, blank, check=True)
    run_x(display, "xdotool", "mousemove", str(REMOTE_W - 1), str(REMOTE_H - 1), check=True)
    peers.start(["display", "-display", display, "-geometry", "+0+0", picture])
    deadline = time.monotonic() + TIMEOUT
    while not run_x(display, "xdotool", "search", "--onlyvisible", "--name", "picture").stdout.strip():
        if time.monotonic() > deadline:
            fail("the picture did not show")
        time.sleep(0.05)
    wait_until_drawn(display, peers.folder, TIMEOUT)
    return display, port


def capture(display, path, crop=None):
    words = ["import", "-display", display, "-window", "root"]
    if crop:
        words += ["-crop", crop, "+repage"]
    subprocess.run(words + [path], check=True, timeout=TIMEOUT, capture_output=True)


def differing_pixels(a, b, diff):
    result = subprocess.run(["compare", "-metric", "AE", "-fuzz", "3%", a, b, diff], capture_output=True, text=True,
                            timeout=TIMEOUT)
    try:
        return int(float(result.stderr.split()[0]))
    except (IndexError, ValueError):
        fail("compare: %s" % result.stderr)


def wait_for_picture(tool, local, remote_display, geometry, folder):
    """Polls captures of the window's lower 1024 x 768 pixels until they equal the server's screen; GEOMETRY is the
    window's content rectangle, or a function that reads it afresh for each capture."""
    reference = os.path.join(folder, "remote.png")
    capture(remote_display, reference)
    ours = os.path.join(folder, "local.png")
    deadline = time.monotonic() + TIMEOUT
    count = None
    while time.monotonic() < deadline:
        if tool.process.poll() is not None:
            fail("zvtool ended: %s" % tool.log())
        x, y, w, h = geometry() if callable(geometry) else geometry
        crop = "%dx%d+%d+%d" % (REMOTE_W, REMOTE_H, x + (w - REMOTE_W) // 2, y + h - REMOTE_H)
        capture(local, ours, crop)
        count = differing_pixels(ours, reference, os.path.join(folder, "diff.png"))
        if count <= CURSOR_PIXELS:
            return count
        time.sleep(0.2)
    os.makedirs(ARTEFACTS, exist_ok=True)
    for name in ("local.png", "remote.png", "diff.png"):
        if os.path.exists(os.path.join(folder, name)):
            os.replace(os.path.join(folder, name), os.path.join(ARTEFACTS, "session-%s-%s" % (CASE, name)))
    tool.log()
    fail("%s pixels differ from the server's screen" % count)


def shown(tool):
    """Where the session window showed, whether that line came before or after the others waited for."""
    for event in tool.lines:
        if event[0] == "shown":
            return tuple(int(v) for v in event[1:5])
    event = tool.wait_event(lambda e: e[0] == "shown", "a session window")
    return tuple(int(v) for v in event[1:5])


def find_window(tool, pattern):
    """The visible window whose whole name matches; polls the X server, which has no bounded wait of its own."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if tool.process.poll() is not None:
            fail("zvtool ended before %r showed: %s" % (pattern, tool.log()))
        for window in run_x(tool.display, "xdotool", "search", "--onlyvisible", "--name", pattern).stdout.split():
            if re.fullmatch(pattern, run_x(tool.display, "xdotool", "getwindowname", window).stdout.strip()):
                return window
        # The X server's own tree as well: xdotool's search was seen to miss a window the program had shown.
        for window, name in named_windows(tool.display):
            if re.fullmatch(pattern, name) and "IsViewable" in run_x(tool.display, "xwininfo", "-id", window).stdout:
                print("note the window %r was found by the X server's tree, not by xdotool" % name)
                return window
        time.sleep(0.1)
    tool.log()
    names = sorted({name for _, name in named_windows(tool.display)})
    fail("the window %r never showed; windows named: %r" % (pattern, names))


def named_windows(display):
    """Every window of the display with a name, as (id, name), from xwininfo's tree."""
    out = run_x(display, "xwininfo", "-root", "-tree").stdout
    return re.findall(r'^\s*(0x[0-9a-f]+) "(.*)":', out, re.MULTILINE)


def window_size(display, window):
    """The window's size on the X server; none for a window gone meanwhile."""
    out = run_x(display, "xwininfo", "-id", window).stdout
    values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    try:
        return int(values["Width"]), int(values["Height"])
    except (KeyError, ValueError):
        return None


def keeps_proportions(content):
    """The view's size in the remote proportions, to the pixel its whole-number height allows."""
    return abs(content[0] * REMOTE_H - content[1] * REMOTE_W) <= REMOTE_W


def settled(tool, pattern, what, accept=lambda size, content: True):
    """Polls until the X server's size of the window named PATTERN is the last one the tool reported, its view spans
    the window's width in the remote proportions below the window's bars, and ACCEPT(size, content) holds; gives
    both sizes. The window is looked up each time, as Qt may make it again (for GL)."""
    # Well within the tool's own time-out, so that the state is told.
    deadline = time.monotonic() + TIMEOUT / 2
    state = None
    while True:
        tool.drain()
        size = window_size(tool.display, find_window(tool, pattern))
        reported = content = None
        for event in tool.lines:
            # The view is laid out before the window shows, and after each of its resizes.
            if event[0] in ("shown", "resized"):
                reported = tuple(int(v) for v in event[3:5])
                content = content if event[0] == "shown" else None
            elif event[0] == "content":
                content = tuple(int(v) for v in event[1:3])
        state = (size, reported, content)
        if (size is not None and reported == size and content is not None and content[0] == size[0] and content[1] < size[1]
                and keeps_proportions(content) and accept(size, content)):
            return size, content
        if tool.process.poll() is not None or time.monotonic() > deadline:
            fail("%s: window, reported, view %s after %s %s" % (what, state, tool.lines[-12:], tool.log()))
        time.sleep(0.1)


def fits(size, width, height, inside=False):
    """A window asked for WIDTH x HEIGHT of other proportions than its view's takes one of the two sides, and the
    other from the proportions: which one is the window manager's choice (openbox keeps the width of a client's
    request); the window's own correction, where nothing applies the hints, stays INSIDE the size asked for."""
    if inside and (size[0] > width or size[1] > height):
        return False
    return size[0] == width or abs(size[1] - height) <= 1


def case_pixels(peers, local):
    remote, port = start_remote(peers)
    tool = Tool(local, peers.folder, os.path.join(peers.folder, "data"), "vnc://127.0.0.1:%d" % port)
    tool.wait_event(lambda e: e == ["title", "127.0.0.1 (VNC)"], "the title \"127.0.0.1 (VNC)\"")
    geometry = shown(tool)
    if geometry[2] != REMOTE_W or geometry[3] < REMOTE_H:
        fail("the window is %dx%d" % geometry[2:])
    find_window(tool, SESSION)
    wait_for_picture(tool, local, remote, geometry, peers.folder)
    # The default size is the remote screen's: shown at one to one, the window's bars on top.
    size, content = settled(tool, SESSION, "the view at the default size")
    if content != (REMOTE_W, REMOTE_H) or size != geometry[2:]:
        fail("the window %s with its view %s after showing at %s" % (size, content, geometry))
    tool.send("close")
    tool.wait_event(lambda e: e == ["dropped"], "the session dropped after its window closed")
    if tool.finish() != 0:
        fail("exit status: %s" % tool.log())


def vncloc(folder, port):
    path = os.path.join(folder, "Office.vncloc")
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
                  '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0">\n<dict>\n'
                  '\t<key>URL</key>\n\t<string>vnc://127.0.0.1:%d</string>\n</dict>\n</plist>\n' % port)
    return path


def case_stored_size(peers, local):
    remote, port = start_remote(peers)
    data = os.path.join(peers.folder, "data")
    location = vncloc(peers.folder, port)
    first = Tool(local, peers.folder, data, location)
    first.wait_event(lambda e: e[0] == "title" and e[1].endswith("(VNC)"), "the session title")
    shown(first)
    settled(first, OFFICE, "the window as shown")
    run_x(local, "xdotool", "windowsize", find_window(first, OFFICE), "800", "600")
    closed, content = settled(first, OFFICE, "the window asked for 800x600", lambda size, content: fits(size, 800, 600))
    first.send("close")
    first.wait_event(lambda e: e == ["dropped"], "the session dropped")
    if first.finish() != 0:
        fail("first run: %s" % first.log())
    second = Tool(local, peers.folder, data, location)
    geometry = shown(second)
    if geometry[2:] != closed:
        fail("reopened at %dx%d after closing at %dx%d" % (geometry[2], geometry[3], *closed))
    second.wait_event(lambda e: e[0] == "title" and e[1].endswith("(VNC)"), "the session title")
    reopened, again = settled(second, OFFICE, "the reopened window")
    # Nothing grows it once shown either: not the bars, not the stored view size.
    if (reopened, again) != (closed, content):
        second.log()
        fail("the reopened window became %s with its view %s, closed at %s with %s" % (reopened, again, closed,
                                                                                    content))
    second.send("quit")
    second.finish()


def case_fullscreen(peers, local):
    remote, port = start_remote(peers)
    tool = Tool(local, peers.folder, os.path.join(peers.folder, "data"), "vnc://127.0.0.1:%d?fullscreen=yes" % port)
    tool.wait_event(lambda e: e == ["fullscreen", "1"], "full screen")
    width, height = (int(v) for v in LOCAL.split("x")[:2])
    deadline = time.monotonic() + TIMEOUT
    geometry = None
    while time.monotonic() < deadline:
        window = find_window(tool, r"127\.0\.0\.1 \(VNC\)( - .*)?")
        if window:
            out = run_x(local, "xdotool", "getwindowgeometry", "--shell", window).stdout
            values = dict(line.split("=", 1) for line in out.split() if "=" in line)
            geometry = tuple(int(values.get(k, -1)) for k in ("X", "Y", "WIDTH", "HEIGHT"))
            if geometry == (0, 0, width, height):
                break
        time.sleep(0.1)
    else:
        fail("the full-screen window is %s, not the %dx%d screen" % (geometry, width, height))
    tool.send("quit")
    tool.finish()


class Program:
    """zevolan itself with a home of its own; its log lines are kept, its windows are found on the X server."""

    def __init__(self, display, folder, *words, extra_settings=None):
        home = os.path.join(folder, "home")
        config = os.path.join(home, ".config", "zevolan")
        os.makedirs(config, exist_ok=True)
        runtime = os.path.join(folder, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        settings = os.path.join(config, "settings.plist")
        if not os.path.exists(settings):
            # No gateway and no scan of the local network beyond loopback; closing a window asks nothing.
            with open(settings, "wb") as out:
                plistlib.dump({"keychain.backend": "memory", "gsURL": "http://127.0.0.1:9/",
                               "kNetScannerUnifiedUseLAN": False, "shouldConfirmViewerClose": False,
                               "mac.mainWindowWidth": 1100, "mac.mainWindowHeight": 700, "mac.serverListMode": 0,
                               "mac.showScannerList": True, "mac.scannerPanelWidth": 200, **(extra_settings or {})}, out)
        # A driver's leaks at exit are told apart below: the report must not end the process first.
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_STATE_HOME=os.path.join(home, ".local", "state"), XDG_RUNTIME_DIR=runtime,
                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":abort_on_error=0:exitcode=23")
        self.display = display
        self.errors = []
        self.process = subprocess.Popen([TOOL, "--nlog:stderr=debug", *words], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, env=env)
        self.reader = threading.Thread(target=lambda: self.errors.extend(self.process.stderr), daemon=True)
        self.reader.start()

    def log(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        with open(os.path.join(ARTEFACTS, "zevolan-%s.log" % CASE), "w") as out:
            out.write("".join(self.errors))
        return "".join(self.errors)[-4000:]

    def wait_log(self, text, matches=None):
        deadline = time.monotonic() + TIMEOUT
        while not any((matches(line) if matches else text in line) for line in list(self.errors)):
            if self.process.poll() is not None or time.monotonic() > deadline:
                fail("no %r in the log: %s" % (text, self.log()))
            time.sleep(0.1)

    def geometry(self, window):
        """The window's content rectangle on the screen. xwininfo's, as xdotool adds the frame's offset twice under
        a reparenting window manager."""
        out = run_x(self.display, "xwininfo", "-id", window).stdout
        values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        keys = ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")
        try:
            return tuple(int(values[k].strip()) for k in keys)
        except (KeyError, ValueError):
            fail("no geometry of window %s: %s" % (window, out))

    def ready_for_input(self, window, what, keys=False):
        """Before the one click or key for WINDOW (WHAT it is for): the window ready as window_input tells, with KEYS
        also no keyboard grab of the program's that would take the keys."""
        def run(*words):
            return run_x(self.display, *words)

        look = window_input.Readiness(run, window, self.geometry,
                                      (lambda: window_input.keyboard_taken(run, self.errors)) if keys else None)
        deadline = time.monotonic() + TIMEOUT
        while True:
            seen = look()
            if seen is None:
                fail("the window %s is gone before %s" % (window, what))
            if seen:
                return
            if self.process.poll() is not None or time.monotonic() > deadline:
                fail("the window %s not ready for %s (%s): %s" % (window, what, look.state, self.log()))
            time.sleep(0.1)

    def close_window(self, window):
        """As the window manager's close button does, sent once the window is ready for it."""
        self.ready_for_input(window, "its Alt+F4", keys=True)
        run_x(self.display, "xdotool", "key", "alt+F4")

    def quit(self):
        """SIGTERM ends the program through its quit; only leaks of shared libraries unloaded by then (the software
        GL driver and the platform's GL plug-in) are forgiven, and any other sanitizer message fails the case."""
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            fail("zevolan did not end on SIGTERM: %s" % self.log())
        self.reader.join(TIMEOUT)
        problem = sanitizer_log.verdict(status, "".join(self.errors), sanitizer_log.unloaded_library_frames(TOOL),
                                        leak_statuses=(23,))
        if problem is not None:
            fail("zevolan: %s\n%s" % (problem, self.log()))


def wait_for_window_picture(program, window, remote, folder):
    wait_for_picture(program, program.display, remote, lambda: program.geometry(window), folder)
    x, y, w, h = program.geometry(window)
    # The whole remote screen at one to one: the window's bars come on top of the view's size.
    if w != REMOTE_W or h < REMOTE_H:
        fail("the window is %dx%d" % (w, h))


def case_program_url(peers, local):
    remote, port = start_remote(peers)
    program = Program(local, peers.folder, "vnc://127.0.0.1:%d" % port)
    window = find_window(program, SESSION)
    wait_for_window_picture(program, window, remote, peers.folder)
    # Closing the last window of a session drops it; the program goes on.
    program.close_window(window)
    program.wait_log("0 connections now active.")
    if program.process.poll() is not None:
        fail("the program ended with its session: %s" % program.log())
    program.quit()


def case_program_list(peers, local):
    """A stored computer from a .vncloc file behind a VNC password, then Return on it in the computer list."""
    remote, port = start_remote(peers, password=PASSWORD)
    location = vncloc(peers.folder, port)
    for words, opened in (((location,), "from its file"), ((), "from the computer list")):
        program = Program(local, peers.folder, *words)
        if not words:
            select_in_list(program, local, 1)
            run_x(local, "xdotool", "key", "Return")
        prompt = find_window(program, r"Office: Authentication")
        program.ready_for_input(prompt, "the password", keys=True)
        run_x(local, "xdotool", "type", "--delay", "20", PASSWORD)
        run_x(local, "xdotool", "key", "Return")
        window = find_window(program, OFFICE)
        wait_for_window_picture(program, window, remote, peers.folder)
        if PASSWORD in "".join(program.errors):
            fail("the typed password reached the log")
        print("ok   the session window %s shows the remote screen" % opened)
        program.quit()


def select_in_list(program, local, count):
    """The computer list shown, the list given the keyboard by a click below its rows, everything selected."""
    listed = find_window(program, "Computer List")
    program.wait_log("rows: %d." % count)
    program.ready_for_input(listed, "the click below its rows")
    program.wait_log("became key.")
    x, y, w, h = program.geometry(listed)
    run_x(local, "xdotool", "mousemove", "--window", listed, str(w - 400), str(h - 80), "click", "1")
    run_x(local, "xdotool", "key", "ctrl+a")
    program.wait_log("selection changed to %d computers" % count)


def case_program_multi(peers, local):
    """Return on two stored computers opens the multi-viewer's window over both."""
    remote, port = start_remote(peers)
    for name in ("Alpha", "Beta"):
        path = os.path.join(peers.folder, name + ".vncloc")
        os.replace(vncloc(peers.folder, port), path)
        program = Program(local, peers.folder, path)
        # A focused session window's title names the keyboard mode after its own.
        find_window(program, name + r" \(VNC\)( - .*)?")
        program.quit()
    program = Program(local, peers.folder)
    select_in_list(program, local, 2)
    run_x(local, "xdotool", "key", "Return")
    find_window(program, r"Orbelia Vantoria - Observing \(2\)")
    program.quit()


class Server:
    """A server of the cases below on a free loopback port, one thread per connection: SERVE(connection, number)
    talks to each; the connections are counted."""

    def __init__(self, serve):
        self.serve = serve
        self.connections = 0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._run, args=(connection, self.connections), daemon=True).start()

    def _run(self, connection, number):
        try:
            self.serve(connection, number)
        except OSError:
            pass
        finally:
            connection.close()

    def close(self):
        self.listener.close()


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


def rfb_until_update(connection, width=320, height=200):
    """An RFB 3.8 server without security up to the client's first update request; gives the pixel size asked."""
    connection.sendall(b"RFB 003.008\n")
    read_exactly(connection, 12)
    connection.sendall(bytes([1, 1]))
    read_exactly(connection, 1)
    connection.sendall(struct.pack(">I", 0))
    read_exactly(connection, 1)
    pixel_format = struct.pack(">BBBBHHHBBB3x", 32, 24, 0, 1, 255, 255, 255, 16, 8, 0)
    connection.sendall(struct.pack(">HH", width, height) + pixel_format + struct.pack(">I", 4) + b"peer")
    bpp = 32
    while True:
        kind = read_exactly(connection, 1)[0]
        if kind == 0:
            bpp = read_exactly(connection, 19)[3]
        elif kind == 2:
            read_exactly(connection, 4 * struct.unpack(">xH", read_exactly(connection, 3))[0])
        elif kind == 3:
            read_exactly(connection, 9)
            return bpp
        else:
            raise OSError("unexpected message %d" % kind)


def whole_update(width, height, bpp, share=1.0):
    """A Raw update of the whole screen, cut after SHARE of its pixels."""
    pixels = bytes([0x40]) * int(width * height * bpp // 8 * share)
    return struct.pack(">BxHHHHHi", 0, 1, 0, 0, width, height, 0) + pixels


def error_dialog(program, what):
    """The init dialog's error screen, its text read from the log; fails on a crash or a viewer meanwhile."""
    window = find_window(program, r"127\.0\.0\.1: Error")
    program.wait_log("showing Error.")
    if "ERROR: AddressSanitizer" in "".join(program.errors):
        fail("%s: %s" % (what, program.log()))
    return window


def case_program_reconnect(peers, local):
    """The server killed under a running session and started again on its port: the session window shows its
    screen again within 5 s of the server listening, with no new session or dialog on the way."""
    remote, port = start_remote(peers)
    program = Program(local, peers.folder, "vnc://127.0.0.1:%d" % port)
    window = find_window(program, SESSION)
    wait_for_window_picture(program, window, remote, peers.folder)
    xvnc = next(p for p in peers.processes if p.args[0] == "Xvnc")
    xvnc.send_signal(signal.SIGKILL)
    xvnc.wait(TIMEOUT)
    program.wait_log("autoreconnect: started.")
    # At least one attempt finds nothing listening.
    program.wait_log("connect failed -104")
    remote = restart_remote(peers, port)
    back = time.monotonic()
    program.wait_log("autoreconnect: finished.")
    wait_for_window_picture(program, find_window(program, SESSION), remote, peers.folder)
    took = time.monotonic() - back
    if took > 5:
        fail("the picture came back %.1f s after the server" % took)
    log = "".join(program.errors)
    if log.count("creating viewer.") != 1 or "showing Progress Bar." in log.split("autoreconnect: started.")[1]:
        fail("the reconnect made a new session: %s" % program.log())
    print("ok   the picture back %.1f s after the server" % took)
    program.quit()


def restart_remote(peers, port):
    """Xvnc again on PORT with the picture of start_remote."""
    display = peers.start_x("Xvnc", ["-geometry", "%dx%d" % (REMOTE_W, REMOTE_H), "-depth", "24", "-rfbport",
                                     str(port), "-localhost", "-AlwaysShared", "-SecurityTypes", "None"])
    wait_for_port(port, 10)
    picture = os.path.join(peers.folder, "picture.png")
    run_x(display, "xsetroot", "-solid", "#204060", check=True)
    run_x(display, "xdotool", "mousemove", str(REMOTE_W - 1), str(REMOTE_H - 1), check=True)
    peers.start(["display", "-display", display, "-geometry", "+0+0", picture])
    deadline = time.monotonic() + TIMEOUT
    while not run_x(display, "xdotool", "search", "--onlyvisible", "--name", "picture").stdout.strip():
        if time.monotonic() > deadline:
            fail("the picture did not show again")
        time.sleep(0.05)
    wait_until_drawn(display, peers.folder, TIMEOUT)
    return display


def case_program_refused(peers, local):
    """Nothing listens on the port: the error shows in its dialog; closing it drops the session."""
    program = Program(local, peers.folder, "vnc://127.0.0.1:%d" % free_port())
    window = error_dialog(program, "nothing listening")
    program.wait_log("error Socket: connection refused (-104).")
    program.close_window(window)
    program.wait_log("0 connections now active.")
    program.quit()


def case_program_garbage(peers, local):
    """A server that answers with junk in place of its protocol version: the error, no crash."""
    server = Server(lambda connection, number: connection.sendall(b"\x17junk\xff\x00" * 64))
    program = Program(local, peers.folder, "vnc://127.0.0.1:%d" % server.port)
    error_dialog(program, "a garbage server")
    program.wait_log("protocol version string invalid (-2000)")
    program.quit()
    server.close()


def case_program_mid_update(peers, local):
    """The first connection shows its screen, then the server closes in the middle of an update, and again in the
    middle of the first update of every reconnect: the error after the session's 20 attempts, not retries for
    ever."""
    width, height = 320, 200

    def serve(connection, number):
        bpp = rfb_until_update(connection, width, height)
        if number == 1:
            connection.sendall(whole_update(width, height, bpp))
            read_exactly(connection, 10)
        connection.sendall(whole_update(width, height, bpp, 0.5))

    server = Server(serve)
    program = Program(local, peers.folder, "vnc://127.0.0.1:%d" % server.port)
    find_window(program, SESSION)
    started = time.monotonic()
    error_dialog(program, "a server closing mid-update")
    program.wait_log("CALLBACK: error")
    took = time.monotonic() - started
    if server.connections != 21 or "reconnect 20" not in "".join(program.errors):
        fail("%d connections before the error: %s" % (server.connections, program.log()))
    print("ok   the error after %d connections, %.1f s" % (server.connections, took))
    program.quit()
    server.close()


def case_program_stop(peers, local):
    """A server that never sends its screen: "Receiving screen..." has its Stop, which ends the session."""
    stopped = threading.Event()

    def serve(connection, number):
        rfb_until_update(connection)
        stopped.wait(TIMEOUT)

    server = Server(serve)
    program = Program(local, peers.folder, "vnc://127.0.0.1:%d" % server.port)
    program.wait_log("showing Progress Bar.")
    dialog = find_window(program, r"127\.0\.0\.1")
    x, y, w, h = program.geometry(dialog)
    os.makedirs(ARTEFACTS, exist_ok=True)
    capture(local, os.path.join(ARTEFACTS, "session-%s-receiving.png" % CASE))
    # The Stop right of the bar, in the screen that sits 20 pixels inside the dialog.
    run_x(local, "xdotool", "mousemove", str(x + 20 + 370 + 43), str(y + 20 + 26 + 14), "click", "1")
    program.wait_log("right button action.")
    program.wait_log("0 connections now active.")
    deadline = time.monotonic() + TIMEOUT
    while run_x(local, "xdotool", "search", "--onlyvisible", "--name", r"127\.0\.0\.1").stdout.strip():
        if time.monotonic() > deadline:
            fail("the dialog stayed after Stop")
        time.sleep(0.1)
    stopped.set()
    program.quit()
    server.close()


def open_view_menu(program, window):
    """One click on the View menu in the window's menu bar, where the bar's fourth menu starts, once the window is
    ready for it; waits for the pop-up."""
    program.ready_for_input(window, "the click on its View menu", keys=True)
    before = set(run_x(program.display, "xdotool", "search", "--onlyvisible", "--class", "zevolan").stdout.split())
    # The bar: "Orbelia Vantoria", "File", "Edit", then "View" some 195 to 220 pixels in, 10 down.
    run_x(program.display, "xdotool", "mousemove", "--window", window, "208", "10", "click", "1")
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        now = set(run_x(program.display, "xdotool", "search", "--onlyvisible", "--class", "zevolan").stdout.split())
        if now - before:
            return (now - before).pop()
        time.sleep(0.1)
    fail("the View menu never opened: %s" % program.log())


def wait_full_screen(program, window, on, screen):
    """Waits for the window to be in full screen (ON) or out of it."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        geometry = program.geometry(window)
        if (geometry == (0, 0) + screen) == on:
            return geometry
        time.sleep(0.1)
    fail("the window is %s, %s full screen: %s" % (program.geometry(window), "not" if on else "still",
                                                   program.log()))


def case_program_fullscreen(peers, local):
    """The session's View menu reaches its viewer; its full-screen item enters and leaves full screen, then its
    shortcut Ctrl+Super+F does. A focused session takes the keys (Super among them) for the remote side: with the
    keyboard focus on mouse hover and the pointer on the menu bar, the shortcut stays local."""
    remote, port = start_remote(peers)
    program = Program(local, peers.folder, "vnc://127.0.0.1:%d" % port, extra_settings={"isViewerAutofocusEnabled": True})
    window = find_window(program, SESSION)
    wait_for_window_picture(program, window, remote, peers.folder)
    screen = tuple(int(v) for v in LOCAL.split("x")[:2])
    windowed = program.geometry(window)
    # The session's View menu, not "No actions", once its window is key: its first enabled item reaches the
    # session's viewer (zoom, or the connection information).
    open_view_menu(program, window)
    run_x(local, "xdotool", "key", "Down", "Return")
    program.wait_log("] action: ", lambda line: re.search(r"\] action: (zoomActual|zoomFit|connectionInfoShow)\.", line))
    for how in ("menu", "shortcut"):
        for on in (True, False):
            if how == "menu":
                # The menu's last item, Up wrapping to it.
                open_view_menu(program, window)
                run_x(local, "xdotool", "key", "Up", "Return")
            else:
                # A menu gives the keyboard back to the session when it closes: the pointer passes over the view and
                # leaves it for the menu bar, which takes the keyboard from the session again; the shortcut goes
                # once the log has told the grab released.
                run_x(local, "xdotool", "mousemove", "--window", window, "400", "300")
                run_x(local, "xdotool", "mousemove", "--window", window, "400", "8")
                program.ready_for_input(window, "Ctrl+Super+F", keys=True)
                run_x(local, "xdotool", "key", "ctrl+super+f")
            wait_full_screen(program, window, on, screen)
        print("ok   full screen entered and left by the %s" % how)
    x, y, w, h = program.geometry(window)
    if (x, y) != windowed[:2]:
        fail("the window came back at %s, not at %s" % ((x, y), windowed[:2]))
    program.quit()


def case_program_cascade(peers, local):
    """Two computers opened at once: the second window opens one step down and right of the first."""
    ports = [start_remote(peers)[1] for _ in range(2)]
    program = Program(local, peers.folder, *("vnc://127.0.0.1:%d" % port for port in ports))
    deadline = time.monotonic() + TIMEOUT
    windows = []
    while len(windows) < 2 and time.monotonic() < deadline:
        windows = [w for w in run_x(local, "xdotool", "search", "--onlyvisible", "--name", SESSION).stdout.split()
                   if re.fullmatch(SESSION, run_x(local, "xdotool", "getwindowname", w).stdout.strip())]
        time.sleep(0.1)
    if len(windows) < 2:
        fail("two session windows never showed: %s" % program.log())
    program.wait_log("cascading the window to")
    first, second = sorted(program.geometry(w)[:2] for w in windows)
    if second[0] - first[0] != 24 or second[1] - first[1] != 24:
        fail("the windows start at %s and %s" % (first, second))
    program.quit()


def aspect_hints(display, window):
    """The min and max aspect of the window's WM_NORMAL_HINTS as fractions, and the whole of xprop's answer."""
    out = run_x(display, "xprop", "-id", window, "WM_NORMAL_HINTS").stdout
    found = {}
    for kind in ("minimum", "maximum"):
        match = re.search(r"%s aspect ratio: (\d+)\s*/\s*(\d+)" % kind, out)
        found[kind] = (int(match.group(1)), int(match.group(2))) if match else None
    return found, out


def wait_hints(tool, predicate, what):
    """Polls the session window's hints; the window is looked up each time, as Qt may make it again (for GL)."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        window = find_window(tool, r"127\.0\.0\.1 \(VNC\)( - .*)?")
        found, out = aspect_hints(tool.display, window)
        # A window gone between the look-up and xprop answers with no hints at all.
        if "WM_SIZE_HINTS" in out and predicate(found):
            return out
        if tool.process.poll() is not None or time.monotonic() > deadline:
            fail("%s: %r %s" % (what, out, tool.log()))
        time.sleep(0.1)


def case_aspect_hints(peers, local):
    remote, port = start_remote(peers)
    # With the default settings: automatic window merging, on, has no tabs to merge into here.
    tool = Tool(local, peers.folder, os.path.join(peers.folder, "data"), "vnc://127.0.0.1:%d" % port)
    tool.wait_event(lambda e: e == ["title", "127.0.0.1 (VNC)"], "the title \"127.0.0.1 (VNC)\"")

    def remote_proportions(found):
        return all(f is not None and f[0] * REMOTE_H == f[1] * REMOTE_W for f in found.values())

    def none(found):
        return all(f is None for f in found.values())

    out = wait_hints(tool, remote_proportions, "no %dx%d aspect hints" % (REMOTE_W, REMOTE_H))
    # Qt's own fields stay beside the aspect.
    if "minimum size" not in out:
        fail("the minimum size went with the aspect hints: %s" % out)
    tool.send("fullscreen 1")
    tool.wait_event(lambda e: e == ["fullscreen", "1"], "full screen")
    wait_hints(tool, none, "aspect hints left in full screen")
    tool.send("fullscreen 0")
    tool.wait_event(lambda e: e == ["fullscreen", "0"], "the window back from full screen")
    wait_hints(tool, remote_proportions, "no aspect hints after full screen")
    tool.send("quit")
    if tool.finish() != 0:
        fail("exit status: %s" % tool.log())


def case_aspect_resize(peers, local):
    """Sizes given to the window from outside, of other proportions, wider and taller: the view keeps the remote
    proportions across the window's width, whether the manager applied the hints or the window corrected itself."""
    remote, port = start_remote(peers)
    tool = Tool(local, peers.folder, os.path.join(peers.folder, "data"), "vnc://127.0.0.1:%d" % port)
    tool.wait_event(lambda e: e == ["title", "127.0.0.1 (VNC)"], "the title \"127.0.0.1 (VNC)\"")
    shown(tool)
    window = find_window(tool, r"127\.0\.0\.1 \(VNC\)( - .*)?")
    size, content = settled(tool, SESSION, "the window as shown")
    for width, height in ((800, 700), (700, 900), (1300, 700), (500, 400)):
        run_x(local, "xdotool", "windowsize", window, str(width), str(height))

        size, content = settled(tool, SESSION, "the window asked for %dx%d" % (width, height),
                                lambda size, content: fits(size, width, height, CASE == "aspect-correction"))
        print("ok   %dx%d asked: the window %dx%d, its view %dx%d" % (width, height, *size, *content))
    tool.send("quit")
    if tool.finish() != 0:
        fail("exit status: %s" % tool.log())


def main():
    for program in ("Xvfb", "xdotool", "Xvnc", "openbox", "import", "compare", "vncpasswd", "xprop"):
        if subprocess.run(["which", program], capture_output=True).returncode != 0:
            print("SKIPPED: %s is not installed" % program)
            sys.exit(77)
    server, display = xvfb.start_xvfb(LOCAL, TIMEOUT)
    peers = Peers()
    try:
        # Without a window manager nothing applies the aspect hints: the window corrects its size itself.
        if CASE != "aspect-correction":
            manager = peers.start(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=display))
            deadline = time.monotonic() + TIMEOUT
            # openbox owns the screen's window-manager selection once it manages windows.
            while "_NET_SUPPORTING_WM_CHECK" not in run_x(display, "xprop", "-root").stdout:
                if manager.poll() is not None or time.monotonic() > deadline:
                    fail("openbox did not start")
                time.sleep(0.05)
        if CASE == "gtest":
            program = subprocess.run([TOOL], env=dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb"),
                                     timeout=TIMEOUT * 4)
            sys.exit(program.returncode)
        {"pixels": case_pixels, "stored-size": case_stored_size, "fullscreen": case_fullscreen,
         "program-url": case_program_url, "program-list": case_program_list,
         "program-multi": case_program_multi, "program-reconnect": case_program_reconnect,
         "program-refused": case_program_refused, "program-garbage": case_program_garbage,
         "program-mid-update": case_program_mid_update, "program-stop": case_program_stop,
         "program-fullscreen": case_program_fullscreen, "program-cascade": case_program_cascade,
         "aspect-hints": case_aspect_hints,
         "aspect-resize": case_aspect_resize, "aspect-correction": case_aspect_resize}[CASE](peers, display)
    finally:
        peers.stop()
        server.kill()
        server.wait()
    print("ok")


if __name__ == "__main__":
    main()
