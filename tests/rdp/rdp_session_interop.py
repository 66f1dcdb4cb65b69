"""Drives zvtool rdp session (the registry's RDPConnection) against xrdp, whose VNC module logs on to a TigerVNC
Xvnc running an xterm that writes what it is typed to a file.

Usage: rdp_session_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  logon     logon with --credentials (xrdp's, without NLA), the first frame and its connection information, text
            typed with --type arriving in the xterm (Unicode events where xrdp's input capability allows them), and no key code
            in the debug log
  certs     the first certificate is asked and stored, silent next time, a new one is reported as changed and a
            stray going-on answer refuses it; host names differing in case share the stored digest
  limits    the idle limit ends the session with -2072; a connection killed with ss -K ends with its result
  nla       NLA hands the credentials to CredSSP without asking (tests/peers/nla_peer.py); a wrong password is
            reported as the logon result -2050
  tool      zvtool session connect --type connectionTypeRDP reaches the first frame through the same object
  typing    typed text with Shift, AltGr and umlauts arriving exactly from the first key on, as raw keys and as
            Unicode, and the keyboard layout xrdp is told in the client core data
  pictures  the picture at 16, 24 and 32 bits per pixel equals the Xvnc display (16 bits: within one step)
  wheel     vertical and horizontal wheel turns reach an xev window on the Xvnc display as X buttons 4 to 7
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rdp_tool_support  # noqa: E402
from rdp_tool_support import expect, free_port, stop  # noqa: E402
from rdp_updates_interop import make_certificate, need_xrdp, start_xvnc  # noqa: E402

TOOL = sys.argv[1]
# xrdp's VNC module takes the logon from the client information (automatic logon); the domain names its section.
LOGON = ("--set", "rdp.username=na", "--set", "rdp.password=na", "--set", "rdp.domain=vnc")
TIMEOUT = 120
rdp_tool_support.TOOL = TOOL
rdp_tool_support.TIMEOUT = TIMEOUT


class Desktop:
    """Xvnc with an xterm whose shell writes what it receives to typed.txt, and xrdp in front of it."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        make_certificate(folder)
        xvnc, self.display, self.vnc_port = start_xvnc("800x600")
        self.processes.append(xvnc)
        self.typed = os.path.join(folder, "typed.txt")
        env = dict(os.environ, DISPLAY=":%d" % self.display, LC_ALL="C.UTF-8")
        xterm = subprocess.Popen(["/usr/bin/xterm", "-geometry", "80x24+0+0", "-e", "sh", "-c",
                                  "stty -echo -icanon; cat > '%s'" % self.typed], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(xterm)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.typed) and time.monotonic() < deadline:
            time.sleep(0.05)
        expect(os.path.exists(self.typed), "xterm did not start its shell")

    def xrdp(self, name, extra="", port=None, with_log=False):
        port = port or free_port()
        process, log = rdp_tool_support.start_xrdp(
            self.folder, name, port, "security_layer=tls\ncrypt_level=high\n" + extra,
            "[vnc]\nname=vnc\nlib=libvnc.so\nusername=na\npassword=na\nip=127.0.0.1\nport=%d\n" % self.vnc_port)
        self.processes.append(process)
        return (process, port, log) if with_log else (process, port)

    def new_certificate(self):
        os.remove(os.path.join(self.folder, "server.pem"))
        make_certificate(self.folder)

    def close(self):
        for p in reversed(self.processes):
            stop(p)


def session(*words, status=0, log=None, timeout=TIMEOUT):
    argv = [TOOL, "rdp", "session", *words]
    if log:
        argv += ["--nlogfile=debug,%s" % log]
    completed = subprocess.run(argv, capture_output=True, timeout=timeout)
    out = completed.stdout.decode(errors="replace").splitlines()
    expect(completed.returncode == status,
           "%s: status %d, wanted %d\n%r\n%r" % (words, completed.returncode, status, out,
                                                 completed.stderr[-600:]))
    return out


def wait_typed(desktop, expected):
    deadline = time.monotonic() + 10
    text = ""
    while time.monotonic() < deadline:
        text = open(desktop.typed, errors="replace").read()
        if len(text) >= len(expected):
            break
        time.sleep(0.05)
    return text


def typed_since(desktop, start, expected):
    """What the xterm received after `start` characters, once it holds as much as expected (ten seconds at most)."""
    deadline = time.monotonic() + 10
    text = ""
    while time.monotonic() < deadline:
        text = open(desktop.typed, encoding="utf-8", errors="replace").read()[start:]
        if len(text) >= len(expected):
            break
        time.sleep(0.05)
    return text


def with_desktop(body):
    need_xrdp()
    for tool in ("/usr/bin/Xvnc", "/usr/bin/xterm"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(0)
    folder = tempfile.mkdtemp(prefix="rdp-session-")
    desktop = Desktop(folder)
    try:
        body(desktop, folder)
    finally:
        desktop.close()
        shutil.rmtree(folder, ignore_errors=True)


def case_logon():
    def body(desktop, folder):
        _, port = desktop.xrdp("logon")
        log = os.path.join(folder, "debug.log")
        # The domain names xrdp's section, whose login the credentials take without NLA: "hi" then Enter reaches
        # the xterm behind it, not xrdp's login window.
        out = session("127.0.0.1:%d" % port, "--credentials", "na:na:vnc", "--set", "rdp.ignoreCert=true",
                      "--set", "rdp.colorDepth=24", "--set", "rdp.desktopSizeProfile=rdp.desktopSizeProfileAutofit",
                      "--window", "800x600", "--type", "hi\nok", "--duration", "60", "--hold", "2",
                      "--png", os.path.join(folder, "screen.png"), log=log)
        frames = [line for line in out if line.startswith("event first-frame ")]
        expect(frames and 0 < int(frames[0].split()[2]) <= 100, "no first frame: %r" % out)
        expect("info kRemoteConnectionEncryption=TLS" in out and "info kRemoteConnectionRDPTransportLayer=TCP"
               in out, "connection information: %r" % out)
        expect("typed 0" in out, "typing refused: %r" % out)
        expect(os.path.getsize(os.path.join(folder, "screen.png")) > 0, "no picture")
        text = wait_typed(desktop, "hi\nok")
        expect(text == "hi\nok", "typed text %r; %r" % (text, out))
        debug = open(log, errors="replace").read()
        expect("RDP sending key event" in debug, "no key events in the debug log")
        expect(not re.search(r"sc \d|x11key|XK [0-9a-f]", debug), "a key code reached the debug log")
    with_desktop(body)


def case_certs():
    def body(desktop, folder):
        store = os.path.join(folder, "computer.json")
        process, port = desktop.xrdp("certs-1")
        common = (*LOGON, "--store", store, "--until", "first-frame")
        out = session("127.0.0.1:%d" % port, *common, "--answer-cert", "accept")
        expect("event cert 127.0.0.1 %d changed=0" % port in out, "first certificate not asked: %r" % out)
        expect(any(line.startswith("event first-frame") for line in out), "no frame after accepting: %r" % out)
        stored = open(store).read()
        expect("rdp.certStore" in stored and "127.0.0.1:%d" % port in stored, "certificate not stored: %r" % stored)
        out = session("127.0.0.1:%d" % port, *common, "--answer-cert", "refuse")
        expect(not any(line.startswith("event cert") for line in out), "stored certificate asked again: %r" % out)
        stop(process)
        # The same endpoint with a new certificate: reported as changed; going on without an answer refuses it.
        desktop.new_certificate()
        process, _ = desktop.xrdp("certs-2", port=port)
        out = session("127.0.0.1:%d" % port, *common, "--answer-cert", "none", status=1)
        expect("event cert 127.0.0.1 %d changed=1" % port in out, "changed certificate not reported: %r" % out)
        expect(not any(line.startswith("event first-frame") for line in out), "a stray continue accepted: %r" % out)
        out = session("127.0.0.1:%d" % port, *common, "--answer-cert", "accept")
        expect("event cert 127.0.0.1 %d changed=1" % port in out, "changed certificate: %r" % out)
        # Host names are stored in lower case: "LOCALHOST" and "localhost" are one endpoint.
        out = session("LOCALHOST:%d" % port, *common, "--answer-cert", "accept")
        expect("event cert LOCALHOST %d changed=0" % port in out, "first ask for the name: %r" % out)
        out = session("localhost:%d" % port, *common, "--answer-cert", "refuse")
        expect(not any(line.startswith("event cert") for line in out), "case made another endpoint: %r" % out)
        stop(process)
    with_desktop(body)


def case_limits():
    def body(desktop, folder):
        _, port = desktop.xrdp("limits")
        started = time.monotonic()
        out = session("127.0.0.1:%d" % port, *LOGON, "--set", "rdp.ignoreCert=true",
                      "--idle-limit", "3", status=1)
        expect("event result -2072" in out, "idle limit: %r" % out)
        expect(time.monotonic() - started < 60, "the idle limit took too long")
        # A dropped connection: xrdp gives no auto-reconnect cookie, so the session ends with its result.
        _, port = desktop.xrdp("drop")
        argv = [TOOL, "rdp", "session", "127.0.0.1:%d" % port, *LOGON, "--set",
                "rdp.ignoreCert=true", "--flags", "8", "--duration", "60"]
        tool = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        lines = []
        try:
            while True:
                line = tool.stdout.readline().decode(errors="replace")
                expect(line, "session ended before its first frame: %r" % lines)
                lines.append(line.strip())
                if line.startswith("event first-frame"):
                    break
            subprocess.run(["ss", "-K", "dst", "127.0.0.1", "dport", "=", str(port)], capture_output=True,
                           timeout=20)
            rest, err = tool.communicate(timeout=60)
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.wait()
        lines += rest.decode(errors="replace").splitlines()
        results = [line for line in lines if line.startswith("event result ")]
        expect(len(results) == 1 and results[0] != "event result 0", "drop: %r %r" % (lines, err[-300:]))
        expect("event reconnecting" not in lines, "reconnected without a cookie: %r" % lines)
        expect(tool.returncode == 1, "drop: status %d" % tool.returncode)
    with_desktop(body)


def case_tool():
    def body(desktop, folder):
        _, port = desktop.xrdp("tool")
        completed = subprocess.run(
            [TOOL, "session", "connect", "--type", "connectionTypeRDP", "--address", "127.0.0.1",
             "--set", "rdp.port=%d" % port, "--set", "rdp.username=na", "--set", "rdp.password=na", "--set", "rdp.domain=vnc", "--set",
             "rdp.ignoreCert=true"], input=b"wait framebuffer-validated 60\nquit\n", capture_output=True,
            timeout=TIMEOUT)
        out = completed.stdout.decode(errors="replace").splitlines()
        expect("framebuffer-validated" in out and completed.returncode == 0,
               "session connect: %r %r" % (out, completed.stderr[-400:]))
    with_desktop(body)


def case_nla():
    import rdp_nla_interop
    with tempfile.TemporaryDirectory() as folder:
        for password, wanted in (("s3cret pass", None), ("wrong", -2050)):
            process, port = rdp_nla_interop.start_peer(folder, "--version", "6")
            try:
                out = session("127.0.0.1:%d" % port, "--answer-cert", "accept", "--credentials",
                              "WORK\\alice:%s" % password, "--set", "rdp.enableNLA=true", "--duration", "30",
                              status=1)
            finally:
                lines = rdp_nla_interop.peer_lines(process)
            # The logon's credentials are complete: NLA does not ask for them.
            expect("event credentials" not in out, "credentials asked: %r" % out)
            if wanted is None:
                # The user name's domain part was split off for NTLM.
                expect("credentials domain=WORK user=alice password=s3cret pass" in lines,
                       "the peer's credentials: %r %r" % (lines, out))
            else:
                expect("event logon %d" % wanted in out, "wrong password: %r" % out)


# Keyboard mode, the computer's keyboard layout, the layout xrdp is told, what is typed. Raw keys take the
# modifiers from the layout's key sequences; Unicode characters are mapped by xrdp through the keymap of the
# layout it was told, so AltGr characters and umlauts need the German one.
TYPING = [
    ("vnc.keyboardModeKeysyms", "en-US", 0x0409, "echo Hello-World:>|ok\n"),
    ("vnc.keyboardModeKeysyms", "de-DE", 0x0407, "Zeile yZ Hello-World:\n"),
    ("vnc.keyboardModeUnicode", "en-US", 0x0409, "echo Hello-World:>|ok\n"),
    ("vnc.keyboardModeUnicode", "de-DE", 0x0407, "echo @\u20ac{[]}\\~|<> \u00e4\u00f6\u00fc\u00df\u00c4 Hi\n"),
]


def case_typing():
    def body(desktop, folder):
        for i, (mode, layout, layout_id, text) in enumerate(TYPING):
            _, port, xrdp_log = desktop.xrdp("typing-%d" % i, with_log=True)
            start = len(open(desktop.typed, encoding="utf-8", errors="replace").read())
            out = session("127.0.0.1:%d" % port, *LOGON, "--set", "rdp.ignoreCert=true", "--set",
                          "rdp.keyboardMode=" + mode, "--set", "serverKeyboardLayout=" + layout, "--type", text,
                          "--duration", "60", "--hold", "2")
            expect("typed 0" in out, "%s %s: typing refused: %r" % (mode, layout, out))
            got = typed_since(desktop, start, text)
            expect(got == text, "%s %s: typed %r, arrived %r" % (mode, layout, text, got))
            told = re.findall(r"keylayout:\[0x([0-9a-fA-F]+)\]", open(xrdp_log, errors="replace").read())
            expect(told and int(told[-1], 16) == layout_id,
                   "%s: xrdp was told the layout %r, not %#x" % (layout, told, layout_id))
    with_desktop(body)


def rgb(path, width, height):
    """The picture's RGB bytes, width x height from the top left."""
    return subprocess.run(["convert", path, "-crop", "%dx%d+0+0" % (width, height), "+repage", "-depth", "8",
                           "rgb:-"], capture_output=True, check=True, timeout=60).stdout


def case_pictures():
    def body(desktop, folder):
        env = dict(os.environ, DISPLAY=":%d" % desktop.display)
        pattern = os.path.join(folder, "pattern.png")
        subprocess.run(["convert", "-size", "800x600", "-seed", "7", "plasma:fractal", "-depth", "8", pattern],
                       check=True,
                       timeout=60)
        viewer = subprocess.Popen(["/usr/bin/display", "-geometry", "+0+0", pattern], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        desktop.processes.append(viewer)
        # The pointer goes to the corner left out of the comparison: the server's screen shows no pointer.
        subprocess.run(["xdotool", "mousemove", "799", "599"], env=env, check=True, timeout=20)
        # The reference is the Xvnc display itself, once the pattern is drawn and two looks agree.
        screen = os.path.join(folder, "screen.png")
        width, height = 780, 580
        deadline = time.monotonic() + 20
        wanted, previous = None, None
        while time.monotonic() < deadline:
            subprocess.run(["import", "-window", "root", screen], env=env, check=True, timeout=60)
            wanted = rgb(screen, width, height)
            if wanted == previous and len(set(wanted[:3 * width * 64])) > 16:
                break
            previous = wanted
            time.sleep(0.1)
        expect(wanted == previous, "the pattern did not settle on the Xvnc display")
        # Stock xrdp settings: without bitmap compression xrdp 0.9 cuts 32-bit cache bitmaps to 62 rows.
        stock = "bitmap_cache=true\nbitmap_compression=true\nbulk_compression=true\n"
        for depth, bits in ((16, (5, 6, 5)), (24, (8, 8, 8)), (32, (8, 8, 8))):
            process, port = desktop.xrdp("pictures-%d" % depth, stock)
            shot = os.path.join(folder, "rdp-%d.png" % depth)
            session("127.0.0.1:%d" % port, *LOGON, "--set", "rdp.ignoreCert=true", "--set",
                    "rdp.colorDepth=%d" % depth, "--window", "800x600", "--duration", "60", "--hold", "3", "--png",
                    shot)
            stop(process)
            got = rgb(shot, width, height)
            expect(len(got) == len(wanted), "%d bpp: picture of %d bytes" % (depth, len(got)))
            # At 16 bits the server rounds each channel to 5-6-5 bits, the picture keeps them in its top bits:
            # those must be within one step; at 24 and 32 bits every byte is exact.
            wrong = []
            for i in range(len(got)):
                n = bits[i % 3]
                if n == 8:
                    off = got[i] != wanted[i]
                else:
                    off = abs((got[i] >> (8 - n)) - (wanted[i] * ((1 << n) - 1) + 127) // 255) > 1
                if off:
                    wrong.append(i // 3)
            if wrong:
                expect(False, "%d bpp: %d pixels differ, the first at %r: %r, not %r" % (
                    depth, len(set(wrong)), (wrong[0] % width, wrong[0] // width),
                    tuple(got[wrong[0] * 3:wrong[0] * 3 + 3]), tuple(wanted[wrong[0] * 3:wrong[0] * 3 + 3])))
    with_desktop(body)


# Wheel deltas as the viewer gives them (a negative x scrolls right) and the X buttons they become behind xrdp:
# vertical first, then horizontal, which xrdp offers in its input capability.
WHEEL = [((-1, 1), ["4", "7"]), ((1, -1), ["5", "6"])]


def case_wheel():
    def body(desktop, folder):
        env = dict(os.environ, DISPLAY=":%d" % desktop.display)
        events = os.path.join(folder, "xev.txt")
        with open(events, "w") as sink:
            xev = subprocess.Popen(["xev", "-geometry", "800x600+0+0", "-event", "button"], env=env, stdout=sink,
                                   stderr=subprocess.DEVNULL)
        desktop.processes.append(xev)
        deadline = time.monotonic() + 20
        while "xev" not in subprocess.run(["xdotool", "search", "--name", "Event Tester", "getwindowname"], env=env,
                                          capture_output=True, text=True, timeout=20).stdout.lower() \
                and time.monotonic() < deadline:
            time.sleep(0.1)
        for i, ((dx, dy), buttons) in enumerate(WHEEL):
            _, port = desktop.xrdp("wheel-%d" % i)
            start = len(open(events).read())
            out = session("127.0.0.1:%d" % port, *LOGON, "--set", "rdp.ignoreCert=true", "--scroll",
                          "%d,%d" % (dx, dy), "--duration", "60", "--hold", "2")
            expect("scrolled 0 horizontal=1" in out, "%r: the horizontal wheel was not taken up: %r" % ((dx, dy), out))
            pressed = []
            deadline = time.monotonic() + 10
            while len(pressed) < len(buttons) and time.monotonic() < deadline:
                pressed = re.findall(r"ButtonPress event.*?button (\d+)", open(events).read()[start:], re.S)
                time.sleep(0.05)
            expect(pressed == buttons, "%r: X buttons %r, wanted %r" % ((dx, dy), pressed, buttons))
    with_desktop(body)


CASES = {"typing": case_typing, "pictures": case_pictures, "wheel": case_wheel, "logon": case_logon,
         "certs": case_certs, "limits": case_limits, "tool": case_tool, "nla": case_nla}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
