#!/usr/bin/python3
"""zvtool vnc view against real VNC servers: TigerVNC's Xvnc and x11vnc on Xvfb, with the servers' own
screens (ImageMagick's import) as the reference picture, xev and xdotool as the readers of input and
xclip as the other end of the clipboard.

    vnc_interop.py ZVTOOL SCENARIO

Every server runs on a display it chose itself (-displayfd) and a free loopback port, keeps its files
in a folder of its own and is stopped by its PID."""
import os
import queue
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

TOOL = sys.argv[1]
SCENARIO = sys.argv[2]
WIDTH, HEIGHT = 320, 240


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    fail(f"nothing listens on {port}")


class Peers:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="vnc-interop-")
        self.processes = []

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, stdout=kwargs.pop("stdout", subprocess.DEVNULL),
                                   stderr=open(os.path.join(self.folder, os.path.basename(args[0]) + ".log"), "ab"),
                                   **kwargs)
        self.processes.append(process)
        return process

    def start_x(self, program, extra):
        """An X server that reports its display number on a pipe once it accepts clients."""
        read_end, write_end = os.pipe()
        self.start([program, "-displayfd", str(write_end), "-nolisten", "tcp"] + extra, pass_fds=(write_end,))
        os.close(write_end)
        text = b""
        deadline = time.monotonic() + 20
        while not text.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            text += chunk
        os.close(read_end)
        if not text.strip():
            fail(f"{program} did not start")
        return ":" + text.decode().strip()

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def write_picture(path, width, height, seed):
    """Flat areas, a few-colour pattern, a gradient and noise: something for every encoding to do."""
    rng = random.Random(seed)
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            if x < width // 4:
                pixel = (40, 90, 160) if (x // 8 + y // 8) % 2 else (230, 230, 210)
            elif x < width // 2:
                pixel = ((x * 5) % 256, (y * 3) % 256, (x + y) % 256)
            elif y < height // 3:
                pixel = (rng.randrange(256), rng.randrange(256), rng.randrange(256))
            else:
                pixel = (200, 40, 40) if (x * 3 + y) % 17 < 4 else (250, 250, 250)
            rows += bytes(pixel)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(bytes(rows)))
                  + png_chunk(b"IEND", b""))


def read_png(path):
    """Our own 8-bit RGB PNGs (filter 0 on every row)."""
    data = open(path, "rb").read()
    position, idat, width, height = 8, b"", 0, 0
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
            if body[8:10] != b"\x08\x02":
                fail("not an 8-bit RGB PNG")
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3 + 1
    pixels = bytearray()
    for y in range(height):
        if raw[y * stride] != 0:
            fail("unexpected PNG filter")
        pixels += raw[y * stride + 1:(y + 1) * stride]
    return width, height, bytes(pixels)


def screen_of(display, folder):
    path = os.path.join(folder, "screen.rgb")
    subprocess.run(["import", "-display", display, "-window", "root", "-depth", "8", "rgb:" + path], check=True,
                   timeout=30)
    return open(path, "rb").read()


def compare(ours, reference, bpp, tolerance=0, name=""):
    width, height, pixels = ours
    if len(pixels) != len(reference):
        fail(f"{name}: size {width}x{height} against a screen of {len(reference) // 3} pixels")
    # 16 bits are compared in channel levels, where the server may scale or round as it narrows: one level apart.
    # 8 bits likewise in 3-3-2 levels.
    maxima, drops = {16: ((31, 63, 31), (3, 2, 3)), 8: ((7, 7, 3), (5, 5, 6))}.get(bpp, ((255,) * 3, (0,) * 3))

    def off(i, c):
        if bpp == 32:
            return abs(pixels[i + c] - reference[i + c]) > tolerance
        level = pixels[i + c] >> drops[c]
        return abs(level - reference[i + c] * maxima[c] / 255) > 1

    worst, differing = 0, 0
    for i in range(0, len(pixels), 3):
        for c in range(3):
            worst = max(worst, abs(pixels[i + c] - reference[i + c]))
            if off(i, c):
                differing += 1
    if differing:
        spots = [(i // 3 % width, i // 3 // width) for i in range(0, len(pixels), 3)
                 if any(off(i, c) for c in range(3))]
        xs, ys = [p[0] for p in spots], [p[1] for p in spots]
        print(f"{name}: differences within x {min(xs)}-{max(xs)}, y {min(ys)}-{max(ys)}")
        fail(f"{name}: {differing} channel values differ from the server's screen (worst {worst})")


class Viewer:
    """zvtool vnc view with a line queue of its output."""

    def __init__(self, port, *options, expect_failure=False):
        self.start([TOOL, "vnc", "view", f"127.0.0.1:{port}"] + list(options))
        if not expect_failure:
            self.expect("connected ")

    def start(self, args, env=None):
        """Runs the command with its output lines queued; the other zvtool drivers start theirs here too."""
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, bufsize=1, env=env)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, command):
        try:
            self.process.stdin.write(command + "\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            pass

    def expect(self, prefix, seconds=20):
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            try:
                line = self.lines.get(timeout=max(left, 0.01))
            except queue.Empty:
                line = None
                left = 0
            if line is None:
                fail(f"no line '{prefix}' (seen {self.seen[-8:]}; stderr {self.stderr()})")
            self.seen.append(line)
            if line.startswith(prefix):
                return line

    def stderr(self):
        if self.process.poll() is None:
            return ""
        return self.process.stderr.read()

    def png(self, folder):
        path = os.path.join(folder, "ours.png")
        self.send("idle 400 20")
        self.expect("idle")
        self.send("png " + path)
        self.expect("png ")
        return read_png(path)

    def close(self):
        if self.process.poll() is None:
            self.send("quit")
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


def start_xvnc(peers, *extra):
    port = free_port()
    display = peers.start_x("Xvnc", ["-geometry", f"{WIDTH}x{HEIGHT}", "-depth", "24", "-rfbport", str(port),
                                      "-localhost", "-AlwaysShared"] + list(extra or ["-SecurityTypes", "None"]))
    wait_for_port(port)
    return display, port


def show_picture(peers, display, seed, geometry="+0+0"):
    path = os.path.join(peers.folder, f"picture{seed}.png")
    write_picture(path, WIDTH - 40, HEIGHT - 40, seed)
    blank = os.path.join(peers.folder, "blank.xbm")
    with open(blank, "w") as out:
        out.write("#define blank_width 8\n#define blank_height 1\n#define blank_x_hot 0\n#define blank_y_hot 0\nstatic unsigned char blank_bits[] = {\n   0x00};\n")
    # An invisible pointer over the root, parked there: neither screen carries a cursor then.
    subprocess.run(["xsetroot", "-display", display, "-solid", "#204060", "-cursor", blank, blank], check=True,
                   timeout=10)
    subprocess.run(["xdotool", "mousemove", str(WIDTH - 5), str(HEIGHT - 5)], env=dict(os.environ, DISPLAY=display),
                   check=True, timeout=10)
    window = peers.start(["display", "-display", display, "-geometry", geometry, path])
    for _ in range(200):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"picture{seed}"],
                               env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
        if found.stdout.strip():
            wait_until_drawn(display, peers.folder)
            return found.stdout.split()[0]
        time.sleep(0.05)
    fail("the picture did not show")


def wait_until_drawn(display, folder, seconds=60):
    """A mapped window is not yet a drawn one: waits until the screen holds a picture of many colours (a bare window
    has one) that stays the same between two captures, so that what a viewer gets first is what a capture shows."""
    deadline = time.monotonic() + seconds
    before = None
    while True:
        screen = screen_of(display, folder)
        # Every seventh pixel is enough to tell a picture from a blank window.
        colours = len({screen[i:i + 3] for i in range(0, len(screen) - 2, 21)})
        if colours > 1000 and screen == before:
            return
        if time.monotonic() > deadline:
            fail("the screen never held the picture still")
        before = screen
        time.sleep(0.05)


def encodings_against_screen(peers, display, port, cases):
    reference = screen_of(display, peers.folder)
    for encoding, bpp, extra, tolerance in cases:
        viewer = Viewer(port, "--encodings", encoding, "--bpp", str(bpp), *extra)
        ours = viewer.png(peers.folder)
        used = [line for line in viewer.seen if line.startswith("update ")]
        if not any(f"{encoding}=" in line for line in used):
            fail(f"{encoding}: the server did not use it ({used})")
        compare(ours, reference, bpp, tolerance, f"{encoding} {bpp} bpp")
        if viewer.close() != 0:
            fail(f"{encoding}: exit {viewer.process.returncode}")


def scenario_xvnc_encodings(peers):
    display, port = start_xvnc(peers)
    show_picture(peers, display, 1)
    cases = [(name, bpp, [], 0) for name in ("raw", "rre", "hextile", "zrle", "tight") for bpp in (32, 16)]
    cases += [("zrle", 8, [], 0), ("tight", 8, [], 0)]
    # Tight with JPEG for the photo-like areas, within the codec's tolerance.
    cases.append(("tight", 32, ["--quality", "8", "--compress", "2"], 80))
    encodings_against_screen(peers, display, port, cases)


def scenario_xvnc_copyrect(peers):
    display, port = start_xvnc(peers)
    subprocess.run(["xsetroot", "-display", display, "-solid", "#336699"], check=True, timeout=10)
    # xev's window over the root alone: the server moves its contents with a copy, and nothing repaints them.
    xev = peers.start(["xev", "-display", display, "-geometry", "120x90+50+50"])
    window = ""
    for _ in range(200):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Event Tester"],
                               env=dict(os.environ, DISPLAY=display), capture_output=True, text=True).stdout.split()
        if found:
            window = found[0]
            break
        time.sleep(0.05)
    else:
        fail("xev's window did not show")
    for bpp in (32, 16):
        viewer = Viewer(port, "--encodings", "copyrect,zrle", "--bpp", str(bpp))
        viewer.png(peers.folder)
        subprocess.run(["xdotool", "windowmove", window, "100" if bpp == 32 else "20", "80" if bpp == 32 else "30"],
                       env=dict(os.environ, DISPLAY=display), check=True, timeout=10)
        viewer.expect("update ")
        ours = viewer.png(peers.folder)
        if not any("copyrect=" in line for line in viewer.seen):
            fail(f"no CopyRect after moving the window ({viewer.seen})")
        compare(ours, screen_of(display, peers.folder), bpp, 0, f"copyrect {bpp} bpp")
        viewer.close()


def scenario_xvnc_resize(peers):
    display, port = start_xvnc(peers)
    show_picture(peers, display, 3)
    env = dict(os.environ, DISPLAY=display)
    for bpp in (32, 16):
        viewer = Viewer(port, "--encodings", "zrle", "--bpp", str(bpp))
        viewer.png(peers.folder)
        size = (400, 300) if bpp == 32 else (480, 360)
        # The server is resized from outside: xrandr adds a mode of the size and switches to it.
        subprocess.run(["xrandr", "--fb", f"{size[0]}x{size[1]}"], env=env, check=True, timeout=10,
                       capture_output=True)
        viewer.expect(f"desktop-size {size[0]} {size[1]}")
        ours = viewer.png(peers.folder)
        if ours[:2] != size:
            fail(f"picture of {ours[:2]} after resizing to {size}")
        compare(ours, screen_of(display, peers.folder), bpp, 0, f"after xrandr at {bpp} bpp")
        # And by the client.
        viewer.send("resize 352 264")
        viewer.expect("resize 0")
        if "desktop-size 352 264" not in viewer.seen:
            fail(f"no new size after our resize ({viewer.seen})")
        ours = viewer.png(peers.folder)
        compare(ours, screen_of(display, peers.folder), bpp, 0, f"after our resize at {bpp} bpp")
        query = subprocess.run(["xdpyinfo"], env=env, capture_output=True, text=True, timeout=10).stdout
        if "352x264 pixels" not in query:
            fail("the server did not take the new size")
        viewer.close()


def settled(viewer):
    """Waits until the viewer's first updates are in and the screen is quiet. Counting one more update instead raced:
    when the first came before the count began, a still screen sent no other, the count's wait timed out after 10 s
    and the viewer ended, so nothing sent after it ever reached the server."""
    viewer.send("idle 300")
    viewer.expect("idle")


def keys_reach_xev(peers, display, send_keys, wanted):
    """Keys sent by send_keys() reach xev on the display; the keysym names xev saw, a superset of wanted."""
    env = dict(os.environ, DISPLAY=display)
    # Found by a name of its own: xev sets no _NET_WM_PID, so a search by its PID never finds it.
    name = f"keys-{os.getpid()}-{len(peers.processes)}"
    xev = subprocess.Popen(["xev", "-display", display, "-geometry", f"{WIDTH}x{HEIGHT}+0+0", "-event", "keyboard",
                            "-name", name], stdout=subprocess.PIPE, text=True, bufsize=1)
    peers.processes.append(xev)
    events = queue.Queue()
    threading.Thread(target=lambda: [events.put(line) for line in xev.stdout], daemon=True).start()
    # Mapped, not only made: keys sent before the window is viewable go nowhere. Then focused: with no window
    # manager the focus follows the pointer only while nothing else holds it.
    deadline = time.monotonic() + 60
    window = b""
    while not window and time.monotonic() < deadline:
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], env=env,
                                capture_output=True, timeout=30).stdout.split()
        window = window[0] if window else b""
        if not window:
            time.sleep(0.05)
    keys = set()
    # A starved machine may still have xev selecting its input when the first keys arrive, so the keys go
    # again until xev has seen them, each time after the focus is given again, so that a focus that did not
    # take is not the end of it either.
    for _attempt in range(4):
        if window:
            subprocess.run(["xdotool", "windowfocus", window.decode()], env=env, capture_output=True, timeout=30)
        send_keys()
        deadline = time.monotonic() + 10
        while not wanted <= keys and time.monotonic() < deadline:
            try:
                line = events.get(timeout=0.5)
            except queue.Empty:
                continue
            if "keysym" in line:
                keys.add(line.split("keysym 0x")[1].split(", ")[1].rstrip("),"))
        if wanted <= keys:
            break
    if not wanted <= keys:
        focus = subprocess.run(["xdotool", "getwindowfocus"], env=env, capture_output=True, text=True,
                               timeout=30).stdout.strip()
        fail(f"xev saw {keys} (its window {window.decode() or 'not found'}, the focus {focus or 'none'})")
    xev.terminate()
    return keys


def scenario_xvnc_input(peers):
    display, port = start_xvnc(peers)
    env = dict(os.environ, DISPLAY=display)
    viewer = Viewer(port, "--encodings", "zrle")
    settled(viewer)

    # Focus follows the pointer into xev's window; then a, shift-B.
    def send_keys():
        viewer.send("pointer 100 80 0")
        viewer.send("sleep 0.3")
        for command in ("key 0x61 1", "key 0x61 0", "key 0xffe1 1", "key 0x42 1", "key 0x42 0", "key 0xffe1 0"):
            viewer.send(command)
        # An answer after the keys: they have gone out before xev is waited for, and a viewer that ended (its
        # commands would vanish into a closed pipe) fails here with its own words.
        viewer.send("idle 0 5")
        viewer.expect("idle", 30)

    keys_reach_xev(peers, display, send_keys, {"a", "B"})
    viewer.send("pointer 123 45 0")
    viewer.send("sleep 0.5")
    location = ""
    for _ in range(100):
        location = subprocess.run(["xdotool", "getmouselocation"], env=env, capture_output=True, text=True).stdout
        if location.startswith("x:123 y:45 "):
            break
        time.sleep(0.05)
    else:
        fail(f"pointer at {location}")
    viewer.close()


def scenario_xvnc_cuttext(peers):
    display, port = start_xvnc(peers)
    env = dict(os.environ, DISPLAY=display)
    viewer = Viewer(port, "--encodings", "zrle")
    settled(viewer)
    # Theirs to ours: the clipboard owner's text arrives as ServerCutText.
    owner = peers.start(["xclip", "-selection", "clipboard", "-quiet"], stdin=subprocess.PIPE, env=env)
    owner.stdin.write("Grüße from X".encode())
    owner.stdin.close()
    line = viewer.expect("cut-text ")
    if line != 'cut-text "Grüße from X"':
        fail(f"got {line}")
    # Ours to theirs, with a character outside Latin-1: the extended clipboard carries it as UTF-8.
    viewer.send("cut café €5")
    deadline = time.monotonic() + 15
    text = ""
    while time.monotonic() < deadline:
        text = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=env, capture_output=True,
                              timeout=10).stdout.decode("utf-8", "replace")
        if text == "café €5":
            break
        time.sleep(0.1)
    else:
        fail(f"the server's clipboard holds {text!r}")
    viewer.close()


def scenario_xvnc_password(peers):
    password_file = os.path.join(peers.folder, "passwd")
    with open(password_file, "wb") as out:
        out.write(subprocess.run(["vncpasswd", "-f"], input=b"s3cret\ns3cret\n", capture_output=True,
                                 check=True).stdout)
    display, port = start_xvnc(peers, "-SecurityTypes", "VncAuth", "-PasswordFile", password_file)
    for version in ("3.8", "3.3"):
        viewer = Viewer(port, "--password", "s3cret", "--version", version, "--encodings", "hextile")
        if "security=2" not in viewer.seen[-1] or f"version={version}" not in viewer.seen[-1]:
            fail(f"connected as {viewer.seen[-1]}")
        viewer.close()
    viewer = Viewer(port, "--password", "wrong", expect_failure=True)
    line = viewer.expect("auth-failed ")
    if len(line) <= len('auth-failed ""'):
        fail(f"no reason in {line}")
    viewer.process.wait(10)
    if viewer.process.returncode != 1 or "zvtool: error -2050" not in viewer.process.stderr.read():
        fail("a wrong password is not -2050")
    # Usage errors are 2; a port where nothing listens is a failure with its code.
    for options, status in ((["--bpp", "24"], 2), (["--version", "3.5"], 2), (["--encodings", "ultra"], 2)):
        done = subprocess.run([TOOL, "vnc", "view", f"127.0.0.1:{port}"] + options, capture_output=True, timeout=30)
        if done.returncode != status:
            fail(f"{options}: exit {done.returncode}")
    done = subprocess.run([TOOL, "vnc", "view", f"127.0.0.1:{free_port()}"], capture_output=True, text=True, timeout=30)
    if done.returncode != 1 or "zvtool: error " not in done.stderr:
        fail(f"no error for a closed port: {done.returncode} {done.stderr}")


def scenario_x11vnc(peers):
    display = peers.start_x("Xvfb", ["-screen", "0", f"{WIDTH}x{HEIGHT}x24"])
    port = free_port()
    peers.start(["x11vnc", "-display", display, "-rfbport", str(port), "-localhost", "-forever", "-shared",
                 "-nopw", "-cursor", "none", "-noxdamage", "-nowf", "-noscr", "-quiet"])
    wait_for_port(port, 30)
    show_picture(peers, display, 4)
    cases = [(name, bpp, [], 0) for name in ("corre", "zlib") for bpp in (32, 16)]
    encodings_against_screen(peers, display, port, cases)


def scenario_x11vnc_cuttext(peers):
    """x11vnc 0.9.16 carries cut text through the root window's cut buffer, and announces an extended clipboard that
    takes no unasked text: plain cut text has to go both ways, and the session has to outlive it. Early in a
    connection x11vnc misses a change of its cut buffer made just after it applied a client's text, whatever the
    client: the server's changes go first."""
    display = peers.start_x("Xvfb", ["-screen", "0", f"{WIDTH}x{HEIGHT}x24"])
    env = dict(os.environ, DISPLAY=display)
    port = free_port()
    peers.start(["x11vnc", "-display", display, "-rfbport", str(port), "-localhost", "-forever", "-shared",
                 "-nopw", "-cursor", "none", "-noxdamage", "-nowf", "-noscr", "-quiet"])
    wait_for_port(port, 30)
    viewer = Viewer(port, "--encodings", "zlib")
    settled(viewer)
    for turn in range(2):
        theirs = f"Grüße {turn} from X"
        subprocess.run(["xclip", "-selection", "buffer-cut"], input=theirs.encode("latin-1"), env=env, check=True,
                       timeout=10)
        # The server may first tell its empty cut buffer of the session's start.
        line = viewer.expect("cut-text ")
        while line == 'cut-text ""':
            line = viewer.expect("cut-text ")
        if line != f'cut-text "{theirs}"':
            fail(f"got {line}")
    for turn in range(2):
        ours = f"café {turn} from the viewer"
        viewer.send(f"cut {ours}")
        deadline = time.monotonic() + 15
        text = ""
        while time.monotonic() < deadline:
            text = subprocess.run(["xclip", "-selection", "buffer-cut", "-o"], env=env, capture_output=True,
                                  timeout=10).stdout.decode("latin-1")
            if text == ours:
                break
            time.sleep(0.1)
        else:
            fail(f"the server's cut buffer holds {text!r}")
    viewer.close()


def run_scenario(scenarios, programs):
    """Runs scenario_NAME of the given namespace with fresh peers, or skips when a program is missing."""
    for program in programs:
        if shutil.which(program) is None:
            print(f"SKIP: {program} is not installed")
            return
    peers = Peers()
    try:
        scenarios["scenario_" + SCENARIO.replace("-", "_")](peers)
    finally:
        peers.stop()
    print("ok", SCENARIO)


def main():
    run_scenario(globals(), ("Xvnc", "x11vnc", "Xvfb", "import", "xdotool", "xev", "xclip", "vncpasswd", "xrandr"))


if __name__ == "__main__":
    main()
