#!/usr/bin/python3
"""The viewer view in a Qt window on Xvfb, over zvtool's fake session: screenshots (ImageMagick `import`) against
the known remote frame (ImageMagick `compare`), input through xdotool, the recorded session calls.

- one to one: the window shows the framebuffer pixel for pixel; a click into the unfocused view asks for focus
  and reaches the session forced, at the remote point under the pointer; once focused a click is not forced;
- a rectangle written into the framebuffer appears, and nothing else changes;
- an idle view presents no frame;
- after a resize to half the size and "zoom fit" the picture is the frame scaled down (RMSE bound);
- under QT_SCALE_FACTOR=2 the picture is doubled and the view chose the double-resolution images ("HIDPI");
- without a compatibility context of OpenGL 3.0 (Mesa held to 2.1) there is no view, with the error text.

usage: viewer_window_test.py ZVTOOL ARTEFACT_DIR
"""
import json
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
import xvfb  # noqa: E402

# Bounds a hang only: a sanitizer-built Qt start takes tens of seconds on a loaded machine.
TIMEOUT = 120
WIDTH, HEIGHT = 160, 100
TITLE = "zvtool viewer window"


def write_png(path, width, height, pixel):
    import struct
    import zlib
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def frame_pixel(x, y):
    return (x * 255 // WIDTH, y * 255 // HEIGHT, (x * 7 + y * 3) % 256, 255)


RECT = (20, 10, 40, 30)
RECT_COLOUR = (250, 200, 10, 255)


def written_pixel(x, y):
    rx, ry, rw, rh = RECT
    return RECT_COLOUR if rx <= x < rx + rw and ry <= y < ry + rh else frame_pixel(x, y)


class Tool:
    """zvtool viewer window with its stdout lines in a queue and its stderr kept."""

    def __init__(self, zvtool, env, folder, arguments):
        self.record = os.path.join(folder, "record-%d.jsonl" % id(self))
        self.errors = os.path.join(folder, "stderr-%d.txt" % id(self))
        self.process = subprocess.Popen(
            [zvtool, "viewer", "window", "--record", self.record] + arguments, env=env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=open(self.errors, "w"), text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def expect(self, wanted_prefix, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                sys.exit("zvtool never said %r" % wanted_prefix)
            try:
                line = self.lines.get(timeout=remaining)
            except queue.Empty:
                continue
            if line is None:
                sys.exit("zvtool ended before %r: status %r, %s" % (wanted_prefix, self.process.poll(),
                                                                    self.stderr()[-2000:]))
            if line.startswith(wanted_prefix):
                return line

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def frames(self):
        self.send("frames")
        return int(self.expect("frames ").split()[1])

    def wait_frames_above(self, count):
        """Polls until more than COUNT frames were presented; the new count."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            now = self.frames()
            if now > count:
                return now
        sys.exit("no frame after %d within %d s" % (count, TIMEOUT))

    def wait_calls(self, done, what):
        """Polls the record until DONE(calls) holds; the calls."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            calls = self.calls()
            if done(calls):
                return calls
            self.frames()
        sys.exit("never recorded %s: %s" % (what, self.calls()[-20:]))

    def wait_size(self, width, height):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            self.send("size")
            if self.expect("size ") == "size %d %d" % (width, height):
                return
        sys.exit("the view never became %dx%d" % (width, height))

    def calls(self):
        with open(self.record) as lines:
            return [json.loads(line) for line in lines if line.strip()]

    def stderr(self):
        with open(self.errors, errors="replace") as text:
            return text.read()

    def stop(self):
        if self.process.poll() is None:
            try:
                self.send("quit")
                self.process.wait(timeout=TIMEOUT)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait(timeout=TIMEOUT)


def pressed(calls):
    return [c for c in calls if c["call"] == "sendPointerEvent" and c["mask"] == 1]


def released_after_press(calls):
    """Whether a release (mask 0) was sent after the first press."""
    seen = False
    for c in calls:
        if c["call"] != "sendPointerEvent":
            continue
        if c["mask"] == 1:
            seen = True
        elif seen and c["mask"] == 0:
            return True
    return False


def window_of(env):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE], env=env,
                               capture_output=True, text=True, timeout=TIMEOUT).stdout.split()
        if found:
            return found[0]
    sys.exit("no window titled %r" % TITLE)


def screenshot(env, display, window, path):
    subprocess.run(["import", "-display", display, "-window", window, path], env=env, check=True, timeout=TIMEOUT)


def compare(metric, first, second, difference):
    """ImageMagick's figure for the two pictures' colour channels (X keeps no alpha); RMSE normalised to 0..1."""
    run = subprocess.run(["compare", "-metric", metric, "-channel", "RGB", first, second, difference],
                         capture_output=True, text=True, timeout=TIMEOUT)
    text = run.stderr.strip()
    if run.returncode > 1 or not text:
        sys.exit("compare failed: %s" % text)
    if metric == "RMSE":
        return float(text.split("(")[1].rstrip(")"))
    return float(text.split()[0])


def settled_screenshot(env, display, window, path, reference, size, metric, bound):
    """Screenshots until the window has the size and is within the bound of the reference (the first frames may
    come before the backing scale or the layers settled); the last figure, None for a wrong size."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        screenshot(env, display, window, path)
        figure = None
        if size_of(path) == size:
            figure = compare(metric, path, reference, path + ".diff.png")
            if figure <= bound:
                return figure
        if time.monotonic() > deadline:
            return figure


def size_of(path):
    out = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True,
                         timeout=TIMEOUT).stdout.split()
    return int(out[0]), int(out[1])


def main():
    zvtool, artefacts = sys.argv[1], sys.argv[2]
    for program in ("Xvfb", "xdotool", "import", "compare", "convert", "identify"):
        if shutil.which(program) is None:
            print("%s is not installed" % program)
            return 77
    os.makedirs(artefacts, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="zv-viewer-window-")
    runtime = tempfile.mkdtemp(prefix="zv-viewer-window-runtime-")
    frame = os.path.join(folder, "frame.png")
    write_png(frame, WIDTH, HEIGHT, frame_pixel)
    rect = os.path.join(folder, "rect.png")
    write_png(rect, RECT[2], RECT[3], lambda x, y: RECT_COLOUR)
    written = os.path.join(folder, "written.png")
    write_png(written, WIDTH, HEIGHT, written_pixel)

    server, display = xvfb.start_xvfb("640x480x24", TIMEOUT)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime,
               LIBGL_ALWAYS_SOFTWARE="1", XDG_CONFIG_HOME=os.path.join(folder, "config"))
    env.pop("QT_SCALE_FACTOR", None)
    failures = []
    tools = []
    try:
        # One to one, input and idle.
        tool = Tool(zvtool, env, folder, ["--framebuffer", frame, "--autofocus", "1"])
        tools.append(tool)
        tool.expect("ready")
        window = window_of(env)
        shot = os.path.join(artefacts, "one-to-one.png")
        figure = settled_screenshot(env, display, window, shot, frame, (WIDTH, HEIGHT), "AE", 0)
        if figure != 0:
            failures.append("one to one: the window (%s) differs from the framebuffer in %s pixels"
                            % (size_of(shot), figure))

        subprocess.run(["xdotool", "mousemove", "--window", window, "50", "40", "click", "1"], env=env, check=True,
                       timeout=TIMEOUT)
        calls = tool.wait_calls(released_after_press, "the first click's release")
        presses = pressed(calls)
        if not any(c["call"] == "requestFocus" and (c["x"], c["y"]) == (50, 40) for c in calls):
            failures.append("input: no focus request at the remote point (50, 40): %s" % calls)
        if [(c["x"], c["y"], c["force"]) for c in presses] != [(50, 40, True)]:
            failures.append("input: the unfocused press was not sent forced at (50, 40): %s" % presses)
        tool.send("focused 1")
        tool.frames()
        subprocess.run(["xdotool", "mousemove", "--window", window, "60", "30", "click", "1"], env=env, check=True,
                       timeout=TIMEOUT)
        calls = tool.wait_calls(lambda calls: len(pressed(calls)) >= 2 and calls[-1]["call"] == "sendPointerEvent"
                                and calls[-1]["mask"] == 0 and (calls[-1]["x"], calls[-1]["y"]) == (60, 30),
                                "the second click's release")
        presses = pressed(calls)
        if [(c["x"], c["y"], c["force"]) for c in presses[1:]] != [(60, 30, False)]:
            failures.append("input: the focused press was not sent unforced at (60, 30): %s" % presses)

        # A written rectangle, then idle.
        before = tool.frames()
        tool.send("put %d %d %s" % (RECT[0], RECT[1], rect))
        tool.wait_frames_above(before)
        shot = os.path.join(artefacts, "written.png")
        figure = settled_screenshot(env, display, window, shot, written, (WIDTH, HEIGHT), "AE", 0)
        if figure != 0:
            failures.append("rectangle: the window differs from the written frame in %s pixels" % figure)
        idle = tool.frames()
        try:
            line = tool.lines.get(timeout=1.0)
            failures.append("idle: zvtool said %r unasked" % line)
        except queue.Empty:
            pass
        if tool.frames() != idle:
            failures.append("idle: frames were presented with nothing changed")

        # Half the size, then fit.
        subprocess.run(["xdotool", "windowsize", window, str(WIDTH // 2), str(HEIGHT // 2)], env=env, check=True,
                       timeout=TIMEOUT)
        tool.wait_size(WIDTH // 2, HEIGHT // 2)
        before = tool.frames()
        tool.send("zoom fit")
        tool.wait_frames_above(before)
        reference = os.path.join(folder, "fit-reference.png")
        subprocess.run(["convert", written, "-resize", "%dx%d!" % (WIDTH // 2, HEIGHT // 2), reference], check=True,
                       timeout=TIMEOUT)
        shot = os.path.join(artefacts, "fit.png")
        figure = settled_screenshot(env, display, window, shot, reference, (WIDTH // 2, HEIGHT // 2), "RMSE", 0.06)
        if figure is None or figure > 0.06:
            failures.append("fit: the window (%s) is not the scaled frame: RMSE %s" % (size_of(shot), figure))
        if not any(c["call"] == "resizeWindowWithAspectForceFit" for c in tool.calls()):
            failures.append("fit: the window controller was not asked to fit")
        tool.stop()

        # Backing scale 2.0.
        env2 = dict(env, QT_SCALE_FACTOR="2")
        tool = Tool(zvtool, env2, folder, ["--framebuffer", frame])
        tools.append(tool)
        tool.expect("ready")
        window = window_of(env2)
        shot = os.path.join(artefacts, "hidpi.png")
        reference = os.path.join(folder, "hidpi-reference.png")
        subprocess.run(["convert", frame, "-filter", "point", "-resize", "200%", reference], check=True,
                       timeout=TIMEOUT)
        figure = settled_screenshot(env2, display, window, shot, reference, (2 * WIDTH, 2 * HEIGHT), "RMSE", 0.02)
        if figure is None or figure > 0.02:
            failures.append("hidpi: the window (%s) is not the doubled frame: RMSE %s" % (size_of(shot), figure))
        tool.stop()
        if "use HIDPI bitmaps now." not in tool.stderr():
            failures.append("hidpi: the view did not choose the double-resolution images")

        # No usable context.
        refused = subprocess.run([zvtool, "viewer", "window", "--framebuffer", frame],
                                 env=dict(env, MESA_GL_VERSION_OVERRIDE="2.1"), stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=TIMEOUT)
        if refused.returncode == 0 or "ready" in refused.stdout \
                or "Required OpenGL PF not found" not in refused.stderr:
            failures.append("no context: zvtool said %r, status %d: %s" % (refused.stdout, refused.returncode,
                                                                          refused.stderr[-500:]))
    finally:
        for tool in tools:
            if tool.process.poll() is None:
                tool.process.kill()
                tool.process.wait(timeout=TIMEOUT)
        server.kill()
        server.wait(timeout=TIMEOUT)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(runtime, ignore_errors=True)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
