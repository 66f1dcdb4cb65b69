"""zevolan against the VNC servers that share a desktop that is already there, each in a group of its own:

- wayvnc: wayvnc 0.5 on a headless sway (the pixman renderer, no GPU), behind VeNCrypt with X.509 and a user name
  and password (wayvnc's throwaway certificate, asked about in the "VNC certificate" prompt, not asked where a
  computer kept its digest as earlier versions did, and again beside the one accepted before once wayvnc has a new
  one), its screen read with grim, its input with wev, its clipboard with wl-clipboard;
- x0vncserver: TigerVNC's scraping server over an Xvfb of the group's own, behind a VNC password, its screen read
  with import, its input with xev, its clipboard with xclip.

sway refuses to run as root: as root the compositor and wayvnc run as the user nobody in a folder of their own."""
import glob
import hashlib
import os
import pwd
import re
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zevolan_program as zp  # noqa: E402
from zevolan_program import Failure  # noqa: E402

WAYVNC_USER = "zevolan"


def as_peer_user(folder):
    """The words that run a program as the user the Wayland peers run as (nobody for root), and that user's ids;
    FOLDER (and the folders above it up to the group's own) become that user's to use."""
    if os.geteuid() != 0:
        return [], os.getuid(), os.getgid()
    nobody = pwd.getpwnam("nobody")
    os.chown(folder, nobody.pw_uid, nobody.pw_gid)
    # The group's folder is root's alone: the peer user only passes through it.
    os.chmod(os.path.dirname(folder), 0o711)
    return (["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"],
            nobody.pw_uid, nobody.pw_gid)


class WaylandServer(zp.Server):
    """wayvnc on a headless sway showing the test picture as its output's background; USER and PASSWORD are its
    login (None for none)."""

    def __init__(self, peers, port, user, password, seed, layout):
        # Without the extended clipboard, cut text is Latin-1.
        super().__init__("wayvnc", None, port, password, clipboard="wayland", charset="latin-1")
        self.peers, self.user, self.seed, self.layout = peers, user, seed, layout
        self.folder = os.path.join(peers.folder, "sway-%d" % len(peers.processes))
        os.makedirs(self.folder)
        self.runas, uid, gid = as_peer_user(self.folder)
        self.runtime = os.path.join(self.folder, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        os.chown(self.runtime, uid, gid)
        self.picture = os.path.join(self.folder, "picture.png")
        zp.write_picture(self.picture, zp.REMOTE_W, zp.REMOTE_H, seed)
        self.reference = zp.png_rgb(self.picture)
        self.sway = self.wayvnc = None
        self.start_sway()
        self.start_wayvnc()

    def describe(self):
        return "wayvnc on sway %s" % ("with a user name and password over TLS" if self.password else "without a login")

    def env(self):
        return dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)

    def start_sway(self):
        config = os.path.join(self.folder, "sway.conf")
        with open(config, "w") as out:
            out.write("xwayland disable\n"
                      "output HEADLESS-1 resolution %dx%d position 0 0 bg %s center #204060\n"
                      "default_border none\n" % (zp.REMOTE_W, zp.REMOTE_H, self.picture))
        env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.runtime, WLR_BACKENDS="headless",
                   WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.sway = self.peers.start(self.runas + ["sway", "-c", config], env=env)

        def socket():
            if self.sway.poll() is not None:
                raise Failure("sway ended with %d" % self.sway.returncode)
            return [path for path in glob.glob(os.path.join(self.runtime, "wayland-*")) if not path.endswith(".lock")]

        self.socket = os.path.basename(zp.poll(socket, "sway's Wayland socket", 30)[0])
        zp.poll(lambda: self.screen_or_none() == self.reference, "the picture on sway's output", 30)

    def start_wayvnc(self):
        config = os.path.join(self.folder, "wayvnc.conf")
        lines = ["address=127.0.0.1", "port=%d" % self.port, "xkb_layout=%s" % self.layout]
        if self.password is not None:
            key, certificate = os.path.join(self.folder, "key.pem"), os.path.join(self.folder, "cert.pem")
            if not os.path.exists(key):
                subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                                certificate, "-days", "2", "-subj", "/CN=localhost"], check=True, capture_output=True,
                               timeout=zp.TIMEOUT)
                os.chmod(key, 0o644)
            lines += ["enable_auth=true", "username=%s" % self.user, "password=%s" % self.password,
                      "private_key_file=%s" % key, "certificate_file=%s" % certificate]
        with open(config, "w") as out:
            out.write("\n".join(lines) + "\n")
        self.wayvnc = self.peers.start(self.runas + ["wayvnc", "-C", config, "-L", "info"], env=self.env())
        if not zp.poll_port(self.port, self.wayvnc):
            raise Failure("wayvnc never listened on %d" % self.port)

    def certificate(self):
        """The DER bytes of the certificate wayvnc presents."""
        return subprocess.run(["openssl", "x509", "-in", os.path.join(self.folder, "cert.pem"), "-outform", "DER"],
                              capture_output=True, check=True, timeout=zp.TIMEOUT).stdout

    def new_certificate(self):
        """The next start makes a new key and certificate."""
        for name in ("key.pem", "cert.pem"):
            os.remove(os.path.join(self.folder, name))

    def stop(self):
        """Ends wayvnc by its process id; sway stays."""
        self.wayvnc.terminate()
        self.wayvnc.wait(10)
        self.peers.processes.remove(self.wayvnc)

    def restart(self):
        self.start_wayvnc()

    def run(self, *words, check=False, stdin=None):
        done = subprocess.run(list(words), env=self.env(), capture_output=True, text=True, timeout=zp.TIMEOUT,
                              input=stdin)
        if check and done.returncode != 0:
            raise Failure("%s: %s" % (" ".join(words), done.stderr.strip()))
        return done

    def screen_or_none(self):
        path = os.path.join(self.folder, "grim.ppm")
        done = subprocess.run(["grim", "-t", "ppm", path], env=self.env(), capture_output=True, timeout=zp.TIMEOUT)
        return zp.ppm_rgb(path) if done.returncode == 0 else None

    def screen(self, folder):
        rgb = self.screen_or_none()
        if rgb is None:
            raise Failure("grim read no screen of sway")
        return rgb


def start_wayvnc(peers, user=WAYVNC_USER, password=None, seed=23, layout="us"):
    return WaylandServer(peers, zp.free_port(), user, password, seed, layout)


class ScrapingServer(zp.Server):
    """TigerVNC's x0vncserver (its binary X0tigervnc: the x0vncserver command is a wrapper that backgrounds it)
    sharing an Xvfb of its own that shows the test picture; PASSWORD is its VNC password or None."""

    def __init__(self, peers, display, port, password, security):
        super().__init__("x0vncserver", display, port, password)
        self.peers, self.security, self.process = peers, security, None
        self.secret = zp.password_file(peers, password) if password is not None else None

    def describe(self):
        return "x0vncserver %s" % ("with a VNC password" if self.password else "without a password")

    def start(self):
        security = ["-SecurityTypes", self.security or "None"]
        if self.secret is not None:
            security += ["-PasswordFile", self.secret]
        self.process = self.peers.start(["X0tigervnc", "-display", self.display, "-rfbport", str(self.port),
                                         "-localhost", "-AlwaysShared", *security])
        return zp.poll_port(self.port, self.process)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.peers.processes.remove(self.process)

    def restart(self):
        if not self.start():
            raise Failure("x0vncserver did not listen again on %d" % self.port)


def start_x0vncserver(peers, password=None, seed=29, security=None):
    """SECURITY is x0vncserver's -SecurityTypes (its default, TLSVnc and VncAuth, when None)."""
    display = peers.start_x("Xvfb", ["-noreset", "-screen", "0", "%dx%dx24" % (zp.REMOTE_W, zp.REMOTE_H)])
    server = ScrapingServer(peers, display, 0, password, security or ("TLSVnc,VncAuth" if password else "None"))
    server.seed = seed
    zp.show_picture(peers, server, seed)
    for _ in range(5):
        server.port = zp.free_port()
        if server.start():
            return server
        server.peers.processes.remove(server.process)
    raise Failure("x0vncserver never listened")


# ---- the server's side: Wayland input and clipboard

class WevReader:
    """wev on sway, its window over the whole output, focused: the keysyms of its key presses, its left button
    presses and releases with the pointer's place, and its wheel steps, in order, as ("key", name), ("button", 1),
    ("release", 1), ("motion", x, y) and ("wheel", discrete step, -1 being up)."""

    def __init__(self, peers, server):
        self.events, self.lock = [], threading.Lock()
        # Line-buffered: wev's output to a pipe would wait in its buffer.
        self.process = subprocess.Popen(["stdbuf", "-oL", "wev"], env=server.env(), stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, errors="replace")
        peers.processes.append(self.process)
        self.entered = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        # Shown and given the keyboard: sway focuses the new window.
        if not self.entered.wait(30):
            raise Failure("wev's window never had the keyboard")

    def _read(self):
        pressed = False
        for line in self.process.stdout:
            if "wl_keyboard] enter:" in line:
                self.entered.set()
            elif "wl_keyboard] key:" in line:
                pressed = "state: 1" in line
            elif line.strip().startswith("sym:") and pressed:
                self._add(("key", line.split()[1]))
                pressed = False
            elif "wl_pointer] motion:" in line:
                x, y = re.search(r"x, y: ([\d.]+), ([\d.]+)", line).groups()
                self._add(("motion", round(float(x)), round(float(y))))
            elif "wl_pointer] button:" in line and "272" in line:
                self._add(("button" if "state: 1" in line else "release", 1))
            elif "wl_pointer] axis_stop:" in line or ("wl_pointer] axis_discrete:" in line):
                step = re.search(r"discrete: (-?\d+)", line)
                if step and int(step.group(1)) != 0:
                    self._add(("wheel", int(step.group(1))))

    def _add(self, event):
        with self.lock:
            self.events.append(event)

    def mark(self):
        with self.lock:
            return len(self.events)

    def since(self, mark):
        with self.lock:
            return list(self.events[mark:])

    def wait_key(self, name, since, alive=None, timeout=60):
        def seen():
            events = self.since(since)
            return events[:events.index(("key", name)) + 1] if ("key", name) in events else None

        return zp.poll(seen, "the key %s in wev" % name, timeout, alive)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class WaylandClipboard:
    """sway's clipboard through wl-clipboard (the data-control protocol: no window of its own is needed)."""

    def __init__(self, peers, server):
        self.peers, self.server = peers, server

    def set(self, text):
        # wl-copy serves the text from a process of its own until another client takes the selection.
        # Its server process keeps no pipe of this one's open.
        done = subprocess.run(["wl-copy", "--", text], env=self.server.env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=zp.TIMEOUT)
        if done.returncode != 0:
            raise Failure("wl-copy failed with %d" % done.returncode)
        zp.poll(lambda: self.get() == text, "wl-copy setting sway's clipboard", 20)

    def get(self):
        try:
            done = subprocess.run(["wl-paste", "--no-newline"], env=self.server.env(), capture_output=True,
                                  timeout=10)
        except subprocess.TimeoutExpired:
            return None
        return done.stdout.decode("utf-8", "replace") if done.returncode == 0 else None


# ---- the journeys

GROUPS = ("desktop-wayvnc", "desktop-x0vncserver")
NEEDS = {"wayvnc": ("sway", "wayvnc", "grim", "wev", "wl-copy", "wl-paste", "setpriv", "stdbuf"),
         "x0vncserver": ("X0tigervnc",)}
CERTIFICATE_PROMPT = r".*: VNC certificate"
# Typed as two lines: ASCII with Shift, then characters beyond it, each ended by Return.
TYPED = ["Hello-World:>|ok", "café ü €5"]


def keysyms_of(text):
    return [zp.keysym_name(character) for character in text]


def encodings_logged(program, since):
    """The encodings of the rectangles the program logged from SINCE on, as "zrle, cursor, ..."."""
    return ", ".join(zp.encodings_logged(program, since))


def answer_login(program, name, server, password, first=True):
    """The security prompt of NAME answered with the server's user name (when it asks one) and PASSWORD. Asked
    again after a failure, the prompt keeps the user name and has the password field focused."""
    prompt = program.find_window(r"%s: Authentication" % re.escape(name))
    program.activate(prompt)
    if getattr(server, "user", None) and first:
        program.type(server.user)
        program.key("Tab")
    program.type(password)
    program.key("Return")
    return prompt


def answer_certificate(program, accept=True):
    prompt = program.find_window(CERTIFICATE_PROMPT)
    program.activate(prompt)
    program.key("Return" if accept else "Escape")
    zp.poll(lambda: not program.windows(CERTIFICATE_PROMPT), "the certificate prompt gone", 30, program.alive)


def session_or_certificate(program, name, journeys):
    """The session window of NAME, or the certificate prompt first: which came ("window" or "certificate")."""
    found = zp.poll(lambda: program.windows(journeys.title(name)) and "window" or
                    program.windows(CERTIFICATE_PROMPT) and "certificate" or
                    program.windows(r"%s: Authentication failed" % re.escape(name)) and "failed",
                    "the session window of %s or the certificate prompt" % name, alive=program.alive)
    return found


def open_logged_in(journeys, program, folder, name, server, certificate):
    """NAME's session window through the server's login, answered as it comes (a password saved before is not
    asked): CERTIFICATE is whether the certificate prompt must come (it is accepted), False that it must not, None
    either way."""
    since = program.mark()
    program.hand_over(journeys.vncloc(folder, name, server))
    asked = []
    prompt = r"%s: Authentication" % re.escape(name)
    while True:
        came = zp.poll(lambda: program.windows(journeys.title(name)) and "window" or
                       program.windows(CERTIFICATE_PROMPT) and "certificate" or
                       program.windows(prompt + " failed") and "failed" or
                       program.windows(prompt) and "prompt", "the session window of %s or a prompt" % name,
                       alive=program.alive)
        if came in asked or came == "failed":
            raise Failure("the login failed" if came == "failed" else "the %s was asked twice" % came)
        if came == "window":
            break
        asked.append(came)
        if came == "prompt":
            answer_login(program, name, server, server.password)
        else:
            if certificate is False:
                raise Failure("the certificate was asked again")
            # The log names the certificate's protocol as the prompt does.
            if program.found("requests RDP certificate acceptance", since):
                raise Failure("the log calls the VNC certificate an RDP one: %s"
                              % program.found("certificate acceptance", since))
            answer_certificate(program)
    if certificate and "certificate" not in asked:
        raise Failure("the session came without the certificate prompt")
    # The user is asked to trust the server before being asked for a password.
    if asked == ["prompt", "certificate"]:
        raise Failure("the login was asked before the certificate")
    return program.find_window(journeys.title(name)), since, asked


def wrong_then_right(journeys, program, folder, name, server):
    """A wrong password: "Authentication failed" in the prompt's window; its Reconnect asks again, and the right
    password shows the screen within the 16-bit truncation (the default depth)."""
    program.hand_over(journeys.vncloc(folder, name, server))
    prompt = answer_login(program, name, server, journeys.WRONG)
    failed = program.find_window(r"%s: Authentication failed" % re.escape(name))
    if failed != prompt:
        raise Failure("\"Authentication failed\" came in window %s, the prompt was %s" % (failed, prompt))
    since = program.mark()
    program.activate(failed)
    program.key("Return")
    answer_login(program, name, server, server.password, first=False)
    window = program.find_window(journeys.title(name))
    program.wait_picture(window, server, folder, bits=journeys.BITS_16)
    lines = "".join(program.lines)
    if server.password in lines or journeys.WRONG in lines:
        raise Failure("a typed password reached the log")
    return "%s; encodings %s" % (narrowed_and_closed(journeys, program, folder, window, server),
                                 encodings_logged(program, since))


def plain_login_result(server, password):
    """What wayvnc answers a bare VeNCrypt X509Plain client (TLS without checking the certificate) for its user
    and PASSWORD: the security result, and whether more bytes followed before the client's init."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=zp.TIMEOUT) as connection:
        zp.recv_exact(connection, 12)
        connection.sendall(b"RFB 003.008\n")
        types = zp.recv_exact(connection, zp.recv_exact(connection, 1)[0])
        if 19 not in types:
            raise Failure("wayvnc offers no VeNCrypt: %s" % list(types))
        connection.sendall(b"\x13")
        zp.recv_exact(connection, 2)
        connection.sendall(b"\x00\x02")
        zp.recv_exact(connection, 1)
        subtypes = zp.recv_exact(connection, 4 * zp.recv_exact(connection, 1)[0])
        if struct.pack(">I", 262) not in [subtypes[i:i + 4] for i in range(0, len(subtypes), 4)]:
            raise Failure("wayvnc offers no X509Plain")
        connection.sendall(struct.pack(">I", 262))
        if zp.recv_exact(connection, 1) != b"\x01":
            raise Failure("wayvnc refused X509Plain")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
        with context.wrap_socket(connection) as tls:
            user, secret = server.user.encode(), password.encode()
            tls.sendall(struct.pack(">II", len(user), len(secret)) + user + secret)
            result = struct.unpack(">I", zp.recv_exact(tls, 4))[0]
            tls.settimeout(2)
            try:
                more = tls.recv(64)
            except (socket.timeout, ssl.SSLError):
                more = b""
            return result, len(more)


def wrong_password_wayvnc(journeys, program, folder, name, server):
    """wayvnc 0.5 answers a wrong password with the security result of success and then bytes that are no
    server initialisation (a bare client of this test's own sees the same, and the right password's answer): the
    program, its certificate accepted, says "Invalid VNC server data received" with Reconnect, not "Authentication
    failed". Closed, the computer opened again asks for the password again."""
    since = program.mark()
    program.hand_over(journeys.vncloc(folder, name, server))
    # The certificate first: nothing is asked of the user before the server is trusted.
    answer_certificate(program)
    answer_login(program, name, server, journeys.WRONG)
    error = program.find_window(r"%s: Error" % re.escape(name))
    # -1001, the dialog's "Invalid VNC server data received".
    program.wait_log(re.compile(r"connection \{\w+\} error .*\(-1001\)\."), since)
    wrong, right = plain_login_result(server, journeys.WRONG), plain_login_result(server, server.password)
    if wrong[0] != 0 or wrong[1] == 0 or right != (0, 0):
        raise Failure("a bare client saw %s for the wrong password and %s for the right one: wayvnc now answers "
                      "another way" % (wrong, right))
    program.close_window(error)
    program.wait_log("0 connections now active.", since)
    if journeys.WRONG in "".join(program.lines):
        raise Failure("a typed password reached the log")
    return "a bare client: security result %d and %d bytes more for the wrong password" % wrong


def right_password(journeys, program, folder, name, server):
    """The certificate prompt, then the user name and the right password: the screen within the 16-bit
    truncation (the default depth)."""
    window, since, asked = open_logged_in(journeys, program, folder, name, server, True)
    program.wait_picture(window, server, folder, bits=journeys.BITS_16)
    return "%s; encodings %s" % (narrowed_and_closed(journeys, program, folder, window, server),
                                 encodings_logged(program, since))


def narrowed_and_closed(journeys, program, folder, window, server):
    """The view, already within the 16-bit truncation, is not exact: the picture's gradients do not pass through
    16 bits unchanged. The session closed."""
    exact = zp.differing_channels(zp.screen_rgb(program.display, folder, program.view_crop(window)),
                                  server.screen(folder))
    if exact == 0:
        raise Failure("the view equals the screen exactly: not at 16 bits per pixel")
    journeys.close_session(program, window)
    return "%d channel values narrowed" % exact


def deep_exact(journeys, program, folder, name, server, certificate):
    """A stored computer at 32 bits per pixel shows the server's screen exactly; the encodings the server chose
    are told."""
    window, since, asked = open_logged_in(journeys, program, folder, name, server, certificate)
    program.wait_picture(window, server, folder)
    told = "asked: %s; encodings %s" % (", ".join(sorted(asked)) or "nothing", encodings_logged(program, since))
    journeys.close_session(program, window)
    return told


def certificate_refused(journeys, program, folder, name, server):
    """The certificate, asked about first, refused: no session, and the login was never asked for."""
    since = program.mark()
    program.hand_over(journeys.vncloc(folder, name, server))
    answer_certificate(program, accept=False)
    program.wait_log("0 connections now active.", since)
    if program.windows(journeys.title(name)):
        raise Failure("a session window came for a refused certificate")
    if program.found("requests security type", since) or program.windows(r"%s: Authentication" % re.escape(name)):
        raise Failure("the login was asked for a server not trusted")


def certificate_changed(journeys, program, folder, name, server):
    """wayvnc started again with a new certificate: the stored computer asks again, the prompt putting the
    certificate accepted before beside the new one; refused (Escape), no session and the old one stays kept;
    accepted, the screen exactly and the new one kept instead."""
    before = server.certificate()
    if journeys.kept_certificate(folder, name, server, "vnc.certStore") != before:
        raise Failure("the accepted certificate itself is not what the computer keeps")
    server.stop()
    server.new_certificate()
    server.restart()
    now = server.certificate()
    told = "certificate changed: accepted before SHA-256 %s, presented SHA-256 %s." % (
        journeys.sha256_pairs(before), journeys.sha256_pairs(now))
    for accept in (False, True):
        since = program.mark()
        program.hand_over(journeys.vncloc(folder, name, server))
        program.find_window(CERTIFICATE_PROMPT)
        program.wait_log(told, since)
        answer_certificate(program, accept)
        if not accept:
            program.wait_log("0 connections now active.", since)
            if program.windows(journeys.title(name)):
                raise Failure("a session window came for a refused certificate")
            if journeys.kept_certificate(folder, name, server, "vnc.certStore") != before:
                raise Failure("a refused certificate changed what the computer keeps")
            continue
        window = program.find_window(journeys.title(name))
        program.wait_picture(window, server, folder)
        journeys.close_session(program, window)
    zp.poll(lambda: journeys.kept_certificate(folder, name, server, "vnc.certStore") == now,
            "the new certificate kept", 30, program.alive)
    return "refused, then accepted: %s" % journeys.sha256_pairs(now)


def typed_exactly(journeys, program, window, reader):
    journeys.focus_view(program, window)
    told = []
    for text in TYPED:
        since = reader.mark()
        program.type(text)
        program.key("Return")
        events = reader.wait_key("Return", since, program.alive)
        got = [name for kind, name, *_ in events if kind == "key" and name not in zp.MODIFIER_KEYSYMS][:-1]
        wanted = keysyms_of(text)
        if not isinstance(reader, WevReader):
            # x0vncserver types through the keys of its display's keymap (the US layout of an Xvfb) and adds no
            # key for a keysym the map lacks: those characters cannot arrive. wayvnc's keymap holds them all.
            keymap = set(zp.run_x(reader.display, "xmodmap", "-pke").stdout.split())
            wanted = [name for name in wanted if name in keymap]
        if got != wanted:
            raise Failure("%r arrived as %s, not %s" % (text, " ".join(got), " ".join(wanted)))
        told.append("%r as %s" % (text, " ".join(got)))
    return "; ".join(told)


def server_pointer(display):
    out = zp.run_x(display, "xdotool", "getmouselocation").stdout
    found = re.search(r"x:(\d+) y:(\d+)", out)
    return (int(found.group(1)), int(found.group(2))) if found else None


def wheel_and_click(journeys, program, window, reader, place=(200, 300)):
    """One wheel notch up is one step up at the server; a click at PLACE of the remote screen presses and lets go
    of the left button there."""
    journeys.focus_view(program, window)
    since = reader.mark()
    program.desktop.run("xdotool", "click", "4")
    program.key("Escape")
    reader.wait_key("Escape", since, program.alive)
    # wev tells wheel steps, xev the presses of button 4 (up) and 5.
    steps = [event[1] for event in reader.since(since) if event[0] == "wheel"
             or (event[0] == "button" and event[1] in (4, 5))]
    if steps not in ([-1], [4]):
        raise Failure("one notch up gave the wheel steps %s" % steps)
    x, y, w, h = program.rectangle(window)
    left, top = x + (w - zp.REMOTE_W) // 2, y + h - zp.REMOTE_H
    since = reader.mark()
    program.desktop.run("xdotool", "mousemove", str(left + place[0]), str(top + place[1]), "click", "1")

    def clicked():
        events = reader.since(since)
        return events if ("release", 1) in events else None

    events = zp.poll(clicked, "the click at the server", 30, program.alive)
    moves = [event[1:] for event in events if event[0] == "motion"]
    if not isinstance(reader, WevReader):
        # xev's events carry no place here: the X server's pointer is where the click was.
        where = server_pointer(reader.display)
        moves = [where] if where else []
    buttons = [event for event in events if event[0] in ("button", "release")]
    if not moves or moves[-1] != place or buttons != [("button", 1), ("release", 1)]:
        raise Failure("the click came as %s" % events)
    return "wheel step -1, click at %d,%d" % place


def clipboard_both_ways(journeys, program, window, server, peers, changes=3):
    """Texts copied in turn here and on the server, each arriving on the other side."""
    ours = zp.Clipboard(peers, program.display)
    theirs = WaylandClipboard(peers, server) if isinstance(server, WaylandServer) else zp.Clipboard(peers,
                                                                                                   server.display)
    # wayvnc 0.5 has no extended clipboard, and puts the Latin-1 of plain cut text on the Wayland clipboard as
    # UTF-8 text: only ASCII goes through it unchanged.
    extra = "grüße €" if server.charset == "utf-8" else "gruesse EUR"
    journeys.focus_view(program, window)
    for number in range(changes):
        for way, source, target in (("to the server", ours, theirs), ("from the server", theirs, ours)):
            text = "zevolan %d %s: %s %d" % (number, way, extra, time.monotonic_ns())
            source.set(text)
            zp.poll(lambda: target.get() == text, "change %d %s" % (number, way), 30, program.alive)
    return "%d changes each way" % changes


def bare_x0vncserver(peers, server):
    """A second x0vncserver without a password over the same display, for a bare client of the test's own."""
    bare = ScrapingServer(peers, server.display, zp.free_port(), None, "None")
    if not bare.start():
        raise Failure("the second x0vncserver did not listen")
    return bare


def bare_client(port):
    """A bare RFB 3.8 client logged in without security (shared) to PORT; its socket and the ServerInit's width,
    height and bytes per pixel."""
    connection = socket.create_connection(("127.0.0.1", port), timeout=zp.TIMEOUT)
    zp.recv_exact(connection, 12)
    connection.sendall(b"RFB 003.008\n")
    zp.recv_exact(connection, zp.recv_exact(connection, 1)[0])
    connection.sendall(b"\x01")
    zp.recv_exact(connection, 4)
    connection.sendall(b"\x01")
    init = zp.recv_exact(connection, 24)
    zp.recv_exact(connection, struct.unpack(">I", init[20:24])[0])
    width, height = struct.unpack(">HH", init[:4])
    return connection, width, height, init[4] // 8


def no_clipboard_x0vncserver(peers, server):
    """x0vncserver 1.12 carries no clipboard: a bare client of this test's own (on a second x0vncserver without a
    password over the same display) sends cut text that reaches neither selection of the display, and a text
    copied there never comes to it. The program's clipboard is therefore not tried against it."""
    bare = bare_x0vncserver(peers, server)
    try:
        connection = bare_client(bare.port)[0]
        with connection:
            text = b"bare client %d" % time.monotonic_ns()
            connection.sendall(struct.pack(">BxxxI", 6, len(text)) + text)
            clipboards = [zp.Clipboard(peers, server.display, name) for name in ("clipboard", "primary")]
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                if any(clipboard.get() == text.decode() for clipboard in clipboards):
                    raise Failure("x0vncserver put a client's cut text on its display: it has a clipboard now")
                time.sleep(zp.POLL)
            theirs = "copied on the display %d" % time.monotonic_ns()
            clipboards[0].set(theirs)
            connection.sendall(struct.pack(">BBHHHH", 3, 1, 0, 0, 1, 1))
            connection.settimeout(3)
            received = b""
            try:
                while True:
                    chunk = connection.recv(65536)
                    if not chunk:
                        break
                    received += chunk
            except socket.timeout:
                pass
            if theirs.encode() in received:
                raise Failure("x0vncserver sent its display's clipboard: it has a clipboard now")
    finally:
        bare.stop()
    return "neither way with a bare client"


def raw_update(connection, width, height, bpp, incremental):
    """One update request of the whole screen and its answer (Raw only), as the rectangles it covers."""
    connection.sendall(struct.pack(">BBHHHH", 3, incremental, 0, 0, width, height))
    kind = zp.recv_exact(connection, 1)[0]
    if kind != 0:
        raise Failure("x0vncserver sent message %d to a bare client asking for updates" % kind)
    count = struct.unpack(">xH", zp.recv_exact(connection, 3))[0]
    rects = []
    for _ in range(count):
        x, y, w, h, encoding = struct.unpack(">HHHHi", zp.recv_exact(connection, 12))
        if encoding != 0:
            raise Failure("x0vncserver sent encoding %d to a client of Raw alone" % encoding)
        zp.recv_exact(connection, w * h * bpp)
        rects.append((x, y, w, h))
    return rects


def uncovered_unseen_x0vncserver(peers, server):
    """x0vncserver 1.12 over an Xvfb does not see a window drawn again where a window over it has closed: a bare
    client of this test's own (on a second x0vncserver over the same display, Raw alone) gets the window over the
    picture but, once it closed, only a sliver of the picture back, while the display's own capture shows all of
    it. The journey therefore maps the picture's window again after xev's window, which x0vncserver does see."""
    bare = bare_x0vncserver(peers, server)
    cover = None
    try:
        connection, width, height, bpp = bare_client(bare.port)
        with connection:
            connection.sendall(struct.pack(">BxHi", 2, 1, 0))
            raw_update(connection, width, height, bpp, 0)
            cover = subprocess.Popen(["xev", "-display", server.display, "-geometry", "%dx%d+0+0" % (width, height),
                                      "-name", "cover-%d" % os.getpid()], stdout=subprocess.DEVNULL)
            peers.processes.append(cover)

            def area(till):
                """The pixels of the updates until TILL(area) holds, three seconds went by without one or ten in
                all."""
                total, deadline = 0, time.monotonic() + 10
                connection.settimeout(3)
                try:
                    while not till(total) and time.monotonic() < deadline:
                        total += sum(w * h for _, _, w, h in raw_update(connection, width, height, bpp, 1))
                except socket.timeout:
                    pass
                finally:
                    connection.settimeout(zp.TIMEOUT)
                return total

            whole = width * (height - 8)
            covered = area(lambda total: total >= whole)
            if covered < whole:
                raise Failure("x0vncserver sent %d pixels of the window over its picture" % covered)
            cover.terminate()
            cover.wait(10)
            peers.processes.remove(cover)
            cover = None

            def picture():
                # xev's window is white but for a small square; the picture has flat areas, a gradient and noise.
                shown = server.screen(peers.folder)
                return len({shown[i:i + 3] for i in range(0, len(shown) - 2, 3 * 997)}) >= 64

            zp.poll(picture, "the picture again in the display's own capture", 30)
            back = area(lambda total: total >= whole)
            if back >= whole:
                raise Failure("x0vncserver sent the uncovered picture again (%d pixels): it sees it now" % back)
    finally:
        if cover is not None:
            cover.terminate()
        bare.stop()
    return "%d of %d pixels came back to a bare client" % (back, whole)


def picture_drawn_again(journeys, program, folder, window, server):
    """The pointer parked on the strip below the picture, where the server's pointer is invisible, and the
    picture's window mapped again (x0vncserver saw xev's window close but not the picture drawn again under it):
    the view equals the server's screen."""
    journeys.park_pointer(program, window)
    found = server.run("xdotool", "search", "--onlyvisible", "--name", "picture-%d" % server.seed).stdout.split()
    if len(found) != 1:
        raise Failure("the picture's window on %s: %s" % (server.display, found))
    server.run("xdotool", "windowunmap", "--sync", found[0], check=True)
    server.run("xdotool", "windowmap", "--sync", found[0], check=True)
    program.wait_picture(window, server, folder)
    return "the view equal to the screen again"


# Past the TLS stream's time-out (60 s) of a still screen: the server sends nothing, and the session must stay.
STILL_SECONDS = 65


def still_screen_kept(program, opened, still_since):
    """The server's screen still (no message from it) since STILL_SINCE, for STILL_SECONDS: the session opened at
    log mark OPENED stays, with no reconnect of its own."""
    def reconnected():
        if program.found("autoreconnect: started", opened):
            raise Failure("the session reconnected by itself %.0f s into a still screen"
                          % (time.monotonic() - still_since))

    left = still_since + STILL_SECONDS - time.monotonic()
    zp.poll(lambda: reconnected() or time.monotonic() >= still_since + STILL_SECONDS, "a still screen", left + 30,
            program.alive)
    return "no reconnect in %.0f s without a message from the server" % (time.monotonic() - still_since)


def cursor_drawn(journeys, program, folder, window, server, place=(300, 200)):
    """The pointer moved to PLACE of the remote screen: the view equals the server's screen with the pointer the
    server draws there (sway draws its cursor into the picture), which is not the bare picture."""
    x, y, w, h = program.rectangle(window)
    program.desktop.run("xdotool", "mousemove", str(x + (w - zp.REMOTE_W) // 2 + place[0]),
                        str(y + h - zp.REMOTE_H + place[1]))
    screen = zp.poll(lambda: (lambda rgb: rgb if rgb != server.reference else None)(server.screen(folder)),
                     "sway's cursor on its screen", 30, program.alive)
    program.wait_picture(window, server, folder)
    return "%d channel values of the cursor" % zp.differing_channels(screen, server.reference)


def view_rect(program, window, top):
    """The view of the window: its content below the menu bar and toolbar (TOP pixels)."""
    x, y, w, h = program.rectangle(window)
    return x, y + top, w, h - top


def blocks(rgb, width, height, box):
    """Mean colour of every BOX x BOX block of an RGB picture, as a flat list of (r, g, b)."""
    import numpy as np
    array = np.frombuffer(rgb, dtype=np.uint8).reshape(height, width, 3)[:height // box * box, :width // box * box]
    return array.reshape(height // box, box, width // box, box, 3).mean(axis=(1, 3))


def scaled_view_matches(program, folder, window, server, top):
    """The view shows the whole remote screen scaled into it (its proportions kept, centred): block by block
    (16 pixels of the remote screen), the view's picture is the server's within the difference filtering makes,
    and no row of the view's picture is black. Returns the scaled size, or None while it is not so."""
    import numpy as np
    vx, vy, vw, vh = view_rect(program, window, top)
    scale = min(vw / zp.REMOTE_W, vh / zp.REMOTE_H)
    sw, sh = round(zp.REMOTE_W * scale), round(zp.REMOTE_H * scale)
    crop = "%dx%d+%d+%d" % (sw, sh, vx + (vw - sw) // 2, vy + (vh - sh) // 2)
    ours = zp.screen_rgb(program.display, folder, crop)
    if len(ours) != sw * sh * 3:
        return None
    theirs = subprocess.run(["convert", "-size", "%dx%d" % (zp.REMOTE_W, zp.REMOTE_H), "-depth", "8", "rgb:-",
                             "-filter", "triangle", "-resize", "%dx%d!" % (sw, sh), "-depth", "8", "rgb:-"],
                            input=server.screen(folder), capture_output=True, check=True, timeout=zp.TIMEOUT).stdout
    # Blocks of 32 remote pixels: the filters of the view and of ImageMagick differ at every sharp edge, a band of
    # black or stale rows by far more.
    box = max(8, round(32 * scale))
    difference = np.abs(blocks(ours, sw, sh, box) - blocks(theirs, sw, sh, box))
    black = zp.black_rows_of(ours, sw)
    scaled_view_matches.last = (ours, theirs, sw, sh, "%.0f, %d black rows" % (difference.max(), len(black)))
    return (sw, sh) if difference.max() < 40 and not black else None


def poll_scaled(program, folder, window, server, tops, where):
    """The scaled size once the view (below one of TOPS) shows the remote screen scaled; the pictures of the last
    try go to the artefacts folder when it never does."""
    try:
        return zp.poll(lambda: next(filter(None, (scaled_view_matches(program, folder, window, server, top)
                                                  for top in tops)), None),
                       "the view scaling the remote screen %s" % where, 60, program.alive)
    except Failure as failure:
        last = getattr(scaled_view_matches, "last", None)
        if last and program.artefacts:
            os.makedirs(program.artefacts, exist_ok=True)
            stem = os.path.join(program.artefacts, "%s-scaled" % program.name)
            zp.save_png(last[0], last[2], last[3], stem + "-local.png")
            zp.save_png(last[1], last[2], last[3], stem + "-remote.png")
        raise Failure("%s (blocks differ by up to %s)" % (failure, last[4] if last else "?"))


def resized_scales(journeys, program, folder, window, server):
    """Window resizes: without ExtendedDesktopSize (wayvnc) the remote size stays and the view scales the whole
    picture into the window, with no band of stale or black rows; x0vncserver has it but cannot resize the Xvfb,
    and the picture is scaled as well. Then full screen on and off, and back at the first size the view shows the
    screen exactly again."""
    x, y, w, h = program.rectangle(window)
    top = h - zp.REMOTE_H
    told = []
    for width, height in ((760, 640), (1300, 900)):
        before = program.rectangle(window)[2:]
        program.desktop.run("xdotool", "windowsize", window, str(width), str(height))
        # The window manager keeps the remote proportions the window asks for: the size is near the one asked.
        zp.poll(lambda: program.rectangle(window)[2:] != before, "the window resized towards %dx%d" % (width, height),
                30, program.alive)
        size = poll_scaled(program, folder, window, server, (top,), "in the window resized towards %dx%d"
                           % (width, height))
        told.append("%dx%d" % size)
    # Full screen on and off by the View menu (the full-screen view has controls of its own over the picture).
    size = program.rectangle(window)[2:]
    journeys.toggled(program, window, "menu", True, size)
    journeys.toggled(program, window, "menu", False, size)
    # Back at one remote pixel a pixel for the cases after this one.
    program.desktop.run("xdotool", "windowsize", window, str(w), str(h))
    zp.poll(lambda: program.rectangle(window)[2:] == (w, h), "the window back at %dx%d" % (w, h), 30, program.alive)
    # The window grown under the pointer may have brought it into the view. x0vncserver's pointer is drawn by the view
    # and missing from a capture of its screen: parked again, where it is invisible. (sway draws its own into its
    # screen, which the picture read once holds where it was.)
    if isinstance(server, ScrapingServer):
        journeys.park_pointer(program, window)
    program.wait_picture(window, server, folder)
    return "the picture scaled to %s, then full screen on and off, and one to one again" % ", ".join(told)


def reconnected(journeys, program, folder, name, server):
    """The server stopped: the session says so or tries again; started again, the session comes back with its
    screen, asking the password again only where the prompt comes."""
    window = program.find_window(journeys.title(name))
    since = program.mark()
    server.stop()
    zp.poll(lambda: program.found("RECONNECTING", since) or program.windows(r"%s: Error" % re.escape(name)) or
            program.found(re.compile(r"failed with -\d+"), since), "the session noticing the server's end", 60,
            program.alive)
    server.restart()
    error = program.windows(r"%s: Error" % re.escape(name))
    if error:
        program.activate(error[0])
        program.key("Return")
    came = zp.poll(lambda: program.windows(journeys.title(name)) and "window" or
                   program.windows(r"%s: Authentication" % re.escape(name)) and "prompt", "the session again",
                   alive=program.alive)
    how = "reconnected by itself" if not error else "Reconnect in its error"
    if came == "prompt" and not program.windows(journeys.title(name)):
        answer_login(program, name, server, server.password, first=False)
        how += ", the password asked again"
    if program.windows(CERTIFICATE_PROMPT):
        raise Failure("the certificate was asked again")
    window = program.find_window(journeys.title(name))
    if isinstance(server, ScrapingServer):
        # x0vncserver's pointer is drawn by the view and missing from a capture of its screen. The session window
        # stays while it reconnects by itself; the pointer shape the server sends again is drawn where the pointer
        # was last seen, so the pointer goes in and is parked where it is invisible once the session is back.
        program.wait_log(re.compile(r"autoreconnect: finished|-> kZVServerConnectionFramebufferFetched"), since)
        x, y, w, h = program.rectangle(window)
        program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2))
        journeys.park_pointer(program, window)
    program.wait_picture(window, server, folder)
    return how


def main(group, binary, artefacts, name, services_are_real, journeys):
    """Runs the group NAME (desktop-KIND) with journeys.py's case runner and helpers; its exit status."""
    kind = name.rpartition("-")[2]
    missing = zp.missing_programs() + [p for p in NEEDS[kind] if shutil.which(p) is None]
    if missing:
        print("SKIPPED: not installed: %s" % " ".join(missing))
        return 77
    peers = zp.Peers()
    desktop = program = reader = None
    try:
        desktop = zp.Desktop(peers)
        folder = peers.folder
        if kind == "wayvnc":
            # The Swiss layout has keys for é, ü and € as well: wayvnc types only what its keymap holds.
            server, base = start_wayvnc(peers, password=journeys.PASSWORD, layout="ch"), "Sway"
        else:
            server, base = start_x0vncserver(peers, password=journeys.PASSWORD), "Scraper"
        zp.store_computer(folder, base + " Deep", server, **{"generic.preferredBpp": 32})
        zp.store_computer(folder, base + " Tight", server, **{"generic.preferredBpp": 32,
                                                               "generic.preferredEncodings": [[7, True]]})
        tls = isinstance(server, WaylandServer)
        if tls:
            # As earlier versions kept an accepted certificate: its SHA-1 digest alone.
            digest = hashlib.sha1(server.certificate()).digest()
            zp.store_computer(folder, base + " Digest", server,
                              **{"generic.preferredBpp": 32, "vnc.certStore": {"127.0.0.1:%d" % server.port: digest}})
        program = zp.Program(binary, desktop, folder, artefacts=artefacts, name="zevolan-%s" % name)
        group.program = program
        group.case("every service the program looks up has its desktop class", services_are_real, program)
        if group.case("the program shows its computer list", lambda: program.find_window("Computer List") and None):
            what = server.describe()
            if tls:
                group.case("%s: a wrong password, which wayvnc answers as a success followed by no server init: "
                           "the program says so" % what, wrong_password_wayvnc, journeys, program, folder, base,
                           server)
                group.case("%s: the certificate prompt, then the user name and password: the screen within the "
                           "16-bit truncation" % what, right_password, journeys, program, folder, base, server)
            else:
                group.case("%s: a wrong password says \"Authentication failed\", Reconnect asks again and the right "
                           "one shows the screen within the 16-bit truncation" % what, wrong_then_right, journeys,
                           program, folder, base, server)
            group.case("%s: a stored computer at 32 bits per pixel shows the screen exactly%s" % (
                what, " after its certificate prompt" if tls else ""), deep_exact, journeys, program, folder,
                base + " Deep", server, tls)
            group.case("%s: opened again, the stored computer asks nothing (the password saved%s)" % (
                what, ", the certificate kept" if tls else ""), deep_exact, journeys, program, folder, base + " Deep",
                server, False)
            group.case("%s: a stored computer preferring Tight shows the screen exactly (no JPEG is asked for)" % what,
                       deep_exact, journeys, program, folder, base + " Tight", server, tls or None)
            if tls:
                group.case("%s: a computer that kept the certificate's digest, as earlier versions did, asks for no "
                           "certificate" % what, deep_exact, journeys, program, folder, base + " Digest", server, False)
                group.case("%s: the certificate refused (Escape), no session" % what, certificate_refused, journeys,
                           program, folder, base + " Refused", server)
            window, opened = [], [program.mark()]
            if group.case("%s: the stored computer opened for the session's cases" % what, lambda: window.append(
                    open_logged_in(journeys, program, folder, base + " Deep", server, False)[0])):
                window = window[0]
                reader = WevReader(peers, server) if tls else zp.EventReader(peers, server.display)
                group.case("%s: %s typed arrive exactly" % (what, " and ".join(repr(t) for t in TYPED)),
                           typed_exactly, journeys, program, window, reader)
                group.case("%s: one wheel notch is one step up, a click comes at its place" % what, wheel_and_click,
                           journeys, program, window, reader)
                reader.stop() if tls else reader.process.terminate()
                if tls:
                    group.case("%s: the pointer sway draws into its screen is shown where the pointer is" % what,
                               cursor_drawn, journeys, program, folder, window, server)
                    group.case("%s: texts copied each way arrive" % what, clipboard_both_ways, journeys, program,
                               window, server, peers)
                else:
                    group.case("%s: misses a window drawn again where xev's closed, as a bare client shows" % what,
                               uncovered_unseen_x0vncserver, peers, server)
                    if group.case("%s: the picture's window mapped again, the view equals the screen" % what,
                                  picture_drawn_again, journeys, program, folder, window, server):
                        # From here the server has nothing to send until the resizes move the pointer in the view.
                        still = time.monotonic()
                        group.case("%s: carries no clipboard, as a bare client shows" % what,
                                   no_clipboard_x0vncserver, peers, server)
                        group.case("%s: a screen still for over a minute keeps the session" % what,
                                   still_screen_kept, program, opened[0], still)
                group.case("%s: resized and in full screen the whole picture is scaled into the window" % what,
                           resized_scales, journeys, program, folder, window, server)
                group.case("%s: stopped and started again, the session comes back" % what, reconnected, journeys,
                           program, folder, base + " Deep", server)
                group.case("%s: the window closed, the program stays" % what, journeys.close_session, program,
                           program.find_window(journeys.title(base + " Deep")))
            if tls:
                group.case("%s: a changed certificate is asked for again beside the one accepted before; refused, "
                           "no session; accepted, it is kept instead" % what, certificate_changed, journeys, program,
                           folder, base + " Deep", server)

        group.ends_clean(program)
    finally:
        if program is not None:
            program.kill()
        peers.stop()
        if desktop is not None:
            desktop.stop()
    return group.verdict()
