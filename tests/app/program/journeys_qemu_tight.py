"""The program against two more VNC servers that users have, one program start each, with journeys.py's case runner
and helpers (its module J):

- peer-qemu: QEMU's own VNC server (qemu-system-x86_64 -display none, no guest disk: the firmware's screen is the
  picture) behind a VNC password, its monitor (QMP on a unix socket) the server-side reader: screendump for its
  framebuffer, the trace of its VNC and input layers for the keys, buttons and pointer positions it took, and a
  minimal RFB client of this file's own, a second client of QEMU's shared clipboard, for the clipboard. Started
  paused, it shows QEMU's 640x480 placeholder until the firmware runs and switches to its 720x400 text mode, which
  the view follows. A second and third QEMU offer VeNCrypt with X.509: one whose certificate's authority the
  desktop's trust store holds (SSL_CERT_FILE), one with a certificate of its own that nobody trusts.
- peer-tightvnc: tightvncserver's X server (Xtightvnc 1.3, RFB 3.8 with the Tight security type beside VNC
  authentication) behind a password made by tightvncpasswd, on a free display and port with a throwaway HOME,
  showing the test picture; xev, xclip (its cut buffer) and ImageMagick's import on its display are the readers.

For each: the wrong password and then the right one; the picture at the default depth and at 32 bits, the
encodings the server chose told from the program's log; typed text, a wheel notch, a click at a known place; the
clipboard both ways; the window resized and full screen (neither server takes a desktop size from a client here, so
the picture scales); the server stopped and started again."""
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import time
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import journeys_desktops
import zevolan_program as zp
from zevolan_program import Failure

GROUPS = ("peer-qemu", "peer-tightvnc")
NEEDS = {"qemu": ("qemu-system-x86_64",), "tightvnc": ("Xtightvnc", "tightvncpasswd")}
QEMU = "qemu-system-x86_64"
# QEMU's VNC displays are ports 5900 + N: it takes the first free one from 100 on.
QEMU_DISPLAYS = (100, 3000)
# The view's size as the program logs each reshape of it.
RESHAPE = re.compile(r"RESHAPE: (\d+) x (\d+), optimal scale")
# The texts typed; the server's keysyms for them, its modifiers left out.
TYPED = ["Hello-World:>|ok", "café ü €5"]
KEYSYMS = [["H", "e", "l", "l", "o", "minus", "W", "o", "r", "l", "d", "colon", "greater", "bar", "o", "k"],
           ["c", "a", "f", "eacute", "space", "udiaeresis", "space", "EuroSign", "5"]]


# ---- pictures

def png_size(path):
    with open(path, "rb") as data:
        return struct.unpack(">II", data.read(24)[16:24])


def view_size(program, since=0):
    """The view's size as the last reshape since SINCE logged it, or None."""
    found = None
    for line in program.lines[since:]:
        match = RESHAPE.search(line)
        if match:
            found = (int(match.group(1)), int(match.group(2)))
    return found


def settled_view(program, window):
    """The view's size once the window's width is the view's (the view fills the window's width, below its menu
    bar and toolbar) and the window keeps still; (view width, view height, height of the bars above it)."""
    last = [None]

    def still():
        view, geometry = view_size(program), program.geometry(window)
        if view is None or geometry is None or view[0] != geometry[2]:
            return None
        now = (view, geometry)
        same, last[0] = now == last[0], now
        return same and (view[0], view[1], geometry[3] - view[1])

    return zp.poll(still, "the view settled in its window", 60, program.alive)


def picture_crop(program, window, width, height):
    """Where the view draws a WIDTH x HEIGHT screen one to one: centred in the view, which is the window's lower
    part."""
    x, y, w, h = program.rectangle(window)
    view_w, view_h, bars = settled_view(program, window)
    return "%dx%d+%d+%d" % (width, height, x + (view_w - width) // 2, y + bars + (view_h - height) // 2)


def fit_one_to_one(program, window, width, height):
    """The window made as large as a WIDTH x HEIGHT screen at one to one, unless it is already."""
    view_w, view_h, bars = settled_view(program, window)
    if (view_w, view_h) == (width, height):
        return
    since = program.mark()
    program.desktop.run("xdotool", "windowsize", window, str(width), str(height + bars))
    zp.poll(lambda: view_size(program, since) == (width, height), "the view at %dx%d" % (width, height), 60,
            program.alive)


def save_pictures(program, server, ours, theirs, size, shown=None):
    if not program.artefacts:
        return
    os.makedirs(program.artefacts, exist_ok=True)
    stem = os.path.join(program.artefacts, "%s-%s-%d" % (program.name, server.kind, server.port))
    zp.save_png(ours, *(shown or size), stem + "-local.png")
    zp.save_png(theirs, *size, stem + "-remote.png")


def same_picture(program, window, server, folder, bits=None, timeout=zp.TIMEOUT):
    """The view, made one to one, equal to the server's screen as the server reads it (exactly, or within the
    truncation of BITS per channel), the screen read again on every try: a firmware still writing its lines, a
    blinking text cursor; the screen's size."""
    last = [None, None, None, None]

    def equal():
        reference, size = server.screen(folder)
        fit_one_to_one(program, window, *size)
        ours = zp.screen_rgb(program.display, folder, picture_crop(program, window, *size))
        last[:] = [ours, reference, size, zp.differing_channels(ours, reference, bits)]
        return last[3] == 0 and size

    try:
        return zp.poll(equal, "the view equal to the %s screen" % server.describe(), timeout, program.alive)
    except Failure as failure:
        if last[0] is not None:
            save_pictures(program, server, last[0], last[1], last[2])
        raise Failure("%s (%s channel values differ)" % (failure, last[3]))


# A view that scales samples the screen through the graphics engine's linear filter at the middle of each of its
# pixels, the screen fitted to it and centred, as scaled_screen does: the two differ by their rounding, and by the
# 16-bit truncation where the session narrows. A row counts as wrong when its channels differ by more than this on
# average, and every row must be right: a band of stale or black rows, or a view still on its way to its new scale,
# has many wrong rows.
SCALED_ROW_TOLERANCE = 10


def scaled_screen(reference, size, view):
    """The RGB screen REFERENCE of SIZE as a view of VIEW's size shows it fitted and centred, sampled bilinearly at
    the middle of each view pixel; and the view pixels the screen covers whole, as (columns, rows) masks."""
    import numpy as np
    width, height = size
    screen = np.frombuffer(reference, dtype=np.uint8).reshape(height, width, 3).astype(np.float64)
    scale = min(view[0] / width, view[1] / height)

    def axis(count, length):
        start = (count - length * scale) / 2
        at = np.arange(count)
        source = np.clip((at + 0.5 - start) / scale - 0.5, 0, length - 1)
        low = np.floor(source).astype(int)
        return low, np.minimum(low + 1, length - 1), source - low, (at >= start) & (at + 1 <= start + length * scale)

    left, right, across, columns = axis(view[0], width)
    top, bottom, down, rows = axis(view[1], height)
    across, down = across[None, :, None], down[:, None, None]
    upper = screen[top][:, left] * (1 - across) + screen[top][:, right] * across
    lower = screen[bottom][:, left] * (1 - across) + screen[bottom][:, right] * across
    return upper * (1 - down) + lower * down, columns, rows


def row_errors(ours, reference, size, view):
    """The mean channel difference of each row of the view OURS (RGB bytes of VIEW's size) from the screen scaled
    into it, over the view pixels the screen covers whole."""
    import numpy as np
    expected, columns, rows = scaled_screen(reference, size, view)
    shown = np.frombuffer(ours, dtype=np.uint8).reshape(view[1], view[0], 3).astype(np.float64)
    return list(np.abs(shown - expected)[rows][:, columns].mean(axis=(1, 2)))


def scaled_picture(program, window, server, folder, timeout=60):
    """The view at whatever size the window has shows the whole server screen scaled to fit it, every row right;
    the view's size and the scale."""
    last = [None, None, None, None, []]

    def right():
        reference, size = server.screen(folder)
        view_w, view_h, bars = settled_view(program, window)
        x, y = program.rectangle(window)[:2]
        ours = zp.screen_rgb(program.display, folder, "%dx%d+%d+%d" % (view_w, view_h, x, y + bars))
        errors = row_errors(ours, reference, size, (view_w, view_h))
        last[:] = [ours, reference, size, (view_w, view_h), errors]
        return errors and max(errors) <= SCALED_ROW_TOLERANCE and (view_w, view_h, max(errors))

    try:
        view_w, view_h, worst = zp.poll(right, "the view scaling the %s screen" % server.describe(), timeout,
                                        program.alive)
    except Failure as failure:
        ours, reference, size, view, errors = last
        if ours is not None:
            save_pictures(program, server, ours, reference, size, view)
        wrong = [y for y, error in enumerate(errors) if error > SCALED_ROW_TOLERANCE]
        raise Failure("%s (%d rows wrong, from %s)" % (failure, len(wrong), wrong[0] if wrong else None))
    scale = min(view_w / last[2][0], view_h / last[2][1])
    return "view %dx%d, scale %.3f, rows within %.1f" % (view_w, view_h, scale, worst)


# ---- the sessions

def vncloc(folder, name, server):
    path = os.path.join(folder, name + ".vncloc")
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n\t<key>URL</key>\n'
                  '\t<string>%s</string>\n</dict>\n</plist>\n' % server.url())
    return path


def session_title(name):
    return r"%s \(VNC\)( - .*)?" % re.escape(name)


def open_session(program, folder, name, server, password=None):
    """The session window of the computer NAME (a stored one of that name, else one made from a file), the password
    typed when asked."""
    program.hand_over(vncloc(folder, name, server))
    return program.wait_window_or_prompt(session_title(name), password)


def close_session(program, window):
    since = program.mark()
    program.close_window(window)
    program.wait_log("0 connections now active.", since)


def wrong_then_right(program, folder, name, server, password, wrong):
    """A wrong password: "Authentication failed" in the prompt's window; Reconnect, the right one: the session
    window. Neither password reaches the log."""
    program.hand_over(vncloc(folder, name, server))
    prompt = program.find_window(r"%s: Authentication" % re.escape(name))
    program.activate(prompt)
    program.type(wrong)
    program.key("Return")
    failed = program.find_window(r"%s: Authentication failed" % re.escape(name))
    if failed != prompt:
        raise Failure("\"Authentication failed\" came in window %s, the prompt was %s" % (failed, prompt))
    program.activate(failed)
    program.key("Return")
    again = program.find_window(r"%s: Authentication" % re.escape(name))
    program.activate(again)
    program.type(password)
    program.key("Return")
    window = program.find_window(session_title(name))
    if password in "".join(program.lines) or wrong in "".join(program.lines):
        raise Failure("a typed password reached the log")
    return window


def security_told(program, since):
    line = program.found(re.compile(r"security type \d+ as \d+"), since)
    return line.split("] ", 2)[-1].strip() if line else "no security type logged"


def focus_view(program, window):
    x, y, w, h = program.rectangle(window)
    program.activate(window)
    program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2))


def remote_point(program, window, size, point):
    """Where on this desktop the remote POINT is while the view shows the SIZE screen one to one."""
    crop = picture_crop(program, window, *size)
    left, top = (int(v) for v in crop.split("+")[1:])
    return left + point[0], top + point[1]


def type_texts(program):
    """Each text with Return after it: everything typed before has arrived when the server has the Return."""
    for text in TYPED:
        program.type(text)
        program.key("Return")


# ---- QEMU

class QMP:
    """QEMU's monitor protocol on a unix socket: a command and its answer, events set aside."""

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX)
        self.socket.settimeout(zp.TIMEOUT)
        self.socket.connect(path)
        self.file = self.socket.makefile("rw")
        json.loads(self.file.readline())
        self.command("qmp_capabilities")

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            line = self.file.readline()
            if not line:
                raise Failure("QEMU's monitor closed")
            answer = json.loads(line)
            if "event" in answer:
                continue
            if "error" in answer:
                raise Failure("QEMU's %s: %s" % (name, answer["error"].get("desc")))
            return answer.get("return")

    def close(self):
        self.socket.close()


def certificates(folder, name):
    """QEMU's X.509 folder NAME: an authority of its own (ca-cert.pem, which a trust store may hold) and the server
    certificate it issued for 127.0.0.1."""
    path = os.path.join(folder, name)
    os.makedirs(path)

    def openssl(*words):
        subprocess.run(["openssl", *words], cwd=path, check=True, capture_output=True, timeout=zp.TIMEOUT)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca-key.pem", "-out", "ca-cert.pem", "-days",
            "2", "-subj", "/CN=%s authority" % name)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server-key.pem", "-out", "server.csr", "-subj",
            "/CN=127.0.0.1")
    with open(os.path.join(path, "names.cnf"), "w") as out:
        out.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca-cert.pem", "-CAkey", "ca-key.pem", "-CAcreateserial",
            "-out", "server-cert.pem", "-days", "2", "-extfile", "names.cnf")
    return path


class QEMUServer:
    """QEMU with no disk behind a VNC password (from a secret object's file), with X.509 VeNCrypt when given the
    folder of its certificates, started PAUSED (its placeholder screen until resume) or running."""

    kind = "QEMU"

    def __init__(self, peers, password, x509=None, paused=False):
        self.peers, self.password, self.x509 = peers, password, x509
        self.number = len(peers.processes)
        self.port = None
        self.start(paused)

    def start(self, paused=False):
        """A new QEMU; on the port of the one before when there was one."""
        folder = os.path.join(self.peers.folder, "qemu-%d" % self.number)
        os.makedirs(folder, exist_ok=True)
        self.monitor_path = os.path.join(folder, "qmp-%d" % len(self.peers.processes))
        self.trace = os.path.join(folder, "trace-%d.log" % len(self.peers.processes))
        secret = os.path.join(folder, "password")
        with open(secret, "w") as out:
            out.write(self.password)
        display = "%d" % (self.port - 5900) if self.port else "%d,to=%d" % QEMU_DISPLAYS
        vnc = "127.0.0.1:%s,password-secret=vncpassword" % display
        words = [QEMU, "-display", "none", "-m", "32", "-nic", "none", "-object",
                 "secret,id=vncpassword,file=" + secret, "-qmp", "unix:%s,server=on,wait=off" % self.monitor_path,
                 "-D", self.trace, "-trace", "vnc_key_event_*", "-trace", "input_event_*"]
        if self.x509:
            words += ["-object", "tls-creds-x509,id=vnctls,dir=%s,endpoint=server,verify-peer=off" % self.x509]
            vnc += ",tls-creds=vnctls"
        if paused:
            words.append("-S")
        self.process = self.peers.start(words + ["-vnc", vnc])
        self.monitor = zp.poll(self.connect_monitor, "QEMU's monitor", 30)
        self.port = int(self.monitor.command("query-vnc")["service"])

    def connect_monitor(self):
        if self.process.poll() is not None:
            raise Failure("QEMU ended with %d" % self.process.returncode)
        try:
            return QMP(self.monitor_path)
        except OSError:
            return None

    def stop(self):
        """QEMU ends as its monitor's quit ends it, waited for by its process."""
        self.monitor.command("quit")
        self.monitor.close()
        self.process.wait(timeout=30)
        self.peers.processes.remove(self.process)

    def resume(self):
        self.monitor.command("cont")

    def url(self):
        return "vnc://127.0.0.1:%d" % self.port

    def describe(self):
        return "QEMU %s" % ("with X.509 VeNCrypt" if self.x509 else "with a VNC password")

    def screen(self, folder):
        """QEMU's framebuffer as its screendump writes it: (RGB bytes, (width, height))."""
        path = os.path.join(folder, "screendump.png")
        self.monitor.command("screendump", filename=path, format="png")
        return zp.png_rgb(path), png_size(path)

    def traced(self, since=0):
        """The trace lines from line SINCE on."""
        try:
            with open(self.trace, errors="replace") as text:
                return text.read().splitlines()[since:]
        except FileNotFoundError:
            return []

    def wait_trace(self, check, what, since, alive):
        def seen():
            lines = self.traced(since)
            for index, line in enumerate(lines):
                if check(line):
                    return lines[:index + 1]
            return None

        return zp.poll(seen, "%s in QEMU's trace" % what, 60, alive)


def qemu_keys(lines):
    """The keysyms QEMU took from key events (down only, modifiers left out), each as (name, keysym, the key code it
    mapped the keysym to or 0)."""
    keys = []
    for line in lines:
        match = re.match(r"vnc_key_event_map down (\d), sym 0x([0-9a-f]+) -> keycode 0x([0-9a-f]+) ", line)
        if match and match.group(1) == "1":
            keysym = int(match.group(2), 16)
            name = keysym_name(keysym)
            if name not in zp.MODIFIER_KEYSYMS:
                keys.append((name, keysym, int(match.group(3), 16)))
    return keys


def keysym_name(keysym):
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XKeysymToString.restype = ctypes.c_char_p
    x11.XKeysymToString.argtypes = [ctypes.c_ulong]
    name = x11.XKeysymToString(keysym)
    return name.decode() if name else "0x%x" % keysym


def qemu_buttons(lines):
    """QEMU's button presses and releases, as ("left", 1) and ("left", 0), and the relative motion summed up to
    each: [(button, down, dx, dy)]."""
    events, dx, dy = [], 0, 0
    for line in lines:
        match = re.match(r"input_event_rel con -?\d+, axis ([xy]), value (-?\d+)", line)
        if match:
            if match.group(1) == "x":
                dx += int(match.group(2))
            else:
                dy += int(match.group(2))
            continue
        match = re.match(r"input_event_btn con -?\d+, button (\S+), down (\d)", line)
        if match:
            events.append((match.group(1), int(match.group(2)), dx, dy))
    return events


# ---- a minimal client: QEMU's clipboard as another of its clients sees it

CLIP_TEXT, CLIP_CAPS, CLIP_REQUEST, CLIP_NOTIFY, CLIP_PROVIDE = 1, 1 << 24, 1 << 25, 1 << 27, 1 << 28
EXTENDED_CLIPBOARD = -1063131698


class ClipboardClient:
    """An RFB 3.8 client of its own (the RFB community description's extended clipboard) that logs in with the VNC
    password, asks for no picture and keeps the text of the server's clipboard: QEMU shares one clipboard among its
    clients, the program's session and this one."""

    def __init__(self, port, password):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=zp.TIMEOUT)
        self.read(12)
        self.socket.sendall(b"RFB 003.008\n")
        if 2 not in self.read(self.read(1)[0]):
            raise Failure("the server offers no VNC authentication")
        self.socket.sendall(b"\x02")
        self.socket.sendall(vnc_response(password, self.read(16)))
        if struct.unpack(">I", self.read(4))[0] != 0:
            raise Failure("the server refused the minimal client's password")
        self.socket.sendall(b"\x01")
        self.read(20)
        self.read(struct.unpack(">I", self.read(4))[0])
        self.socket.sendall(struct.pack(">BxHii", 2, 2, 0, EXTENDED_CLIPBOARD))
        self.text = None
        self.caps = None
        self.socket.settimeout(0.2)

    def read(self, count):
        return zp.recv_exact(self.socket, count)

    def send(self, flags, payload=b""):
        self.socket.sendall(struct.pack(">BxxxiI", 6, -(4 + len(payload)), flags) + payload)

    def serve(self):
        """Handles what the server sent meanwhile: its capabilities, a notice of new text (asked for at once), the
        text itself, and its requests for ours."""
        while True:
            try:
                kind = self.socket.recv(1)
            except socket.timeout:
                return
            if not kind:
                raise Failure("QEMU closed the minimal client's connection")
            if kind[0] != 3:
                raise Failure("QEMU sent the minimal client a message of type %d" % kind[0])
            self.socket.settimeout(zp.TIMEOUT)
            self.read(3)
            length = struct.unpack(">i", self.read(4))[0]
            body = self.read(abs(length))
            self.socket.settimeout(0.2)
            if length >= 0:
                continue
            flags = struct.unpack(">I", body[:4])[0]
            if flags & CLIP_CAPS:
                self.caps = flags
                self.send(CLIP_CAPS | CLIP_REQUEST | CLIP_NOTIFY | CLIP_PROVIDE | CLIP_TEXT, struct.pack(">I", 1 << 20))
            elif flags & CLIP_NOTIFY and flags & CLIP_TEXT:
                self.send(CLIP_REQUEST | CLIP_TEXT)
            elif flags & CLIP_PROVIDE and flags & CLIP_TEXT:
                data = zlib.decompress(body[4:])
                size = struct.unpack(">I", data[:4])[0]
                self.text = data[4:4 + size].split(b"\0")[0].decode("utf-8", "replace").replace("\r\n", "\n")
            elif flags & CLIP_REQUEST and flags & CLIP_TEXT and self.offered is not None:
                text = self.offered.replace("\n", "\r\n").encode() + b"\0"
                self.send(CLIP_PROVIDE | CLIP_TEXT, zlib.compress(struct.pack(">I", len(text)) + text))

    offered = None

    def offer(self, text):
        self.offered = text
        self.send(CLIP_NOTIFY | CLIP_TEXT)

    def close(self):
        self.socket.close()


def vnc_response(password, challenge):
    """VNC authentication: DES of the challenge keyed by the password's first eight bytes, each bit-reversed."""
    key = bytes(int("{:08b}".format(byte)[::-1], 2) for byte in password.encode()[:8].ljust(8, b"\0"))
    encryptor = Cipher(algorithms.TripleDES(key), modes.ECB()).encryptor()
    return encryptor.update(challenge) + encryptor.finalize()


# ---- the QEMU group

DEEP = " Deep"


def qemu_login(J, program, folder, name, server, held):
    """The wrong password, then the right one: the paused QEMU's 640x480 placeholder within the 16-bit truncation
    (the default depth)."""
    since = program.mark()
    held[:] = [wrong_then_right(program, folder, name, server, J.PASSWORD, J.WRONG)]
    size = same_picture(program, held[0], server, folder, bits=J.BITS_16)
    if size != (640, 480):
        raise Failure("QEMU showed %dx%d, not its placeholder" % size)
    return "%s; encodings %s" % (security_told(program, since), zp.encodings_logged(program, since))


def qemu_firmware(J, program, folder, server, window):
    """The firmware starts and switches to its 720x400 text mode: the view follows, its proportions the new
    screen's, scaled first and then one to one within the truncation."""
    since = program.mark()
    server.resume()
    program.wait_log(re.compile(r"optimal scale: view .* fb 720 x 400"), since)
    told = scaled_picture(program, window, server, folder)
    view_w, view_h, bars = settled_view(program, window)
    if abs(view_w * 400 - view_h * 720) > 720:
        raise Failure("the view is %dx%d, not in the 720x400 screen's proportions" % (view_w, view_h))
    same_picture(program, window, server, folder, bits=J.BITS_16)
    return "%s; then one to one" % told


def qemu_deep(program, folder, name, server, held):
    since = program.mark()
    held[:] = [open_session(program, folder, name + DEEP, server, server.password)]
    same_picture(program, held[0], server, folder)
    return "encodings %s" % zp.encodings_logged(program, since)


def qemu_typed(program, window, server):
    """Both texts reach QEMU as their keysyms (the key events QEMU maps itself: no extended key events), each
    taken by a key of QEMU's en-US keymap but for the characters that keymap lacks."""
    focus_view(program, window)
    since = len(server.traced())
    type_texts(program)
    returns = [0]

    def second_return(line):
        if re.match(r"vnc_key_event_map down 1, sym 0xff0d ", line):
            returns[0] += 1
        return returns[0] == 2

    lines = server.wait_trace(second_return, "the second Return", since, program.alive)
    if any(line.startswith("vnc_key_event_ext") for line in lines):
        raise Failure("QEMU took extended key events, which the program never announced")
    texts, current = [], []
    for key in qemu_keys(lines):
        if key[0] == "Return":
            texts.append(current)
            current = []
        else:
            current.append(key)
    got = [[name for name, _, _ in text] for text in texts]
    if got != KEYSYMS:
        raise Failure("QEMU took %s, not %s" % (got, KEYSYMS))
    unmapped = [(name, keysym) for text in texts for name, keysym, code in text if code == 0]
    if any(keysym < 0x80 for _, keysym in unmapped):
        raise Failure("QEMU mapped no key for %s" % unmapped)
    return "keys for all but %s (not in QEMU's en-US keymap)" % ", ".join(name for name, _ in unmapped)


def qemu_wheel(program, window, server):
    focus_view(program, window)
    since = len(server.traced())
    program.desktop.run("xdotool", "click", "4")
    lines = server.wait_trace(lambda line: "button wheel-up, down 0" in line, "the wheel's release", since,
                              program.alive)
    presses = [(button, down) for button, down, _, _ in qemu_buttons(lines)]
    if presses != [("wheel-up", 1), ("wheel-up", 0)]:
        raise Failure("one notch gave %s" % presses)


# Where the click goes on QEMU's 720x400 screen. QEMU without a guest has only its PS/2 mouse, which moves by
# relative steps: the place shows as the motion from a click at the screen's corner to this one.
CLICK_AT = (213, 117)


def qemu_click(program, window, server):
    """A click at the screen's corner (its top row) and one at CLICK_AT: both pressed and let go, the second the
    place's distance from the first."""
    size = (720, 400)
    fit_one_to_one(program, window, *size)
    program.activate(window)
    since = len(server.traced())
    for point in ((0, 0), CLICK_AT):
        x, y = remote_point(program, window, size, point)
        program.desktop.run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def two_clicks():
        events = [event for event in qemu_buttons(server.traced(since)) if event[0] == "left"]
        return events if len(events) >= 4 else None

    try:
        events = zp.poll(two_clicks, "two clicks in QEMU's trace", 60, program.alive)
    except Failure as failure:
        raise Failure("%s: %s" % (failure, [line for line in server.traced(since) if "sync" not in line]))
    if [(button, down) for button, down, _, _ in events] != [("left", 1), ("left", 0)] * 2:
        raise Failure("QEMU took %s" % events)
    moved = (events[2][2] - events[0][2], events[2][3] - events[0][3])
    if moved != CLICK_AT:
        raise Failure("the second click came %s from the first, not %s" % (moved, CLICK_AT))
    return "at %s" % (CLICK_AT,)


def qemu_clipboard(program, window, server, peers):
    """Texts copied here reach the other client of QEMU's clipboard, and its texts arrive here, two each way."""
    client = ClipboardClient(server.port, server.password)
    ours = zp.Clipboard(peers, program.display)
    try:
        zp.poll(lambda: client.serve() or client.caps, "QEMU's clipboard capabilities", 30, program.alive)
        focus_view(program, window)
        for number in (1, 2):
            text = "zevolan %d to QEMU: grüße € %d" % (number, time.monotonic_ns())
            ours.set(text)
            zp.poll(lambda: client.serve() or client.text == text, "text %d at QEMU's other client" % number, 60,
                    program.alive)
            text = "QEMU's other client %d: grüße € %d" % (number, time.monotonic_ns())
            client.offer(text)
            zp.poll(lambda: client.serve() or ours.get() == text, "text %d from QEMU here" % number, 60,
                    program.alive)
    finally:
        client.close()
    return "QEMU's capabilities 0x%08x" % client.caps


def resized(program, window, server, folder, sizes):
    """The window resized to each of SIZES: the picture scales to the view each time, every row right."""
    told = []
    for width, height in sizes:
        since = program.mark()
        program.desktop.run("xdotool", "windowsize", window, str(width), str(height))
        zp.poll(lambda: view_size(program, since), "the view reshaped", 60, program.alive)
        told.append(scaled_picture(program, window, server, folder))
    return "; ".join(told)


def full_screen(J, program, window, server, folder):
    """Full screen by the shortcut: the picture scaled to the screen; off again, the window as before."""
    size = program.rectangle(window)[2:]
    J.toggled(program, window, "shortcut", True, size)
    told = scaled_picture(program, window, server, folder)
    J.toggled(program, window, "shortcut", False, size)
    return told


def restarted(program, name, server, folder, start):
    """The server stopped under the session and started again (START): the session comes back by itself, or its
    error's Reconnect brings it back; the session window with the picture again, and how it came back."""
    since = program.mark()
    server.stop()
    error = r".*: Error"

    def noticed():
        if program.found("autoreconnect: started", since):
            return "by itself"
        return program.windows(error) and "by the error's Reconnect"

    how = zp.poll(noticed, "the session reconnecting or its error", zp.TIMEOUT, program.alive)
    start()
    if how != "by itself":
        failed = program.find_window(error)
        program.activate(failed)
        program.key("Return")
    window = program.find_window(session_title(name))
    same_picture(program, window, server, folder)
    return window, how


def qemu_x509(J, program, folder, name, server):
    since = program.mark()
    window = open_session(program, folder, name, server, server.password)
    same_picture(program, window, server, folder, bits=J.BITS_16)
    told = security_told(program, since)
    if not told.endswith(" as 261"):
        raise Failure("not VeNCrypt with X.509 and VNC authentication: %s" % told)
    close_session(program, window)
    return told


def qemu_untrusted(J, program, folder, name, server):
    """A certificate no authority of the trust store signed: the certificate prompt, before any password is asked,
    and refused there, no session and no password asked."""
    since = program.mark()
    program.hand_over(vncloc(folder, name, server))
    certificate = program.find_window(journeys_desktops.CERTIFICATE_PROMPT)
    if program.windows(r"%s: Authentication" % re.escape(name)):
        raise Failure("the password was asked before the certificate")
    journeys_desktops.answer_certificate(program, accept=False)
    if program.windows(session_title(name)):
        raise Failure("a session window came although the certificate was refused")
    if program.found("requests security type", since):
        raise Failure("the password was asked for a server not trusted")
    zp.poll(lambda: not program.windows(r"%s: .*" % re.escape(name)), "every window of %s closed" % name, 30,
            program.alive)
    return "the certificate prompt came (window %s) and, refused, no session" % certificate


def qemu_journey(J, group, program, folder, peers, servers):
    plain, trusted, untrusted = servers
    name = "Emulated"
    held = []
    if group.case("%s: a wrong password, then the right one: its paused screen within the 16-bit truncation"
                  % plain.describe(), qemu_login, J, program, folder, name, plain, held):
        group.case("%s: its firmware's own size change to 720x400 followed, scaled and then one to one"
                   % plain.describe(), qemu_firmware, J, program, folder, plain, held[0])
        group.case("%s: the window closed" % plain.describe(), close_session, program, held[0])
    else:
        plain.resume()
    if not group.case("%s: a stored computer at 32 bits per pixel shows the screen exactly" % plain.describe(),
                      qemu_deep, program, folder, name, plain, held):
        return
    window = held[0]
    for what, run, *args in [
            ("\"Hello-World:>|ok\" and \"café ü €5\" typed arrive as their keysyms", qemu_typed),
            ("one wheel notch is one press of the wheel", qemu_wheel),
            ("clicks at the corner and at a known place", qemu_click),
            ("the clipboard both ways through QEMU's other client", qemu_clipboard, peers)]:
        group.case("%s: %s" % (plain.describe(), what), run, program, window, plain, *args)
    group.case("%s: the window resized smaller and larger: the picture scales" % plain.describe(), resized, program,
               window, plain, folder, [(600, 400), (1300, 800)])
    group.case("%s: full screen: the picture scales to the screen" % plain.describe(), full_screen, J, program,
               window, plain, folder)
    back = []

    def restart():
        back[:] = restarted(program, name + DEEP, plain, folder, plain.start)
        return "the session came back %s" % back[1]

    if group.case("%s: stopped and started again on its port" % plain.describe(), restart):
        window = back[0]
    group.case("%s: the window closed" % plain.describe(), close_session, program, window)
    group.case("%s whose authority the trust store holds: the password, then the screen" % trusted.describe(),
               qemu_x509, J, program, folder, "Certified", trusted)
    group.case("%s whose certificate no trusted authority signed: the certificate prompt before the password, refused"
               % untrusted.describe(),
               qemu_untrusted, J, program, folder, "Unknown", untrusted)


def qemu_servers(J, peers):
    """The three QEMUs, the first paused; the trust store the program is to read."""
    folder = peers.folder
    authority = certificates(folder, "trusted")
    plain = QEMUServer(peers, J.PASSWORD, paused=True)
    trusted = QEMUServer(peers, J.PASSWORD, x509=authority)
    untrusted = QEMUServer(peers, J.PASSWORD, x509=certificates(folder, "untrusted"))
    return [plain, trusted, untrusted], os.path.join(authority, "ca-cert.pem")


# ---- tightvncserver

TIGHT_DISPLAYS = range(300, 700)
# A stored computer's encodings as the settings sheet keeps them, numbers with their switch: Tight first.
TIGHT_FIRST = [[7, True], [6, True], [16, True], [5, True]]


def free_display():
    """An X display number that no server holds, from a place of the range that depends on this process."""
    numbers = list(TIGHT_DISPLAYS)
    start = os.getpid() % len(numbers)
    for number in numbers[start:] + numbers[:start]:
        if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists("/tmp/.X11-unix/X%d" % number):
            return number
    raise Failure("no free X display")


class TightServer(zp.Server):
    """Xtightvnc, tightvncserver's X server and VNC server in one, on a free display and port behind a password that
    tightvncpasswd made, with a HOME of its own, showing the test picture (SEED). Its clipboard is the root window's
    cut buffer, Latin-1 text."""

    def __init__(self, peers, password, seed):
        self.peers, self.seed = peers, seed
        self.folder = os.path.join(peers.folder, "tight-%d" % len(peers.processes))
        self.home = os.path.join(self.folder, "home")
        os.makedirs(self.home)
        self.password_file = os.path.join(self.folder, "passwd")
        with open(self.password_file, "wb") as out:
            out.write(subprocess.run(["tightvncpasswd", "-f"], input=("%s\n" % password).encode(), check=True,
                                     capture_output=True, timeout=zp.TIMEOUT).stdout)
        super().__init__("Xtightvnc", None, None, password, clipboard="buffer-cut", charset="latin-1")
        self.number = None
        self.start()

    def start(self):
        """A new Xtightvnc; on the display and port of the one before when there was one."""
        for _ in range(5):
            number = self.number if self.number is not None else free_display()
            port = self.port or zp.free_port()
            self.process = self.peers.start(
                ["Xtightvnc", ":%d" % number, "-geometry", "%dx%d" % (zp.REMOTE_W, zp.REMOTE_H), "-depth", "24",
                 "-rfbport", str(port), "-rfbauth", self.password_file, "-localhost", "-nolisten", "tcp",
                 "-desktop", "tight"], env=dict(os.environ, HOME=self.home))
            self.display = ":%d" % number

            def up():
                if self.process.poll() is not None:
                    return "ended"
                accepts = subprocess.run(["xdpyinfo", "-display", self.display], capture_output=True,
                                         timeout=zp.TIMEOUT).returncode == 0
                return accepts and zp.listening(port) and "up"

            if zp.poll(up, "Xtightvnc on %s and port %d" % (self.display, port), 30) == "up":
                self.number, self.port = number, port
                break
        else:
            raise Failure("Xtightvnc never started")
        zp.show_picture(self.peers, self, self.seed, park=lambda x, y: warp_pointer(self.display, x, y),
                        shown=lambda name: viewable_window(self.display, name))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.peers.processes.remove(self.process)

    def describe(self):
        return "Xtightvnc"

    def screen(self, folder):
        return zp.screen_rgb(self.display, folder), (zp.REMOTE_W, zp.REMOTE_H)


# xdotool ends in a segmentation fault on Xtightvnc, an X server without the keyboard extension: its pointer and
# windows are reached through Xlib instead.

def viewable_window(display, name):
    """The viewable top-level window whose name holds NAME on DISPLAY, or None."""
    from Xlib import X
    from Xlib import display as xdisplay
    connection = xdisplay.Display(display)
    try:
        for window in connection.screen().root.query_tree().children:
            if name in (window.get_wm_name() or "") and window.get_attributes().map_state == X.IsViewable:
                return window.id
        return None
    finally:
        connection.close()


def warp_pointer(display, x, y):
    from Xlib import display as xdisplay
    connection = xdisplay.Display(display)
    connection.screen().root.warp_pointer(x, y)
    connection.sync()
    connection.close()


class XlibEventReader(zp.EventReader):
    """EventReader whose xev window is found and focused through Xlib."""

    def focus(self, name):
        from Xlib import X
        from Xlib import display as xdisplay
        window = zp.poll(lambda: viewable_window(self.display, name), "xev's window on %s" % self.display)
        connection = xdisplay.Display(self.display)
        connection.set_input_focus(connection.create_resource_object("window", window), X.RevertToParent, X.CurrentTime)
        connection.sync()
        connection.close()


def offered_types(port):
    """The security types the server offers a client of RFB 3.8, read by a client of this file's own that then
    leaves."""
    with socket.create_connection(("127.0.0.1", port), timeout=zp.TIMEOUT) as connection:
        version = zp.recv_exact(connection, 12)
        connection.sendall(b"RFB 003.008\n")
        types = list(zp.recv_exact(connection, zp.recv_exact(connection, 1)[0]))
    return version.decode().strip(), types


def tight_login(J, program, folder, name, server):
    """The wrong password, then the right one: the screen within the 16-bit truncation (the default depth); the
    security types offered, of which the program took VNC authentication."""
    version, types = offered_types(server.port)
    since = program.mark()
    window = wrong_then_right(program, folder, name, server, J.PASSWORD, J.WRONG)
    same_picture(program, window, server, folder, bits=J.BITS_16)
    told = "%s offers %s; %s; encodings %s" % (version, types, security_told(program, since),
                                                zp.encodings_logged(program, since))
    close_session(program, window)
    return told


def tight_deep(program, folder, name, server, held):
    since = program.mark()
    held[:] = [open_session(program, folder, name, server, server.password)]
    same_picture(program, held[0], server, folder)
    told = zp.encodings_logged(program, since)
    if "tight" not in told:
        raise Failure("the server sent no Tight rectangles: %s" % told)
    return "encodings %s" % told


def tight_typed(program, window, server, reader):
    focus_view(program, window)
    since = reader.mark()
    type_texts(program)
    events = reader.wait_key("Return", since, program.alive)
    first = zp.typed_keysyms(events)[:-1]
    events = reader.wait_key("Return", since + len(events), program.alive)
    second = zp.typed_keysyms(events)[:-1]
    if [first, second] != KEYSYMS:
        raise Failure("the server saw %s, not %s" % ([first, second], KEYSYMS))


def tight_wheel(program, window, server, reader):
    focus_view(program, window)
    since = reader.mark()
    program.desktop.run("xdotool", "click", "4")
    program.key("Escape")
    events = reader.wait_key("Escape", since, program.alive)
    presses = [number for kind, number in events if kind == "button"]
    if presses != [4]:
        raise Failure("one notch gave the button presses %s" % presses)


# Where the clicks go on the 1024x768 screen: one inside, one on the top row.
TIGHT_CLICKS = [(213, 117), (700, 0)]


def tight_clicks(program, window, server, reader):
    size = (zp.REMOTE_W, zp.REMOTE_H)
    fit_one_to_one(program, window, *size)
    program.activate(window)
    since = reader.mark()
    # The reader's presses take its lock themselves.
    pressed = len(reader.presses)
    for point in TIGHT_CLICKS:
        x, y = remote_point(program, window, size, point)
        program.desktop.run("xdotool", "mousemove", str(x), str(y), "click", "1")
    program.key("Escape")
    reader.wait_key("Escape", since, program.alive)
    presses = reader.presses[pressed:]
    wanted = [(1,) + point for point in TIGHT_CLICKS]
    if presses != wanted:
        raise Failure("the server saw the presses %s, not %s" % (presses, wanted))
    return "at %s" % TIGHT_CLICKS


def cut_buffer_both_ways(program, window, server, peers):
    """Two texts each way between this desktop's clipboard and the server's cut buffer (Latin-1)."""
    ours, theirs = zp.Clipboard(peers, program.display), zp.Clipboard(peers, server.display, server.clipboard)
    focus_view(program, window)
    for number in (1, 2):
        for way, source, target in (("to", ours, theirs), ("from", theirs, ours)):
            text = "zevolan %d %s the server: grüße %d" % (number, way, time.monotonic_ns())
            source.set(text)
            zp.poll(lambda: target.get() == text, "text %d %s the server" % (number, way), 60, program.alive)


def tight_journey(J, group, program, folder, peers, server):
    name = "Tight"
    group.case("%s: a wrong password, then the right one: the screen within the 16-bit truncation"
               % server.describe(), tight_login, J, program, folder, name, server)
    held = []
    reader = XlibEventReader(peers, server.display)
    if not group.case("%s: a stored computer at 32 bits per pixel, Tight first, shows the screen exactly"
                      % server.describe(), tight_deep, program, folder, name + DEEP, server, held):
        return
    window = held[0]
    for what, run, *args in [
            ("\"Hello-World:>|ok\" and \"café ü €5\" typed arrive as their keysyms", tight_typed, reader),
            ("one wheel notch is one press of button 4", tight_wheel, reader),
            ("clicks at known places, one on the top row", tight_clicks, reader),
            ("the clipboard both ways through its cut buffer", cut_buffer_both_ways, peers)]:
        group.case("%s: %s" % (server.describe(), what), run, program, window, server, *args)
    reader.process.terminate()
    group.case("%s: the window resized smaller and larger: the picture scales" % server.describe(), resized,
               program, window, server, folder, [(800, 700), (1400, 1100)])
    group.case("%s: full screen: the picture scales to the screen" % server.describe(), full_screen, J, program,
               window, server, folder)
    back = []

    def restart():
        back[:] = restarted(program, name + DEEP, server, folder, server.start)
        return "the session came back %s" % back[1]

    if group.case("%s: stopped and started again on its display and port" % server.describe(), restart):
        window = back[0]
    group.case("%s: the window closed" % server.describe(), close_session, program, window)


# ---- the group's run

def main(J, group, binary, artefacts, name):
    """Runs the group NAME with journeys.py (J)'s case runner and helpers; its exit status."""
    journey, _, kind = name.rpartition("-")
    missing = zp.missing_programs() + [p for p in NEEDS[kind] if shutil.which(p) is None]
    if missing:
        print("SKIPPED: not installed: %s" % " ".join(missing))
        return 77
    peers = zp.Peers()
    desktop = program = None
    try:
        desktop = zp.Desktop(peers)
        folder = peers.folder
        if kind == "qemu":
            servers, trust = qemu_servers(J, peers)
            zp.store_computer(folder, "Emulated" + DEEP, servers[0], **{"generic.preferredBpp": 32})
            env = {"SSL_CERT_FILE": trust}
        else:
            server = TightServer(peers, J.PASSWORD, seed=23)
            zp.store_computer(folder, "Tight" + DEEP, server, **{"generic.preferredBpp": 32,
                                                                  "generic.preferredEncodings": TIGHT_FIRST})
            env = {}
        program = zp.Program(binary, desktop, folder, artefacts=artefacts, name="zevolan-%s" % name, env=env)
        group.program = program
        group.case("every service the program looks up has its desktop class", J.services_are_real, program)
        if group.case("the program shows its computer list", lambda: program.find_window("Computer List") and None):
            if kind == "qemu":
                qemu_journey(J, group, program, folder, peers, servers)
            else:
                tight_journey(J, group, program, folder, peers, server)

        group.ends_clean(program)
    finally:
        if program is not None:
            program.kill()
        peers.stop()
        if desktop is not None:
            desktop.stop()
    return group.verdict()
