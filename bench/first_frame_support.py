"""What the first-frame benchmarks share: a local Xvfb with openbox, a home of the program's own for each run, and the
timing of a window from its program's start until it shows a remote screen, found by reading the local screen with
XGetImage (one round trip a poll, a few milliseconds) and comparing a sample of its pixels with the server's."""
import ctypes
import hashlib
import json
import os
import plistlib
import ssl
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "vnc"))
import xvfb  # noqa: E402

W, H = 1024, 768
# Every STEP-th pixel of every STEP-th row is compared.
STEP = 4
# The program's own settings: no gateway beyond loopback, no scan of the local network.
PROGRAM_SETTINGS = {"keychain.backend": "memory", "gsURL": "http://127.0.0.1:9/", "kNetScannerUnifiedUseLAN": False}


def run_x(display, *words):
    return subprocess.run(list(words), env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                          timeout=60)


def start_desktop(peers):
    """Xvfb (1600 x 1200) with openbox managing it: (the Xvfb process, its display) once openbox runs."""
    server, local = xvfb.start_xvfb("1600x1200x24", 60)
    peers.start(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=local))
    deadline = time.monotonic() + 60
    while "_NET_SUPPORTING_WM_CHECK" not in run_x(local, "xprop", "-root").stdout:
        if time.monotonic() > deadline:
            sys.exit("openbox did not start")
        time.sleep(0.05)
    return server, local


def start_remote(peers, write=None):
    """A loopback Xvnc (W x H x 24, no security) showing a picture WRITE(path, W, H, seed) drew (by default
    vnc_interop's test picture): its display, its port and the picture's path, once the picture is drawn."""
    # vnc_interop reads its command line when imported: only the benchmarks' own scripts import it.
    from vnc_interop import free_port, wait_for_port, wait_until_drawn, write_picture
    write = write or write_picture
    port = free_port()
    display = peers.start_x("Xvnc", ["-geometry", "%dx%d" % (W, H), "-depth", "24", "-rfbport", str(port),
                                     "-localhost", "-AlwaysShared", "-SecurityTypes", "None"])
    wait_for_port(port)
    picture = os.path.join(peers.folder, "picture.png")
    write(picture, W, H, 7)
    run_x(display, "xdotool", "mousemove", str(W - 1), str(H - 1))
    peers.start(["display", "-display", display, "-geometry", "+0+0", "-borderwidth", "0", picture])
    deadline = time.monotonic() + 60
    while not run_x(display, "xdotool", "search", "--onlyvisible", "--name", "picture").stdout.strip():
        if time.monotonic() > deadline:
            sys.exit("the picture did not show")
        time.sleep(0.05)
    # The reference is captured next: it must be the drawn picture, not the window mapped before its first paint.
    wait_until_drawn(display, peers.folder)
    return display, port, picture


def write_tile_picture(path, width, height, seed):
    """A picture the own protocol's test server can send exactly: two colours in every 8 x 8 tile (flat tiles,
    halves, stripes, a random mask), the pairs of colours random."""
    import random
    import struct
    import zlib
    from vnc_interop import png_chunk
    rng = random.Random(seed)
    tiles = []
    for _ in range((height // 8) * (width // 8)):
        pair = (bytes(rng.randrange(256) for _ in range(3)), bytes(rng.randrange(256) for _ in range(3)))
        shape = rng.randrange(4)
        noise = rng.getrandbits(64)
        tiles.append((pair, shape, noise))
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            pair, shape, noise = tiles[(y // 8) * (width // 8) + x // 8]
            bit = (0, (x % 8) >= 4, y % 2, noise >> ((y % 8) * 8 + x % 8) & 1)[shape]
            rows += pair[1 if bit else 0]
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(bytes(rows)))
                  + png_chunk(b"IEND", b""))


# The stored RDP computer the .rdp file names, and its session window's title.
NAME = "Bench"
RDP_TITLE = r"^%s \(RDP(:\d+)?\)" % NAME


def store_rdp_computer(tool, home, server):
    """The stored computer NAME for SERVER, saved through zvtool's storage into HOME's file keychain as the settings
    sheet saves it: user and password (xrdp logs on with them at once), xrdp's certificate already accepted (its
    SHA-1 digest under the address the computer names), the desktop fixed at the Xvnc's size."""
    with open(os.path.join(server.peers.folder, "server.pem")) as pem:
        digest = hashlib.sha1(ssl.PEM_cert_to_DER_cert(pem.read())).hexdigest()
    values = {"connectionType": "connectionTypeRDP", "name": NAME, "address": "127.0.0.1", "rdp.port": server.port,
              "rdp.username": "zevolan", "rdp.password": "na", "rdp.desktopSizeProfile": "rdp.desktopSizeProfile%dx%d"
              % (W, H), "rdp.desktopWidth": W, "rdp.desktopHeight": H,
              "rdp.certStore": {"127.0.0.1:%d" % server.port: digest}}
    data = os.path.join(home, ".local", "share", "zevolan")
    done = subprocess.run([tool, "store", "run", data, "--keychain", "file"],
                          input="save computer %s\n" % json.dumps(values), env=home_environment(home),
                          capture_output=True, text=True, timeout=120)
    answers = [json.loads(line) for line in done.stdout.splitlines()[1:]]
    if done.returncode != 0 or not answers or any(answer.get("result") != 0 for answer in answers):
        sys.exit("zvtool did not store the computer: %s %s" % (done.stdout, done.stderr))


def rdp_file(folder, server):
    """The file the user opens: it names the stored computer (same name and address), so its settings are used."""
    path = os.path.join(folder, NAME + ".rdp")
    with open(path, "w") as out:
        out.write("full address:s:127.0.0.1:%d\r\nusername:s:zevolan\r\ndesktopwidth:i:%d\r\ndesktopheight:i:%d\r\n"
                  % (server.port, W, H))
    return path


def program_home(folder, settings=None):
    """A new home under FOLDER with the program's settings file (PROGRAM_SETTINGS and SETTINGS): the environment
    that points the program there."""
    home = os.path.join(folder, "home")
    os.makedirs(os.path.join(home, ".config", "zevolan"))
    with open(os.path.join(home, ".config", "zevolan", "settings.plist"), "wb") as out:
        plistlib.dump(dict(PROGRAM_SETTINGS, **(settings or {})), out)
    return home_environment(home)


def home_environment(home):
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                XDG_STATE_HOME=os.path.join(home, ".local", "state"),
                XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_RUNTIME_DIR=home,
                DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")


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


def same_picture(shot, reference):
    """At most 0.5 % of the sampled pixels off by more than 10 in a channel (RGB565 rounds by up to 7)."""
    if len(shot) != len(reference):
        return -1, False
    off = sum(1 for i in range(0, len(shot), 3)
              if abs(shot[i] - reference[i]) > 10 or abs(shot[i + 1] - reference[i + 1]) > 10
              or abs(shot[i + 2] - reference[i + 2]) > 10)
    return off, off <= len(shot) // 3 // 200


def picture_on_screen(local, reference, pattern):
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


def time_window(local, reference, words, pattern, env=None, stderr=None):
    """Seconds from starting WORDS until the window named PATTERN shows REFERENCE; the program is ended then.
    STDERR takes the program's standard error (by default nowhere)."""
    start = time.monotonic()
    process = subprocess.Popen(words, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=stderr or subprocess.DEVNULL,
                               env=dict(env or os.environ, DISPLAY=local, QT_QPA_PLATFORM="xcb"))
    try:
        while not picture_on_screen(local, reference, pattern):
            if process.poll() is not None or time.monotonic() - start > 120:
                sys.exit("%s never showed the picture" % words[0])
        return time.monotonic() - start
    finally:
        process.kill()
        process.wait()


def alternating(kinds, runs):
    """(run, kind) for RUNS runs of each of the two KINDS, the one that goes first changing every run."""
    for run in range(runs):
        for kind in (kinds if run % 2 == 0 else kinds[::-1]):
            yield run, kind


def print_medians(what, figures, labels, ratio):
    """The median of each kind's FIGURES with its runs, under the heading WHAT, then RATIO (text, goal) of the first
    kind's median to the second's."""
    medians = {kind: statistics.median(seconds) for kind, seconds in figures.items()}
    print("%s, median of %d runs:" % (what, len(next(iter(figures.values())))))
    for kind, label in labels.items():
        print("  %-33s %8.3f s  (%s)" % (label, medians[kind], " ".join("%.3f" % s for s in figures[kind])))
    first, second = labels
    print("  %s: %.2f" % (ratio, medians[first] / medians[second]))
