#!/bin/sh
# The session window's first frame: from the program's start to the remote picture on screen, for
# "PROGRAM vnc://127.0.0.1:PORT" against a loopback Xvnc (1024 x 768 x 24) whose screen shows a test picture, polled
# by reading Xvfb's root window (XGetImage) until the window shows the server's pixels (sampled, a few levels of tolerance). Beside it in
# the same run, its two floors: a bare Qt program mapping one window with the same picture, and a minimal Python RFB
# client (standard library) taking the first full update from the same server; the floor window shows a capture
# of the server's screen. Runs alternate; medians, and the
# ratio of ours to the floors' sum (goal: at most 1.2).
# Usage: bench/first_frame.sh [ZVTOOL] [FLOOR-PROGRAM] (a release build). The program under test is the build's
# zevolan ("zevolan vnc://127.0.0.1:PORT"); $ZV_BENCH_PROGRAM names another, or "viewer" for "zvtool-full viewer
# session"; runs: $ZV_BENCH_RUNS (10).
# Targets: zevolan zvtool-full FirstFrameBareWindow
set -eu
TOOL=${1:-build/bench/tests/zvtool/zvtool}
BUILD=${TOOL%/tests/zvtool/*}
case $TOOL in *zvtool) TOOL=$TOOL-full ;; esac
FLOOR=${2:-$BUILD/bench/FirstFrameBareWindow}
if [ "${ZV_BENCH_PROGRAM:-}" = viewer ]; then
  ZV_BENCH_PROGRAM=
elif [ -z "${ZV_BENCH_PROGRAM:-}" ]; then
  ZV_BENCH_PROGRAM=$BUILD/app/zevolan
fi
export ZV_BENCH_PROGRAM
ROOT=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 - "$TOOL" "$FLOOR" "$ROOT" <<'PYTHON'
import ctypes, os, plistlib, socket, statistics, struct, subprocess, sys, tempfile, time

TOOL, FLOOR, ROOT = sys.argv[1], sys.argv[2], sys.argv[3]
RUNS = int(os.environ.get("ZV_BENCH_RUNS", "10"))
PROGRAM = os.environ.get("ZV_BENCH_PROGRAM")
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
sys.path.insert(0, os.path.join(ROOT, "tests", "vnc"))
import xvfb  # noqa: E402
from vnc_interop import Peers, free_port, wait_for_port, wait_until_drawn, write_picture  # noqa: E402

W, H = 1024, 768


def run_x(display, *words):
    return subprocess.run(list(words), env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                          timeout=60)


def start_remote(peers):
    port = free_port()
    display = peers.start_x("Xvnc", ["-geometry", "%dx%d" % (W, H), "-depth", "24", "-rfbport", str(port),
                                     "-localhost", "-AlwaysShared", "-SecurityTypes", "None"])
    wait_for_port(port)
    picture = os.path.join(peers.folder, "picture.png")
    write_picture(picture, W, H, 7)
    run_x(display, "xdotool", "mousemove", str(W - 1), str(H - 1))
    peers.start(["display", "-display", display, "-geometry", "+0+0", picture])
    deadline = time.monotonic() + 60
    while not run_x(display, "xdotool", "search", "--onlyvisible", "--name", "picture").stdout.strip():
        if time.monotonic() > deadline:
            sys.exit("the picture did not show")
        time.sleep(0.05)
    # The reference is captured next: it must be the drawn picture, not the window mapped before its first paint.
    wait_until_drawn(display, peers.folder)
    return display, port, picture


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


X11 = ctypes.CDLL("libX11.so.6")
X11.XOpenDisplay.restype = ctypes.c_void_p
X11.XOpenDisplay.argtypes = [ctypes.c_char_p]
X11.XDefaultRootWindow.restype = ctypes.c_ulong
X11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X11.XGetImage.restype = ctypes.POINTER(XImage)
X11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
X11.XFree.argtypes = [ctypes.c_void_p]
DISPLAYS = {}


def samples(display, x, y):
    """The W x H pixels at x, y of the display's root window (XGetImage, one round trip), every STEP-th pixel of
    every STEP-th row, as bytes b, g, r, b, g, r, ...: ImageMagick's capture and compare took 0.3 s a poll."""
    if display not in DISPLAYS:
        DISPLAYS[display] = X11.XOpenDisplay(display.encode())
    connection = DISPLAYS[display]
    image = X11.XGetImage(connection, X11.XDefaultRootWindow(connection), x, y, W, H, 0xFFFFFFFF, 2)
    if not image:
        return b""
    picture = image.contents
    if picture.bits_per_pixel != 32 or picture.byte_order != 0:
        sys.exit("XGetImage gave no 32-bit little-endian pixels")
    data = ctypes.string_at(picture.data, picture.bytes_per_line * H)
    line = picture.bytes_per_line
    # The pixels go with the image (XDestroyImage is a macro): the data first, then the structure.
    X11.XFree(picture.data)
    X11.XFree(image)
    out = bytearray()
    for row in range(0, H, STEP):
        band = data[row * line:row * line + W * 4]
        pixels = bytearray(len(band[0::4 * STEP]) * 3)
        for c in range(3):
            pixels[c::3] = band[c::4 * STEP]
        out += pixels
    return bytes(out)


STEP = 4


def same_picture(shot, reference):
    """At most 0.5 % of the sampled pixels off by more than 10 in a channel (RGB565 rounds by up to 7)."""
    if len(shot) != len(reference):
        return -1, False
    off = sum(1 for i in range(0, len(shot), 3)
              if abs(shot[i] - reference[i]) > 10 or abs(shot[i + 1] - reference[i + 1]) > 10
              or abs(shot[i + 2] - reference[i + 2]) > 10)
    return off, off <= len(shot) // 3 // 200


def picture_on_screen(local, folder, reference, pattern):
    """The window whose name matches shows the picture in its lower W x H pixels."""
    for window in run_x(local, "xdotool", "search", "--onlyvisible", "--name", pattern).stdout.split():
        # xwininfo gives the client area's absolute place, without the window manager's frame.
        out = run_x(local, "xwininfo", "-id", window).stdout
        values = {k.strip(): v.strip() for k, _, v in (line.partition(":") for line in out.splitlines())}
        try:
            x, y = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
            w, h = int(values["Width"]), int(values["Height"])
        except (KeyError, ValueError):
            continue
        if w < W or h < H:
            continue
        off, same = same_picture(samples(local, x + (w - W) // 2, y + h - H), reference)
        if os.environ.get("ZV_BENCH_DEBUG"):
            print(pattern, x, y, w, h, off, file=sys.stderr)
        if same:
            return True
    return False


def time_window(local, folder, reference, words, pattern, env=None):
    start = time.monotonic()
    process = subprocess.Popen(words, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(env or os.environ, DISPLAY=local, QT_QPA_PLATFORM="xcb"))
    try:
        while not picture_on_screen(local, folder, reference, pattern):
            if process.poll() is not None or time.monotonic() - start > 120:
                sys.exit("%s never showed the picture" % words[0])
        return time.monotonic() - start
    finally:
        process.kill()
        process.wait()


def rfb_first_update(port):
    """A minimal RFB 3.8 client: no security, shared, raw 32-bit pixels, one full non-incremental update."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as s:
        f = s.makefile("rwb")
        f.read(12)
        f.write(b"RFB 003.008\n"); f.flush()
        count = f.read(1)[0]
        f.read(count)
        f.write(b"\x01"); f.flush()
        f.read(4)
        f.write(b"\x01"); f.flush()
        width, height = struct.unpack(">HH", f.read(4))
        f.read(16)
        f.read(struct.unpack(">I", f.read(4))[0])
        f.write(struct.pack(">BxxxBBBBHHHBBBxxx", 0, 32, 24, 0, 1, 255, 255, 255, 16, 8, 0))
        f.write(struct.pack(">BxHi", 2, 1, 0))
        f.write(struct.pack(">BBHHHH", 3, 0, 0, 0, width, height)); f.flush()
        covered = 0
        while covered < width * height:
            kind = f.read(1)[0]
            if kind != 0:
                sys.exit("unexpected server message %d" % kind)
            f.read(1)
            for _ in range(struct.unpack(">H", f.read(2))[0]):
                x, y, w, h, encoding = struct.unpack(">HHHHi", f.read(12))
                f.read(w * h * 4)
                covered += w * h
    return time.monotonic() - start


server, local = xvfb.start_xvfb("1600x1200x24", 60)
peers = Peers()
try:
    manager = peers.start(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=local))
    while "_NET_SUPPORTING_WM_CHECK" not in run_x(local, "xprop", "-root").stdout:
        time.sleep(0.05)
    remote, port, picture = start_remote(peers)
    reference = os.path.join(peers.folder, "reference.png")
    subprocess.run(["import", "-display", remote, "-window", "root", reference], check=True, timeout=60)
    # The floor window shows the PNG; the polls compare with the server's own pixels.
    reference_pixels = samples(remote, 0, 0)
    ours, bare, rfb = [], [], []
    for run in range(RUNS):
        data = os.path.join(peers.folder, "data%d" % run)
        home = os.path.join(peers.folder, "home%d" % run)
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_STATE_HOME=os.path.join(home, ".local", "state"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_RUNTIME_DIR=home)
        if PROGRAM:
            # The program's own settings: no gateway beyond loopback, no scan of the local network.
            os.makedirs(os.path.join(home, ".config", "zevolan"))
            with open(os.path.join(home, ".config", "zevolan", "settings.plist"), "wb") as out:
                plistlib.dump({"keychain.backend": "memory", "gsURL": "http://127.0.0.1:9/",
                               "kNetScannerUnifiedUseLAN": False}, out)
        url = "vnc://127.0.0.1:%d" % port
        words = [PROGRAM, url] if PROGRAM else [TOOL, "viewer", "session", "--data", data, url]
        ours.append(time_window(local, peers.folder, reference_pixels, words, r"127\.0\.0\.1 \(VNC\)", env))
        bare.append(time_window(local, peers.folder, reference_pixels, [FLOOR, reference], "first-frame floor"))
        rfb.append(rfb_first_update(port))
finally:
    peers.stop()
    server.kill()
    server.wait()
o, b, r = statistics.median(ours), statistics.median(bare), statistics.median(rfb)
print("first frame, median of %d runs:" % RUNS)
print("  %-19s %8.3f s" % ("zevolan window" if PROGRAM else "zvtool viewer", o))
print("  bare Qt window      %8.3f s" % b)
print("  Python RFB client   %8.3f s" % r)
print("  ratio to the floors' sum: %.2f (goal <= 1.2)" % (o / (b + r)))
PYTHON
