#!/usr/bin/python3
"""The program beside TigerVNC's vncviewer, the viewer a user would pick instead, as a user compares them: both on
one Xvfb with openbox (llvmpipe), against the same server and picture, taking turns in one run. Every figure is read
from the X server the same way for both (bench/screen_watch.c): the pixels on the local screen, its damage
notifications, the processes' and the X server's processor time.

    vs_vncviewer.py BUILD [GROUP...]      (groups: first_frame update_rate key_latency rdp zvp; all by default)

first_frame: process start to the server's pixels on the local screen, "zevolan vnc://HOST:PORT" beside
    "vncviewer HOST::PORT" against a loopback Xvnc (1024 x 768) showing a test picture: each at its defaults, both
    at 32 bits, the program's first start with an empty shader cache beside the warm one; then the same Xvnc showing
    one solid colour, each at its defaults and at 32 bits. $ZV_BENCH_RUNS (10) runs of each, the order turning.
    Goal: <= 1.0x. Then $ZV_BENCH_TRACES (3) starts of the program with its debug log, each beside a bare GL window
    of the same picture started with it (bench/FirstFrameBareWindow --gl): the moments of the program's own trace
    (the first update at the socket, decoded, the window mapped, its context made, the first frame presented) beside
    the bare window's first present; $ZV_BENCH_LOGS names a folder that keeps those debug logs (each named by
    its start's wall-clock time), to read the whole trace.
update_rate: bench/rfb_stream_server.py changing its whole 1920 x 1080 screen on every update and answering each
    request at once (Raw, ZRLE, Tight JPEG): updates/s, processor time per updated pixel of the client and of the
    X server (the viewer draws through it, the program through its GL driver's threads), frames drawn per second
    (damage notifications of the window; the program's buffer swaps beside them); both at 32 bits and each at its
    default, on a local screen larger than the remote (one remote pixel to one local pixel) and on a smaller one
    (the program scales to fit; vncviewer 1.12 cannot scale and shows what fits). $ZV_BENCH_SECONDS (10) each.
    Goal: updates/s >= 1.0x, processor time per pixel <= 1.0x.
key_latency: a key pressed in the session window (XTest) until the server's echo of it (a window on the Xvnc
    painted in the key's colour) shows on the local screen, $ZV_BENCH_KEYS (200) keys, median and 95th percentile,
    both at their defaults. Goal: <= 1.0x.
rdp: the first frame of a stored RDP computer (its certificate accepted: no prompt) through xrdp in front of an
    Xvnc, beside the same Xvnc over VNC in the program (goal <= 1.2x), and vncviewer on that Xvnc.
zvp: the own protocol's first frame (tests/peers/zvp_server.py) beside VNC, and its frame rate beside VNC's
    (bench/session_speed.py zvp_rate), reported."""
import os
import plistlib
import shutil
import struct
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
sys.path.insert(0, os.path.join(ROOT, "tests", "vnc"))
import session_speed  # noqa: E402
from session_speed import Server, cpu_seconds, store_computer, wait_for  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

RUNS = int(os.environ.get("ZV_BENCH_RUNS", "10"))
SECONDS = float(os.environ.get("ZV_BENCH_SECONDS", "10"))
KEYS = int(os.environ.get("ZV_BENCH_KEYS", "200"))
TRACES = int(os.environ.get("ZV_BENCH_TRACES", "3"))
VIEWER = shutil.which("vncviewer") or "/usr/bin/vncviewer"
PROGRAM_TITLE = r"^127\.0\.0\.1 \(VNC\)"
STORED_TITLE = r"^Bench Deep \(VNC\)"
VIEWER_TITLE = "TigerVNC$"
# The program's own settings: no gateway beyond loopback, no scan of the local network.
PROGRAM_SETTINGS = {"keychain.backend": "memory", "gsURL": "http://127.0.0.1:9/", "kNetScannerUnifiedUseLAN": False}


def build_watcher(folder):
    path = os.path.join(folder, "screen_watch")
    subprocess.run(["cc", "-O2", "-o", path, os.path.join(HERE, "screen_watch.c"), "-lX11", "-lXext",
                    "-l:libXdamage.so.1", "-l:libXtst.so.6"], check=True)
    return path


class Desktop:
    """Xvfb with openbox, the swap counter and the screen watcher built beside it."""

    def __init__(self, geometry):
        self.inner = session_speed.Desktop(geometry)
        self.folder, self.display, self.shim = self.inner.folder, self.inner.display, self.inner.shim
        self.watcher = build_watcher(self.folder)
        self.homes = 0

    def x_cpu(self):
        return cpu_seconds(self.inner.server.pid)

    def env(self, **extra):
        return self.inner.env(**extra)

    def x(self, *words):
        return self.inner.x(*words)

    def home(self, cache=None, settings=None):
        """A new home (the program's settings file in it) and the environment that points a program there; the
        shader caches go to CACHE (a folder kept between runs: warm) or into the new home (empty)."""
        import plistlib
        self.homes += 1
        home = os.path.join(self.folder, "home%d" % self.homes)
        os.makedirs(os.path.join(home, ".config", "zevolan"))
        os.makedirs(os.path.join(home, "runtime"), mode=0o700)
        with open(os.path.join(home, ".config", "zevolan", "settings.plist"), "wb") as out:
            plistlib.dump(dict(PROGRAM_SETTINGS, **(settings or {})), out)
        return home, self.env(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                              XDG_STATE_HOME=os.path.join(home, ".local", "state"),
                              XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                              XDG_CACHE_HOME=cache or os.path.join(home, ".cache"),
                              XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                              DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")

    def stop(self):
        self.inner.stop()


def binary_plist(value):
    """A binary property list of VALUE (dicts, whose keys may be integers, strings, integers, floats, booleans):
    Python's plistlib takes string keys only, and the program keeps a window's state under its display number."""
    objects, refs = [], {}

    def flatten(item):
        if isinstance(item, dict):
            index = len(objects)
            objects.append(None)
            keys = [flatten(k) for k in item]
            values = [flatten(v) for v in item.values()]
            objects[index] = ("dict", keys, values)
            return index
        key = (type(item), item)
        if key not in refs:
            refs[key] = len(objects)
            objects.append(item)
        return refs[key]

    def number(n):
        for size, marker, fmt in ((1, 0x10, ">B"), (2, 0x11, ">H"), (4, 0x12, ">I")):
            if 0 <= n < 1 << (8 * size):
                return bytes([marker]) + struct.pack(fmt, n)
        return b"\x13" + struct.pack(">q", n)

    def length(marker, n):
        return bytes([marker | n]) if n < 15 else bytes([marker | 15]) + number(n)

    top = flatten(value)
    ref = 1 if len(objects) < 256 else 2
    body, offsets = bytearray(b"bplist00"), []
    for item in objects:
        offsets.append(len(body))
        if isinstance(item, tuple):
            body += length(0xD0, len(item[1]))
            for r in item[1] + item[2]:
                body += r.to_bytes(ref, "big")
        elif isinstance(item, bool):
            body += b"\x09" if item else b"\x08"
        elif isinstance(item, int):
            body += number(item)
        elif isinstance(item, float):
            body += b"\x23" + struct.pack(">d", item)
        else:
            text = item.encode("ascii")
            body += length(0x50, len(text)) + text
    table = len(body)
    size = 1 if table < 256 else 2 if table < 65536 else 4
    for offset in offsets:
        body += offset.to_bytes(size, "big")
    body += struct.pack(">6xBBQQQ", size, ref, len(objects), top, table)
    return bytes(body)


def program_words(build, port, deep, home, window=None):
    """The program's command line: a vnc:// link (its default depth, 16 bits) or a stored computer (DEEP: of 32
    bits) whose window opens with a content of WINDOW (width, height), as it had when it was closed last; and its
    window's title."""
    program = os.path.join(build, "app", "zevolan")
    if not deep and window is None:
        return [program, "vnc://127.0.0.1:%d" % port], PROGRAM_TITLE
    store_computer(home, "Bench Deep", port, {"generic.preferredBpp": 32} if deep else {})
    if window is not None:
        import glob
        device = glob.glob(os.path.join(home, ".local", "share", "zevolan", "deviceSettings", "*.zvserver"))[0]
        with open(device, "rb") as stored:
            values = plistlib.load(stored)
        values["generic.appSpecificSettings"] = {"windowState": {0: {"contentWidth": float(window[0]),
                                                                     "contentHeight": float(window[1])}}}
        with open(device, "wb") as out:
            out.write(binary_plist(values))
    return [program, "zevolan://stored?byName=Bench%20Deep"], STORED_TITLE


def viewer_words(port, options=()):
    return [VIEWER, *options, "127.0.0.1::%d" % port], VIEWER_TITLE


def median(values):
    return statistics.median(values) if values else float("nan")


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * share))] if ordered else float("nan")


def ratio(ours, theirs):
    return ours / theirs if theirs else float("nan")


def alternating(kinds, runs):
    for run in range(runs):
        for kind in (kinds if run % 2 == 0 else kinds[::-1]):
            yield run, kind


# ---- first frame

def start_picture_server(folder):
    """A loopback Xvnc (1024 x 768 x 24, no security) showing the test picture: (Peers, display, port)."""
    from first_frame_support import start_remote
    from vnc_interop import Peers
    peers = Peers()
    display, port, _ = start_remote(peers)
    return peers, display, port


def time_first_frame(desktop, remote, words, title, env, log):
    """(seconds to the picture, seconds to the window's mapping, processor seconds by then, the start's wall-clock
    time) of one start."""
    with open(log, "ab") as out:
        done = subprocess.run([desktop.watcher, "frame", desktop.display, remote, "1024", "768", title, "60", "--",
                               *words], env=env, stdout=subprocess.PIPE, stderr=out, text=True, timeout=120)
    lines = done.stdout.split()
    if done.returncode != 0 or len(lines) < 7:
        sys.exit("%s never showed the picture (see %s)" % (os.path.basename(words[0]), log))
    return float(lines[0]), float(lines[2]), float(lines[4]), float(lines[6])


def start_solid_remote(peers):
    """A loopback Xvnc like start_remote's whose screen is one colour all over (its root window's): the first update
    is a few bytes, the start is all that is timed. Its display and port."""
    from first_frame_support import H, W, run_x
    from vnc_interop import free_port, wait_for_port
    port = free_port()
    display = peers.start_x("Xvnc", ["-geometry", "%dx%d" % (W, H), "-depth", "24", "-rfbport", str(port),
                                     "-localhost", "-AlwaysShared", "-SecurityTypes", "None"])
    wait_for_port(port)
    run_x(display, "xdotool", "mousemove", str(W - 1), str(H - 1))
    run_x(display, "xsetroot", "-solid", "#2e70a8")
    return display, port, None


# The program's own trace, read from its debug log: the moments the issue of a slow first frame is told in.
# The first update at the socket is its first rectangle read.
TRACE_MOMENTS = (("first update at the socket", "first rectangle in encoding"),
                 ("decoded", "first screen decoded."),
                 ("window made", "[ViewerWindow    ] init."),
                 ("context made", "surface context made."),
                 ("first frame presented", "first frame presented."))


def log_moments(home, started):
    """Seconds from the start (wall clock STARTED) to the first log line of each of TRACE_MOMENTS, None where
    missing."""
    import datetime
    import glob
    found = {}
    for path in glob.glob(os.path.join(home, ".local", "state", "zevolan", "logs", "*.log")):
        if os.environ.get("ZV_BENCH_LOGS"):
            shutil.copy(path, os.path.join(os.environ["ZV_BENCH_LOGS"], "%.3f-%s" % (started, os.path.basename(path))))
        with open(path, errors="replace") as log:
            for line in log:
                for name, text in TRACE_MOMENTS:
                    if name not in found and text in line:
                        stamp = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()
                        found[name] = stamp - started
    return [found.get(name) for name, _ in TRACE_MOMENTS]


def bare_gl_window(build, picture, env):
    """Starts bench/FirstFrameBareWindow --gl on PICTURE: (process, a list that gets the seconds from its start to
    its first present)."""
    started = time.monotonic()
    process = subprocess.Popen([os.path.join(build, "bench", "FirstFrameBareWindow"), "--gl", picture], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    present = []

    def read():
        for line in process.stdout:
            if line.strip() == "swapped" and not present:
                present.append(time.monotonic() - started)

    threading.Thread(target=read, daemon=True).start()
    return process, present


def first_frame_runs(desktop, remote, log, cases, runs):
    """Each of CASES (name: () -> words, title, env) timed RUNS times, the order turning: {name: [figures]}, and
    the loads seen."""
    figures = {name: [] for name in cases}
    names = list(cases)
    loads = []
    for run in range(runs):
        order = names[run % len(names):] + names[:run % len(names)]
        for name in order:
            words, title, env = cases[name]()
            figures[name].append(time_first_frame(desktop, remote, words, title, env, log))
        loads.append(os.getloadavg()[0])
    return figures, loads


def first_frame_traces(desktop, remote, port, build, warm, log, picture, runs):
    """The program at its defaults and at 32 bits with its debug log, each start beside a bare GL window of the same
    picture started with it: {kind: [(moments..., window mapped, picture on screen, bare window's first present)]}."""
    traces = {"defaults": [], "32 bits": []}
    for run in range(runs):
        for kind in traces:
            home, env = desktop.home(warm, {"verboseLogs": True})
            words, title = program_words(build, port, kind == "32 bits", home)
            bare, present = bare_gl_window(build, picture, desktop.env())
            try:
                shown, mapped, _, started = time_first_frame(desktop, remote, words, title, env, log)
                deadline = time.monotonic() + 30
                while not present and bare.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.01)
            finally:
                bare.kill()
                bare.wait()
            traces[kind].append(log_moments(home, started) + [mapped, shown, present[0] if present else None])
    return traces


def first_frame(build):
    # Wide enough for the program's window and a bare window beside it, which must not cover it.
    desktop = Desktop("2400x1200x24")
    peers = None
    try:
        # The picture server's vnc_interop reads its command line at import: it is given one.
        sys.argv[1:] = [sys.argv[1], "bench"]
        from first_frame_support import start_remote
        from vnc_interop import Peers
        peers = Peers()
        warm = os.path.join(desktop.folder, "warm-cache")
        log = os.path.join(desktop.folder, "first-frame.log")
        results = []
        for label, solid in (("the test picture", False), ("a solid colour", True)):
            remote, port, _ = start_solid_remote(peers) if solid else start_remote(peers)
            picture = os.path.join(desktop.folder, "shown-%d.png" % len(results))
            subprocess.run(["import", "-display", remote, "-window", "root", picture], check=True, timeout=60)

            def program(deep, cache, port=port):
                home, env = desktop.home(cache)
                words, title = program_words(build, port, deep, home)
                return words, title, env

            def viewer(options, port=port):
                _, env = desktop.home(warm)
                words, title = viewer_words(port, options)
                return words, title, env

            # Both at 32 bits: the program's stored computer asks for 32 bits, the viewer's full colour is its
            # default on a fast link; "best" is the viewer's own choice of encoding (Tight) and the program's (ZRLE).
            cases = {
                "zevolan vnc:// (16 bits)": lambda: program(False, warm),
                "vncviewer, defaults": lambda: viewer(()),
                "zevolan 32 bits": lambda: program(True, warm),
                "vncviewer 32 bits, ZRLE": lambda: viewer(("-AutoSelect=0", "-FullColor=1",
                                                           "-PreferredEncoding=ZRLE")),
            }
            if not solid:
                cases["zevolan vnc://, empty shader cache"] = lambda: program(False, None)
            # The warm cache is filled once, untimed.
            for deep in (False, True):
                time_first_frame(desktop, remote, *program(deep, warm), log)
            figures, loads = first_frame_runs(desktop, remote, log, cases, RUNS)
            traces = first_frame_traces(desktop, remote, port, build, warm, log, picture, TRACES)
            results.append((label, cases, figures, loads, traces))
    finally:
        if peers:
            peers.stop()
        desktop.stop()

    for label, cases, figures, loads, traces in results:
        def m(name, index=0):
            return median([f[index] for f in figures[name]])

        names = list(cases)
        print("first frame, Xvnc 1024x768 showing %s, median of %d runs (load %.1f-%.1f):"
              % (label, RUNS, min(loads), max(loads)))
        for name in names:
            print("  %-36s %6.3f s  window %6.3f s  CPU %6.3f s  (%s)" % (
                name, m(name), m(name, 1), m(name, 2), " ".join("%.3f" % f[0] for f in figures[name])))
        print("  ratio at the defaults:            %.2f (goal <= 1.0)" % ratio(m(names[0]), m(names[1])))
        best32 = min(m(names[1]), m(names[3]))
        print("  ratio at 32 bits (viewer's best): %.2f (goal <= 1.0)" % ratio(m(names[2]), best32))
        if len(names) > 4:
            print("  empty shader cache:               %.2f x the warm start, %.2f x the viewer"
                  % (ratio(m(names[4]), m(names[0])), ratio(m(names[4]), m(names[1]))))
        print("  the program's trace, ms from its start, median of %d starts each beside a bare GL window started"
              " with it:" % TRACES)
        columns = [name for name, _ in TRACE_MOMENTS] + ["window mapped", "picture on screen",
                                                         "bare GL window's first present"]
        for kind, rows in traces.items():
            values = []
            for index, column in enumerate(columns):
                seen = [row[index] for row in rows if row[index] is not None]
                values.append("%s %s" % (column, "%.0f" % (1000 * median(seen)) if seen else "-"))
            print("    %-8s %s" % (kind, "; ".join(values)))


# ---- update rate

class Counter:
    """A 64-bit counter in a file that a helper process increments."""

    def __init__(self, folder, name):
        self.path = os.path.join(folder, name)
        with open(self.path, "wb") as out:
            out.write(bytes(8))

    def value(self):
        with open(self.path, "rb") as counter:
            return int.from_bytes(counter.read(8), "little")


def measure_stream(desktop, server, words, title, env, swaps):
    """Updates/s, frames/s (damage), swaps/s (the program's; None for the viewer), client and X server processor
    seconds per update over SECONDS of the server's changing screen, after a warm-up."""
    process = subprocess.Popen(words, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    damage = None
    try:
        deadline = time.monotonic() + 60
        while not desktop.x("xdotool", "search", "--onlyvisible", "--name", title).split():
            if process.poll() is not None or time.monotonic() > deadline:
                sys.exit("%s showed no window" % os.path.basename(words[0]))
            time.sleep(0.05)
        frames = Counter(desktop.folder, "damage-%d" % process.pid)
        damage = subprocess.Popen([desktop.watcher, "damage", desktop.display, title, frames.path],
                                  env=desktop.env(), stdout=subprocess.DEVNULL)
        wait_for("the first updates", lambda: server.count() >= 20)
        time.sleep(1)
        begin = (server.count(), frames.value(), swaps.value() if swaps else 0, cpu_seconds(process.pid),
                 desktop.x_cpu(), time.monotonic())
        time.sleep(SECONDS)
        end = (server.count(), frames.value(), swaps.value() if swaps else 0, cpu_seconds(process.pid),
               desktop.x_cpu(), time.monotonic())
        if process.poll() is not None:
            sys.exit("%s ended during the run" % os.path.basename(words[0]))
        updates = max(1, end[0] - begin[0])
        elapsed = end[5] - begin[5]
        return {"updates": (end[0] - begin[0]) / elapsed, "frames": (end[1] - begin[1]) / elapsed,
                "swaps": (end[2] - begin[2]) / elapsed if swaps else None,
                "cpu": (end[3] - begin[3]) / updates, "xcpu": (end[4] - begin[4]) / updates,
                "rss": session_speed.rss_mib(process.pid)}
    finally:
        for helper in (damage, process):
            if helper:
                helper.kill()
                helper.wait()


def update_rate(build):
    encodings = ("raw", "zrle", "tight")
    viewer_encoding = {"raw": "Raw", "zrle": "ZRLE", "tight": "Tight"}
    pixels = 1920 * 1080
    rows = []
    loads = []
    for screen, geometry in (("1:1", "2400x1500x24"), ("scaled", "1600x900x24")):
        desktop = Desktop(geometry)
        try:
            for encoding in encodings:
                for depth in ("32", "default"):
                    server = Server("--encoding", encoding)
                    try:
                        results = {}
                        for run, kind in enumerate(("zevolan", "vncviewer") if len(rows) % 2 == 0
                                                   else ("vncviewer", "zevolan")):
                            if kind == "zevolan":
                                home, env = desktop.home(os.path.join(desktop.folder, "cache"))
                                swaps = Counter(desktop.folder, "swaps-%d" % len(rows))
                                env.update(LD_PRELOAD=desktop.shim, ZV_BENCH_SWAPS=swaps.path)
                                words, title = program_words(build, server.port, depth == "32", home)
                            else:
                                _, env = desktop.home()
                                swaps = None
                                options = () if depth == "default" else (
                                    "-AutoSelect=0", "-FullColor=1", "-PreferredEncoding=" + viewer_encoding[encoding])
                                words, title = viewer_words(server.port, options)
                            # The server's format until the client asks for another.
                            server.bpp = 32
                            results[kind] = measure_stream(desktop, server, words, title, env, swaps)
                            results[kind]["bpp"] = server.bpp
                        rows.append((screen, encoding, depth, results))
                        loads.append(os.getloadavg()[0])
                    finally:
                        server.stop()
        finally:
            desktop.stop()
    print("update rate, 1920x1080, whole screen changing, %.0f s each (load %.1f-%.1f); CPU in ns per updated pixel,"
          " client + X server:" % (SECONDS, min(loads), max(loads)))
    for screen, encoding, depth, results in rows:
        ours, theirs = results["zevolan"], results["vncviewer"]

        def ns(r):
            return 1e9 * (r["cpu"] + r["xcpu"]) / pixels

        print("  %-6s %-5s %-7s zevolan %2d bits %6.1f updates/s %5.1f frames/s (%5.1f swaps/s) %5.2f + %5.2f ns/px;"
              " vncviewer %2d bits %6.1f updates/s %5.1f frames/s %5.2f + %5.2f ns/px;"
              " ratio updates %.2f (goal >= 1.0), CPU/px %.2f (goal <= 1.0)"
              % (screen, encoding, depth, ours["bpp"], ours["updates"], ours["frames"], ours["swaps"],
                 1e9 * ours["cpu"] / pixels, 1e9 * ours["xcpu"] / pixels, theirs["bpp"], theirs["updates"],
                 theirs["frames"],
                 1e9 * theirs["cpu"] / pixels, 1e9 * theirs["xcpu"] / pixels,
                 ratio(ours["updates"], theirs["updates"]), ratio(ns(ours), ns(theirs))))


# ---- key to screen

def key_latencies(desktop, remote, words, title, env, log):
    """(seconds to the echo's colour on the local screen, seconds to it on the server's display REMOTE) of KEYS
    presses into the window of the program started with WORDS (with ten more before them, not counted)."""
    with open(log, "ab") as out:
        process = subprocess.Popen(words, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    try:
        deadline = time.monotonic() + 60
        while True:
            found = desktop.x("xdotool", "search", "--onlyvisible", "--name", title).split()
            if found:
                break
            if process.poll() is not None or time.monotonic() > deadline:
                sys.exit("%s showed no window" % os.path.basename(words[0]))
            time.sleep(0.05)
        window = found[-1]
        desktop.x("xdotool", "windowactivate", "--sync", window)
        # The pointer rests in a corner of the remote screen, away from the patch that is read, and inside the
        # window, where the session takes the keyboard.
        geometry = dict(line.strip().split(":", 1) for line in desktop.x("xwininfo", "-id", window).splitlines()
                        if ":" in line)
        x, y = int(geometry["Absolute upper-left X"]), int(geometry["Absolute upper-left Y"])
        w, h = int(geometry["Width"]), int(geometry["Height"])
        desktop.x("xdotool", "mousemove", str(x + (w - 1024) // 2 + 20), str(y + h - 768 + 20))
        # The first picture and the focus settle.
        time.sleep(2)
        done = subprocess.run([desktop.watcher, "keys", desktop.display, title, "1024", "768", str(KEYS), remote],
                              env=desktop.env(), capture_output=True, text=True, timeout=600)
        if done.returncode != 0:
            sys.exit("%s: %s" % (os.path.basename(words[0]), done.stderr.strip()))
        return [tuple(map(float, line.split())) for line in done.stdout.splitlines()]
    finally:
        process.kill()
        process.wait()


def key_latency(build):
    rounds = int(os.environ.get("ZV_BENCH_ROUNDS", "2"))
    desktop = Desktop("1600x1200x24")
    peers = None
    figures = {"zevolan": [], "vncviewer": []}
    loads = []
    try:
        from vnc_interop import Peers, free_port, wait_for_port
        peers = Peers()
        port = free_port()
        remote = peers.start_x("Xvnc", ["-geometry", "1024x768", "-depth", "24", "-rfbport", str(port), "-localhost",
                                        "-AlwaysShared", "-SecurityTypes", "None"])
        wait_for_port(port)
        echo = peers.start([desktop.watcher, "echo", remote, "1024", "768"], stdout=subprocess.PIPE, text=True)
        if echo.stdout.readline().strip() != "ready":
            sys.exit("the echo window did not show")
        log = os.path.join(desktop.folder, "keys.log")
        for run, kind in alternating(tuple(os.environ.get("ZV_BENCH_KINDS", "zevolan vncviewer").split()), rounds):
            if kind == "zevolan":
                home, env = desktop.home(os.path.join(desktop.folder, "cache"))
                words, title = program_words(build, port, False, home)
            else:
                _, env = desktop.home()
                words, title = viewer_words(port)
            figures[kind] += key_latencies(desktop, remote, words, title, env, log)
            loads.append(os.getloadavg()[0])
    finally:
        if peers:
            peers.stop()
        desktop.stop()
    ours = [total for total, _ in figures["zevolan"]]
    theirs = [total for total, _ in figures["vncviewer"]]
    print("key to screen, %d keys in %d rounds each, XTest into the window to the echo on the local screen"
          " (load %.1f-%.1f):" % (KEYS, rounds, min(loads), max(loads)))
    for kind, values in figures.items():
        totals = [total for total, _ in values]
        echoes = [echoed for _, echoed in values if echoed > 0]
        print("  %-10s median %6.2f ms  95th %6.2f ms  (the server's display showed it after %.2f ms, median)"
              % (kind, 1000 * median(totals), 1000 * percentile(totals, 0.95), 1000 * median(echoes)))
    print("  ratio median %.2f, 95th %.2f (goal <= 1.0)" % (ratio(median(ours), median(theirs)),
                                                          ratio(percentile(ours, 0.95), percentile(theirs, 0.95))))


# ---- RDP

def rdp(build):
    """The first frame of a stored RDP computer (xrdp in front of an Xvnc) beside the same Xvnc over VNC, both in
    the program, and beside vncviewer on that Xvnc."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "app", "program"))
    sys.argv[1:] = [sys.argv[1], "bench"]
    import zevolan_program as zp
    from first_frame_support import RDP_TITLE, store_rdp_computer
    from vnc_interop import Peers
    tool = os.path.join(build, "tests", "zvtool", "zvtool")
    desktop = Desktop("1600x1200x24")
    peers = Peers()
    figures = {"rdp": [], "vnc": [], "vncviewer": []}
    loads = []
    try:
        server = zp.start_xrdp(peers, name="bench")
        remote, vnc_port = server.vnc.display, server.vnc.port
        template = os.path.join(desktop.folder, "rdp-template")
        # The stored password is in the file keychain, which the copied home's settings name.
        home, _ = desktop.home(settings={"keychain.backend": "file"})
        shutil.copytree(home, template, symlinks=True)
        store_rdp_computer(tool, template, server)
        log = os.path.join(desktop.folder, "rdp.log")

        def start(kind):
            if kind == "rdp":
                home, env = desktop.home(os.path.join(desktop.folder, "cache"), {"keychain.backend": "file"})
                shutil.rmtree(home)
                shutil.copytree(template, home, symlinks=True)
                return [os.path.join(build, "app", "zevolan"), "zevolan://stored?byName=Bench"], RDP_TITLE, env
            if kind == "vnc":
                home, env = desktop.home(os.path.join(desktop.folder, "cache"))
                words, title = program_words(build, vnc_port, False, home)
                return words, title, env
            _, env = desktop.home()
            words, title = viewer_words(vnc_port)
            return words, title, env

        # Each kind once untimed: xrdp's first session and the shader cache.
        for kind in figures:
            time_first_frame(desktop, remote, *start(kind), log)
        kinds = list(figures)
        for run in range(RUNS):
            for kind in kinds[run % 3:] + kinds[:run % 3]:
                figures[kind].append(time_first_frame(desktop, remote, *start(kind), log)[0])
            loads.append(os.getloadavg()[0])
    finally:
        peers.stop()
        desktop.stop()
    print("first frame over RDP, xrdp in front of an Xvnc 1024x768, median of %d runs (load %.1f-%.1f):"
          % (RUNS, min(loads), max(loads)))
    labels = {"rdp": "zevolan, stored RDP computer", "vnc": "zevolan vnc:// to the Xvnc",
              "vncviewer": "vncviewer to the Xvnc"}
    for kind, values in figures.items():
        print("  %-30s %6.3f s  (%s)" % (labels[kind], median(values), " ".join("%.3f" % v for v in values)))
    print("  ratio RDP to VNC: %.2f (goal <= 1.2); RDP to vncviewer's VNC: %.2f"
          % (ratio(median(figures["rdp"]), median(figures["vnc"])),
             ratio(median(figures["rdp"]), median(figures["vncviewer"]))))


# ---- the own protocol

def zvp(build):
    """The own protocol's first frame (its test server showing the Xvnc's picture) beside VNC's, and its frame
    rate beside VNC's (session_speed.py zvp_rate)."""
    from first_frame_support import start_remote, write_tile_picture
    from vnc_interop import Peers
    sys.argv[1:] = [sys.argv[1], "bench"]
    desktop = Desktop("1600x1200x24")
    peers = Peers()
    figures = {"omra": [], "vnc": []}
    loads = []
    try:
        remote, vnc_port, _ = start_remote(peers, write_tile_picture)
        shown = os.path.join(peers.folder, "shown.png")
        subprocess.run(["import", "-display", remote, "-window", "root", shown], check=True, timeout=60)
        server = peers.start(["/usr/bin/python3", os.path.join(ROOT, "tests", "peers", "zvp_server.py"), "--screen",
                              shown, "--auth", "0"], stdout=subprocess.PIPE, text=True)
        first = server.stdout.readline().split()
        if first[:1] != ["listening"]:
            sys.exit("the own protocol's test server did not start")
        # Its log is not read: it goes nowhere rather than filling the pipe.
        subprocess.Popen(["cat"], stdin=server.stdout, stdout=subprocess.DEVNULL)
        log = os.path.join(desktop.folder, "zvp.log")

        def start(kind):
            home, env = desktop.home(os.path.join(desktop.folder, "cache"))
            if kind == "omra":
                return ([os.path.join(build, "app", "zevolan"), "zvp://127.0.0.1:%s" % first[1]],
                        r"^127\.0\.0\.1 \(OMRA\)", env)
            words, title = program_words(build, vnc_port, False, home)
            return words, title, env

        for kind in figures:
            time_first_frame(desktop, remote, *start(kind), log)
        for run, kind in alternating(("omra", "vnc"), RUNS):
            figures[kind].append(time_first_frame(desktop, remote, *start(kind), log)[0])
            loads.append(os.getloadavg()[0])
    finally:
        peers.stop()
        desktop.stop()
    print("first frame of the own protocol, its test server and an Xvnc showing one 1024x768 picture, median of %d"
          " runs (load %.1f-%.1f):" % (RUNS, min(loads), max(loads)))
    for kind, label in (("omra", "zevolan zvp:// to the test server"), ("vnc", "zevolan vnc:// to the Xvnc")):
        print("  %-34s %6.3f s  (%s)" % (label, median(figures[kind]), " ".join("%.3f" % v for v in figures[kind])))
    print("  ratio own protocol to VNC: %.2f (reported)" % ratio(median(figures["omra"]), median(figures["vnc"])))
    session_speed.zvp_rate(build)


GROUPS = {"first_frame": first_frame, "update_rate": update_rate, "key_latency": key_latency, "rdp": rdp, "zvp": zvp}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    groups = sys.argv[2:] or list(GROUPS)
    for group in groups:
        if group not in GROUPS:
            sys.exit("no group %s: %s" % (group, " ".join(GROUPS)))
    for group in groups:
        GROUPS[group](build)


if __name__ == "__main__":
    main()
