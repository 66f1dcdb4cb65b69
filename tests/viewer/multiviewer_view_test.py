#!/usr/bin/python3
"""The multi-viewer's grid view in a Qt window on Xvfb, over zvtool mv view's recording bridge: screenshots
(ImageMagick `import`) at the tile centres of `zvtool mv layout` for the same size, input through xdotool and
zvtool's own events (touchpad phases, auto-repeat, drops), the bridge's calls on stdout.

- a click selects, a double click reports the item; arrow releases move the selection once each, a held arrow
  once per auto-repeat and once more on release, as the headless `zvtool mv navigate` moves it; space zooms,
  Escape unselects, Delete removes;
- wheel clicks page forward and back; a mouse drag and a touchpad gesture each begin one pan and cancel the
  slide show once; momentum events are ignored;
- drops: three computers in list order, a garbled and an empty payload give an empty list, a drag of other
  data is refused;
- an unchanged grid presents no frame; a dark palette turns the background dark;
- the normal images at scale 1 and 1.5, the "_2x" ones at 2, with the picture matching the layout at each;
- a missing image is reported; without a compatibility context of OpenGL 3.0 there is no view.

usage: multiviewer_view_test.py ZVTOOL ARTEFACT_DIR
"""
import os
import plistlib
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
import sanitizer_log  # noqa: E402
import xvfb  # noqa: E402

# Bounds a hang only: a sanitizer-built Qt start takes tens of seconds on a loaded machine.
TIMEOUT = 120
SIZE = (900, 600)
COLOURS = ["ff0000", "00ff00", "0000ff", "ffff00", "ff00ff", "00ffff", "800000", "008000", "000080", "808000",
           "800080", "008080"]
TILES = 30
GEOMETRY = ["--size", "%dx%d" % SIZE, "--tiles", str(TILES), "--fraction", "0"]
LIGHT_BACKGROUND, DARK_BACKGROUND = (236, 236, 236), (50, 50, 50)


class Tool:
    """zvtool mv view with its stdout lines kept in order and its stderr in a file."""

    def __init__(self, zvtool, env, folder, arguments, name):
        self.errors = os.path.join(folder, "stderr-%s.txt" % name)
        self.process = subprocess.Popen(
            [zvtool, "mv", "view"] + arguments, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=open(self.errors, "w"), text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def next_line(self, timeout):
        line = self.lines.get(timeout=timeout)
        if line is not None:
            self.seen.append(line)
        return line

    def expect(self, wanted, timeout=TIMEOUT):
        """Reads lines until one equals WANTED (or starts with it, for a prefix ending in a space)."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                sys.exit("zvtool never said %r; said %r" % (wanted, self.seen[-30:]))
            try:
                line = self.next_line(remaining)
            except queue.Empty:
                continue
            if line is None:
                sys.exit("zvtool ended before %r: status %r, %s" % (wanted, self.process.poll(),
                                                                    self.stderr()[-2000:]))
            if line == wanted or (wanted.endswith(" ") and line.startswith(wanted)):
                return line

    def mark(self):
        """Sends a frames request and reads everything up to its answer: the lines said before it."""
        self.send("frames")
        start = len(self.seen)
        answer = self.expect("frames ")
        return self.seen[start:-1], int(answer.split()[1])

    def until(self, done, what):
        """Lines said from now on until DONE(lines) holds."""
        start = len(self.seen)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            self.mark()
            lines = [line for line in self.seen[start:] if not line.startswith("frames ")]
            if done(lines):
                return lines
        sys.exit("never saw %s: %r" % (what, self.seen[start:][-30:]))

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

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


def headless_env():
    return dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1", EGL_PLATFORM="surfaceless", LP_NUM_THREADS="0")


def layout(zvtool):
    """Tile frames of the grid's first page, engine points (y up): {index: (x, y, w, h)}."""
    out = subprocess.run([zvtool, "mv", "layout"] + GEOMETRY, env=headless_env(), capture_output=True, text=True,
                         check=True, timeout=TIMEOUT).stdout.split("\n")
    tiles = {}
    for line in out:
        words = line.split()
        if words and words[0] == "tile":
            x, y, w, h = (float(v) for v in words[2:6])
            if x + w <= SIZE[0]:
                tiles[int(words[1])] = (x, y, w, h)
    return tiles


def navigate(zvtool, steps):
    """The selection after each step of the headless scene."""
    out = subprocess.run([zvtool, "mv", "navigate"] + GEOMETRY + steps, env=headless_env(), capture_output=True,
                         text=True, check=True, timeout=TIMEOUT).stdout.split("\n")
    return [int(line.split()[1]) for line in out if line.startswith("selected ")]


def window_of(env):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^mv-view$"], env=env,
                               capture_output=True, text=True, timeout=TIMEOUT).stdout.split()
        if found:
            return found[0]
    sys.exit("no window titled mv-view")


def xdotool(env, *words):
    subprocess.run(["xdotool"] + list(words), env=env, check=True, timeout=TIMEOUT)


def screen_point(tile, scale):
    """The tile's screen centre in window pixels: its picture sits above the information band."""
    x, y, w, h = tile
    return int((x + w / 2) * scale), int((SIZE[1] - (y + h / 2)) * scale)


def pixels(env, display, window, path):
    subprocess.run(["import", "-display", display, "-window", window, path], env=env, check=True, timeout=TIMEOUT)
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True,
                          timeout=TIMEOUT).stdout.split()
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True,
                         timeout=TIMEOUT).stdout
    width, height = int(size[0]), int(size[1])
    return width, height, lambda x, y: tuple(raw[3 * (y * width + x):3 * (y * width + x) + 3])


def near(a, b):
    return all(abs(p - q) <= 8 for p, q in zip(a, b))


def picture_mismatches(env, display, window, path, tiles, scale, background=None):
    """Screenshots until the tile centres (and the background corner) have their colours; the mismatches."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        width, height, at = pixels(env, display, window, path)
        wrong = []
        if (width, height) != (int(SIZE[0] * scale), int(SIZE[1] * scale)):
            wrong.append("size %dx%d" % (width, height))
        else:
            for index, tile in sorted(tiles.items()):
                if index >= len(COLOURS):
                    continue
                x, y = screen_point(tile, scale)
                want = tuple(int(COLOURS[index][i:i + 2], 16) for i in (0, 2, 4))
                if not near(at(x, y), want):
                    wrong.append("tile %d at (%d, %d): %s, not %s" % (index, x, y, at(x, y), want))
            if background is not None and not near(at(2, 2), background):
                wrong.append("background %s, not %s" % (at(2, 2), background))
        if not wrong or time.monotonic() > deadline:
            return wrong


def selections(lines):
    return [int(line.split()[1]) for line in lines if line.startswith("selected ")]


def main():
    zvtool, artefacts = sys.argv[1], sys.argv[2]
    for program in ("Xvfb", "xdotool", "import", "convert", "identify", "glxinfo"):
        if shutil.which(program) is None:
            print("%s is not installed" % program)
            return 77
    os.makedirs(artefacts, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="zv-mv-view-")
    runtime = tempfile.mkdtemp(prefix="zv-mv-view-runtime-")
    tiles = layout(zvtool)
    if len(tiles) < 8:
        sys.exit("the layout puts only %d tiles on the first page: %r" % (len(tiles), tiles))

    # Large enough for the view at scale 2.
    server, display = xvfb.start_xvfb("2000x1400x24", TIMEOUT)
    # No session bus: the palette alone says whether the appearance is dark.
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime,
               LIBGL_ALWAYS_SOFTWARE="1", DBUS_SESSION_BUS_ADDRESS="unix:path=%s/no-bus" % runtime)
    env.pop("QT_SCALE_FACTOR", None)
    base = GEOMETRY + ["--colors", ",".join(COLOURS), "--screen", "320x240"]
    failures = []
    tools = []

    def start(arguments, name, tool_env=env):
        tool = Tool(zvtool, tool_env, folder, arguments, name)
        tools.append(tool)
        return tool

    try:
        renderer = subprocess.run(["glxinfo", "-B"], env=env, capture_output=True, text=True, timeout=TIMEOUT).stdout
        print("\n".join(line for line in renderer.split("\n") if "renderer string" in line))

        # Scale 1: the picture, then input.
        tool = start(base, "input")
        tool.expect("ready")
        window = window_of(env)
        tool.expect("bitmaps normal")
        wrong = picture_mismatches(env, display, window, os.path.join(artefacts, "scale-1.png"), tiles, 1,
                                   LIGHT_BACKGROUND)
        if wrong:
            failures.append("scale 1: the picture differs from the layout: %s" % wrong)

        # An unchanged grid presents nothing: a second without a frame, once the layout's animations are over
        # (a starved machine may still be finishing them).
        deadline = time.monotonic() + TIMEOUT
        while True:
            _, before = tool.mark()
            try:
                tool.next_line(1.0)
            except queue.Empty:
                pass
            _, after = tool.mark()
            if after == before:
                break
            if time.monotonic() > deadline:
                failures.append("idle: frames are still presented with nothing changed (%d to %d)" % (before, after))
                break

        x0, y0 = screen_point(tiles[0], 1)
        xdotool(env, "mousemove", "--window", window, str(x0), str(y0), "click", "1")
        lines = tool.until(lambda lines: 0 in selections(lines), "the click's selection")
        if any(line.startswith("double ") or line == "cancel-slideshow" for line in lines):
            failures.append("click: more than a selection: %r" % lines)
        x1, y1 = screen_point(tiles[1], 1)
        xdotool(env, "mousemove", "--window", window, str(x1), str(y1), "click", "--repeat", "2", "--delay", "80", "1")
        lines = tool.until(lambda lines: "double 1" in lines, "the double click")
        if selections(lines)[-1:] != [1]:
            failures.append("double click: tile 1 is not selected: %r" % lines)

        # Keys, against the headless scene's moves from the same selection.
        expected = navigate(zvtool, ["tap:%g,%g" % (tiles[1][0] + tiles[1][2] / 2, tiles[1][1] + tiles[1][3] / 2),
                                     "right", "right!", "right!", "right!", "right", "down", "up", "left"])
        # X events and stdin lines reach the view in no fixed order: each group waits for its moves.
        groups = [(lambda: xdotool(env, "key", "--window", window, "Right"), 1),
                  (lambda: tool.send("hold Right 3"), 4),
                  (lambda: xdotool(env, "key", "--window", window, "Down", "Up", "Left"), 3)]
        moved, step = [], 0
        for act, steps in groups:
            want = [s for s, before in zip(expected[step + 1:step + 1 + steps], expected[step:step + steps])
                    if s != before]
            step += steps
            act()
            lines = tool.until(lambda lines: len(selections(lines)) >= len(want), "the key moves")
            moved += selections(lines)
        want = [s for s, before in zip(expected[1:], expected) if s != before]
        if moved != want:
            failures.append("keys: the selection moved %r, the scene moves %r" % (moved, want))
        selected = want[-1]
        xdotool(env, "key", "--window", window, "space")
        lines = tool.until(lambda lines: any(line.startswith("scale %d " % selected) for line in lines),
                           "the zoom's scale change")
        xdotool(env, "key", "--window", window, "space")
        tool.until(lambda lines: any(line.startswith("scale %d " % selected) for line in lines), "the zoom back")
        xdotool(env, "key", "--window", window, "Escape")
        tool.until(lambda lines: -1 in selections(lines), "the unselection")
        xdotool(env, "mousemove", "--window", window, str(x0), str(y0), "click", "1")
        tool.until(lambda lines: 0 in selections(lines), "the selection before Delete")
        xdotool(env, "key", "--window", window, "Delete")
        tool.until(lambda lines: "removed 0" in lines, "the removal")

        # Wheel pages: down is the next page.
        xdotool(env, "mousemove", "--window", window, str(x0), str(y0), "click", "5")
        tool.until(lambda lines: "page 1" in lines, "the next page")
        xdotool(env, "mousemove", "--window", window, str(x0), str(y0), "click", "4")
        tool.until(lambda lines: "page 0" in lines, "the previous page")

        # A mouse drag: one pan, one cancelled slide show.
        xdotool(env, "mousemove", "--window", window, str(x0 + 20), str(y0), "mousedown", "1",
                "mousemove", "--window", window, str(x0 + 60), str(y0), "mousemove", "--window", window,
                str(x0 + 100), str(y0), "mouseup", "1")
        lines = tool.until(lambda lines: "cancel-slideshow" in lines, "the drag's pan")
        lines += tool.mark()[0]
        if lines.count("cancel-slideshow") != 1:
            failures.append("mouse drag: cancelled the slide show %d times: %r" % (lines.count("cancel-slideshow"),
                                                                                  lines))
        # A touchpad gesture far to the left pages on; its momentum tail changes nothing.
        for line in ("scroll begin 0", "scroll update -120", "scroll update -120", "scroll end 0",
                     "scroll momentum -60", "scroll momentum -60"):
            tool.send(line)
        lines = tool.until(lambda lines: "cancel-slideshow" in lines and "page 1" in lines, "the gesture's pan")
        lines += tool.mark()[0]
        if lines.count("cancel-slideshow") != 1:
            failures.append("gesture: cancelled the slide show %d times: %r" % (lines.count("cancel-slideshow"),
                                                                               lines))
        for line in ("scroll momentum 60", "scroll end 0"):
            tool.send(line)
        lines = tool.mark()[0]
        if any(line.startswith("page ") or line == "cancel-slideshow" for line in lines):
            failures.append("momentum: events outside a gesture acted: %r" % lines)

        # Drops.
        good = os.path.join(folder, "good.plist")
        with open(good, "wb") as out:
            plistlib.dump({"servers": [{"serveruid": "uid-a"}, {"serveruid": "uid-b"}, {"name": "no uid"},
                                       {"serveruid": "uid-c"}], "categoryUID": "cat"}, out, fmt=plistlib.FMT_BINARY)
        garbled = os.path.join(folder, "garbled.plist")
        with open(good, "rb") as source, open(garbled, "wb") as out:
            data = source.read()
            out.write(data[:len(data) // 2])
        empty = os.path.join(folder, "empty.plist")
        open(empty, "wb").close()
        for path, want in ((good, "dropped uid-a,uid-b,uid-c"), (garbled, "dropped"), (empty, "dropped")):
            tool.send("drop " + path)
            lines = tool.until(lambda lines: any(line.startswith("dropped") for line in lines), "a drop")
            said = [line for line in lines if line.startswith("dropped")]
            if said != [want]:
                failures.append("drop %s: %r, not %r" % (os.path.basename(path), said, want))
        tool.send("drag-other")
        tool.until(lambda lines: "drag refused" in lines, "the refused drag")

        # The palette.
        tool.send("palette dark")
        tool.mark()
        wrong = picture_mismatches(env, display, window, os.path.join(artefacts, "dark.png"), {}, 1, DARK_BACKGROUND)
        if wrong:
            failures.append("dark palette: %s" % wrong)
        tool.stop()
        # Mesa's software rasteriser leaves a few allocations behind without naming its module, so a report of
        # those alone (which ends an ASan build with a signal) is not the view's failure.
        # The light zvtool runs its full build in its place for this command: the stacks name either.
        programs = [path for path in (zvtool, os.path.join(os.path.dirname(zvtool), "zvtool-full"))
                    if os.path.exists(path)]
        problem = sanitizer_log.verdict(tool.process.returncode, tool.stderr(),
                                        sanitizer_log.unloaded_library_frames(*programs))
        if problem is not None:
            failures.append("quit: %s" % problem[:3000])

        # The images and the picture at the other scales.
        for factor, images in (("1.5", "normal"), ("2", "hidpi")):
            scaled_env = dict(env, QT_SCALE_FACTOR=factor)
            tool = start(base, "scale-" + factor, scaled_env)
            tool.expect("ready")
            window = window_of(scaled_env)
            line = tool.expect("bitmaps ")
            if line != "bitmaps " + images:
                failures.append("scale %s: %r, not the %s images" % (factor, line, images))
            wrong = picture_mismatches(scaled_env, display, window, os.path.join(artefacts, "scale-%s.png" % factor),
                                       tiles, float(factor))
            if wrong:
                failures.append("scale %s: the picture differs from the layout: %s" % (factor, wrong))
            tool.stop()

        # A missing image, in either resolution, is reported; the view still shows.
        for name, error in (("mv_error", "Aux/Normal image load error"),
                            ("mv_shadow_2x", "Aux/HIDPI image load error")):
            tool = start(base + ["--missing-image", name], "missing-" + name)
            tool.expect("ready")
            if "init-error " + error not in tool.seen:
                failures.append("missing %s: not reported as %r: %r" % (name, error, tool.seen))
            tool.stop()

        # No usable context.
        refused = subprocess.run([zvtool, "mv", "view"] + base, env=dict(env, MESA_GL_VERSION_OVERRIDE="2.1"),
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIMEOUT)
        if refused.returncode == 0 or "ready" in refused.stdout \
                or "init-error Required OpenGL PF not found" not in refused.stdout:
            failures.append("no context: zvtool said %r, status %d" % (refused.stdout, refused.returncode))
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
