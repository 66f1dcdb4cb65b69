"""Drives zvtool fx window (the file manager window over the FILE channel) on Xvfb against the project's Python ZVP
server (tests/peers/zvp_server.py --files-root), with keys and clicks through xdotool:

keyboard: navigation into and out of folders on both panes, a folder made through the name prompt, a file renamed in
          place, items deleted after the alert, everything checked on disk;
drag:     rows dragged from one pane onto the other copy both ways (checked with cmp), into a folder row as well;
system:   opening a local file through a recording xdg-open first on PATH, a desktop entry asking first, revealing
          through a stand-in of the desktop file manager's D-Bus service on a session bus of the test's own, and a
          remote preview whose downloaded copy is gone once the preview closes.

Usage: fx_window_interop.py ZVTOOL CASE. Exits 0 when the case holds.
"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "zvp"))
sys.path.insert(0, HERE)
import xvfb  # noqa: E402
from ft_window_interop import FILE_MANAGER  # noqa: E402
from zvp_peer_support import Peer, expect  # noqa: E402

TOOL = sys.argv[1]
WAIT = 120


def unescape(text):
    out = bytearray()
    raw = text.encode()
    i = 0
    while i < len(raw):
        if raw[i:i + 1] == b"%" and len(raw[i + 1:i + 3]) == 2:
            out.append(int(raw[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(raw[i])
            i += 1
    return out.decode()


def poll(condition, what, seconds=WAIT):
    """Waits for a condition of the file system or a recording, at most the seconds."""
    deadline = time.monotonic() + seconds
    while not condition():
        expect(time.monotonic() < deadline, "timed out waiting for " + what)
        time.sleep(0.05)


class Window:
    """One zvtool fx window process; its lines are read as they come."""

    def __init__(self, world, local):
        arguments = [TOOL, "fx", "window", "--host", "127.0.0.1", "--port", str(world.peer.port), "--auth", "6",
                     "--user", "ann", "--password", "pw", "--timeout", "600", "--uid", "U1", "--name", "office",
                     "--local", local]
        self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=world.env, text=True)
        self.env = world.env
        self.lines = queue.Queue()
        self.seen = []
        self.err = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.err.extend(self.process.stderr), daemon=True).start()
        self.geometry = {}
        self.wait_for(lambda line: line.startswith("geometry remote "), "the window's geometry")
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^File Manager - office$"],
                               capture_output=True, text=True, env=self.env, timeout=WAIT)
        expect(found.returncode == 0 and found.stdout.split(), "no window: %s" % found.stderr)
        self.id = found.stdout.split()[0]

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, predicate, what, seconds=WAIT, fatal=True):
        """The first line from now on that satisfies the predicate; None after the seconds unless fatal."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                line = ""
            expect(line is not None, "zvtool ended waiting for %s: %s %s" % (what, self.seen[-15:],
                                                                              "".join(self.err)[-3000:]))
            if time.monotonic() >= deadline and not line:
                expect(not fatal, "no %s; last lines %s" % (what, self.seen[-15:]))
                return None
            if line:
                self.seen.append(line)
                words = line.split(" ")
                if words[0] == "geometry":
                    self.geometry[words[1]] = [int(word) for word in words[2:]]
                if predicate(line):
                    return line

    def seen_or(self, text):
        """A line seen already (the window prints while it starts) or still to come."""
        if text not in self.seen:
            self.line(text)

    def line(self, text):
        return self.wait_for(lambda line: line == text, repr(text))

    def prefix(self, text):
        return self.wait_for(lambda line: line.startswith(text), repr(text))

    def delete_row(self, pane, row, alert):
        """Selects the row and deletes it after the alert. A table that is still listing ignores the click and the
        key, or the row may still hold another item: then the alert does not come or names another, and the step
        is tried again."""
        deadline = time.monotonic() + WAIT
        while True:
            expect(time.monotonic() < deadline, "no %s; last lines %s" % (alert, self.seen[-15:]))
            self.click(pane, row)
            self.keys("BackSpace")
            got = self.wait_for(lambda line: line.startswith("alert "), "an alert", seconds=5, fatal=False)
            if got == alert:
                self.answer("Return")
                return
            if got is not None:
                self.answer("Escape")

    def row_point(self, pane, row):
        x, y, _, _, height, header = self.geometry[pane]
        return x + 60, y + header + row * height + height // 2 + 2

    def below_rows(self, pane):
        x, y, _, h, _, _ = self.geometry[pane]
        return x + 60, y + h - 12

    def click(self, pane, row, button="1"):
        x, y = self.row_point(pane, row)
        # One call: under Xvfb a pointer moved by one xdotool call can snap back when it ends.
        self.xdotool("mousemove", "--window", self.id, str(x), str(y), "click", button)

    def shown_windows(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                               capture_output=True, text=True, env=self.env, timeout=60)
        return found.stdout.split()

    def wait_windows(self, count, what):
        """Waits until the tool shows the number of windows: a dialog or menu is on screen (and takes the keys) only
        once it is mapped, which a loaded machine may delay past the tool's line."""
        poll(lambda: len(self.shown_windows()) == count, "%s (%d windows)" % (what, count))

    def answer(self, *keys):
        """Keys for the dialog or menu that just opened; then back to the window alone."""
        self.wait_windows(2, "the dialog")
        self.keys(*keys)
        self.wait_windows(1, "the dialog closed")

    def keys(self, *keys):
        self.xdotool("key", "--delay", "40", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", "40", text)

    def drag(self, source, target):
        # One call, as for clicks; the pauses let the drag's own messages between source and target pass, and a
        # drag that was lost anyway is tried again by the caller.
        (x0, y0), (x1, y1) = source, target
        self.xdotool("mousemove", "--window", self.id, str(x0), str(y0), "mousedown", "1",
                     "mousemove", "--window", self.id, str(x0 + 8), str(y0 + 2), "sleep", "0.2",
                     "mousemove", "--window", self.id, str(x0 + 30), str(y0 + 4), "sleep", "0.2",
                     "mousemove", "--window", self.id, str((x0 + x1) // 2), str((y0 + y1) // 2), "sleep", "0.2",
                     "mousemove", "--window", self.id, str(x1 - 4), str(y1), "sleep", "0.3",
                     "mousemove", "--window", self.id, str(x1), str(y1), "sleep", "0.5",
                     "mouseup", "1")

    def until(self, action, predicate, what, step_seconds=8):
        """Repeats the action until the predicate holds (a table still listing ignores keys and clicks)."""
        deadline = time.monotonic() + WAIT
        while True:
            expect(time.monotonic() < deadline, "timed out: %s; last lines %s" % (what, self.seen[-15:]))
            action()
            step = time.monotonic() + step_seconds
            while time.monotonic() < step:
                if predicate():
                    return
                time.sleep(0.05)

    def keys_until(self, keys, line):
        self.until(lambda: self.keys(*keys), lambda: self.next_is(line), line)

    def next_is(self, text):
        return self.wait_for(lambda line: line == text, text, seconds=0.2, fatal=False) is not None

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env, check=True, timeout=60)

    def quit(self):
        self.process.stdin.write("quit\n")
        self.process.stdin.flush()
        self.line("closed")
        status = self.process.wait(timeout=WAIT)
        expect(status == 0, "zvtool exit %d: %s" % (status, "".join(self.err)[-3000:]))


class World:
    def __init__(self, display, bus=None):
        self.top = tempfile.mkdtemp(prefix="fxwin")
        self.remote = os.path.join(self.top, "remote")
        self.local = os.path.join(self.top, "local")
        home = os.path.join(self.top, "home")
        runtime = os.path.join(self.top, "run")
        bin_dir = os.path.join(self.top, "bin")
        for folder in (self.remote, self.local, home, runtime, bin_dir):
            os.makedirs(folder)
        os.chmod(runtime, 0o700)
        self.record = os.path.join(self.top, "xdg-open.log")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as script:
            script.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> '%s'\n" % self.record)
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        TMPDIR=self.top, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                        PATH=bin_dir + os.pathsep + os.environ["PATH"],
                        DBUS_SESSION_BUS_ADDRESS=bus or "unix:path=" + os.path.join(self.top, "no-bus"))
        self.env.pop("XDG_CURRENT_DESKTOP", None)
        self.peer = Peer("--version", "1.4.0", "--user", "ann", "--password", "pw", "--files-root", self.remote)

    def recorded(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as lines:
            text = lines.read()
        return text.splitlines() if text.endswith("\n") else []

    def close(self):
        self.peer.stop()
        shutil.rmtree(self.top, ignore_errors=True)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def enter_remote_share(window):
    # The remote pane: the share on the only row, entered with Return.
    window.click("remote", 0)
    window.keys("Return")
    window.line("rows remote 3")


def case_keyboard(world):
    write(os.path.join(world.local, "a.txt"), b"alpha")
    write(os.path.join(world.local, "ldir", "deep.txt"), b"deep")
    write(os.path.join(world.remote, "r.txt"), b"remote")
    write(os.path.join(world.remote, "rdir", "inner.txt"), b"inner")
    os.makedirs(os.path.join(world.remote, "zdir"))
    window = Window(world, world.local)
    # The walk to the local folder ends with its two rows.
    window.seen_or("rows local 2")
    window.click("local", 1)
    window.keys("ctrl+Down")
    window.line("rows local 1")
    window.keys("ctrl+bracketleft")
    window.line("rows local 2")

    # A folder through the name prompt.
    window.keys("ctrl+shift+n")
    window.line("prompt New%20local%20directory%20name:")
    window.wait_windows(2, "the name prompt")
    window.type("  made ")
    window.answer("Return")
    poll(lambda: os.path.isdir(os.path.join(world.local, "made")), "local/made")
    window.line("rows local 3")

    # Rename in place: Escape keeps the name, Return commits a new one.
    window.keys("Home", "F2", "ctrl+a")
    window.type("zzz.txt")
    window.keys("Escape")
    window.keys("Home", "F2", "ctrl+a")
    window.type("b.txt")
    window.keys("Return")
    poll(lambda: os.path.exists(os.path.join(world.local, "b.txt")), "local/b.txt")
    expect(not os.path.exists(os.path.join(world.local, "a.txt")) and
           not os.path.exists(os.path.join(world.local, "zzz.txt")), "renames: %s" % os.listdir(world.local))

    # Delete the folder after the alert, from the keyboard (rows b.txt, ldir, made); Escape keeps it.
    window.delete_row("local", 1, "alert Delete%20local%20directory|ldir")
    poll(lambda: not os.path.exists(os.path.join(world.local, "ldir")), "ldir deleted")
    expect(os.path.isdir(os.path.join(world.local, "made")), "made survives")
    window.line("rows local 2")

    # Tab to the remote pane; into the share, a folder and back up; create and delete there.
    window.keys("Tab", "Down", "Return")
    window.line("rows remote 3")
    window.keys_until(["Home", "Down", "ctrl+Down"], "rows remote 1")
    window.keys_until(["ctrl+Up"], "rows remote 3")
    window.keys("ctrl+shift+n")
    window.line("prompt New%20remote%20directory%20name:")
    window.wait_windows(2, "the name prompt")
    window.type("rmade")
    window.answer("Return")
    poll(lambda: os.path.isdir(os.path.join(world.remote, "rmade")), "remote/rmade")
    window.line("rows remote 4")
    window.keys("Home", "BackSpace")
    window.line("alert Delete%20remote%20file|r.txt")
    window.answer("Return")
    poll(lambda: not os.path.exists(os.path.join(world.remote, "r.txt")), "remote r.txt deleted")
    window.quit()


def case_drag(world):
    write(os.path.join(world.local, "up.txt"), os.urandom(70000))
    write(os.path.join(world.remote, "down.bin"), os.urandom(50000))
    os.makedirs(os.path.join(world.remote, "into"))
    os.makedirs(os.path.join(world.remote, "other"))
    window = Window(world, world.local)
    window.seen_or("rows local 1")
    enter_remote_share(window)
    # Local row onto the remote folder row "into" (rows: down.bin, into, other).
    def local_to_remote():
        window.click("local", 0)
        window.drag(window.row_point("local", 0), window.row_point("remote", 1))
    # A copy that started shows its file at once; only a drag that was lost is made again.
    window.until(local_to_remote, lambda: os.path.exists(os.path.join(world.remote, "into", "up.txt")),
                 "remote/into/up.txt", step_seconds=30)
    # The copy makes the remote pane list its folder again, and a table that is listing drops a drag begun on it.
    window.line("rows remote 3")
    # Remote row below the local rows: into the local folder.
    target = os.path.join(world.local, "down.bin")

    def remote_to_local():
        window.click("remote", 0)
        window.drag(window.row_point("remote", 0), window.below_rows("local"))
    window.until(remote_to_local, lambda: os.path.exists(target), "local/down.bin", step_seconds=30)
    for a, b in ((os.path.join(world.local, "up.txt"), os.path.join(world.remote, "into", "up.txt")),
                 (os.path.join(world.remote, "down.bin"), target)):
        poll(lambda: os.path.getsize(b) == os.path.getsize(a), "%s complete" % b)
        expect(subprocess.run(["cmp", a, b], timeout=60).returncode == 0, "%s differs from %s" % (b, a))
    window.quit()


def case_system(world):
    write(os.path.join(world.local, "a.txt"), b"alpha")
    write(os.path.join(world.local, "b.desktop"), b"[Desktop Entry]\nType=Application\nExec=false\nName=x\n")
    write(os.path.join(world.remote, "note.txt"), b"remote note")
    shown = os.path.join(world.top, "shown.log")
    service = subprocess.Popen(["/usr/bin/python3", "-c", FILE_MANAGER, world.env["DBUS_SESSION_BUS_ADDRESS"], shown],
                               stdout=subprocess.PIPE)
    try:
        expect(service.stdout.readline().decode().strip() == "ready", "the file manager stand-in did not start")
        window = Window(world, world.local)
        window.seen_or("rows local 2")
        target = os.path.join(world.local, "a.txt")
        window.click("local", 0)
        window.keys("ctrl+o")
        window.line("opened " + target.replace("%", "%25"))
        poll(lambda: world.recorded(), "xdg-open")
        expect(world.recorded() in (["file://" + target], [target]), "xdg-open: %s" % world.recorded())

        # A desktop entry asks first; Escape opens nothing.
        window.click("local", 1)
        window.keys("ctrl+o")
        window.line("alert Open%20a%20file%20that%20may%20run|b.desktop")
        window.answer("Escape")

        # Reveal through the context menu, answered by the stand-in over D-Bus.
        window.click("local", 0, "3")
        window.answer("Down", "Return")
        window.line("revealed " + target)
        poll(lambda: os.path.exists(shown), "ShowItems")
        with open(shown) as got:
            expect(got.read().splitlines() == ["file://" + target + "|"], "ShowItems call")

        # A remote preview: the downloaded copy is gone once it closes.
        window.click("remote", 0)
        window.keys("Return")
        window.line("rows remote 1")
        previews = []

        def quick_look():
            window.click("remote", 0)
            window.keys("ctrl+l")

        def preview_seen():
            line = window.wait_for(lambda line: line.startswith("preview "), "preview", seconds=0.2, fatal=False)
            if line:
                previews.append(line)
            return bool(previews)
        window.until(quick_look, preview_seen, "the remote preview")
        copy = unescape(previews[0].split(" ")[1])
        expect(copy.endswith("/note.txt") and copy != os.path.join(world.remote, "note.txt"), "copy %s" % copy)
        with open(copy, "rb") as data:
            expect(data.read() == b"remote note", "downloaded copy")
        expect(os.stat(copy).st_mode & 0o111 == 0, "the copy may not run")
        window.answer("Escape")
        poll(lambda: not os.path.exists(copy), "the copy removed")
        expect(os.path.exists(os.path.join(world.remote, "note.txt")), "the remote file stays")
        expect(len(world.recorded()) == 1, "the desktop entry was not opened: %s" % world.recorded())
        window.quit()
    finally:
        service.kill()
        service.wait()


CASES = {"keyboard": case_keyboard, "drag": case_drag, "system": case_system}

if __name__ == "__main__":
    server, display = xvfb.start_xvfb("1280x1024x24", 60)
    daemon = None
    world = None
    manager = None
    wm_home = None
    try:
        # A window manager activates the window on a click and its dialogs as they open, as a desktop does: the
        # Actions menu is built for the active window only.
        wm_home = tempfile.mkdtemp(prefix="fxwin-wm")
        manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=dict(os.environ, DISPLAY=display, HOME=wm_home,
                                            XDG_CONFIG_HOME=os.path.join(wm_home, ".config")))
        poll(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                                                   text=True, env=dict(os.environ, DISPLAY=display),
                                                   timeout=30).stdout, "the window manager")
        bus = None
        if sys.argv[2] == "system":
            daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            bus = daemon.stdout.readline().decode().strip()
            expect(bus.startswith("unix:"), "dbus-daemon address: %r" % bus)
        world = World(display, bus)
        CASES[sys.argv[2]](world)
    finally:
        if world is not None:
            world.close()
        for process in (manager, daemon, server):
            if process is not None:
                process.kill()
                process.wait()
        if wm_home is not None:
            shutil.rmtree(wm_home, ignore_errors=True)
    sys.exit(0)
