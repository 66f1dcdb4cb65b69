"""zevolan driven as a user drives it, for the program's own journeys and the soak bench.

A Desktop is Xvfb with openbox; a Program is zevolan on it with a home and settings of its own (no gateway, no scan
beyond loopback), its log kept line by line; servers are TigerVNC's Xvnc (with or without a VNC password) and x11vnc
(with or without one) over an Xvfb of its own, each on a free loopback port showing a test picture with an invisible
pointer. Input goes in with xdotool, the servers' side is read with xev, clipboards with xclip, screens with
ImageMagick's import. Every wait has a deadline; the only pauses are short polls inside them. A failed wait raises
Failure, so that a journey script can tell each case and go on with the next."""
import atexit
import ctypes
import glob
import json
import os
import plistlib
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "..", "peers")
sys.path.insert(0, PEERS)
sys.path.insert(0, os.path.join(HERE, "..", "..", "vnc"))
import pdf_fixture  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "rdp"))
import rdp_tool_support  # noqa: E402
import sanitizer_log  # noqa: E402
import window_input  # noqa: E402
import xvfb  # noqa: E402
from vnc_interop import Peers, free_port, write_picture  # noqa: E402,F401

# Bounds one wait: a sanitizer-built Qt start takes tens of seconds on a loaded machine.
TIMEOUT = 120
POLL = 0.1
REMOTE_W, REMOTE_H = 1024, 768
LOCAL = "1600x1200x24"
PROGRAMS = ("Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "import", "xev", "xclip", "Xvnc", "x11vnc",
            "vncpasswd", "setxkbmap", "xset", "ffmpeg", "openssl")
H264_FRAMES = 5
# The View menu's "Enter Full Screen" key: "f" with Control and Command, Command being the Super key here.
FULL_SCREEN_KEY = "ctrl+super+f"


class Failure(Exception):
    """A case that did not hold; its text says what was seen."""


def missing_programs():
    return [p for p in PROGRAMS if subprocess.run(["which", p], capture_output=True).returncode != 0]


def poll(check, what, timeout=TIMEOUT, alive=None):
    """CHECK's first true answer, asked every POLL seconds; ALIVE() may raise meanwhile (a program that ended)."""
    deadline = time.monotonic() + timeout
    while True:
        answer = check()
        if answer:
            return answer
        if alive is not None:
            alive()
        if time.monotonic() > deadline:
            raise Failure("%s: nothing within %d s" % (what, timeout))
        time.sleep(POLL)


def run_x(display, *words, check=False, stdin=None):
    done = subprocess.run(list(words), env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                          timeout=TIMEOUT, input=stdin)
    if check and done.returncode != 0:
        raise Failure("%s: %s" % (" ".join(words), done.stderr.strip()))
    return done


def listening(port, host="127.0.0.1"):
    try:
        socket.create_connection((host, port), timeout=1).close()
        return True
    except OSError:
        return False


def screen_rgb(display, folder, crop=None):
    """The display's root window (or the CROP "WxH+X+Y" of it) as 8-bit RGB bytes."""
    path = os.path.join(folder, "capture-%s.rgb" % display.strip(":"))
    words = ["import", "-display", display, "-window", "root"]
    if crop:
        words += ["-crop", crop, "+repage"]
    subprocess.run(words + ["-depth", "8", "rgb:" + path], check=True, timeout=TIMEOUT, capture_output=True)
    with open(path, "rb") as data:
        return data.read()


def save_png(rgb, width, height, path):
    subprocess.run(["convert", "-size", "%dx%d" % (width, height), "-depth", "8", "rgb:-", path], input=rgb,
                   check=True, timeout=TIMEOUT, capture_output=True)


def differing_channels(ours, theirs, bits=None, tolerance=None):
    """How many channel values of two RGB pictures differ: exactly, with BITS (red, green, blue) kept per channel
    (a 16-bit pixel's 5-6-5) one level apart at most, as a server may round where it narrows, or by more than
    TOLERANCE (two conversions of the same video picture to RGB)."""
    if len(ours) != len(theirs):
        return max(len(ours), len(theirs))
    if tolerance is not None:
        return sum(abs(a - b) > tolerance for a, b in zip(ours, theirs))
    if bits is None:
        return 0 if ours == theirs else sum(a != b for a, b in zip(ours, theirs))
    count = 0
    for channel, kept in enumerate(bits):
        shift = 8 - kept
        table = bytes(v >> shift for v in range(256))
        a, b = ours[channel::3].translate(table), theirs[channel::3].translate(table)
        if a != b:
            count += sum(abs(x - y) > 1 for x, y in zip(a, b))
    return count


def without_rows(rgb, skip_rows, width=REMOTE_W):
    """An RGB picture WIDTH pixels wide without the rows y for which SKIP_ROWS(y) holds (all of it for None)."""
    if skip_rows is None:
        return rgb
    row = width * 3
    return b"".join(rgb[y * row:(y + 1) * row] for y in range(len(rgb) // row) if not skip_rows(y))


def with_box_blanked(rgb, box, width=REMOTE_W):
    """An RGB picture WIDTH pixels wide with the rectangle BOX (x, y, w, h) black (all of it as it was for None)."""
    if box is None:
        return rgb
    x, y, w, h = box
    row = width * 3
    picture = bytearray(rgb)
    for line in range(y, min(y + h, len(rgb) // row)):
        start = line * row + x * 3
        picture[start:start + w * 3] = bytes(w * 3)
    return bytes(picture)


def black_rows_of(rgb, width=REMOTE_W):
    """The rows of an RGB picture WIDTH pixels wide that are black but for a tenth of them at most (a band of tiles
    drawn black need not reach a row's end)."""
    row = width * 3
    black = set()
    for y in range(len(rgb) // row):
        if rgb.count(0, y * row, (y + 1) * row) * 10 >= row * 9:
            black.add(y)
    return black


class Desktop:
    """Xvfb with openbox: the user's screen. With SCREENS, a list of (x, y, width, height), TigerVNC's Xvnc instead:
    one X screen whose RandR outputs are those screens (Xvfb has one output only)."""

    def __init__(self, peers, geometry=LOCAL, layout=None, screens=None):
        self.peers = peers
        if screens:
            self.server, self.display = start_screens(peers, screens)
            self.width = max(x + w for x, y, w, h in screens)
            self.height = max(y + h for x, y, w, h in screens)
        else:
            self.server, self.display = xvfb.start_xvfb(geometry, TIMEOUT)
            self.width, self.height = (int(v) for v in geometry.split("x")[:2])
        if layout:
            self.run("setxkbmap", layout, check=True)
        # No key repeats: xdotool presses and releases a key in two requests, and on a loaded machine the release
        # came past the repeat delay. The repeated key went to the window the press had just brought up: Alt+F4
        # closed the window under the one it closed.
        self.run("xset", "r", "off", check=True)
        manager = peers.start(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=self.display))

        def started():
            if manager.poll() is not None:
                raise Failure("openbox ended")
            # openbox owns the screen's window-manager selection once it manages windows.
            return "_NET_SUPPORTING_WM_CHECK" in self.run("xprop", "-root").stdout

        poll(started, "openbox managing the screen")

    def run(self, *words, check=False, stdin=None):
        return run_x(self.display, *words, check=check, stdin=stdin)

    def stop(self):
        self.server.kill()
        self.server.wait()


def recv_exact(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise Failure("the VNC server closed the connection")
        data += chunk
    return data


def set_vnc_screens(port, screens):
    """Xvnc's screen laid out as SCREENS ((x, y, width, height) each) by the SetDesktopSize message of a VNC
    client that says it takes the extended desktop size; Xvnc makes one RandR output of each screen. Raises
    Failure unless the server's answer is a success."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as connection:
        recv_exact(connection, 12)
        connection.sendall(b"RFB 003.008\n")
        types = recv_exact(connection, recv_exact(connection, 1)[0])
        if 1 not in types:
            raise Failure("the VNC server offers no security type None: %s" % list(types))
        connection.sendall(b"\x01")
        if struct.unpack(">I", recv_exact(connection, 4))[0] != 0:
            raise Failure("the VNC server refused the security type None")
        connection.sendall(b"\x01")  # shared
        recv_exact(connection, 20)
        recv_exact(connection, struct.unpack(">I", recv_exact(connection, 4))[0])
        # SetEncodings with the ExtendedDesktopSize pseudo-encoding alone.
        connection.sendall(struct.pack(">BxHi", 2, 1, -308))
        width = max(x + w for x, y, w, h in screens)
        height = max(y + h for x, y, w, h in screens)
        message = struct.pack(">BxHHBx", 251, width, height, len(screens))
        for number, (x, y, w, h) in enumerate(screens):
            message += struct.pack(">IHHHHI", number + 1, x, y, w, h, 0)
        connection.sendall(message)
        # An incremental update request of one pixel: the server sends updates only when asked.
        connection.sendall(struct.pack(">BBHHHH", 3, 1, 0, 0, 1, 1))
        # The answer comes as a framebuffer update whose ExtendedDesktopSize rectangle has x 1 (this client's
        # request) and the status in y.
        while True:
            if recv_exact(connection, 1)[0] != 0:
                raise Failure("the VNC server answered with another message than an update")
            recv_exact(connection, 1)
            for _ in range(struct.unpack(">H", recv_exact(connection, 2))[0]):
                x, y, w, h, encoding = struct.unpack(">HHHHi", recv_exact(connection, 12))
                if encoding != -308:
                    raise Failure("the VNC server sent a rectangle of encoding %d" % encoding)
                recv_exact(connection, 16 * recv_exact(connection, 4)[0])
                if x == 1:
                    if y != 0:
                        raise Failure("the VNC server refused the screens %s: status %d" % (screens, y))
                    return


def monitors_of(display):
    """The RandR monitors of DISPLAY as xrandr --listmonitors shows them: (name, x, y, width, height, primary)."""
    found = []
    for line in run_x(display, "xrandr", "--listmonitors", check=True).stdout.splitlines():
        match = re.match(r"\s*\d+: ([+*]*)(\S+) (\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)", line)
        if match:
            flags, name, w, h, x, y = match.groups()
            found.append((name, int(x), int(y), int(w), int(h), "*" in flags))
    return found


def start_screens(peers, screens):
    """Xvnc (a VNC port on loopback that only the layout uses) with SCREENS as its RandR outputs; (process, display)
    once xrandr shows them."""
    port = free_port()
    display = peers.start_x("Xvnc", ["-geometry", "%dx%d" % screens[0][2:], "-depth", "24", "-rfbport", str(port),
                                     "-localhost", "-SecurityTypes", "None", "-noreset"])
    process = peers.processes[-1]
    if not poll_port(port, process):
        raise Failure("the desktop's Xvnc never listened on %d" % port)
    set_vnc_screens(port, screens)
    wanted = [tuple(screen) for screen in screens]
    poll(lambda: [m[1:5] for m in monitors_of(display)] == wanted, "the desktop's screens %s" % wanted, 30)
    return process, display


class Server:
    """A VNC server on a free loopback port over a display showing the test picture; PASSWORD is its VNC password
    or None."""

    def __init__(self, kind, display, port, password, clipboard="clipboard", charset="utf-8", host="127.0.0.1"):
        self.kind, self.display, self.port, self.password, self.host = kind, display, port, password, host
        # Where the server keeps the text it exchanges, as xclip names it, and what text it can carry.
        self.clipboard, self.charset = clipboard, charset

    def url(self):
        return "vnc://%s:%d" % (self.host, self.port)

    def describe(self):
        return "%s %s" % (self.kind, "with a VNC password" if self.password else "without a password")

    def run(self, *words, check=False, stdin=None):
        return run_x(self.display, *words, check=check, stdin=stdin)

    def screen(self, folder):
        """What the server shows, as 8-bit RGB bytes."""
        return screen_rgb(self.display, folder)


class ZVPServer:
    """The project's own-protocol test server (tests/peers/zvp_server.py) on a free loopback port: no login, one
    REMOTE_W x REMOTE_H display (or DISPLAYS side by side, each on a VIDEO channel of its own) showing one NVS frame of the codec model's "screen" scenario (VIDEO "nvs") or
    H264_FRAMES of ffmpeg's test pattern in H.264 (VIDEO "h264"), the INPUT model that logs every message, and the
    CLIPBOARD model running STEPS (see its ClipboardPeer) with the capabilities CLIPBOARD_CAPS, and the FILE model
    over FILES_ROOT when given. With SCREENS (PNG paths) it shows those instead, one display each, and may send a
    CURSOR (PNG, hot spot x, y), be LOCKABLE and have a VIEW_RESIZABLE screen (the server's --screen options). Its
    log lines are kept; its screen is the last frame as the codec model or ffmpeg decodes it, or the first PNG."""

    password = None

    def __init__(self, peers, video="nvs", clipboard_steps=None, print_title=None, sound=None, displays=1,
                 files_root=None, port=0, clipboard_caps=None, screens=None, cursor=None, lockable=False,
                 view_resizable=False):
        if screens is not None:
            # The server shows these PNGs, one display each (its --screen), the first being its screen here.
            video, displays = "screen", len(screens)
        self.kind, self.video, self.displays = "zvp-" + video, video, displays
        folder = os.path.join(peers.folder, "zvp-%d" % len(peers.processes))
        frames = os.path.join(folder, video)
        os.makedirs(frames)
        if screens is not None:
            self.reference = png_rgb(screens[0])
            words = ["--screen", ",".join(screens)]
            if cursor is not None:
                words += ["--cursor", "%s:%d:%d" % cursor]
            if lockable:
                words.append("--lockable")
            if view_resizable:
                words.append("--view-resizable")
        elif video == "nvs":
            subprocess.run(["/usr/bin/python3", os.path.join(PEERS, "nvs_model.py"), "scenario", "screen", frames],
                           check=True, capture_output=True, timeout=TIMEOUT)
            self.reference = ppm_rgb(os.path.join(frames, "ref-0.ppm"))
            stream = {"nvs": os.path.join(frames, "frames.bin"), "width": REMOTE_W, "height": REMOTE_H}
            count = 1
        elif video == "h264":
            self.reference = h264_stream(os.path.join(frames, "stream.h264"))
            stream = {"h264": os.path.join(frames, "stream.h264"), "width": REMOTE_W, "height": REMOTE_H}
            count = H264_FRAMES
        if screens is None:
            script = os.path.join(folder, "video.jsonl")
            steps = [{"wait": "ClientHello"}, {"send": "ServerInfo", "version": 3, "codecs": [1, 2], "extra": [9]},
                     {"wait": "ClientInfo"},
                     {"send": "DisplayInfo", "width": REMOTE_W, "height": REMOTE_H, "count": displays},
                     {"wait": "StartVideo"}, stream, {"acks": count}]
            write_lines(script, steps)
            words = ["--video", script]
        words += ["--auth", "0", "--input-caps", "1:0,1,2,3:", "--port", str(port)]
        if clipboard_steps is not None:
            clipboard = os.path.join(folder, "clipboard.jsonl")
            write_lines(clipboard, clipboard_steps)
            caps = clipboard_caps if clipboard_caps is not None else {"autoSyncAvailable": True, "maxSize": 100000}
            words += ["--clipboard-caps", json.dumps(caps), "--clipboard-script", clipboard]
        if print_title is not None:
            # A one-page PDF of that title, printed as one job on the PRINTER channel once print_now() is called.
            self.document = os.path.join(folder, "job.pdf")
            with open(self.document, "wb") as out:
                out.write(pdf_fixture.one_page_pdf(print_title))
            self.trigger = os.path.join(folder, "print-now")
            words += ["--printer-caps=", "--printer-job", self.document + ":remote job", "--printer-job-after",
                      self.trigger]
        if sound is not None:
            # The WAV file SOUND streamed as Opus on the SOUND channel once it opens.
            words += ["--sound", sound, "--sound-codec", "opus"]
        if files_root is not None:
            # The FILE model over that folder.
            words += ["--files-root", files_root]
        self.process = peers.start(["/usr/bin/python3", os.path.join(PEERS, "zvp_server.py"), *words],
                                   stdout=subprocess.PIPE, text=True, errors="replace")
        first = self.process.stdout.readline()
        if not first.startswith("listening "):
            raise Failure("the ZVP server did not start: %r" % first)
        self.port = int(first.split()[1])
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            if not line.startswith("keep-alive"):
                with self.lock:
                    self.lines.append(line.rstrip("\n"))

    def url(self):
        return "zvp://127.0.0.1:%d" % self.port

    def print_now(self):
        with open(self.trigger, "w"):
            pass

    def describe(self):
        shown = {"h264": "H.264", "screen": "PNG screens"}.get(self.video, "NVS")
        return "the own protocol's test server (%s%s)" % (shown, ", %d displays" % self.displays if self.displays > 1
                                                          else "")

    def screen(self, folder):
        return self.reference

    def mark(self):
        with self.lock:
            return len(self.lines)

    def since(self, mark):
        with self.lock:
            return list(self.lines[mark:])

    def wait_line(self, check, what, since=0, alive=None, timeout=60):
        """The lines from SINCE up to and with the first for which CHECK holds."""
        def seen():
            lines = self.since(since)
            for index, line in enumerate(lines):
                if check(line):
                    return lines[:index + 1]
            return None

        return poll(seen, "%s at the ZVP server" % what, timeout, alive)

    def input_events(self, since):
        """The INPUT messages the server decoded from SINCE on, as (type, values)."""
        events = []
        for line in self.since(since):
            if line.startswith("input ") and not line.startswith("input error"):
                kind, _, values = line[len("input "):].partition(" ")
                events.append((int(kind), json.loads(values)))
        return events


def h264_stream(path):
    """H264_FRAMES of ffmpeg's test pattern at the remote size in H.264 (Annex B, a delimiter before each access
    unit, no B-frames) into PATH; the RGB bytes of ffmpeg's decode of the last."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=%dx%d:rate=25" % (REMOTE_W,
                    REMOTE_H), "-frames:v", str(H264_FRAMES), "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0",
                    "-pix_fmt", "yuv420p", "-bsf:v", "h264_metadata=aud=insert", "-f", "h264", path],
                   check=True, capture_output=True, timeout=TIMEOUT)
    decoded = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             check=True, capture_output=True, timeout=TIMEOUT).stdout
    return decoded[-REMOTE_W * REMOTE_H * 3:]


def png_rgb(path):
    """The pixels of a PNG as RGB bytes."""
    return subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True,
                          timeout=TIMEOUT).stdout


def ppm_rgb(path):
    """The pixels of a binary PPM (P6, maximum 255) as RGB bytes."""
    with open(path, "rb") as data:
        raw = data.read()
    fields, at = [], 0
    while len(fields) < 4:
        while raw[at:at + 1].isspace():
            at += 1
        end = at
        while not raw[end:end + 1].isspace():
            end += 1
        fields.append(raw[at:end])
        at = end
    return raw[at + 1:]


def write_lines(path, steps):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        for step in steps:
            out.write(json.dumps(step) + "\n")


def password_file(peers, password):
    path = os.path.join(peers.folder, "passwd-%d" % len(peers.processes))
    with open(path, "wb") as out:
        out.write(subprocess.run(["vncpasswd", "-f"], input=(password + "\n" + password + "\n").encode(),
                                 capture_output=True, check=True, timeout=TIMEOUT).stdout)
    return path


def start_xvnc(peers, password=None, seed=7, host="127.0.0.1", port=None):
    """Xvnc on HOST: another loopback address than 127.0.0.1 is no local target, which a proxy serves. On PORT
    when given (a server restarted where its computer points)."""
    security = ["-SecurityTypes", "None"]
    if password is not None:
        security = ["-SecurityTypes", "VncAuth", "-PasswordFile", password_file(peers, password)]
    fixed = port
    for _ in range(5):
        port = fixed or free_port()
        display = peers.start_x("Xvnc", ["-geometry", "%dx%d" % (REMOTE_W, REMOTE_H), "-depth", "24", "-rfbport",
                                         str(port), *(["-localhost"] if host == "127.0.0.1" else ["-interface", host]),
                                         "-AlwaysShared", *security])
        if poll_port(port, peers.processes[-1], host=host):
            break
    else:
        raise Failure("Xvnc never listened")
    server = Server("Xvnc", display, port, password, host=host)
    show_picture(peers, server, seed)
    return server


def start_x11vnc(peers, password=None, seed=11):
    display = peers.start_x("Xvfb", ["-noreset", "-screen", "0", "%dx%dx24" % (REMOTE_W, REMOTE_H)])
    security = ["-nopw"] if password is None else ["-rfbauth", password_file(peers, password)]
    for _ in range(5):
        port = free_port()
        peers.start(["x11vnc", "-display", display, "-rfbport", str(port), "-localhost", "-forever", "-shared",
                     *security, "-cursor", "none", "-noxdamage", "-nowf", "-noscr", "-quiet"])
        if poll_port(port, peers.processes[-1]):
            break
    else:
        raise Failure("x11vnc never listened")
    # x11vnc 0.9.16 exchanges cut text through the root window's cut buffer only: it claims the CLIPBOARD and PRIMARY
    # selections for text it receives but answers no request for them, and never reads another owner's selection.
    server = Server("x11vnc", display, port, password, clipboard="buffer-cut", charset="latin-1")
    show_picture(peers, server, seed)
    return server


class RDPServer(Server):
    """xrdp on a free loopback port in front of an Xvnc showing the test picture: xrdp's VNC module logs on to the
    Xvnc with the section's own user and password, whatever the session sends."""

    def __init__(self, peers, vnc, port, name, process, chansrv=False):
        super().__init__("xrdp", vnc.display, port, None)
        self.peers, self.vnc, self.name, self.process, self.chansrv = peers, vnc, name, process, chansrv

    def url(self, user="zevolan", password="na"):
        return "rdp://%s:%s@127.0.0.1:%d" % (user, password, self.port)

    def describe(self):
        return "xrdp over Xvnc"

    def login_states(self):
        """The states xrdp's log gives its login window so far, oldest first ("Login state change request A -> B"
        lines, their B): WMLS_USER_PROMPT while the window waits for its OK, WMLS_START_CONNECT once taken."""
        try:
            with open(os.path.join(self.peers.folder, "xrdp-%s.log" % self.name), errors="replace") as log:
                return re.findall(r"Login state change request \w+ -> (\w+)", log.read())
        except FileNotFoundError:
            return []

    def stop(self):
        """Ends xrdp by its process id; the Xvnc behind it stays."""
        rdp_tool_support.stop(self.process)
        self.peers.processes.remove(self.process)

    def restart(self):
        self.process = start_xrdp_process(self.peers, self.name, self.port, self.vnc.port,
                                          self.vnc.display if self.chansrv else None)


def start_xrdp_process(peers, name, port, vnc_port, chansrv_display=None):
    # Display control rides on the dynamic channels, which xrdp opens only when told. With CHANSRV_DISPLAY the
    # clipboard, the redirected drives and the remote applications go to the xrdp-chansrv on that display. Bitmap
    # compression as stock xrdp has it: without it xrdp 0.9 cuts 32-bit bitmaps to 62 rows of every 64. The client's
    # monitors are taken (xrdp's default refuses them). No Nagle delay on xrdp's side, as stock xrdp's configuration
    # has it: without it several steps of the connection sequence waited about 40 ms on the client's delayed
    # acknowledgement.
    process, _ = rdp_tool_support.start_xrdp(
        peers.folder, name, port, "security_layer=tls\ncrypt_level=high\nallow_channels=true\n"
        "bitmap_cache=true\nbitmap_compression=true\nbulk_compression=true\nallow_multimon=true\ntcp_nodelay=true\n",
        "[Channels]\ndrdynvc=true\ncliprdr=true\nrdpdr=%s\nrdpsnd=false\nrail=%s\nxrdpvr=false\n"
        "[vnc]\nname=vnc\nlib=libvnc.so\nusername=na\npassword=na\nip=127.0.0.1\nport=%d\n"
        % ((("true", "true") if chansrv_display else ("false", "false")) + (vnc_port,))
        + ("chansrvport=DISPLAY(%s)\n" % chansrv_display.strip(":") if chansrv_display else ""))
    peers.processes.append(process)
    return process


CHANSRV_SOCKETS = "/run/xrdp/sockdir"


def chansrv_drives(peers):
    """Where the xrdp-chansrv of start_chansrv mounts the drives a session redirects (FUSE, below its HOME)."""
    return os.path.join(peers.folder, "chansrv-home", "thinclient_drives")


def mounted(path):
    with open("/proc/self/mounts") as mounts:
        return any(line.split()[1] == path for line in mounts)


def start_chansrv(peers, display):
    """xrdp-chansrv on DISPLAY with a HOME of its own: it bridges the clipboard channel of the sessions xrdp leads
    there to the display's X selections, mounts their redirected drives (chansrv_drives) and starts and manages the
    windows of their remote applications (it is the display's window manager while such a session lasts)."""
    socket_path = os.path.join(CHANSRV_SOCKETS, "xrdp_chansrv_socket_%s" % display.strip(":"))
    if os.path.exists(socket_path):
        os.remove(socket_path)  # left by a chansrv of an earlier display with this number
    home = os.path.dirname(chansrv_drives(peers))
    os.makedirs(home, exist_ok=True)
    # A chansrv that ended without unmounting leaves the mount behind; the folder goes with the test's.
    atexit.register(lambda: mounted(chansrv_drives(peers)) and subprocess.run(
        ["umount", "-l", chansrv_drives(peers)], capture_output=True, timeout=TIMEOUT))
    chansrv = peers.start(["/usr/sbin/xrdp-chansrv"], env=dict(os.environ, DISPLAY=display, HOME=home,
                                                                CHANSRV_LOG_PATH=peers.folder))
    poll(lambda: os.path.exists(socket_path) or chansrv.poll() is not None, "chansrv listening on %s" % display, 20)
    if not os.path.exists(socket_path):
        raise Failure("chansrv did not listen on %s" % socket_path)


def new_rdp_certificate(peers):
    """A new certificate and key for the next xrdp started (or restarted) over this folder."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
                    "server.pem", "-days", "2", "-subj", "/CN=localhost"], check=True, capture_output=True,
                   cwd=peers.folder, timeout=TIMEOUT)


def start_xrdp(peers, name="xrdp", seed=17, chansrv=False):
    """xrdp over a new Xvnc; with CHANSRV its clipboard goes through an xrdp-chansrv on the Xvnc's display."""
    vnc = start_xvnc(peers, seed=seed)
    if not os.path.exists(os.path.join(peers.folder, "server.pem")):
        new_rdp_certificate(peers)
    if chansrv:
        start_chansrv(peers, vnc.display)
    port = free_port()
    return RDPServer(peers, vnc, port, name, start_xrdp_process(peers, name, port, vnc.port,
                                                                vnc.display if chansrv else None), chansrv)


def poll_port(port, process, timeout=30, host="127.0.0.1"):
    """Whether PROCESS came to listen on PORT; False when it ended first (another process took the port)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if listening(port, host):
            return True
        if process.poll() is not None:
            return False
        time.sleep(0.05)
    return False


def show_picture(peers, server, seed, park=None, shown=None):
    """The test picture over the screen but for a strip at the bottom, where the pointer is parked: there it has
    the root's invisible cursor (the picture's window has a cursor of its own, which a view draws and a capture of
    the server's screen does not show). Returns once the screen holds the picture still. PARK(x, y) moves the
    server's pointer and SHOWN(name) finds a viewable window by its name, with xdotool unless an X server that
    xdotool cannot drive gives its own."""
    picture = os.path.join(peers.folder, "picture-%d.png" % seed)
    write_picture(picture, REMOTE_W, REMOTE_H - 8, seed)
    blank = os.path.join(peers.folder, "blank.xbm")
    with open(blank, "w") as out:
        out.write("#define blank_width 8\n#define blank_height 1\n#define blank_x_hot 0\n#define blank_y_hot 0\n"
                  "static unsigned char blank_bits[] = {\n   0x00};\n")
    server.run("xsetroot", "-solid", "#204060", "-cursor", blank, blank, check=True)
    if park is None:
        server.run("xdotool", "mousemove", str(REMOTE_W - 1), str(REMOTE_H - 1), check=True)
    else:
        park(REMOTE_W - 1, REMOTE_H - 1)
    peers.start(["display", "-display", server.display, "-geometry", "+0+0", picture])
    shown = shown or (lambda name: server.run("xdotool", "search", "--onlyvisible", "--name", name).stdout.strip())
    poll(lambda: shown("picture-%d" % seed), "the picture on %s" % server.display)
    before = [None]

    def still():
        # A mapped window is not yet a drawn one: many colours (a bare window has one), the same twice.
        screen = screen_rgb(server.display, peers.folder)
        colours = len({screen[i:i + 3] for i in range(0, len(screen) - 2, 21)})
        same = screen == before[0]
        before[0] = screen
        return colours > 1000 and same

    poll(still, "the picture drawn on %s" % server.display)


def park_pointer(program, window, remote_width=REMOTE_W):
    """The pointer on the view's last pixel, the server's bottom-right corner (the view shows REMOTE_WIDTH pixels
    centred), where the test picture leaves the root's invisible cursor: the pointer shape the view draws where the
    local pointer stands is no part of a capture of the server's screen, and xrdp draws an invisible one as a
    dot. A view compared whole is compared with the pointer parked there."""
    x, y, w, h = program.rectangle(window)
    program.desktop.run("xdotool", "mousemove", str(x + (w + remote_width) // 2 - 1), str(y + h - 1))


class Program:
    """zevolan with a home of its own under FOLDER; its log lines are kept, its windows found on the desktop."""

    def __init__(self, binary, desktop, folder, *words, settings=None, artefacts=None, name="zevolan", launcher=(),
                 fresh=False, env=None):
        """LAUNCHER words go before the program's (a tracer, a namespace); a FRESH home has no settings file; ENV
        adds variables to the program's environment (and to its second starts')."""
        self.binary, self.desktop, self.display = binary, desktop, desktop.display
        self.artefacts, self.name = artefacts, name
        home = os.path.join(folder, "home")
        config = os.path.join(home, ".config", "zevolan")
        os.makedirs(config, exist_ok=True)
        runtime = os.path.join(folder, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.home = home
        path = os.path.join(config, "settings.plist")
        if not fresh and not os.path.exists(path):
            # No gateway and no scan of the local network beyond loopback; closing a window asks nothing.
            values = {"keychain.backend": "memory", "gsURL": "http://127.0.0.1:9/",
                      "kNetScannerUnifiedUseLAN": False, "shouldConfirmViewerClose": False,
                      "mac.mainWindowWidth": 1100, "mac.mainWindowHeight": 700, "mac.serverListMode": 0,
                      "mac.showScannerList": True, "mac.scannerPanelWidth": 200}
            values.update(settings or {})
            with open(path, "wb") as out:
                plistlib.dump(values, out)
        # Leaks at exit are judged below: the report must not end the process first.
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb", HOME=home,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        XDG_STATE_HOME=os.path.join(home, ".local", "state"), XDG_RUNTIME_DIR=runtime,
                        LIBGL_ALWAYS_SOFTWARE="1",
                        ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":abort_on_error=0:exitcode=23")
        self.env.update(env or {})
        self.lines = []
        self.ended = False
        self.process = subprocess.Popen([*launcher, binary, "--nlog:stderr=debug", *words], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, env=self.env, errors="replace")
        self.reader = threading.Thread(target=lambda: self.lines.extend(self.process.stderr), daemon=True)
        self.reader.start()
        Program.started.append(self)

    # Every program started, so that one of two on a desktop never takes the other's windows for its own.
    started = []

    # ---- the log

    def log(self):
        """The tail of the log; the whole of it goes to the artefacts folder, with the crash reporter's reports of
        the program's home (a fault its handler took reaches no sanitizer's report)."""
        text = "".join(self.lines)
        if self.artefacts:
            os.makedirs(self.artefacts, exist_ok=True)
            with open(os.path.join(self.artefacts, "%s.log" % self.name), "w") as out:
                out.write(text)
            for report in glob.glob(os.path.join(self.home, "**", "crash-*"), recursive=True):
                shutil.copy(report, os.path.join(self.artefacts, "%s-%s" % (self.name, os.path.basename(report))))
        return text[-3000:]

    def mark(self):
        return len(self.lines)

    def found(self, text, since=0):
        """The first log line from SINCE on holding TEXT (a string or a compiled pattern), or None."""
        for line in self.lines[since:]:
            if (text.search(line) if hasattr(text, "search") else text in line):
                return line
        return None

    def wait_log(self, text, since=0, timeout=TIMEOUT):
        return poll(lambda: self.found(text, since), "the log line %r" % getattr(text, "pattern", text), timeout,
                    self.alive)

    def alive(self):
        if self.process.poll() is not None:
            raise Failure("zevolan ended with status %d: %s" % (self.process.returncode, self.last_words().strip()))

    def last_words(self):
        """What the log says near its end: the sanitizer's report or a fatal line first, else the last lines."""
        self.reader.join(5)
        text = "".join(self.lines)
        for marker in ("ERROR: AddressSanitizer", "runtime error:", "SUMMARY:", "Fatal", "terminate called"):
            at = text.find(marker)
            if at >= 0:
                at = text.rfind("\n", 0, at) + 1
                return text[at:at + 1500]
        return "".join(self.lines[-8:])

    # ---- windows and input

    def wait_pane_shown(self, window, since):
        """Preferences' window WINDOW at the size of the pane its toolbar chose after SINCE (the choice logged): a
        new pane resizes the window about its centre, so that a click read from its old place would miss."""
        chosen = next(index for index in range(since, len(self.lines)) if "action: toolbar: " in self.lines[index])
        line = self.wait_log(re.compile(r"pane shown at \d+x\d+\."), chosen)
        size = tuple(int(v) for v in re.search(r"pane shown at (\d+)x(\d+)\.", line).groups())
        poll(lambda: self.rectangle(window)[2:] == size, "the window at the pane's size %dx%d" % size, TIMEOUT,
             self.alive)

    def windows(self, pattern):
        """The visible windows whose whole name matches PATTERN, but those of another program on the desktop: both
        have a "Computer List", and a second program still starting would be taken for one that shows its own."""
        found = []
        others = [other.process.pid for other in Program.started
                  if other is not self and other.display == self.display and other.process.poll() is None]
        for window in self.desktop.run("xdotool", "search", "--onlyvisible", "--name", pattern).stdout.split():
            if re.fullmatch(pattern, self.desktop.run("xdotool", "getwindowname", window).stdout.strip()):
                if not others or not self.of_another(window, others):
                    found.append(window)
        return found

    def of_another(self, window, others):
        """Whether WINDOW's process (its _NET_WM_PID) is one of the processes OTHERS or runs under one of them
        rather than under this program's (a launcher's child); a window that names no process is nobody else's."""
        named = re.search(r"= (\d+)", self.desktop.run("xprop", "-id", window, "_NET_WM_PID").stdout)
        pid = int(named.group(1)) if named else None
        while pid is not None and pid > 1:
            if pid == self.process.pid:
                return False
            if pid in others:
                return True
            try:
                with open("/proc/%d/stat" % pid) as stat:
                    pid = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                return False
        return False

    def new_windows(self, shown):
        """The visible windows not in SHOWN but tool tips: a tip that the pointer's last stop brought up is no menu
        or dialog the journey waits for, and keys or clicks meant for those would go astray."""
        return self.not_tips(set(self.windows(".*")) - shown)

    def not_tips(self, windows):
        return {window for window in windows
                if "_NET_WM_WINDOW_TYPE_TOOLTIP" not in self.desktop.run("xprop", "-id", window,
                                                                          "_NET_WM_WINDOW_TYPE").stdout}

    def visible_ids(self):
        """The visible windows, by id alone: one look at the desktop, where naming each costs a call apiece."""
        return set(self.desktop.run("xdotool", "search", "--onlyvisible", "--name", ".*").stdout.split())

    def find_window(self, pattern, timeout=TIMEOUT):
        try:
            return poll(lambda: (self.windows(pattern) or [None])[0], "the window %r" % pattern, timeout, self.alive)
        except Failure as failure:
            raise Failure("%s%s" % (failure, self.hidden_windows(pattern)))

    def hidden_windows(self, pattern):
        """What the desktop has of windows named PATTERN that are not visible: told with a window never found."""
        told = []
        # Every window, matched here: xdotool's own patterns are POSIX ones, which read some of Python's otherwise.
        for window in self.desktop.run("xdotool", "search", "--name", ".").stdout.split():
            name = self.desktop.run("xdotool", "getwindowname", window).stdout.strip()
            if not re.fullmatch(pattern, name):
                continue
            info = self.desktop.run("xwininfo", "-id", window).stdout
            state = re.search(r"Map State: (\w+)", info)
            wm = self.desktop.run("xprop", "-id", window, "_NET_WM_STATE", "WM_STATE").stdout.split("\n")
            told.append("%s %r %s %s" % (window, name, state.group(1) if state else "?",
                                         "; ".join(line.strip() for line in wm if line.strip())))
        return " (not visible: %s)" % ", ".join(told) if told else " (no window of that name at all)"

    def geometry(self, window):
        """The window's content rectangle on the screen. xwininfo's, as xdotool adds the frame's offset twice under
        a reparenting window manager."""
        out = self.desktop.run("xwininfo", "-id", window).stdout
        values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        keys = ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")
        try:
            return tuple(int(values[k].strip()) for k in keys)
        except (KeyError, ValueError):
            return None

    def rectangle(self, window):
        """The window's geometry, which it must have."""
        geometry = self.geometry(window)
        if geometry is None:
            self.alive()
            raise Failure("the window %s is gone" % window)
        return geometry

    def steady_rectangle(self, window):
        """The window's geometry once two looks a poll apart agree: a dialog just shown, or a window resized about
        its centre, may still be moving, and a click read from where it was goes beside it."""
        last = [None]

        def steady():
            now, last[0] = self.rectangle(window), last[0]
            same = now == last[0]
            last[0] = now
            return now if same else None

        return poll(steady, "the window %s holding still" % window, 30, self.alive)

    def frames(self, window):
        """WINDOW and the windows the window manager put around it, up to the root's child (the frame)."""
        chain, current = [int(window, 0)], window
        while True:
            found = re.search(r"Parent window id: (0x[0-9a-f]+)", self.desktop.run("xwininfo", "-tree", "-id",
                                                                                    current).stdout)
            if found is None or "(the root window)" in self.desktop.run("xwininfo", "-id", found.group(1)).stdout:
                return chain
            current = found.group(1)
            chain.append(int(current, 16))

    def click_in(self, window, place):
        """One click at PLACE (x, y from its top-left corner) of WINDOW, once the window holds still and the pointer
        moved there stands over it: a dialog the window manager still places, or a window come up on top, would
        take the click, and its keys after it."""
        def over():
            x, y, _, _ = self.steady_rectangle(window)
            self.desktop.run("xdotool", "mousemove", str(x + place[0]), str(y + place[1]))
            found = re.search(r"^WINDOW=(\d+)$", self.desktop.run("xdotool", "getmouselocation", "--shell").stdout,
                              re.M)
            return found is not None and int(found.group(1)) in self.frames(window)

        poll(over, "the pointer over window %s at %s" % (window, place), 30, self.alive)
        self.desktop.run("xdotool", "click", "1")

    def activate(self, window):
        self.desktop.run("xdotool", "windowactivate", "--sync", window)

    def key(self, *keys):
        self.desktop.run("xdotool", "key", "--clearmodifiers", *keys)

    def type(self, text):
        for character in sorted(set(text)):
            if ord(character) > 0x7e:
                self.spare_key_for(keysym_name(character))
        self.desktop.run("xdotool", "type", "--delay", "30", text)

    def spare_key_for(self, name):
        """The keysym NAME bound to a key code the local layout leaves empty, unless a key has it already. Left to
        itself, xdotool binds a key code for the moment and takes it back before a program on a busy machine has
        read the key's symbol, and the character is lost."""
        table = self.desktop.run("xmodmap", "-pke").stdout
        if name in table.split():
            return None
        for line in table.splitlines():
            code, _, bound = line.partition("=")
            number = int(code.split()[1])
            if number >= 200 and not bound.strip():
                self.desktop.run("xmodmap", "-e", "keycode %d = %s" % (number, name), check=True)
                return number
        raise Failure("no spare key code for %s" % name)

    def ready_for_input(self, window, what, keys=False):
        """Before the one click or key for WINDOW (WHAT it is for): the window ready as window_input tells, with KEYS
        also no keyboard grab of the program's (a menu open, or the session window's own grab in "Raw keys with all
        shortcuts")."""
        look = window_input.Readiness(self.desktop.run, window, self.geometry, self.held_grab if keys else None)

        def ready():
            seen = look()
            if seen is None:
                raise Failure("the window %s is gone before %s" % (window, what))
            return seen

        try:
            poll(ready, "the window %s ready for %s" % (window, what), 60, self.alive)
        except Failure as failure:
            raise Failure("%s (last seen: %s)" % (failure, look.state))

    def held_grab(self):
        """What of the program's holds the keyboard, or None."""
        return window_input.keyboard_taken(self.desktop.run, self.lines)

    def menu_at(self, window, title_x, up=0, down=0):
        """Opens the menu whose title is TITLE_X pixels into the window's menu bar by one click, moves UP or DOWN
        through it and chooses the item. Keyboard moves along the bar would open submenus on their way."""
        self.ready_for_input(window, "the click on its menu bar")
        x, y, w, h = self.rectangle(window)
        shown = set(self.windows(".*"))
        self.desktop.run("xdotool", "mousemove", str(x + title_x), str(y + 10), "click", "1")
        poll(lambda: self.new_windows(shown), "the menu at %d in the window's bar" % title_x, 60, self.alive)
        if up or down:
            self.desktop.run("xdotool", "key", "--delay", "150", *(["Up"] * up + ["Down"] * down))
        self.desktop.run("xdotool", "key", "Return")

    def close_window(self, window):
        """As a user closes a window: Alt+F4 to the window manager, once, when the window is ready for it. Its
        outcome: the window gone, a new window (its question) or the program ended (the caller tells which it
        wanted); none of these within the time-out is a failure."""
        self.ready_for_input(window, "Alt+F4", keys=True)
        shown = self.visible_ids()
        self.desktop.run("xdotool", "key", "alt+F4")
        self.closed_or_asked(window, shown, "Alt+F4")

    def close_from_task_bar(self, window):
        """As a user closes a window from the desktop's task bar: the window manager asked to close that window
        (_NET_CLOSE_WINDOW), whichever window has the focus. For a desktop where windows of the program come up on
        their own (sessions failing meanwhile), which take the focus and with it the keys of an Alt+F4. Its outcome
        is waited for as close_window's."""
        self.ready_for_input(window, "a close from the task bar")
        shown = self.visible_ids()
        net_close_window(self.display, int(window))
        self.closed_or_asked(window, shown, "the task bar's close")

    def closed_or_asked(self, window, shown, how):
        """The outcome of a close of WINDOW by HOW, SHOWN the visible windows before: the window gone, a new window
        (its question) or the program ended. None of these within the time-out fails, telling the windows that
        went meanwhile (those the close may have reached instead)."""
        def closed():
            now = self.visible_ids()
            # A tool tip the pointer brought up is no question of the closing window.
            return window not in now or self.not_tips(now - shown) or self.process.poll() is not None

        try:
            poll(closed, "%s closing the window %s or bringing a question" % (how, window), 60)
        except Failure as failure:
            gone = sorted(shown - self.visible_ids())
            raise Failure("%s (windows gone meanwhile: %s)" % (failure, ", ".join(gone) or "none"))

    def close_windows(self, pattern, from_task_bar=False):
        """Every window named PATTERN closed (by Alt+F4, or FROM_TASK_BAR), each once: they are listed afresh after
        each close, as one window's close may take others of its session with it."""
        closed = set()
        while True:
            left_open = [w for w in self.windows(pattern) if w not in closed]
            if not left_open:
                return
            closed.add(left_open[0])
            (self.close_from_task_bar if from_task_bar else self.close_window)(left_open[0])

    def hand_over(self, *words):
        """A second start with WORDS, which hands them to this one and ends."""
        self.alive()
        try:
            done = subprocess.run([self.binary, *words], env=self.env, capture_output=True, text=True,
                                  timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            # With this one gone meanwhile, the second start became the instance itself (it is killed then).
            self.alive()
            raise Failure("a second start with %s did not end" % (words,))
        if done.returncode != 0:
            raise Failure("a second start with %s ended with %d: %s" % (words, done.returncode, done.stderr[-1500:]))

    def wait_window_or_prompt(self, title, password):
        """The session window titled TITLE (a pattern); a password prompt on the way is answered with PASSWORD."""
        prompt = r".*: Authentication"

        def either():
            return self.windows(title) or (password is not None and self.windows(prompt))

        poll(either, "the session window %r" % title, alive=self.alive)
        if password is not None and not self.windows(title):
            window = self.find_window(prompt)
            self.activate(window)
            self.type(password)
            self.key("Return")
        return self.find_window(title)

    def view_crop(self, window):
        """Where the window shows the remote screen at one to one: its lower REMOTE_W x REMOTE_H pixels, centred."""
        geometry = self.geometry(window)
        if geometry is None:
            return None
        x, y, w, h = geometry
        return "%dx%d+%d+%d" % (REMOTE_W, REMOTE_H, x + (w - REMOTE_W) // 2, y + h - REMOTE_H)

    def wait_picture(self, window, server, folder, bits=None, timeout=TIMEOUT, tolerance=None, skip_box=None,
                     black_rows=False):
        """Polls the window's view until it equals the server's screen (exactly, within BITS per channel or within
        TOLERANCE, see differing_channels; the rectangle SKIP_BOX (x, y, w, h) left out of both, and with BLACK_ROWS
        the rows all black in the view); the pictures of the last try go to the artefacts folder when it never
        does."""
        def capture():
            return server.screen(folder) if hasattr(server, "screen") else screen_rgb(server.display, folder)

        # The server's screen once it has the view's size: a session just opened may find it still at the size
        # the last one left, until the server takes the new session's.
        whole = [capture()]
        reference = [with_box_blanked(whole[0], skip_box)]
        last = [None, None]

        def equal():
            if len(whole[0]) != REMOTE_W * REMOTE_H * 3:
                whole[0] = capture()
                reference[0] = with_box_blanked(whole[0], skip_box)
                return False
            crop = self.view_crop(window)
            if crop is None:
                return False
            ours = screen_rgb(self.display, folder, crop)
            compared = with_box_blanked(ours, skip_box)
            if black_rows:
                black = black_rows_of(ours)
                count = differing_channels(without_rows(compared, lambda y: y in black),
                                           without_rows(reference[0], lambda y: y in black), bits, tolerance)
            else:
                count = differing_channels(compared, reference[0], bits, tolerance)
            last[0], last[1] = ours, count
            return last[1] == 0

        try:
            poll(equal, "the view equal to the %s screen" % server.describe(), timeout, self.alive)
        except Failure as failure:
            if self.artefacts and last[0] is not None:
                os.makedirs(self.artefacts, exist_ok=True)
                stem = os.path.join(self.artefacts, "%s-%s-%d" % (self.name, server.kind, server.port))
                save_png(last[0], REMOTE_W, REMOTE_H, stem + "-local.png")
                if len(whole[0]) == REMOTE_W * REMOTE_H * 3:
                    save_png(whole[0], REMOTE_W, REMOTE_H, stem + "-remote.png")
            if len(whole[0]) != REMOTE_W * REMOTE_H * 3:
                raise Failure("%s (the server's screen never came to %dx%d: %d bytes)" % (failure, REMOTE_W, REMOTE_H,
                                                                                         len(whole[0])))
            raise Failure("%s (%s channel values differ)" % (failure, last[1]))

    def full_screen(self, window):
        """Whether the window covers the screen with the window manager's full-screen state."""
        state = self.desktop.run("xprop", "-id", window, "_NET_WM_STATE").stdout
        return "_NET_WM_STATE_FULLSCREEN" in state and self.geometry(window) == (0, 0, self.desktop.width,
                                                                                  self.desktop.height)

    # ---- the end

    def kill(self):
        """For a run given up: the program ends now and its log is kept."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(5)
        self.log()

    def quit(self):
        """SIGTERM ends the program through its quit; None for a clean end, else what went wrong. Only leaks of
        shared libraries unloaded by then (the software GL driver, the platform's GL plug-in) are forgiven."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            self.log()
            return "zevolan did not end on SIGTERM"
        self.reader.join(TIMEOUT)
        self.log()
        return sanitizer_log.verdict(status, "".join(self.lines), sanitizer_log.unloaded_library_frames(self.binary),
                                     leak_statuses=(23,))


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


def net_close_window(display, window):
    """A pager's _NET_CLOSE_WINDOW for WINDOW, sent to the root window of DISPLAY as the window manager reads it."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise Failure("cannot open the display %s" % display)
    try:
        event = _Event()
        message = event.message
        message.type, message.send_event, message.window, message.format = 33, 1, window, 32  # ClientMessage
        message.message_type = x11.XInternAtom(connection, b"_NET_CLOSE_WINDOW", 0)
        message.data[0], message.data[1] = 0, 2  # now, from a pager
        # SubstructureNotifyMask | SubstructureRedirectMask
        x11.XSendEvent(connection, x11.XDefaultRootWindow(connection), 0, (1 << 19) | (1 << 20),
                       ctypes.byref(event))
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


def keysym_name(character):
    """The X keysym name of CHARACTER: Latin-1 keysyms are their code points, the others the Unicode keysyms."""
    if character == "€":
        return "EuroSign"
    code = ord(character)
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XKeysymToString.restype = ctypes.c_char_p
    x11.XKeysymToString.argtypes = [ctypes.c_ulong]
    name = x11.XKeysymToString(code if code < 0x100 else 0x01000000 + code)
    return name.decode() if name else "U%04X" % code


def store_computer(folder, name, server, shared_keys=None, **device):
    """A stored VNC computer NAME (RDP for an RDPServer, the own protocol for a ZVPServer) for SERVER in the home of a
    Program under FOLDER, as the program keeps it: the shared half in "servers" with SHARED_KEYS (e.g.
    "ssh.tunnelUID"), the device half with the DEVICE keys (e.g. "generic.preferredBpp") beside it."""
    uid = str(uuid.uuid4()).upper()
    data = os.path.join(folder, "home", ".local", "share", "zevolan")
    if isinstance(server, RDPServer):
        shared = {"serverUid": uid, "connectionType": "connectionTypeRDP", "address": "127.0.0.1",
                  "rdp.port": server.port, "name": name, **(shared_keys or {})}
    elif isinstance(server, ZVPServer):
        shared = {"serverUid": uid, "connectionType": "connectionTypeZVP", "address": "127.0.0.1",
                  "zvp.port": server.port, "name": name, **(shared_keys or {})}
    else:
        shared = {"serverUid": uid, "connectionType": "connectionTypeVNC",
                  "address": getattr(server, "host", "127.0.0.1"), "port": server.port, "name": name,
                  **(shared_keys or {})}
    for half, values in (("servers", shared), ("deviceSettings", device)):
        os.makedirs(os.path.join(data, half), mode=0o700, exist_ok=True)
        with open(os.path.join(data, half, uid + ".zvserver"), "wb") as out:
            plistlib.dump(values, out, fmt=plistlib.FMT_BINARY)
    return uid


class Clipboard:
    """One display's clipboard as xclip names it: the CLIPBOARD selection, set by an xclip that owns it until another
    takes it, or the cut buffer (buffer-cut), a property of the root window holding Latin-1 text."""

    def __init__(self, peers, display, selection="clipboard"):
        self.peers, self.display, self.selection = peers, display, selection

    def set(self, text):
        encoding = "latin-1" if self.selection == "buffer-cut" else "utf-8"
        owner = self.peers.start(["xclip", "-selection", self.selection, "-quiet"], stdin=subprocess.PIPE,
                                 env=dict(os.environ, DISPLAY=self.display))
        owner.stdin.write(text.encode(encoding))
        owner.stdin.close()
        # Owned once xclip answers for it.
        poll(lambda: self.get() == text, "xclip setting the %s of %s" % (self.selection, self.display), 20)

    def get(self):
        try:
            done = subprocess.run(["xclip", "-selection", self.selection, "-o"], capture_output=True, timeout=10,
                                  env=dict(os.environ, DISPLAY=self.display))
        except subprocess.TimeoutExpired:
            return None
        encoding = "latin-1" if self.selection == "buffer-cut" else "utf-8"
        return done.stdout.decode(encoding, "replace") if done.returncode == 0 else None


class EventReader:
    """xev over the whole screen of a display, focused: the keysyms of its key presses and the buttons of its
    button presses and releases, in order, as ("key", name), ("button", number) and ("release", number); the
    pointer's place on the screen at each button event is kept beside it (places_since), and the places of the
    presses apart, as (number, x, y) in presses."""

    def __init__(self, peers, display):
        self.display = display
        name = "events-%d-%d" % (os.getpid(), len(peers.processes))
        self.process = subprocess.Popen(
            ["xev", "-display", display, "-geometry", "%dx%d+0+0" % (REMOTE_W, REMOTE_H), "-event", "keyboard",
             "-event", "button", "-name", name], stdout=subprocess.PIPE, text=True, bufsize=1, errors="replace")
        peers.processes.append(self.process)
        self.events = []
        # (x, y) of the root window for the button events, None for the keys.
        self.places = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.focus(name)

    def focus(self, name):
        """xev's window NAME focused once it is viewable, by xdotool."""
        # Mapped, not only made: keys before the window is viewable go nowhere.
        window = poll(lambda: run_x(self.display, "xdotool", "search", "--onlyvisible", "--name", "^%s$" % name)
                      .stdout.split(), "xev's window on %s" % self.display)[0]
        # With no window manager the focus follows the pointer only while nothing else holds it.
        run_x(self.display, "xdotool", "windowfocus", window)

    def _read(self):
        kind, place = None, None
        for line in self.process.stdout:
            if line.startswith(("KeyPress event", "ButtonPress event", "ButtonRelease event")):
                kind = "key" if line.startswith("Key") else "button" if line.startswith("ButtonPress") else "release"
                place = None
            elif line.startswith("KeyRelease event"):
                kind = None
            elif kind == "key" and "keysym 0x" in line:
                self._add(("key", line.split("keysym 0x")[1].split(", ")[1].split(")")[0]))
                kind = None
            elif kind in ("button", "release"):
                root = re.search(r"root:\((-?\d+),(-?\d+)\)", line)
                if root:
                    place = (int(root.group(1)), int(root.group(2)))
                if re.search(r"\bbutton \d+", line):
                    self._add((kind, int(re.search(r"\bbutton (\d+)", line).group(1))), place)
                    kind = None

    def _add(self, event, place=None):
        with self.lock:
            self.events.append(event)
            self.places.append(place)

    def since(self, mark):
        with self.lock:
            return list(self.events[mark:])

    @property
    def presses(self):
        """The button presses with their places, as (number, x, y)."""
        with self.lock:
            return [(event[1],) + place for event, place in zip(self.events, self.places)
                    if event[0] == "button" and place is not None]

    def places_since(self, mark):
        """The events from MARK on, each with the pointer's place at it: (event, (x, y) or None)."""
        with self.lock:
            return list(zip(self.events[mark:], self.places[mark:]))

    def mark(self):
        with self.lock:
            return len(self.events)

    def wait_key(self, name, since, alive=None, timeout=60):
        """The events from SINCE up to and with the first press of keysym NAME."""
        def seen():
            events = self.since(since)
            return events[:events.index(("key", name)) + 1] if ("key", name) in events else None

        return poll(seen, "the key %s on %s" % (name, self.display), timeout, alive)


# The keysyms that only change the level of the next key: left out when the typed text is compared.
MODIFIER_KEYSYMS = {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Meta_L", "Meta_R", "Super_L",
                    "Super_R", "ISO_Level3_Shift", "Mode_switch", "Caps_Lock", "Num_Lock", "ISO_Level5_Shift"}


def typed_keysyms(events):
    return [name for kind, name in events if kind == "key" and name not in MODIFIER_KEYSYMS]


def encodings_logged(program, since):
    """The encodings of the rectangles the program logged from SINCE on, each once, in the order they first came."""
    found = []
    for line in program.lines[since:]:
        match = re.search(r"first rectangle in encoding -?\d+ \((\w+)\)", line)
        if match and match.group(1) not in found:
            found.append(match.group(1))
    return found
