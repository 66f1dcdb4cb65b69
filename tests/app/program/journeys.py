#!/usr/bin/python3
"""zevolan's journeys as a user makes them, one program start per group, against TigerVNC's Xvnc behind a VNC
password (KIND xvnc) or x11vnc without and with a password (KIND x11vnc), each computer opened from a .vncloc file
handed to the running program:

    journeys.py ZEVOLAN ARTEFACTS JOURNEY-KIND

- picture: the view equals the server's screen within the 16-bit truncation at the default colour depth, and
  exactly for a stored computer set to 32 bits per pixel;
- input: typed text with Shift, AltGr characters (a German layout here) and "café €5", keys without a local key code
  among them, arrives as those keysyms on the server (xev); one wheel notch is one press of button 4;
- clipboard: ten changes each way within 60 s, every one arriving (xclip on both displays), the program up;
- password: a wrong password, "Authentication failed", Reconnect, then the right one in the same dialog;
- fullscreen: full screen on and off by the View menu and by its shortcut; closing the window keeps the program;
- ssh: stored computers behind stored SSH tunnels (OpenSSH's sshd on loopback with a test user) connect through
  them with a password or a passphrase typed in the requester and remembered, and with a stored key, sshd's log
  showing each login and forwarding; the host key is recorded on first use, and a tunnel that recorded another
  key is refused;
- proxy: Xvnc on 127.0.0.2 (no local target) through the SOCKS proxy of the settings (microsocks with a user and
  password), its log showing the connection;
- prefs: Preferences opens from the application menu and by its shortcut over the program's own stored tunnels.

Each case prints "ok" or "FAIL" with what was seen; the program's end is judged with its sanitizer output. The
program's log and the pictures of a failed comparison go to ARTEFACTS."""
import base64
import json
import os
import plistlib
import re
import subprocess
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "net"))
import ssh_peer  # noqa: E402
import zevolan_program as zp  # noqa: E402
from zevolan_program import Failure  # noqa: E402

BINARY, ARTEFACTS, GROUP = sys.argv[1], sys.argv[2], sys.argv[3]
ZVTOOL = sys.argv[4] if len(sys.argv) > 4 else None
JOURNEY, _, KIND = GROUP.partition("-")
PASSWORD = "s3cret-42"
WRONG = "not-it-17"
# A 16-bit pixel keeps 5, 6 and 5 bits of red, green and blue.
BITS_16 = (5, 6, 5)
CLIPBOARD_CHANGES = 10
CLIPBOARD_SECONDS = 60
# Where the View title of a window's menu bar is, after "Orbelia Vantoria", "File" and "Edit".
VIEW_TITLE_X = 208


class Group:
    """The cases of one program start, each told as it ends; a case that fails does not stop the others."""

    def __init__(self):
        self.failures = []
        self.program = None

    def case(self, what, run, *args):
        try:
            # Once the program has ended, every case tells so at once.
            if self.program is not None:
                self.program.alive()
            detail = run(*args)
        except Failure as failure:
            self.failures.append(what)
            print("FAIL %s: %s" % (what, failure), flush=True)
            return False
        print("ok   %s%s" % (what, ": " + detail if detail else ""), flush=True)
        return True


def servers(peers):
    """The servers of KIND with the names their computers get."""
    if KIND == "xvnc" and JOURNEY == "proxy":
        return [("Tiger", zp.start_xvnc(peers, password=PASSWORD, host="127.0.0.2"))]
    if KIND == "xvnc":
        return [("Tiger", zp.start_xvnc(peers, password=PASSWORD))]
    if KIND == "x11vnc":
        return [("Open", zp.start_x11vnc(peers)), ("Locked", zp.start_x11vnc(peers, password=PASSWORD, seed=13))]
    sys.exit("no servers of the kind %r" % KIND)


def vncloc(folder, name, server):
    path = os.path.join(folder, name + ".vncloc")
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
                  '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0">\n<dict>\n'
                  '\t<key>URL</key>\n\t<string>%s</string>\n</dict>\n</plist>\n' % server.url())
    return path


def title(name):
    return r"%s \(VNC\)( - .*)?" % name


def open_computer(program, folder, name, server):
    """The computer's session window, its password typed when asked."""
    program.hand_over(vncloc(folder, name, server))
    return program.wait_window_or_prompt(title(name), server.password)


def close_session(program, window):
    """Closing the last window of a session drops it; the program goes on."""
    since = program.mark()
    program.close_window(window)
    program.wait_log("0 connections now active.", since)
    program.alive()


# ---- picture

def picture_default(program, folder, name, server):
    window = open_computer(program, folder, name, server)
    program.wait_picture(window, server, folder, bits=BITS_16)
    # The gradient cannot pass through 16 bits unchanged: the default depth is not 32.
    crop = program.view_crop(window)
    exact = zp.differing_channels(zp.screen_rgb(program.display, folder, crop), zp.screen_rgb(server.display, folder))
    if exact == 0:
        raise Failure("the view equals the screen exactly: not at 16 bits per pixel")
    close_session(program, window)
    return "%d channel values narrowed" % exact


def picture_deep(program, folder, name, server):
    window = open_computer(program, folder, name + " Deep", server)
    program.wait_picture(window, server, folder)
    close_session(program, window)


def journey_picture(group, program, folder, named):
    for name, server in named:
        group.case("%s: the view within the 16-bit truncation at the default depth" % server.describe(),
                   picture_default, program, folder, name, server)
        group.case("%s: a stored computer at 32 bits per pixel shows the screen exactly" % server.describe(),
                   picture_deep, program, folder, name, server)


# ---- input

# What is typed and the keysyms the server must see: Shift, AltGr on the German layout (@, €, [), and characters
# with no key of their own there (é) or one behind AltGr (€).
TYPED = [("type", "Hello World"), ("key", "ISO_Level3_Shift+q"), ("key", "ISO_Level3_Shift+e"),
         ("key", "ISO_Level3_Shift+8"), ("type", " café €5")]
EXPECTED = ["H", "e", "l", "l", "o", "space", "W", "o", "r", "l", "d", "at", "EuroSign", "bracketleft", "space", "c",
            "a", "f", "eacute", "space", "EuroSign", "5"]


def focus_view(program, window):
    """The pointer in the middle of the view, the window active: keys and the wheel go to the session."""
    x, y, w, h = program.rectangle(window)
    program.activate(window)
    program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + h - zp.REMOTE_H // 2))


def input_keys(program, window, reader):
    focus_view(program, window)
    since = reader.mark()
    for how, what in TYPED:
        if how == "type":
            program.type(what)
        else:
            program.key(what)
    # Return ends the text: everything typed before it has arrived when it does.
    program.key("Return")
    events = reader.wait_key("Return", since, program.alive)
    got = zp.typed_keysyms(events)[:-1]
    if got != EXPECTED:
        raise Failure("the server saw %s, not %s" % (" ".join(got), " ".join(EXPECTED)))


def input_wheel(program, window, reader):
    focus_view(program, window)
    since = reader.mark()
    program.desktop.run("xdotool", "click", "4")
    program.key("Escape")
    events = reader.wait_key("Escape", since, program.alive)
    presses = [number for kind, number in events if kind == "button"]
    if presses != [4]:
        raise Failure("one notch gave the button presses %s" % presses)


def journey_input(group, program, folder, named, peers):
    for name, server in named:
        reader = zp.EventReader(peers, server.display)
        window = connected(group, program, folder, name, server)
        if window is None:
            continue
        group.case("%s: typed text with Shift, AltGr and \"café €5\" arrives exactly" % server.describe(),
                   input_keys, program, window, reader)
        group.case("%s: one wheel notch is one press of button 4" % server.describe(), input_wheel, program, window,
                   reader)
        group.case("%s: the window closed, the program stays" % server.describe(), close_session, program, window)
        reader.process.terminate()


# ---- clipboard

def clipboard_both_ways(program, window, server, peers):
    """Changes in turn on this desktop and on the server, each waited for until the journey's time is up (and then
    a second more, so that every change is told)."""
    ours, theirs = zp.Clipboard(peers, program.display), zp.Clipboard(peers, server.display, server.clipboard)
    # Plain cut text is Latin-1: a server without the extended clipboard cannot carry the euro sign.
    euro = "€" if server.charset == "utf-8" else "EUR"
    focus_view(program, window)
    started = time.monotonic()
    deadline = started + CLIPBOARD_SECONDS
    arrived = {"to the server": 0, "from the server": 0}
    missed = []
    for i in range(CLIPBOARD_CHANGES * 2):
        way = "to the server" if i % 2 == 0 else "from the server"
        text = "zevolan %d %s: grüße %s %d" % (i // 2 + 1, way, euro, time.monotonic_ns())
        source, target = (ours, theirs) if i % 2 == 0 else (theirs, ours)
        source.set(text)
        try:
            zp.poll(lambda: target.get() == text, "change %d %s" % (i // 2 + 1, way),
                    max(deadline - time.monotonic(), 1.0), program.alive)
            arrived[way] += 1
        except Failure as failure:
            try:
                program.alive()
            except Failure as gone:
                raise Failure("%s, after %s arrived" % (gone, arrived))
            missed.append(str(failure))
    elapsed = time.monotonic() - started
    told = "arrived %s in %.0f s" % (", ".join("%d of %d %s" % (n, CLIPBOARD_CHANGES, way)
                                              for way, n in arrived.items()), elapsed)
    if missed or elapsed > CLIPBOARD_SECONDS:
        raise Failure("%s; first missed: %s" % (told, missed[0] if missed else "none"))
    return told


def connected(group, program, folder, name, server, check_picture=False):
    """The computer's session window, or None after telling why it did not come."""
    window = []

    def opened():
        window.append(open_computer(program, folder, name, server))
        if check_picture:
            program.wait_picture(window[0], server, folder, bits=BITS_16)

    return window[0] if group.case("%s: connected" % server.describe(), opened) else None


def journey_clipboard(group, program, folder, named, peers):
    for name, server in named:
        window = connected(group, program, folder, name, server)
        if window is None:
            continue
        group.case("%s: ten clipboard changes each way within %d s, every one arriving" % (server.describe(),
                   CLIPBOARD_SECONDS), clipboard_both_ways, program, window, server, peers)
        group.case("%s: the window closed, the program stays" % server.describe(), close_session, program, window)


# ---- password

def password_retry(program, folder, name, server):
    program.hand_over(vncloc(folder, name, server))
    prompt = program.find_window(r"%s: Authentication" % name)
    program.activate(prompt)
    program.type(WRONG)
    program.key("Return")
    failed = program.find_window(r"%s: Authentication failed" % name)
    if failed != prompt:
        raise Failure("\"Authentication failed\" came in window %s, the prompt was %s" % (failed, prompt))
    program.activate(failed)
    # Return is the "Reconnect" button's.
    program.key("Return")
    again = program.find_window(r"%s: Authentication" % name)
    if again != prompt:
        raise Failure("the second prompt came in window %s, the first was %s" % (again, prompt))
    program.activate(again)
    program.type(PASSWORD)
    program.key("Return")
    window = program.find_window(title(name))
    program.wait_picture(window, server, folder, bits=BITS_16)
    if PASSWORD in "".join(program.lines) or WRONG in "".join(program.lines):
        raise Failure("a typed password reached the log")
    close_session(program, window)


def journey_password(group, program, folder, named):
    for name, server in named:
        if server.password is None:
            continue
        group.case("%s: a wrong password, then the right one in the same dialog" % server.describe(),
                   password_retry, program, folder, name, server)


# ---- full screen

def toggled(program, window, how, on, size):
    """Full screen turned ON or off by HOW ("menu" or "shortcut"); off brings the window back to SIZE."""
    if how == "menu":
        # "Enter Full Screen" is the View menu's last item; the View title starts some 195 pixels into the bar.
        program.menu_at(window, VIEW_TITLE_X, up=1)
    else:
        program.activate(window)
        # A session with the keyboard sends Control and Super on to its server; with the pointer on the menu bar
        # (through the view, as a user's hand moves) the keyboard is the program's again.
        x, y, w, h = program.rectangle(window)
        program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2))
        program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + 8))
        program.key(zp.FULL_SCREEN_KEY)
    if on:
        zp.poll(lambda: program.full_screen(window), "full screen by the %s" % how, 30, program.alive)
    else:
        zp.poll(lambda: not program.full_screen(window) and (program.geometry(window) or ())[2:] == size,
                "the window back at %dx%d from full screen by the %s" % (*size, how), 30, program.alive)


def journey_fullscreen(group, program, folder, named):
    for name, server in named:
        window = connected(group, program, folder, name, server, check_picture=True)
        if window is None:
            continue
        size = program.rectangle(window)[2:]
        for how in ("menu", "shortcut"):
            if group.case("%s: full screen on by the %s" % (server.describe(), how), toggled, program, window, how,
                          True, size):
                group.case("%s: full screen off by the %s" % (server.describe(), how), toggled, program, window, how,
                           False, size)
        group.case("%s: the window closed, the program stays" % server.describe(), close_session, program, window)


# ---- SSH tunnels

SSH_PASSWORD_LOGON = "ssh.tunnelAuthType.passwordOrInteractive"
SSH_KEY_LOGON = "ssh.tunnelAuthType.publickey"


def store_tunnels(program_home, data, sshd, user, tunnels):
    """Stored SSH server entries, as the tunnel editor saves them, through zvtool's storage over the program's own
    folder and file keychain (which holds the private keys); TUNNELS are (uid, extra values)."""
    lines = []
    for uid, extra in tunnels:
        values = {"ssh.tunnelUID": uid, "ssh.tunnelHost": "127.0.0.1", "ssh.tunnelPort": sshd.port,
                  "ssh.tunnelUsername": user, "ssh.tunnelAuthType": SSH_PASSWORD_LOGON, **extra}
        lines.append("save ssh %s\n" % json.dumps(values))
    env = dict(os.environ, HOME=program_home, XDG_DATA_HOME=os.path.join(program_home, ".local", "share"))
    done = subprocess.run([ZVTOOL, "store", "run", data, "--keychain", "file"], input="".join(lines), env=env,
                          capture_output=True, text=True, timeout=120)
    answers = [json.loads(line) for line in done.stdout.splitlines()[1:]]
    if done.returncode != 0 or any(answer.get("result") != 0 for answer in answers):
        raise Failure("zvtool did not store the tunnels: %s %s" % (done.stdout, done.stderr))


def tunnel_file(folder, uid):
    servers = os.path.join(folder, "home", ".local", "share", "Zevolan", "servers")
    os.makedirs(servers, mode=0o700, exist_ok=True)
    return os.path.join(servers, uid + ".sshserver")


def recorded_host_key(folder, uid):
    with open(tunnel_file(folder, uid), "rb") as stored:
        return plistlib.load(stored).get("ssh.tunnelHostKey")


def forwarded(sshd, server, since):
    """sshd's log line from SINCE on of a direct-tcpip channel to SERVER's port, or None."""
    pattern = re.compile(r"server_request_direct_tcpip: .* target 127\.0\.0\.1 port %d$" % server.port)
    return next((line for line in sshd.log[since:] if pattern.search(line.rstrip())), None)


def tunnel_connects(program, folder, name, server, sshd, user, secret, method):
    """The computer through its tunnel: SECRET typed in the SSH requester when not None, sshd logging the login
    by METHOD ("password" or "publickey") and the forwarding to the VNC server."""
    since = len(sshd.log)
    program.hand_over(vncloc(folder, name, server))
    if secret is not None:
        prompt = program.find_window(r"%s: SSH authentication" % name)
        program.activate(prompt)
        program.type(secret)
        program.key("Return")
    window = program.wait_window_or_prompt(title(name), server.password)
    program.wait_picture(window, server, folder, bits=BITS_16)
    try:
        zp.poll(lambda: forwarded(sshd, server, since), "sshd's log of the forwarding to port %d" % server.port, 30,
                program.alive)
    except Failure as failure:
        raise Failure("%s; sshd logged: %s" % (failure, "".join(sshd.log[since:])[-1500:]))
    login = next((line for line in sshd.log[since:] if "Accepted %s for %s" % (method, user) in line), None)
    if login is None:
        raise Failure("sshd logged no %s login of %s" % (method, user))
    if secret is not None and secret in "".join(program.lines):
        raise Failure("the typed secret reached the log")
    close_session(program, window)
    return login.strip()


def tunnel_host_key_recorded(program, folder, uid, sshd):
    # The program's SHA-1 fingerprint of sshd's key, as OpenSSH writes it in hexadecimal pairs.
    done = subprocess.run(["ssh-keygen", "-l", "-E", "sha1", "-f", sshd.host_key + ".pub"], capture_output=True,
                          text=True, timeout=60)
    digest = base64.b64decode(done.stdout.split()[1].split(":", 1)[1] + "==")
    fingerprint = ":".join("%02x" % byte for byte in digest)
    if program.found("SSH host fingerprint [%s]" % fingerprint) is None:
        raise Failure("the program logged no SSH host fingerprint %s" % fingerprint)
    zp.poll(lambda: recorded_host_key(folder, uid) == fingerprint, "the host key %s in the tunnel's file" % fingerprint,
            30, program.alive)
    return fingerprint


def tunnel_remembered(program, folder, name, server, sshd):
    """The secret saved with the first connection: the second asks nothing more of SSH."""
    since = len(sshd.log)
    program.hand_over(vncloc(folder, name, server))
    window = program.wait_window_or_prompt(title(name), server.password)
    program.wait_picture(window, server, folder, bits=BITS_16)
    if program.windows(r"%s: SSH authentication" % name):
        raise Failure("the SSH secret was asked again")
    if not any("Accepted " in line for line in sshd.log[since:]):
        raise Failure("the second connection made no SSH login")
    close_session(program, window)


def tunnel_changed_key(program, folder, name, server, sshd):
    since, logged = len(sshd.log), program.mark()
    program.hand_over(vncloc(folder, name, server))
    refused = program.find_window(r"%s: Error" % name)
    # The dialog's text is the result's text, which the log line holds too.
    program.wait_log("error SSH: negotiation failed (-2106).", logged)
    if any("Accepted" in line for line in sshd.log[since:]):
        raise Failure("a tunnel whose host key changed logged in")
    program.close_window(refused)


# The stored computers behind tunnels, by the suffix of their names: how each logs in to sshd.
TUNNELS = [(" SSH", {}),
           (" Key", {"ssh.tunnelAuthType": SSH_KEY_LOGON, "key": "ed25519"}),
           (" Passphrase", {"ssh.tunnelAuthType": SSH_KEY_LOGON, "key": "ed25519-pass"}),
           (" Moved", {"ssh.tunnelHostKey": ":".join(["5a"] * 20)})]


def journey_ssh(group, program, folder, named, sshd, user, password, passphrase, tunnels):
    name, server = named[0]
    what = server.describe()
    if group.case("%s: through an SSH tunnel, the password typed in the requester" % what, tunnel_connects, program,
                  folder, name + " SSH", server, sshd, user, password, "password"):
        group.case("the SSH host key is recorded on first use with the password saved", tunnel_host_key_recorded,
                   program, folder, tunnels[" SSH"], sshd)
        group.case("%s: the saved SSH password is not asked again" % what, tunnel_remembered, program, folder,
                   name + " SSH", server, sshd)
    if group.case("%s: through an SSH tunnel with a stored key" % what, tunnel_connects, program, folder,
                  name + " Key", server, sshd, user, None, "publickey"):
        group.case("the SSH host key is recorded on first use with nothing asked", tunnel_host_key_recorded,
                   program, folder, tunnels[" Key"], sshd)
    if group.case("%s: through an SSH tunnel with a key, its passphrase typed in the requester" % what,
                  tunnel_connects, program, folder, name + " Passphrase", server, sshd, user, passphrase, "publickey"):
        group.case("%s: the saved key passphrase is not asked again" % what, tunnel_remembered, program, folder,
                   name + " Passphrase", server, sshd)
    group.case("%s: a tunnel whose host key changed is refused" % what, tunnel_changed_key, program, folder,
               name + " Moved", server, sshd)


# ---- proxies

PROXY_USER, PROXY_PASSWORD = "zv-proxy", "proxy-pw-9"


def start_microsocks(peers):
    """microsocks on a free loopback port behind a user and password, its log in its folder."""
    port = zp.free_port()
    log = os.path.join(peers.folder, "microsocks.log")
    peers.start(["microsocks", "-i", "127.0.0.1", "-p", str(port), "-u", PROXY_USER, "-P", PROXY_PASSWORD],
                stdout=open(log, "ab"))
    if not zp.poll_port(port, peers.processes[-1]):
        raise Failure("microsocks never listened")
    return port, log


def through_proxy(program, folder, name, server, log):
    window = open_computer(program, folder, name, server)
    program.wait_picture(window, server, folder, bits=BITS_16)

    def logged():
        with open(log, errors="replace") as text:
            return next((line for line in text if "connected to %s:%d" % (server.host, server.port) in line), None)

    line = zp.poll(logged, "microsocks's log of the connection to %s:%d" % (server.host, server.port), 30,
                   program.alive)
    close_session(program, window)
    return line.strip()


def journey_proxy(group, program, folder, named, log):
    for name, server in named:
        group.case("%s: through the SOCKS proxy of the settings" % server.describe(), through_proxy, program, folder,
                   name, server, log)


# ---- preferences

# The application menu's title is the first of the bar; "Preferences..." is its third item.
APP_MENU_X = 40
PREFERENCES_KEY = "ctrl+comma"


def preferences_opened(program, how):
    """The Preferences window opened from the computer list by HOW ("menu" or "shortcut"), then closed."""
    since = program.mark()
    window = program.find_window("Computer List")
    if how == "menu":
        program.menu_at(window, APP_MENU_X, down=3)
    else:
        program.activate(window)
        program.key(PREFERENCES_KEY)
    preferences = program.find_window("Preferences", timeout=60)
    if program.found("no preferences window", since):
        raise Failure("the program logged \"no preferences window\"")
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "the Preferences window closed", 30, program.alive)


def journey_prefs(group):
    for how in ("menu", "shortcut"):
        group.case("Preferences opens by the %s" % how, preferences_opened, group.program, how)


# A class of this kind answering a look-up in the program is a test's or zvtool's, never the desktop's.
STAND_IN_WORDS = ("Headless", "StandIn", "Fake", "Scripted", "Recording")


def services_are_real(program):
    """Every service the program names at its start has a class, and none is a stand-in."""
    program.wait_log("service ZVDisplayManager:")
    named, wrong = {}, []
    for line in list(program.lines):
        marker = line.find("service ")
        if marker < 0 or not line.rstrip().endswith("."):
            continue
        service, _, implementation = line[marker + len("service "):].rstrip().rstrip(".").partition(": ")
        if not implementation:
            continue
        named[service] = implementation
        if implementation == "none registered" or any(word in implementation for word in STAND_IN_WORDS):
            wrong.append("%s: %s" % (service, implementation))
    if len(named) < 10:
        raise Failure("the start named only %s" % named)
    if wrong:
        raise Failure("services without their desktop class: %s" % ", ".join(wrong))
    return "%d services" % len(named)


def main():
    missing = zp.missing_programs()
    if missing:
        print("SKIPPED: not installed: %s" % " ".join(missing))
        sys.exit(77)
    if JOURNEY == "proxy" and subprocess.run(["which", "microsocks"], capture_output=True).returncode != 0:
        print("SKIPPED: not installed: microsocks")
        sys.exit(77)
    if JOURNEY == "ssh" and os.geteuid() != 0:
        print("SKIPPED: the SSH journeys make a test user for sshd and need root")
        sys.exit(77)
    peers = zp.Peers()
    group = Group()
    desktop = program = ssh = None
    settings = {}
    try:
        desktop = zp.Desktop(peers, layout="de" if JOURNEY == "input" else None)
        named = servers(peers)
        folder = peers.folder
        if JOURNEY == "picture":
            # As the settings sheet's "Color depth" stores it.
            for name, server in named:
                zp.store_computer(folder, name + " Deep", server, **{"generic.preferredBpp": 32})
        if JOURNEY == "ssh":
            ssh = ssh_peer.Peer()
            # At DEBUG1 sshd logs each forwarding with its target.
            ssh.server = ssh.add_server(extra=["-o", "LogLevel=DEBUG1"])
            name, server = named[0]
            tunnels = {}
            for suffix, extra in TUNNELS:
                key = extra.pop("key", None)
                if key is not None:
                    with open(ssh.key(key)) as private:
                        extra["ssh.tunnelPrivateKeyPathContent"] = private.read()
                uid = str(uuid.uuid4()).upper()
                tunnels[suffix] = uid
                zp.store_computer(folder, name + suffix, server, {"ssh.tunnelUID": uid})
            data = os.path.join(folder, "home", ".local", "share", "Zevolan")
            store_tunnels(os.path.join(folder, "home"), data, ssh.server, ssh.user.name,
                          [(tunnels[suffix], extra) for suffix, extra in TUNNELS])
            settings.update({"kZVSettingsKeySaveCredentialsByDefault": True, "keychain.backend": "file"})
        if JOURNEY == "proxy":
            proxy_port, proxy_log = start_microsocks(peers)
            # The proxy editor's SOCKS choice, its password kept in the settings file as the keychain is memory.
            settings.update({"proxyType": 2, "proxyHost": "127.0.0.1", "proxyPort": proxy_port,
                             "proxyUsername": PROXY_USER, "proxyPassword": PROXY_PASSWORD})
        program = zp.Program(BINARY, desktop, folder, settings=settings, artefacts=ARTEFACTS,
                             name="zevolan-%s" % GROUP)
        group.program = program
        group.case("every service the program looks up has its desktop class", services_are_real, program)
        if group.case("the program shows its computer list", lambda: program.find_window("Computer List") and None):
            {"picture": lambda: journey_picture(group, program, folder, named),
             "input": lambda: journey_input(group, program, folder, named, peers),
             "clipboard": lambda: journey_clipboard(group, program, folder, named, peers),
             "password": lambda: journey_password(group, program, folder, named),
             "fullscreen": lambda: journey_fullscreen(group, program, folder, named),
             "prefs": lambda: journey_prefs(group),
             "proxy": lambda: journey_proxy(group, program, folder, named, proxy_log),
             "ssh": lambda: journey_ssh(group, program, folder, named, ssh.server, ssh.user.name,
                                        ssh.user.password, ssh_peer.PASSPHRASE, tunnels)}[JOURNEY]()

        def ends_clean():
            problem = program.quit()
            if problem is not None:
                raise Failure(problem[:4000])

        group.program = None
        group.case("the program ends clean on SIGTERM", ends_clean)
    finally:
        if program is not None:
            program.kill()
        peers.stop()
        if ssh is not None:
            ssh.close()
        if desktop is not None:
            desktop.stop()
    if group.failures:
        print("FAILED: %d case(s)" % len(group.failures))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
