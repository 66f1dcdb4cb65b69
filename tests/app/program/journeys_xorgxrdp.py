"""zevolan against xrdp with its own Xorg back-end, as a stock installation runs it (group peer-xorgxrdp): xrdp's
session manager (xrdp-sesman) logs a test user on through PAM and starts, for that user, Xorg on xorgxrdp's driver
and xrdp-chansrv; the session runs until the test ends it. Each case drives the program as a user would:

- log in: an rdp:// URL with the user name and a wrong password gets xrdp's own "Connection Log" window in the view
  ("login failed for user ..." in xrdp's log) and no session; its OK gives xrdp's login form, where the right
  password typed starts the session; the URL with the right password then logs on at once to that session, and a
  stored computer with the user name only through the form;
- picture: the whole view equals the Xorg session's screen (read on its display) at 32 bits per pixel, the
  program's default, and at 16 bits within the truncation (the same session: an Xorg session is 24 bits deep
  whatever the client asks, and xrdp narrows its picture); what the drawing came as is recorded from the program's
  log at each session's end;
- input: "Hello-World:>|ok" typed on the default (US) keyboard and "café ü €5" on a computer with the German layout
  arrive as those keysyms (xev on the session's display), but for the é, which xrdp's keymaps cannot type; one wheel
  notch is one press of button 4; a click lands where it was aimed;
- clipboard: texts copied each way arrive (xrdp-chansrv on the session's display);
- resize: two window sizes and full screen on and off: the Xorg screen takes the view's size through display
  control and the whole view shows it, no band of black or stale rows;
- reconnect: xrdp stopped under the session: the error with "Reconnect"; xrdp started again, Reconnect logs on to
  the same Xorg session, the window and the remote desktop at the size the user had made them.

xrdp reads the session manager's port from its own sesman.ini in /etc/xrdp: it runs in a mount namespace of its
own where the test's sesman.ini is bound over that file, so the test's session manager listens on a free port and
the system's file stays as it is. The group runs alone (RUN_SERIAL): Xorg on xrdp's driver unsettles X servers
beside it."""
import os
import re
import shutil
import signal
import sys
import tempfile

import zevolan_program as zp
from zevolan_program import Failure

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "net"))
import ssh_peer  # noqa: E402  (its TestUser: a user with a password, made with useradd and removed afterwards)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "rdp"))
import rdp_tool_support  # noqa: E402

GROUPS = ("peer-xorgxrdp",)
NEEDS = ("/usr/sbin/xrdp", "/usr/sbin/xrdp-sesman", "/usr/sbin/xrdp-chansrv", "/usr/lib/xorg/Xorg",
         "/usr/lib/xorg/modules/drivers/xrdpdev_drv.so", "/etc/X11/xrdp/xorg.conf", "/usr/bin/unshare",
         "/usr/bin/xhost", "/usr/bin/xrandr")
GERMAN = "Xorg German"
TYPED_US = "Hello-World:>|ok"
TYPED_DE = "café ü €5"
# A click aimed at this place of the remote screen.
CLICK_AT = (300, 200)


class SesmanServer(zp.RDPServer):
    """xrdp on a free loopback port whose Xorg section asks the session manager for a session of the user who logs
    on; the session manager on another free port, with the test's own configuration and session script."""

    def __init__(self, peers):
        self.peers, self.name, self.port = peers, "xorgxrdp", zp.free_port()
        self.host, self.password, self.kind, self.chansrv = "127.0.0.1", None, "xrdp", True
        self.clipboard, self.charset, self.display = "clipboard", "utf-8", None
        # The session script and the configurations: readable by the user the sessions run as.
        self.folder = tempfile.mkdtemp(prefix="xorgxrdp-")
        os.chmod(self.folder, 0o755)
        self.user, self.sesman, self.process = ssh_peer.TestUser(), None, None
        self.sessions_file = os.path.join("/home", self.user.name, "sessions")
        try:
            self.start()
        except BaseException:
            self.close()
            raise

    def start(self):
        peers = self.peers
        script = os.path.join(self.folder, "session.sh")
        # The window manager's place: it lets root's X clients (the test's) in, tells the test the session's
        # display, and waits; its end ends the session.
        with open(script, "w") as out:
            out.write("#!/bin/sh\nxhost +si:localuser:root >/dev/null\necho \"$DISPLAY $$\" >> \"$HOME/sessions\"\n"
                      "exec sleep 86400\n")
        os.chmod(script, 0o755)
        self.sesman_port = zp.free_port()
        self.sesman_ini = os.path.join(self.folder, "sesman.ini")
        with open(self.sesman_ini, "w") as out:
            out.write("[Globals]\nListenAddress=127.0.0.1\nListenPort=%d\nEnableUserWindowManager=false\n"
                      "DefaultWindowManager=%s\nReconnectScript=/bin/true\n"
                      "[Security]\nAllowRootLogin=false\nMaxLoginRetry=4\nAlwaysGroupCheck=false\n"
                      "[Sessions]\nX11DisplayOffset=50\nMaxSessions=4\nKillDisconnected=false\n"
                      "DisconnectedTimeLimit=0\nIdleTimeLimit=0\nPolicy=Default\n"
                      "[Logging]\nLogFile=%s\nLogLevel=DEBUG\nEnableSyslog=false\n"
                      "[Xorg]\nparam=/usr/lib/xorg/Xorg\nparam=-config\nparam=xrdp/xorg.conf\nparam=-noreset\n"
                      "param=-nolisten\nparam=tcp\nparam=-logfile\nparam=.xorgxrdp.%%s.log\n"
                      "[Chansrv]\nFuseMountName=thinclient_drives\nFileUmask=077\nEnableFuseMount=false\n"
                      "[ChansrvLogging]\nLogLevel=INFO\nEnableSyslog=false\n[SessionVariables]\n"
                      % (self.sesman_port, script, os.path.join(self.folder, "sesman.log")))
        self.sesman = peers.start(["/usr/sbin/xrdp-sesman", "-n", "-c", self.sesman_ini])
        if not zp.poll(lambda: self.sesman_listening() or self.sesman.poll() is not None, "sesman listening", 20) \
                or self.sesman.poll() is not None:
            raise Failure("xrdp-sesman did not listen on %d" % self.sesman_port)
        self.bind = os.path.join(self.folder, "with-sesman.sh")
        with open(self.bind, "w") as out:
            out.write("#!/bin/sh\nmount --bind '%s' /etc/xrdp/sesman.ini || exit 9\nexec \"$@\"\n" % self.sesman_ini)
        os.chmod(self.bind, 0o755)
        if not os.path.exists(os.path.join(peers.folder, "server.pem")):
            zp.new_rdp_certificate(peers)
        self.restart()

    def sesman_listening(self):
        # The session manager takes "127.0.0.1" as localhost and may listen on ::1.
        return zp.listening(self.sesman_port) or zp.listening(self.sesman_port, "::1")

    def url(self, user=None, password=None):
        return "rdp://%s:%s@127.0.0.1:%d" % (user or self.user.name, password or self.user.password, self.port)

    def describe(self):
        return "xrdp over Xorg (xorgxrdp, sesman)"

    def restart(self):
        """xrdp (again) on its port; bitmap compression and the client's monitors as stock xrdp has them."""
        self.process, _ = rdp_tool_support.start_xrdp(
            self.peers.folder, self.name, self.port,
            "security_layer=tls\ncrypt_level=high\nautorun=Xorg\nallow_channels=true\nbitmap_cache=true\n"
            "bitmap_compression=true\nbulk_compression=true\nallow_multimon=true\ntcp_nodelay=true\n",
            "[Channels]\ndrdynvc=true\ncliprdr=true\nrdpdr=false\nrdpsnd=false\nrail=false\nxrdpvr=false\n"
            "[Xorg]\nname=Xorg\nlib=libxup.so\nusername=ask\npassword=ask\nip=127.0.0.1\nport=-1\ncode=20\n",
            launcher=["unshare", "--mount", "--propagation", "private", self.bind])
        self.peers.processes.append(self.process)

    def xrdp_log(self):
        path = os.path.join(self.peers.folder, "xrdp-%s.log" % self.name)
        with open(path, errors="replace") as text:
            return text.read().splitlines()

    def sessions(self):
        """The user's sessions so far, oldest first: (display, the session script's process id)."""
        try:
            with open(self.sessions_file) as text:
                return [(words[0], int(words[1])) for words in (line.split() for line in text) if len(words) == 2]
        except OSError:
            return []

    def session_started(self, count, alive=None):
        """The COUNTth session's display, once its script has let the test in; the server's display from then on."""
        self.display = zp.poll(lambda: len(self.sessions()) >= count and self.sessions()[count - 1][0],
                               "session %d of %s" % (count, self.user.name), 60, alive)
        zp.poll(lambda: zp.run_x(self.display, "xwininfo", "-root").returncode == 0,
                "the session's display %s letting the test in" % self.display, 30, alive)
        return self.display

    def close(self):
        """Ends every session by its script's process id (the session manager then ends its Xorg and chansrv),
        an Xorg left over by its lock file's process id, then removes the user and the folder."""
        for display, pid in self.sessions():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for display, pid in self.sessions():
            lock = "/tmp/.X%s-lock" % display.strip(":")
            try:
                zp.poll(lambda: not os.path.exists(lock), "the Xorg of %s gone" % display, 20)
            except Failure:
                try:
                    with open(lock) as text:
                        os.kill(int(text.read().strip()), signal.SIGKILL)
                except (OSError, ValueError):
                    pass
        if self.sesman is not None:
            rdp_tool_support.stop(self.sesman)
        self.user.remove()
        shutil.rmtree(self.folder, ignore_errors=True)


def show_desktop(server):
    """The session's screen: the test picture over a plain root, the pointer parked in its corner."""
    zp.show_picture(server.peers, server, 23)


def rdp_file(folder, name, server):
    """An .rdp file for SERVER with the session user's name (a file never holds a password)."""
    path = os.path.join(folder, name + ".rdp")
    lines = ["full address:s:127.0.0.1:%d" % server.port, "username:s:%s" % server.user.name]
    with open(path, "w") as out:
        out.write("\r\n".join(lines) + "\r\n")
    return path


def whole_view(J, program, window, server, folder, what):
    """The whole view equals the session's screen at its size."""
    size = J.root_size(server.display)
    J.view_shows_screen(program, window, server, folder, size, what)
    return size


def form_login(J, program, window, server, since):
    """xrdp's login form (its first screen since SINCE): the password typed into it, Return logs on."""
    program.wait_log("kZVServerConnectionFramebufferFetched", since)
    J.focus_view(program, window)
    program.type(server.user.password)
    program.key("Return")


# ---- log in and picture

# The OK button of xrdp's Connection Log window, on the remote screen.
LOG_OK = (369, 390)


def session_size(program, since):
    """The session's desktop size as the program's framebuffer took it last since SINCE; None before it did."""
    sizes = re.findall(r"framebuffer bitmap <NBitmap \w+ (\d+)x(\d+)", "".join(program.lines[since:]))
    return tuple(int(v) for v in sizes[-1]) if sizes else None


def settled_size(J, program, server, since):
    """The size at which the program's framebuffer (since SINCE) and the session's screen agree, once they do:
    xrdp either makes the Xorg screen the window's size or tells the program the session's own."""
    return zp.poll(lambda: J.root_size(server.display) == session_size(program, since) and session_size(program,
                                                                                                        since),
                   "the program's framebuffer and the session's screen at one size", 60, program.alive)


def click_remote(J, program, window, place, since):
    """A left click at PLACE of the remote screen, which the view shows at one to one in its lower middle (the
    session's size since SINCE)."""
    x, y, w, h = program.rectangle(window)
    view = zp.poll(lambda: session_size(program, since), "the session's first frame", 60, program.alive)
    program.activate(window)
    program.desktop.run("xdotool", "mousemove", str(x + (w - view[0]) // 2 + place[0]),
                        str(y + h - view[1] + place[1]), "click", "1")


def wrong_password(J, program, folder, server):
    """The URL with a wrong password: xrdp's "Connection Log" with the failed login in the view, no session; its OK
    gives xrdp's login form, where the right password typed logs on to a new session, whose whole screen the view
    shows; then the window is closed (the session stays)."""
    lines = len(server.xrdp_log())
    since = program.mark()
    window = J.open_rdp(program, server.url(password="wrong-%d" % os.getpid()), J.rdp_title("127.0.0.1"))
    zp.poll(lambda: any("login failed for user %s" % server.user.name in line for line in server.xrdp_log()[lines:]),
            "xrdp's log of the failed login", 60, program.alive)
    program.wait_log("kZVServerConnectionFramebufferFetched", since)
    if server.sessions():
        raise Failure("a session started for the wrong password")
    # The log window's OK button, where xrdp draws it (the view shows the remote screen at one to one).
    click_remote(J, program, window, LOG_OK, since)
    # The form comes with the user name filled in and the password field focused.
    program.type(server.user.password)
    program.key("Return")
    server.session_started(1, program.alive)
    show_desktop(server)
    size = whole_view(J, program, window, server, folder, "after the login")
    J.close_session(program, window)
    return "xrdp: \"login failed for user %s\" in its Connection Log, then its login form; the session's %dx%d " \
        "screen" % (server.user.name, *size)


def right_password(J, program, folder, server, kept):
    """The URL with the right password logs on at once, to the session already there: the whole view shows its
    screen at 32 bits per pixel, the program's default. The window goes into KEPT."""
    since = program.mark()
    kept.append(J.open_rdp(program, server.url(), J.rdp_title("127.0.0.1"), certificate=None))
    settled_size(J, program, server, since)
    size = whole_view(J, program, kept[0], server, folder, "after the login")
    if len(server.sessions()) != 1:
        raise Failure("the session manager started another session: %s" % server.sessions())
    return "the session's %dx%d screen at 32 bits" % size


def failed_to_artefacts(run, program):
    """RUN, whose failure leaves a picture of the user's screen in the artefacts folder."""
    def saved(*args):
        try:
            return run(*args)
        except Failure:
            if program.artefacts:
                os.makedirs(program.artefacts, exist_ok=True)
                path = os.path.join(program.artefacts, "%s-%s.png" % (program.name, run.__name__))
                zp.save_png(zp.screen_rgb(program.display, program.artefacts), program.desktop.width,
                            program.desktop.height, path)
            raise

    return saved


def drawing_received(program, since):
    """The program's line on what the session's drawing came as, from its end."""
    line = program.wait_log("drawing received: ", since)
    return line.split("drawing received: ", 1)[1].strip()


def german_session(J, program, folder, server, kept):
    """A stored computer at 16 bits per pixel with the German layout, logged on through xrdp's form to the session
    already there (an Xorg session is 24 bits deep whatever the client asks; xrdp narrows its picture), whose whole
    screen the view shows within the 5-6-5 truncation. The window goes into KEPT."""
    since = program.mark()
    window = J.open_rdp(program, rdp_file(folder, GERMAN, server), J.rdp_title(GERMAN), certificate=None)
    kept.append(window)
    form_login(J, program, window, server, since)
    settled_size(J, program, server, since)
    display = server.display
    size = J.root_size(display)

    def equal():
        x, y, w, h = program.rectangle(window)
        program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + h - 2))
        program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + 8))
        crop = "%dx%d+%d+%d" % (size[0], size[1], x + (w - size[0]) // 2, y + h - size[1])
        return zp.differing_channels(zp.screen_rgb(program.display, folder, crop),
                                     zp.screen_rgb(display, folder), bits=J.BITS_16) == 0

    zp.poll(equal, "the view within 16 bits of the session's %dx%d screen" % size, 60, program.alive)
    if len(server.sessions()) != 1:
        raise Failure("the session manager started another session: %s" % server.sessions())
    return "%dx%d at 16 bits" % size


# ---- input

def typed(J, program, window, reader, text, expected):
    J.focus_view(program, window)
    since = reader.mark()
    program.type(text)
    program.key("Return")
    events = reader.wait_key("Return", since, program.alive)
    got = zp.typed_keysyms(events)[:-1]
    if got != expected:
        raise Failure("the session saw %s, not %s" % (" ".join(got), " ".join(expected)))
    return " ".join(got)


def clicked(J, program, window, reader):
    """A left click aimed at CLICK_AT of the remote screen (the view shows it at one to one) lands there."""
    x, y, w, h = program.rectangle(window)
    width, height = J.root_size(reader.display)
    left, top = x + (w - width) // 2, y + h - height
    program.activate(window)
    since = len(reader.presses)
    program.desktop.run("xdotool", "mousemove", str(left + CLICK_AT[0]), str(top + CLICK_AT[1]), "click", "1")
    zp.poll(lambda: len(reader.presses) > since, "the click on the session", 30, program.alive)
    if reader.presses[since] != (1, *CLICK_AT):
        raise Failure("the press came as %s, aimed at button 1 at %s" % (reader.presses[since], CLICK_AT))
    return "button 1 at %d,%d" % CLICK_AT


# ---- resize and reconnect

def resized(J, program, window, server, folder):
    sizes = []
    for width, height in ((900, 700), (1180, 820)):
        since = program.mark()
        program.desktop.run("xdotool", "windowsize", window, str(width), str(height))
        view = J.view_size_reached(program, server, since)
        J.view_shows_screen(program, window, server, folder, view, "after the resize")
        sizes.append("%dx%d" % view)
    size = program.rectangle(window)[2:]
    for on in (True, False):
        since = program.mark()
        J.toggled(program, window, "menu", on, size)
        view = J.view_size_reached(program, server, since)
        J.view_shows_screen(program, window, server, folder, view, "in full screen" if on else "out of full screen")
        sizes.append("%dx%d %s full screen" % (view[0], view[1], "in" if on else "out of"))
    return "the Xorg screen followed to %s" % ", ".join(sizes)


def reconnected(J, program, window, server, folder):
    """The window made 1000 x 740; xrdp stopped: the error with "Reconnect"; xrdp started again, Reconnect logs
    on to the same session (no new one), the window and the Xorg screen at the size they had."""
    since = program.mark()
    program.desktop.run("xdotool", "windowsize", window, "1000", "740")
    view = J.view_size_reached(program, server, since)
    content = program.rectangle(window)[2:]
    sessions = len(server.sessions())
    server.stop()
    error = program.find_window(r"127\.0\.0\.1: Error")
    server.restart()
    program.activate(error)
    program.key("Return")
    window = program.find_window(J.rdp_title("127.0.0.1"))
    if program.rectangle(window)[2:] != content:
        raise Failure("the window came back at %s, not at the %s it had" % (program.rectangle(window)[2:], content))
    zp.poll(lambda: J.root_size(server.display) == view, "the Xorg screen at the %dx%d it had" % view, 60,
            program.alive)
    J.view_shows_screen(program, window, server, folder, view, "after the reconnect")
    if len(server.sessions()) != sessions:
        raise Failure("the reconnect started a new session: %s" % server.sessions())
    return window, "the window at %dx%d, the Xorg screen at %dx%d, the same session" % (*content, *view)


# ---- the group

def journey(J, group, program, folder, server, peers):
    what = server.describe()
    if not group.case("%s: a wrong password: xrdp's Connection Log, then its login form takes the right one" % what,
                      failed_to_artefacts(wrong_password, program), J, program, folder, server):
        return
    kept = []
    if not group.case("%s: the right password logs on to the session at once" % what,
                      failed_to_artefacts(right_password, program), J, program, folder, server, kept):
        return
    window = kept[0]
    reader = zp.EventReader(peers, server.display)
    group.case("%s: \"%s\" typed arrives exactly" % (server.describe(), TYPED_US), typed, J, program, window,
               reader, TYPED_US, ["H", "e", "l", "l", "o", "minus", "W", "o", "r", "l", "d", "colon", "greater", "bar",
                                  "o", "k"])
    group.case("%s: one wheel notch is one press of button 4" % server.describe(), J.input_wheel, program, window,
               reader)
    group.case("%s: a click lands where it was aimed" % server.describe(), clicked, J, program, window, reader)
    reader.process.terminate()
    group.case("%s: clipboard changes each way arrive through xrdp-chansrv" % server.describe(),
               J.clipboard_both_ways, program, window, server, peers)
    group.case("%s: window resizes and full screen: the Xorg screen follows, the whole view shows it"
               % server.describe(), resized, J, program, window, server, folder)
    again = []

    def reconnect():
        window, told = failed_to_artefacts(reconnected, program)(J, program, kept[0], server, folder)
        again.append(window)
        return told

    if group.case("%s: xrdp stopped and started again: Reconnect comes back to the session at its size"
                  % server.describe(), reconnect):
        window = again[0]
    since = program.mark()
    if group.case("%s: the window closed, the program stays" % server.describe(), J.close_session, program, window):
        group.case("%s: the drawing the 32-bit session received" % server.describe(), drawing_received, program,
                   since)
    kept = []
    if not group.case("%s: a stored computer at 16 bits per pixel with the German layout, logged on through "
                      "xrdp's form, shows the session" % server.describe(), failed_to_artefacts(german_session, program), J, program, folder,
                      server, kept):
        return
    reader = zp.EventReader(peers, server.display)
    # xrdp's keymaps have no key for the é: the Unicode event it cannot type is dropped.
    group.case("%s: \"%s\" typed with the German layout arrives but for the é" % (server.describe(), TYPED_DE), typed,
               J, program, kept[0], reader, TYPED_DE, ["c", "a", "f", "space", "udiaeresis", "space", "EuroSign", "5"])
    reader.process.terminate()
    since = program.mark()
    if group.case("%s: the window closed, the program stays" % server.describe(), J.close_session, program, kept[0]):
        group.case("%s: the drawing the 16-bit session received" % server.describe(), drawing_received, program,
                   since)


def main(J, group, binary, artefacts, name, services_are_real):
    """Runs the group NAME with journeys.py (J) as its case runner and helpers; its exit status."""
    missing = zp.missing_programs() + [path for path in NEEDS if not os.path.exists(path)]
    if os.geteuid() != 0:
        missing.append("root (the session manager logs a test user on)")
    if missing:
        print("SKIPPED: not installed: %s" % " ".join(missing))
        return 77
    peers = zp.Peers()
    desktop = program = server = None
    try:
        desktop = zp.Desktop(peers)
        folder = peers.folder
        server = SesmanServer(peers)
        zp.store_computer(folder, GERMAN, server, serverKeyboardLayout="de-DE", **{"rdp.colorDepth": 16,
                                                                                    "rdp.username": server.user.name})
        program = zp.Program(binary, desktop, folder, artefacts=artefacts, name="zevolan-%s" % name)
        group.program = program
        group.case("every service the program looks up has its desktop class", services_are_real, program)
        if group.case("the program shows its computer list", lambda: program.find_window("Computer List") and None):
            journey(J, group, program, folder, server, peers)

        group.ends_clean(program)
    finally:
        if program is not None:
            program.kill()
        if server is not None:
            # The server's side of the run, beside the program's log.
            os.makedirs(artefacts, exist_ok=True)
            for path in (os.path.join(peers.folder, "xrdp-%s.log" % server.name),
                         os.path.join(server.folder, "sesman.log")):
                if os.path.exists(path):
                    shutil.copy(path, os.path.join(artefacts, "%s-%s" % (name, os.path.basename(path))))
            server.close()
        peers.stop()
        if desktop is not None:
            desktop.stop()
    return group.verdict()
