#!/usr/bin/python3
"""zvtool mv window on an Xvfb of its own against Xvnc servers coloured with xsetroot: a live tile in its server's
colour, a typed password making an item live, Escape leaving it cancelled, a double click zooming, and observe,
options and remove from the toolbar; also the view fallback and the give-up path.

    multiviewer_window_test.py ZVTOOL SCENARIO"""
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "vnc"))
sys.path.insert(0, HERE)
from vnc_interop import fail, run_scenario, start_xvnc  # noqa: E402
from multiviewer_interop import SECRET, password_file, vnc  # noqa: E402

TOOL = sys.argv[1]
TIMEOUT = 60
COLOURS = {"Red": "#d02020", "Green": "#20b040", "Blue": "#2040d0"}


class Window:
    """One zvtool mv window, fed line by line, its output read on a thread."""

    def __init__(self, display, *arguments):
        runtime = tempfile.mkdtemp(prefix="zv-mv-window-runtime-")
        # No session bus: Qt's D-Bus clients stay off.
        self.env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", LIBGL_ALWAYS_SOFTWARE="1",
                        XDG_RUNTIME_DIR=runtime, DBUS_SESSION_BUS_ADDRESS=f"unix:path={runtime}/no-bus")
        # The toolkit's and Mesa's allocations outlive the program past unloaded libraries the fast unwinder
        # cannot name, so no suppression matches them; the slow unwinder starves the GL view. The in-process
        # window suite keeps the leak check.
        options = self.env.get("ASAN_OPTIONS", "")
        self.env["ASAN_OPTIONS"] = (options + ":" if options else "") + "detect_leaks=0"
        self.process = subprocess.Popen([TOOL, "mv", "window", *arguments], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
        self.lines = []
        self.pending = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            self.pending.put(line.rstrip("\n"))
        self.pending.put(None)

    def send(self, *commands):
        for command in commands:
            self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def expect(self, prefix, seconds=TIMEOUT):
        while True:
            try:
                line = self.pending.get(timeout=seconds)
            except queue.Empty:
                self.process.kill()
                fail(f"no line {prefix!r} within {seconds} s: {self.lines[-40:]}")
            if line is None:
                fail(f"the tool ended before {prefix!r}: {self.lines[-40:]} {self.process.stderr.read()[-3000:]}")
            if line.startswith(prefix):
                return line

    def poll(self, prefix, seconds):
        """The next line with the prefix within the time, or None."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                line = self.pending.get(timeout=max(0.05, deadline - time.monotonic()))
            except queue.Empty:
                return None
            if line is None:
                fail(f"the tool ended before {prefix!r}: {self.lines[-40:]}")
            if line.startswith(prefix):
                return line

    def expect_all(self, lines, seconds=TIMEOUT):
        """Every one of the lines, in any order."""
        wanted = set(lines)
        deadline = time.monotonic() + seconds
        while wanted:
            try:
                line = self.pending.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                self.process.kill()
                fail(f"no lines {sorted(wanted)}: {self.lines[-40:]}")
            wanted.discard(line)

    def close(self):
        self.send("close")
        try:
            code = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("the tool did not end after close")
        if code != 0:
            fail(f"exit {code}: {self.process.stderr.read()[-3000:]}")

    def window_id(self):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Observing"], env=self.env,
                                   capture_output=True, text=True, timeout=TIMEOUT).stdout.split()
            if found:
                return found[0]
        fail("no multi-viewer window")

    def xdotool(self, *words):
        subprocess.run(["xdotool", *words], env=self.env, check=True, timeout=TIMEOUT)


def pixel_at(env, window, x, y):
    """The colour at a point of the window, as (r, g, b); xwininfo gives the window's place on the screen."""
    info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True, timeout=TIMEOUT).stdout
    values = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    left, top = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
    shot = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (left + x, top + y), "+repage",
                           "-depth", "8", "rgb:-"], env=env, capture_output=True, timeout=TIMEOUT).stdout
    return tuple(shot[:3]) if len(shot) >= 3 else None


def wait_for_colour(window, wid, x, y, name):
    """Polls the screen until the point shows the server's colour (within a few steps of each channel)."""
    wanted = tuple(int(COLOURS[name][i:i + 2], 16) for i in (1, 3, 5))
    deadline = time.monotonic() + TIMEOUT
    seen = None
    while time.monotonic() < deadline:
        seen = pixel_at(window.env, wid, x, y)
        if seen is not None and all(abs(a - b) <= 8 for a, b in zip(seen, wanted)):
            return
        time.sleep(0.2)
    fail(f"the tile shows {seen} at {x},{y}, not {name} {wanted}")


def coloured_xvnc(peers, name, *extra):
    display, port = start_xvnc(peers, *extra)
    subprocess.run(["xsetroot", "-display", display, "-solid", COLOURS[name]], check=True, timeout=30)
    return port


def own_display(peers):
    return peers.start_x("Xvfb", ["-screen", "0", "1280x1024x24"])


def scenario_select(peers):
    """A double click on the only tile zooms it; observe and remove then act on it."""
    window = Window(own_display(peers), "--computer", vnc("Red", coloured_xvnc(peers, "Red")),
                    "--option", "multiViewerGridItemWidth=1.0")
    window.expect("started 1")
    geometry = window.expect("geometry view ").split()
    window.expect("action 0 1")
    x, y, w, h = (int(v) for v in geometry[2:6])
    wid = window.window_id()
    # The live tile shows the server's screen.
    wait_for_colour(window, wid, x + w // 2, y + h // 2, "Red")
    window.xdotool("mousemove", "--window", wid, str(x + w // 2), str(y + h // 2), "click", "--repeat", "2",
                   "--delay", "80", "1")
    window.expect("zoom")
    window.send("toolbar 3")
    window.expect("host connect observe=1 curtain=0 Red")
    # The options sheet; the slide show needs two pages and stays off.
    window.send("toolbar 7")
    window.expect("sheet options")
    window.send("toolbar 1")
    window.expect("toolbar 1")
    # The zoom's transition ignores a removal: asked again until it is over.
    deadline = time.monotonic() + TIMEOUT
    while True:
        window.send("toolbar 6")
        if window.poll("remove-enabled 0", 1) is not None:
            break
        if time.monotonic() > deadline:
            fail(f"remove from the toolbar did nothing: {window.lines[-20:]}")
    window.close()


def scenario_password(peers):
    passwd = password_file(peers)
    port = coloured_xvnc(peers, "Green", "-SecurityTypes", "VncAuth", "-PasswordFile", passwd)
    window = Window(own_display(peers), "--computer", vnc("Office", port))
    window.expect("started 1")
    window.expect("title Orbelia Vantoria - Observing (1) - Office: Authentication")
    window.expect("sheet security")
    window.window_id()
    deadline = time.monotonic() + TIMEOUT
    sheet = []
    while not sheet and time.monotonic() < deadline:
        sheet = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Office: Authentication$"],
                               env=window.env, capture_output=True, text=True, timeout=TIMEOUT).stdout.split()
    if not sheet:
        fail("no sheet window")
    window.xdotool("windowfocus", "--sync", sheet[0])
    window.xdotool("type", "--delay", "20", SECRET)
    window.xdotool("key", "Return")
    window.expect("title Orbelia Vantoria - Observing (1)")
    window.expect("sheet-end securityData")
    window.expect("action 0 1")
    window.close()


def scenario_escape(peers):
    passwd = password_file(peers)
    port = coloured_xvnc(peers, "Blue", "-SecurityTypes", "VncAuth", "-PasswordFile", passwd)
    window = Window(own_display(peers), "--computer", vnc("Office", port))
    window.expect("started 1")
    window.expect("sheet security")
    deadline = time.monotonic() + TIMEOUT
    sheet = []
    while not sheet and time.monotonic() < deadline:
        sheet = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Office: Authentication$"],
                               env=window.env, capture_output=True, text=True, timeout=TIMEOUT).stdout.split()
    if not sheet:
        fail("no sheet window")
    window.xdotool("windowfocus", "--sync", sheet[0])
    window.xdotool("key", "Escape")
    window.expect("sheet-end cancel")
    window.expect("subtitle 0 Canceled")
    window.expect("action 0 2")
    window.close()


def scenario_fallback(peers):
    display = own_display(peers)
    window = Window(display, "--views", "failing,opengl")
    window.expect("started 1")
    window.close()
    window = Window(display, "--views", "failing,failing")
    window.expect("started 0")
    if window.process.wait(timeout=TIMEOUT) != 0:
        fail("the give-up path did not exit 0")


if __name__ == "__main__":
    run_scenario(globals(), ("Xvnc", "Xvfb", "xdotool", "xsetroot", "import", "vncpasswd"))
