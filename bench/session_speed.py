#!/usr/bin/python3
"""The session speed benchmarks: "zevolan vnc://127.0.0.1:PORT" beside the floor client (RfbFloorClient, a minimal
RFB client drawing one GL texture) in one run, both against bench/rfb_stream_server.py on loopback, on an Xvfb with
openbox of their own (llvmpipe).

    session_speed.py update_rate|idle_cost|input_latency|zvp_rate BUILD
    session_speed.py memory BUILD [--minutes M]

update_rate: the server changes the whole 1920 x 1080 screen on every update (Raw, ZRLE, Tight JPEG), answering
    each request at once. Updates decoded per second (the server's updates taken by the client), frames drawn per
    second (buffer swaps, counted by bench/swap_counter.c preloaded) and CPU milliseconds per update, over
    $ZV_BENCH_SECONDS (10) after a warm-up; the program's resident size. Goal: both rates >= 0.9x the floor's.
idle_cost: a still 4096 x 2160 screen (one full update, later requests held); the CPU share of one core over
    $ZV_BENCH_SECONDS (20) once the picture is in. Goal: <= 0.5 %.
zvp_rate: the own protocol's test server (tests/peers/zvp_server.py --stream) changing every tile of its 1920 x 1080
    screen on every frame, beside VNC's changing screen (ZRLE, Raw, 32 bits), all through "zevolan URL": the same
    figures as update_rate.
memory: the resident size of one 1920 x 1080 session over --minutes M (10) of a changing screen, sampled each
    minute; and of the multi-viewer's window with 16 still 1920 x 1080 computers all live. Goal: no growth.
input_latency: 200 key presses through XTest into the focused session window, to the KeyEvent the server reads:
    median and 99th percentile. Goal: <= 1.2x the floor's."""
import ctypes
import itertools
import os
import plistlib
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
from xvfb import start_xvfb  # noqa: E402

SERVER = os.path.join(HERE, "rfb_stream_server.py")
ZVP_SERVER = os.path.join(HERE, "..", "tests", "peers", "zvp_server.py")
TICK = os.sysconf("SC_CLK_TCK")
RUNS = itertools.count()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


class Server:
    """rfb_stream_server.py with its lines read by a thread: the updates counted, the key events queued."""

    def __init__(self, *options, script=SERVER):
        self.process = subprocess.Popen(["/usr/bin/python3", script, *options], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if not line or line[0] != "listening":
            sys.exit("the %s server did not start" % os.path.basename(script))
        self.port = int(line[1])
        self.updates = 0
        self.keys = queue.Queue()
        self.notes = []
        # The pixel size the last client asked for: the floor then reads the same stream.
        self.bpp = 32
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            words = line.split()
            if not words:
                continue
            if words[0] == "update":
                with self.lock:
                    self.updates += 1
            elif words[0] == "key":
                self.keys.put((float(words[1]), int(words[2]), int(words[3])))
            elif words[0] == "pixel-format":
                self.bpp = int(words[1])
            elif words[0] == "closed":
                with self.lock:
                    self.updates = 0
            elif words[0] in ("keep-alive", "video", "channel", "open", "message", "control"):
                # The own protocol's server tells every message; only its updates and failures matter here.
                pass
            else:
                self.notes.append(line.strip())

    def count(self):
        with self.lock:
            return self.updates

    def stop(self):
        self.process.kill()
        self.process.wait()


class Desktop:
    """Xvfb with openbox; the swap counter built beside it."""

    def __init__(self, geometry):
        self.folder = tempfile.mkdtemp(prefix="zv-session-speed-")
        self.shim = os.path.join(self.folder, "swap_counter.so")
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", self.shim, os.path.join(HERE, "swap_counter.c"), "-ldl"],
                       check=True)
        self.server, self.display = start_xvfb(geometry, 60)
        self.manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while "_NET_SUPPORTING_WM_CHECK" not in self.x("xprop", "-root"):
            if time.monotonic() > deadline:
                sys.exit("openbox did not start")
            time.sleep(0.05)

    def env(self, **extra):
        return dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb", **extra)

    def x(self, *words):
        return subprocess.run(list(words), env=self.env(), capture_output=True, text=True, timeout=60).stdout

    def stop(self):
        for process in (self.manager, self.server):
            process.kill()
            process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class Client:
    """The program or the floor connected to the server, its swaps counted."""

    def __init__(self, desktop, kind, build, port, run, bpp=32, stored=False, url=None, prepare=None):
        """stored: the program opens a stored computer whose colour depth is 32 bits (a vnc:// link takes the
        default depth, 16 bits); url: the program opens that link instead (a zvp:// one); prepare(home, env):
        readies the program's home and gives what it opens and its window's title (an .rdp file's)."""
        run = next(RUNS)
        self.kind = kind
        self.swaps = os.path.join(desktop.folder, "swaps-%s-%d" % (kind, run))
        with open(self.swaps, "wb") as out:
            out.write(bytes(8))
        env = desktop.env(LD_PRELOAD=desktop.shim, ZV_BENCH_SWAPS=self.swaps)
        if kind == "zevolan":
            home = os.path.join(desktop.folder, "home%d" % run)
            os.makedirs(os.path.join(home, ".config", "zevolan"))
            env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_STATE_HOME=os.path.join(home, ".local", "state"),
                       XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_RUNTIME_DIR=home,
                       DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
            # The program's own settings: no gateway beyond loopback, no scan of the local network.
            with open(os.path.join(home, ".config", "zevolan", "settings.plist"), "wb") as out:
                plistlib.dump({"keychain.backend": "memory", "gsURL": "http://127.0.0.1:9/",
                               "kNetScannerUnifiedUseLAN": False}, out)
            words = [os.path.join(build, "app", "zevolan"), "vnc://127.0.0.1:%d" % port]
            self.title = r"127\.0\.0\.1 \(VNC\)"
            if stored:
                store_computer(home, "Bench Deep", port, {"generic.preferredBpp": 32})
                words[1] = "zevolan://stored?byName=Bench%20Deep"
                self.title = "Bench Deep"
            if url is not None:
                words[1] = url
                self.title = r"127\.0\.0\.1 \(OMRA\)"
            if prepare is not None:
                words[1], self.title = prepare(home, env)
        else:
            words = [os.path.join(build, "bench", "RfbFloorClient"), "127.0.0.1", str(port), str(bpp)]
            self.title = "rfb floor"
        self.process = subprocess.Popen(words, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.desktop = desktop

    def swapped(self):
        with open(self.swaps, "rb") as counter:
            return int.from_bytes(counter.read(8), "little")

    def cpu(self):
        return cpu_seconds(self.process.pid)

    def window(self, seconds=60):
        deadline = time.monotonic() + seconds
        while True:
            found = self.desktop.x("xdotool", "search", "--onlyvisible", "--name", self.title).split()
            if found:
                return found[-1]
            if self.process.poll() is not None or time.monotonic() > deadline:
                sys.exit("%s showed no window" % self.kind)
            time.sleep(0.05)

    def stop(self):
        self.process.kill()
        self.process.wait()


def store_computer(home, name, port, device):
    """A stored VNC computer as the program keeps it: the shared half in "servers", the device half beside it."""
    uid = str(uuid.uuid4()).upper()
    data = os.path.join(home, ".local", "share", "zevolan")
    shared = {"serverUid": uid, "connectionType": "connectionTypeVNC", "address": "127.0.0.1", "port": port,
              "name": name}
    for half, values in (("servers", shared), ("deviceSettings", device)):
        os.makedirs(os.path.join(data, half), mode=0o700, exist_ok=True)
        with open(os.path.join(data, half, uid + ".zvserver"), "wb") as out:
            plistlib.dump(values, out, fmt=plistlib.FMT_BINARY)


def wait_for(what, test, seconds=60):
    deadline = time.monotonic() + seconds
    while not test():
        if time.monotonic() > deadline:
            sys.exit("timed out waiting for %s" % what)
        time.sleep(0.02)


def streamed(client, server, seconds):
    """Updates taken and frames drawn per second, CPU milliseconds per update and resident MiB of CLIENT over
    SECONDS of SERVER's changing screen, after a warm-up (the first updates and the window's first frames)."""
    client.window()
    wait_for("the first updates", lambda: server.count() >= 20 and client.swapped() >= 5)
    time.sleep(1)
    u0, s0, c0, t0 = server.count(), client.swapped(), client.cpu(), time.monotonic()
    time.sleep(seconds)
    u1, s1, c1, t1 = server.count(), client.swapped(), client.cpu(), time.monotonic()
    return ((u1 - u0) / (t1 - t0), (s1 - s0) / (t1 - t0), 1000 * (c1 - c0) / max(1, u1 - u0),
            rss_mib(client.process.pid))


# The refresh rate Qt gives Xvfb's screen (RandR reports none): the program draws at most once per refresh.
REFRESH = 60.0


def update_rate(build):
    seconds = float(os.environ.get("ZV_BENCH_SECONDS", "10"))
    desktop = Desktop("2400x1500x24")
    rows = {}
    # 32 bits through a stored computer with that colour depth, 16 bits through a vnc:// link (its default).
    cases = [(encoding, stored) for stored in (True, False) for encoding in ("raw", "zrle", "tight")]
    try:
        for encoding, stored in cases:
            server = Server("--encoding", encoding)
            try:
                for kind in ("zevolan", "floor"):
                    client = Client(desktop, kind, build, server.port, 0, server.bpp, stored)
                    try:
                        rows[(encoding, stored, kind)] = streamed(client, server, seconds) + (server.bpp,)
                    finally:
                        client.stop()
            finally:
                server.stop()
                for note in server.notes:
                    if not note.startswith(("encodings", "pixel-format")):
                        print("  server: %s" % note)
    finally:
        desktop.stop()
    print("update rate, 1920x1080, whole screen changing, %.0f s each (frames ratio: to the floor, and to the floor"
          " held to the screen's %.0f Hz):" % (seconds, REFRESH))
    for encoding, stored in cases:
        ours, floor = rows[(encoding, stored, "zevolan")], rows[(encoding, stored, "floor")]
        print("  %-5s %d bits: zevolan %6.1f updates/s %5.1f frames/s %5.1f ms CPU/update %4.0f MiB;"
              " floor %6.1f updates/s %5.1f frames/s %5.1f ms CPU/update;"
              " ratio updates %.2f, frames %.2f / %.2f (goal >= 0.9)"
              % (encoding, ours[4], ours[0], ours[1], ours[2], ours[3], floor[0], floor[1], floor[2],
                 ours[0] / floor[0], ours[1] / max(floor[1], 1e-9), ours[1] / max(min(floor[1], REFRESH), 1e-9)))


def idle_cost(build):
    seconds = float(os.environ.get("ZV_BENCH_SECONDS", "20"))
    desktop = Desktop("4400x2500x24")
    shares = {}
    try:
        server = Server("--width", "4096", "--height", "2160", "--still")
        try:
            for run, kind in enumerate(("zevolan", "floor")):
                client = Client(desktop, kind, build, server.port, run, server.bpp, True)
                try:
                    client.window()
                    wait_for("the full update", lambda: server.count() >= 1)
                    # The picture is in and drawn; what follows is the cost of a still screen.
                    time.sleep(3)
                    c0, t0, s0 = client.cpu(), time.monotonic(), client.swapped()
                    time.sleep(seconds)
                    c1, t1, s1 = client.cpu(), time.monotonic(), client.swapped()
                    shares[kind] = (100 * (c1 - c0) / (t1 - t0), (s1 - s0) / (t1 - t0), rss_mib(client.process.pid))
                finally:
                    client.stop()
        finally:
            server.stop()
    finally:
        desktop.stop()
    ours, floor = shares["zevolan"], shares["floor"]
    print("idle cost, still 4096x2160 screen, %.0f s: zevolan %.2f %% of one core (%.2f frames/s, %.0f MiB);"
          " floor %.2f %% (%.2f frames/s); %.2fx the goal of 0.5 %%"
          % (seconds, ours[0], ours[1], ours[2], floor[0], floor[1], ours[0] / 0.5))


def zvp_rate(build):
    """The own protocol's changing screen (tests/peers/zvp_server.py --stream: every 8 x 8 tile of 1920 x 1080 new
    on every frame, each frame acknowledged, at most four ahead) beside VNC's (ZRLE and Raw at 32 bits) in the same
    program and run."""
    seconds = float(os.environ.get("ZV_BENCH_SECONDS", "10"))
    desktop = Desktop("2400x1500x24")
    rows = {}
    cases = [("OMRA NVS", ("--stream", "1920x1080:8", "--auth", "0"), ZVP_SERVER),
             ("VNC ZRLE", ("--encoding", "zrle"), SERVER), ("VNC Raw", ("--encoding", "raw"), SERVER)]
    try:
        for name, options, script in cases:
            server = Server(*options, script=script)
            try:
                url = "zvp://127.0.0.1:%d" % server.port if script == ZVP_SERVER else None
                client = Client(desktop, "zevolan", build, server.port, 0, 32, url is None, url)
                try:
                    rows[name] = streamed(client, server, seconds)
                finally:
                    client.stop()
            finally:
                server.stop()
                for note in server.notes:
                    if "failed" in note:
                        print("  server: %s" % note)
    finally:
        desktop.stop()
    print("own protocol beside VNC, 1920x1080, whole screen changing, 32 bits, %.0f s each:" % seconds)
    first = rows[cases[0][0]]
    for name, _, _ in cases:
        row = rows[name]
        print("  %-8s zevolan %6.1f updates/s %5.1f frames/s %5.1f ms CPU/update %4.0f MiB; OMRA ratio updates %.2f,"
              " frames %.2f" % (name, row[0], row[1], row[2], row[3], first[0] / row[0], first[1] / max(row[1], 1e-9)))


def memory(build):
    """Resident size: one 1920 x 1080 session (a stored 32-bit computer, ZRLE, the whole screen changing) sampled
    every minute over --minutes (10); and the multi-viewer's window (zvtool-full mv window) with 16 still 1920 x 1080
    computers once all are live."""
    minutes = 10.0
    if "--minutes" in sys.argv:
        minutes = float(sys.argv[sys.argv.index("--minutes") + 1])
    desktop = Desktop("2400x1500x24")
    samples = []
    try:
        server = Server("--encoding", "zrle")
        try:
            client = Client(desktop, "zevolan", build, server.port, 0, 32, True)
            try:
                streamed(client, server, 1)
                start, u0 = time.monotonic(), server.count()
                samples.append((0.0, rss_mib(client.process.pid), 0))
                for minute in range(1, int(minutes) + 1):
                    time.sleep(max(0.0, start + 60 * minute - time.monotonic()))
                    if client.process.poll() is not None:
                        sys.exit("zevolan ended after %d minutes" % (minute - 1))
                    samples.append((minute, rss_mib(client.process.pid), server.count() - u0))
                    print("  minute %2d: %6.1f MiB, %d updates" % samples[-1], flush=True)
            finally:
                client.stop()
        finally:
            server.stop()
        many = multiviewer_rss(desktop, build, 16)
    finally:
        desktop.stop()
    first, last = samples[0][1], samples[-1][1]
    peak = max(rss for _, rss, _ in samples)
    print("memory, one 1920x1080 session (ZRLE, 32 bits, screen changing): %.0f MiB at the start, %.0f MiB after %d"
          " minutes (%d updates), peak %.0f MiB, growth %+.1f MiB (%+.1f %%; goal: none)"
          % (first, last, samples[-1][0], samples[-1][2], peak, last - first, 100 * (last - first) / first))
    print("memory, multi-viewer window with 16 still 1920x1080 computers all live: %.0f MiB (%.1f MiB a computer)"
          % (many, many / 16))


def multiviewer_rss(desktop, build, count):
    """The resident MiB of zvtool-full mv window watching COUNT still 1920 x 1080 servers, once every item is live
    and a second more has passed for its tiles to be drawn."""
    servers = [Server("--still") for _ in range(count)]
    try:
        words = [os.path.join(build, "tests", "zvtool", "zvtool-full"), "mv", "window"]
        for index, server in enumerate(servers):
            words += ["--computer", '{"connectionType": "connectionTypeVNC", "name": "bench%d", "address":'
                      ' "127.0.0.1", "port": %d}' % (index, server.port)]
        process = subprocess.Popen(words, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True, env=desktop.env(XDG_RUNTIME_DIR=desktop.folder,
                                                              DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus"))
        try:
            live = set()
            lines = queue.Queue()
            threading.Thread(target=lambda: [lines.put(line) for line in process.stdout], daemon=True).start()
            deadline = time.monotonic() + 120
            while len(live) < count:
                try:
                    words = lines.get(timeout=max(0.1, deadline - time.monotonic())).split()
                except queue.Empty:
                    sys.exit("the multi-viewer's items did not all become live")
                if len(words) == 3 and words[0] == "action" and words[2] == "1":
                    live.add(words[1])
            time.sleep(1)
            return rss_mib(process.pid)
        finally:
            process.kill()
            process.wait()
    finally:
        for server in servers:
            server.stop()


class Keyboard:
    """XTest key presses on the desktop's display, without a process per key."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            sys.exit("no X display for the keys")

    def key(self, keysym, down):
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1 if down else 0, 0)
        self.x11.XFlush(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def key_latencies(desktop, client, server, count):
    window = client.window()
    desktop.x("xdotool", "windowactivate", "--sync", window)
    desktop.x("xdotool", "windowfocus", "--sync", window)
    wait_for("the full update", lambda: server.count() >= 1)
    time.sleep(2)
    keyboard = Keyboard(desktop.display)
    latencies = []
    try:
        while not server.keys.empty():
            server.keys.get()
        for index in range(count + 10):
            keysym = ord("a") + index % 26
            for down in (True, False):
                start = time.monotonic()
                keyboard.key(keysym, down)
                while True:
                    try:
                        at, was_down, got = server.keys.get(timeout=10)
                    except queue.Empty:
                        sys.exit("%s sent no key event for key %d" % (client.kind, index))
                    if got == keysym and was_down == (1 if down else 0):
                        break
                # The first ten are a warm-up; only presses are timed.
                if down and index >= 10:
                    latencies.append(at - start)
    finally:
        keyboard.close()
    return latencies


def input_latency(build):
    count = int(os.environ.get("ZV_BENCH_KEYS", "200"))
    desktop = Desktop("2400x1500x24")
    figures = {}
    try:
        server = Server("--still")
        try:
            for run, kind in enumerate(("zevolan", "floor")):
                client = Client(desktop, kind, build, server.port, run, server.bpp, True)
                try:
                    latencies = sorted(key_latencies(desktop, client, server, count))
                    figures[kind] = (statistics.median(latencies) * 1000,
                                     latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))] * 1000)
                finally:
                    client.stop()
        finally:
            server.stop()
    finally:
        desktop.stop()
    ours, floor = figures["zevolan"], figures["floor"]
    print("input latency, %d key presses, XTest to the server's KeyEvent: zevolan median %.2f ms, 99th %.2f ms;"
          " floor median %.2f ms, 99th %.2f ms; ratio median %.2f, 99th %.2f (goal <= 1.2)"
          % (count, ours[0], ours[1], floor[0], floor[1], ours[0] / floor[0], ours[1] / floor[1]))


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("update_rate", "idle_cost", "input_latency", "zvp_rate", "memory"):
        sys.exit(__doc__)
    globals()[sys.argv[1]](sys.argv[2])


if __name__ == "__main__":
    main()
