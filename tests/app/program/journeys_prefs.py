"""zevolan's proxies and preferences as a user meets them (groups of journeys.py, one program start each unless
told):

- httpproxy-xvnc: the settings' custom HTTPS proxy (tinyproxy on loopback): "Check for updates..." fetches an
  HTTPS feed on 127.0.0.2 through it, tinyproxy logging the CONNECT; a VNC computer on 127.0.0.2 connects
  directly, as sessions ask for the proxy of plain TCP, which an HTTPS proxy of the settings does not serve;
- envproxy-xvnc: the program started with http_proxy, https_proxy, all_proxy and no_proxy and the system's proxy
  settings chosen: a VNC computer on 127.0.0.2 goes through the SOCKS proxy of all_proxy (microsocks with a user
  and password, its log showing the connection), one on 127.0.0.3, which no_proxy lists, goes directly, and the
  update check's HTTP goes through tinyproxy of http_proxy;
- keyboard-xvnc: Preferences opened from a VNC session's window shows that session's keyboard profile in its
  Keyboard pane; a shortcut added there (Control-F5 sent as F7) is what the open session sends next (xev on the
  server); the program quit with Control-Q and started again at once comes up as the instance itself, and the
  shortcut stored by Preferences holds in the new session; "Write verbose logs" of the General pane changes the
  log file's lines at once and holds over the restart;
- netpane-xvnc: the HTTP API, proxy and gateway editors that the panes open are titled by what they edit; the
  Network pane's proxy editor set to a custom SOCKS5 proxy (microsocks with a user and password),
  typed in as a user does: the next session to Xvnc on 127.0.0.2 goes through it at once, without a restart, and
  the choice is in the settings file; the Viewer pane's "Ask for confirmation when closing a viewer window"
  switched on makes the open session's window ask before it closes."""
import ctypes
import os
import plistlib
import re
import shutil
import signal
import socket
import subprocess
import sys

import journeys_quiet
import zevolan_program as zp
from zevolan_program import Failure

JOURNEYS = ("httpproxy", "envproxy", "keyboard", "netpane")
NEEDS = {"httpproxy": ("tinyproxy",), "envproxy": ("tinyproxy", "microsocks"), "netpane": ("microsocks",)}
PROXY_USER, PROXY_PASSWORD = "zv-proxy", "proxy-pw-9"

# An HTTPS server for the feed: SimpleHTTPRequestHandler over TLS, each request line written to its log.
HTTPS_FEED = r"""
import functools, http.server, ssl, sys
host, port, folder, cert, key, log = sys.argv[1:7]
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, form, *args):
        with open(log, "a") as out:
            out.write("%s\n" % (form % args))
server = http.server.ThreadingHTTPServer((host, int(port)), functools.partial(Handler, directory=folder))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
"""


# ---- peers

def start_tinyproxy(peers):
    """tinyproxy on a free loopback port, any target port allowed, its log (CONNECT level and above) in its
    folder; (port, log)."""
    port = zp.free_port()
    config = os.path.join(peers.folder, "tinyproxy.conf")
    with open(config, "w") as out:
        out.write("Port %d\nListen 127.0.0.1\nAllow 127.0.0.1\nUser nobody\nGroup nogroup\nTimeout 30\n"
                  "LogLevel Connect\n" % port)
    log = os.path.join(peers.folder, "tinyproxy.out")
    peers.start(["tinyproxy", "-d", "-c", config], stdout=open(log, "ab"))
    if not zp.poll_port(port, peers.processes[-1]):
        raise Failure("tinyproxy never listened")
    return port, log


def start_microsocks(peers):
    """microsocks on a free loopback port behind a user and password; (port, log), the log being its standard
    error as the peers keep it."""
    port = zp.free_port()
    peers.start(["microsocks", "-i", "127.0.0.1", "-p", str(port), "-u", PROXY_USER, "-P", PROXY_PASSWORD])
    log = os.path.join(peers.folder, "microsocks.log")
    if not zp.poll_port(port, peers.processes[-1]):
        raise Failure("microsocks never listened")
    return port, log


def certificate_for(folder, host):
    """A self-signed certificate for the address HOST and its key; the program trusts it through SSL_CERT_FILE."""
    cert, key = os.path.join(folder, "feed-cert.pem"), os.path.join(folder, "feed-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=%s" % host, "-addext",
                    "subjectAltName=IP:%s" % host], check=True, capture_output=True, timeout=60)
    return cert, key


def start_feed(peers, host, tls=None):
    """A feed folder served on HOST (over TLS with the (cert, key) pair TLS); (folder, port, log of requests)."""
    feed = os.path.join(peers.folder, "feed")
    os.makedirs(feed, exist_ok=True)
    port = zp.free_port()
    log = os.path.join(peers.folder, "feed-requests.log")
    open(log, "a").close()
    if tls:
        process = peers.start([sys.executable, "-c", HTTPS_FEED, host, str(port), feed, tls[0], tls[1], log])
    else:
        process = peers.start([sys.executable, "-m", "http.server", "--bind", host, str(port), "--directory", feed],
                              stdout=subprocess.DEVNULL)
        log = os.path.join(peers.folder, os.path.basename(sys.executable) + ".log")
    if not zp.poll_port(port, process, host=host):
        raise Failure("the feed's server never listened")
    return feed, port, log


def lines_of(path, text):
    if not os.path.exists(path):
        return []
    with open(path, errors="replace") as lines:
        return [line.strip() for line in lines if text in line]


# ---- cases

def feed_through(program, feed, port, log, proxy_log, request):
    """"Check for updates..." finds this build up to date from the feed, and the proxy's log holds REQUEST."""
    journeys_quiet.FEED_PORT[0] = port
    journeys_quiet.feed_check(program, feed, 1, "up to date.", log)
    line = zp.poll(lambda: (lines_of(proxy_log, request) or [None])[-1], "the proxy's log of %r" % request, 30,
                   program.alive)
    return line


def closed_after(program, journeys, window, check):
    """CHECK's answer; the session's window is closed whatever it finds, so that the next case starts alone."""
    try:
        return check()
    finally:
        if window in program.windows(".*"):
            journeys.close_session(program, window)


def session_through(program, journeys, folder, name, server, proxy_log):
    """The computer's picture, the SOCKS proxy's log showing the connection to it."""
    window = journeys.open_computer(program, folder, name, server)

    def check():
        program.wait_picture(window, server, folder, bits=journeys.BITS_16)
        target = "connected to %s:%d" % (server.host, server.port)
        return zp.poll(lambda: (lines_of(proxy_log, target) or [None])[0], "the proxy's log of %r" % target, 30,
                       program.alive)

    return closed_after(program, journeys, window, check)


def session_direct(program, journeys, folder, name, server, proxy_log, mentions):
    """The computer's picture with no proxy in the way: the program names none for it and the proxy's log never
    MENTIONS it."""
    since = program.mark()
    window = journeys.open_computer(program, folder, name, server)

    def check():
        program.wait_picture(window, server, folder, bits=journeys.BITS_16)
        peer = program.wait_log("peer %s:%d" % (server.host, server.port), since)
        if program.found("using proxy", since):
            raise Failure("the program went through a proxy: %s" % program.found("using proxy", since).strip())
        seen = lines_of(proxy_log, mentions)
        if seen:
            raise Failure("the proxy's log names the computer: %s" % seen[0])
        return peer.strip()[peer.strip().find("connected, self"):]

    return closed_after(program, journeys, window, check)


# ---- the keyboard pane over a restart

# Places in the Preferences window's content (under its menu bar) and in the shortcut editor, measured on the suite's
# desktop: the "Keyboard" toolbar item, the pane's "+" below its shortcut table, and in the editor the From
# modifier "^" (Control), the From and To key boxes and OK.
PREFS_KEYBOARD = (315, 34)
PREFS_ADD_SHORTCUT = (62, 513)
EDITOR_FROM_CONTROL, EDITOR_FROM_KEY, EDITOR_TO_KEY, EDITOR_OK = (52, 59), (200, 59), (200, 107), (247, 165)
F5, F7 = 0xFFC2, 0xFFC4
# The added rule as the pane stores it: Control (4) with F5, sent as F7 without modifiers.
RULE = {"fromModifiers": 4, "fromXKeysym": F5, "toModifiers": 0, "toXKeysym": F7, "isEnabled": 1}


def click_in(program, window, place):
    program.click_in(window, place)


def stored_rules(program, profile):
    path = os.path.join(program.home, ".config", "zevolan", "settings.plist")
    try:
        with open(path, "rb") as stored:
            return plistlib.load(stored).get("keyMappings", {}).get(profile, {}).get("shortcuts", [])
    except (OSError, plistlib.InvalidFileException, ValueError):
        return []


def control_f5_sends(program, journeys, window, reader, expected):
    """Control-F5 in the session's view reaches the server as EXPECTED ("F5" or "F7"), and only so."""
    journeys.focus_view(program, window)
    since = reader.mark()
    program.key("ctrl+F5")
    events = reader.wait_key(expected, since, program.alive)
    other = "F7" if expected == "F5" else "F5"
    if ("key", other) in events:
        raise Failure("the server saw %s as well: %s" % (other, events))
    return " ".join(name for kind, name in events if kind == "key")


def shortcut_added(program, journeys, window, reader):
    """From the session window's application menu: Preferences, its Keyboard pane on the session's profile
    ("Other - VNC", whose table is empty), "+", the editor's keys typed into its boxes, OK; the rule is stored and
    the open session sends F7 for Control-F5."""
    since = program.mark()
    program.menu_at(window, journeys.APP_MENU_X, down=3)
    preferences = program.find_window("Preferences", timeout=60)
    program.wait_log("showing, keyMapper profile: other.", since)
    since = program.mark()
    click_in(program, preferences, PREFS_KEYBOARD)
    program.wait_log("action: toolbar: 4.", since)
    program.wait_pane_shown(preferences, since)
    shown = set(program.windows(".*"))
    click_in(program, preferences, PREFS_ADD_SHORTCUT)
    editor = zp.poll(lambda: (sorted(program.new_windows(shown)) or [None])[0], "the shortcut editor", 30,
                     program.alive)
    program.activate(editor)
    for place, key in ((EDITOR_FROM_KEY, "F5"), (EDITOR_TO_KEY, "F7")):
        click_in(program, editor, place)
        program.desktop.run("xdotool", "key", key)
    click_in(program, editor, EDITOR_FROM_CONTROL)
    click_in(program, editor, EDITOR_OK)
    zp.poll(lambda: RULE in stored_rules(program, "other"), "the rule %s in the settings file" % RULE, 30,
            program.alive)
    zp.poll(lambda: editor not in program.windows(".*"), "the shortcut editor closed", 30, program.alive)
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "Preferences closed", 30, program.alive)
    return control_f5_sends(program, journeys, window, reader, "F7")


def takes_no_hand_over(program, folder):
    """Held still while it ends (as a loaded machine may hold it), the program listens no more on its instance
    socket, so that a new start waits for its end rather than handing its words to it."""
    path = os.path.join(folder, "runtime", "zevolan", "instance")
    os.kill(program.process.pid, signal.SIGSTOP)
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(path)
            except (FileNotFoundError, ConnectionRefusedError):
                return None
        raise Failure("the ending program still takes connections on %s" % path)
    finally:
        os.kill(program.process.pid, signal.SIGCONT)


def connected_to_instance(process):
    """Whether a start has its hand-over connection open (the only socket it makes before its toolkit)."""
    try:
        fds = os.listdir("/proc/%d/fd" % process.pid)
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink("/proc/%d/fd/%s" % (process.pid, fd)).startswith("socket:"):
                return True
        except OSError:
            pass
    return False


def to_main_thread(pid, number):
    """The signal NUMBER to the process PID's first thread alone (tgkill)."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.syscall(234, pid, pid, number) != 0:  # SYS_tgkill on x86-64
        raise Failure("tgkill: %s" % os.strerror(ctypes.get_errno()))


def held_start_opens(program, journeys, folder, name, server, start_again):
    """The program held still (as a loaded machine may hold it) while a start with a computer's file connects to
    hand it over, then told to quit: the start waits for the program's end, becomes the program itself and opens
    the computer. The new program, whose session window is closed again."""
    later = None
    os.kill(program.process.pid, signal.SIGSTOP)
    try:
        later = start_again(journeys.vncloc(folder, name, server))
        zp.poll(lambda: connected_to_instance(later.process), "the new start connected to hand its file over", 30,
                later.alive)
        # To the main thread: a signal sent to a stopped process goes to whichever of its threads runs first once
        # it goes on, and on a loaded machine a worker thread took it late enough for the main loop to read the
        # start's words before the quit. The main thread runs the handler before its loop looks at the socket.
        to_main_thread(program.process.pid, signal.SIGTERM)
    finally:
        os.kill(program.process.pid, signal.SIGCONT)
    try:
        program.process.wait(timeout=zp.TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure("the program told to quit did not end")
    window = later.wait_window_or_prompt(journeys.title(name), server.password)
    later.wait_picture(window, server, folder, bits=journeys.BITS_16)
    journeys.close_session(later, window)
    return later


PREFS_GENERAL = (36, 34)
PREFS_VERBOSE_LOGS = (239, 262)
# A line of the log file as the verbose level writes it: date, time, thread, then the module's tag in brackets.
VERBOSE_LINE = re.compile(r"^\d{4}-\d\d-\d\d [\d:.]+ \w+ \[\w+ *\] ")


def log_file(program):
    return os.path.join(program.home, ".local", "state", "zevolan", "logs", "Orbelia Vantoria.log")


def log_lines_after(program, offset):
    try:
        with open(log_file(program), errors="replace") as text:
            text.seek(offset)
            return text.read().splitlines()
    except OSError:
        return []


def verbose_logs_on(program):
    """Preferences by Control-comma, "Write verbose logs" switched on in the General pane: the log file's next
    lines carry the thread and module at once (the pane's next action, its "General" item clicked)."""
    program.activate(program.find_window("Computer List"))
    program.key("ctrl+comma")
    preferences = program.find_window("Preferences", timeout=60)
    program.activate(preferences)
    # The window comes back on the pane it was left on.
    since = program.mark()
    click_in(program, preferences, PREFS_GENERAL)
    program.wait_log("action: toolbar: 0.", since)
    program.wait_pane_shown(preferences, since)
    offset = os.path.getsize(log_file(program)) if os.path.exists(log_file(program)) else 0
    click_in(program, preferences, PREFS_VERBOSE_LOGS)
    program.wait_log("write verbose logs: 1.", since)
    click_in(program, preferences, PREFS_GENERAL)
    line = zp.poll(lambda: next((line for line in log_lines_after(program, offset)
                                 if VERBOSE_LINE.match(line) and "action: toolbar: 0." in line), None),
                   "a verbose line of the General item in the log file", 30, program.alive)
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "Preferences closed", 30, program.alive)
    return line


def verbose_after_restart(program, offset):
    """The new start writes its log file verbosely from its first lines on."""
    def verbose():
        lines = log_lines_after(program, offset)
        starts = [index for index, line in enumerate(lines) if "******** STARTING" in line]
        return next((line for line in lines[starts[-1] + 1:] if VERBOSE_LINE.match(line)), None) if starts else None

    return zp.poll(verbose, "verbose lines of the new start in the log file", 60, program.alive)


def keyboard_journey(group, program, journeys, folder, server, reader, start_again):
    """The cases of keyboard-xvnc; the program running at their end (the second start once there is one)."""
    name = "Tiger"
    window = journeys.open_computer(program, folder, name, server)
    program.wait_picture(window, server, folder, bits=journeys.BITS_16)
    group.case("%s: Control-F5 reaches the server as F5" % server.describe(), control_f5_sends, program, journeys,
               window, reader, "F5")
    if not group.case("%s: a shortcut added in the Keyboard pane of Preferences opened from the session is the one "
                      "the session sends next" % server.describe(), shortcut_added, program, journeys, window, reader):
        return program
    journeys.close_session(program, window)
    verbose = group.case("the General pane's \"Write verbose logs\" changes the log file's lines at once",
                         verbose_logs_on, program)
    offset = os.path.getsize(log_file(program)) if os.path.exists(log_file(program)) else 0
    # Control-Q on the computer list, and a new start at once, as a user who starts again does.
    program.activate(program.find_window("Computer List"))
    since = program.mark()
    program.key("ctrl+q")
    program.wait_log(re.compile("cleaning ClassFactory"), since)
    group.case("the program that is ending takes no hand-over of a new start", takes_no_hand_over, program, folder)
    again = start_again()

    def first_ends_clean():
        # It ends by itself; only a program still there after the wait gets the signal.
        try:
            program.process.wait(timeout=zp.TIMEOUT)
        except subprocess.TimeoutExpired:
            pass
        problem = program.quit()
        if problem is not None:
            raise Failure(problem[:4000])

    group.program = None
    group.case("the program quit by Control-Q ends clean", first_ends_clean)
    group.program = again
    if not group.case("a start right after the quit becomes the program itself and shows its computer list",
                      lambda: again.find_window("Computer List") and None):
        return again
    if verbose:
        group.case("\"Write verbose logs\" holds after the restart", verbose_after_restart, again, offset)
    window = journeys.open_computer(again, folder, name, server)
    again.wait_picture(window, server, folder, bits=journeys.BITS_16)
    group.case("%s: the shortcut stored by Preferences holds after the restart" % server.describe(),
               control_f5_sends, again, journeys, window, reader, "F7")
    journeys.close_session(again, window)
    held = []
    group.case("a start handing a file to the program while it is held still and then quits waits for its end, "
               "becomes the program and opens the file's computer",
               lambda: held.append(held_start_opens(again, journeys, folder, name, server, start_again)))
    if held:
        group.program = held[0]
        return held[0]
    return again


# ---- the Network pane's proxy editor

PREFS_NETWORK = (517, 34)
PREFS_PROXY_CONFIGURE = (393, 78)
# In the proxy editor, measured as for the shortcut editor: the SOCKS5 choice, the four fields and OK.
PROXY_SOCKS, PROXY_OK = (91, 112), (297, 279)
PROXY_FIELDS = {"address": (200, 138), "port": (200, 166), "user": (200, 195), "password": (200, 223)}


def stored_settings(program):
    try:
        with open(os.path.join(program.home, ".config", "zevolan", "settings.plist"), "rb") as stored:
            return plistlib.load(stored)
    except (OSError, plistlib.InvalidFileException, ValueError):
        return {}


def proxy_set_in_pane(program, port):
    """Preferences, Network, the proxy's Configure: "Custom SOCKS5 proxy", its address, port, user and password
    typed in, OK; the settings file holds the choice."""
    program.activate(program.find_window("Computer List"))
    program.key("ctrl+comma")
    preferences = program.find_window("Preferences", timeout=60)
    program.activate(preferences)
    since = program.mark()
    click_in(program, preferences, PREFS_NETWORK)
    program.wait_log("action: toolbar: 7.", since)
    program.wait_pane_shown(preferences, since)
    shown = set(program.windows(".*"))
    click_in(program, preferences, PREFS_PROXY_CONFIGURE)
    editor = zp.poll(lambda: (sorted(program.new_windows(shown)) or [None])[0], "the proxy editor", 30,
                     program.alive)
    program.activate(editor)
    click_in(program, editor, PROXY_SOCKS)
    program.wait_log("proxy type: 3.", since)
    for field, text in (("address", "127.0.0.1"), ("port", str(port)), ("user", PROXY_USER),
                        ("password", PROXY_PASSWORD)):
        click_in(program, editor, PROXY_FIELDS[field])
        program.type(text)
    click_in(program, editor, PROXY_OK)
    program.wait_log("ok.", since)
    zp.poll(lambda: editor not in program.windows(".*"), "the proxy editor closed", 30, program.alive)
    expected = {"proxyType": 2, "proxyHost": "127.0.0.1", "proxyPort": port, "proxyUsername": PROXY_USER}
    zp.poll(lambda: all(stored_settings(program).get(k) == v for k, v in expected.items()),
            "the proxy %s in the settings file" % expected, 30, program.alive)
    if PROXY_PASSWORD in open(os.path.join(program.home, ".config", "zevolan", "settings.plist"), "rb").read().decode(
            "latin-1"):
        raise Failure("the proxy password is in the settings file")
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "Preferences closed", 30, program.alive)


PREFS_GATEWAY_CONFIGURE = (315, 106)
PREFS_API_CONFIGURE = (324, 234)
PRODUCT = "Orbelia Vantoria"
# Each editor of the panes: its pane's tab and the line that tab logs, its Configure button and the line that logs,
# and the window manager's title for it.
EDITORS = [(PREFS_GENERAL, "toolbar: 0.", PREFS_API_CONFIGURE, "API configure.", PRODUCT + " HTTP API"),
           (PREFS_NETWORK, "toolbar: 7.", PREFS_PROXY_CONFIGURE, "proxy configure.", "Proxy settings"),
           (PREFS_NETWORK, "toolbar: 7.", PREFS_GATEWAY_CONFIGURE, "gateway configure.", PRODUCT + " gateway")]


def editors_titled(program):
    """The HTTP API, proxy and gateway editors that the panes' Configure buttons open are titled by what they edit,
    with the product's name where they name it, not by the program's command."""
    program.activate(program.find_window("Computer List"))
    program.key("ctrl+comma")
    preferences = program.find_window("Preferences", timeout=60)
    titles = []
    for tab, tab_line, button, button_line, title in EDITORS:
        program.activate(preferences)
        since = program.mark()
        click_in(program, preferences, tab)
        program.wait_log("action: " + tab_line, since)
        shown = set(program.windows(".*"))
        click_in(program, preferences, button)
        program.wait_log("action: " + button_line, since)

        def opened():
            # The editor takes the focus; other windows a dialog brings along have no name.
            active = program.desktop.run("xdotool", "getactivewindow").stdout.strip()
            return active if active and active not in shown else None

        editor = zp.poll(opened, "the editor of %r active" % title, 30, program.alive)
        named = program.desktop.run("xdotool", "getwindowname", editor).stdout.strip()
        program.activate(editor)
        program.key("Escape")
        zp.poll(lambda: editor not in program.windows(".*"), "the editor %r closed" % named, 30, program.alive)
        if named != title:
            raise Failure("the editor opened by %r is titled %r, not %r" % (button_line, named, title))
        titles.append(named)
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "Preferences closed", 30, program.alive)
    return ", ".join(titles)


PREFS_VIEWER = (164, 34)
PREFS_CONFIRM_CLOSE = (239, 103)


def close_confirmed_once_switched_on(program, journeys, folder, name, server):
    """The Viewer pane's "Ask for confirmation when closing a viewer window" switched on while a session runs:
    closing that session's window now asks first (the window stays until the question is answered)."""
    window = journeys.open_computer(program, folder, name, server)
    program.wait_picture(window, server, folder, bits=journeys.BITS_16)
    program.activate(program.find_window("Computer List"))
    program.key("ctrl+comma")
    preferences = program.find_window("Preferences", timeout=60)
    program.activate(preferences)
    since = program.mark()
    click_in(program, preferences, PREFS_VIEWER)
    program.wait_log("action: toolbar: 2.", since)
    program.wait_pane_shown(preferences, since)
    click_in(program, preferences, PREFS_CONFIRM_CLOSE)
    program.wait_log("should confirm viewer close: 1.", since)
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "Preferences closed", 30, program.alive)
    shown = set(program.windows(".*"))
    since = program.mark()
    program.close_window(window)
    question = zp.poll(lambda: (sorted(program.new_windows(shown)) or [None])[0], "the close question", 30,
                       program.alive)
    if window not in program.windows(".*"):
        raise Failure("the session window closed before the question was answered")
    if program.found("connections now active.", since):
        raise Failure("the session ended before the question was answered")
    asked = program.desktop.run("xdotool", "getwindowname", question).stdout.strip()
    program.activate(question)
    program.key("Return")
    program.wait_log("0 connections now active.", since)
    return "asked (window %r)" % asked


# ---- the groups

def main(group, binary, artefacts, name, services_are_real, journeys):
    """Runs the group NAME (JOURNEY-KIND) with journeys.py's case runner and helpers; its exit status."""
    journey, _, kind = name.partition("-")
    missing = zp.missing_programs() + [p for p in NEEDS.get(journey, ()) if shutil.which(p) is None]
    if missing:
        print("SKIPPED: not installed: %s" % " ".join(missing))
        return 77
    peers = zp.Peers()
    desktop = program = None
    try:
        desktop = zp.Desktop(peers)
        folder = peers.folder
        settings, words, env, cases = {}, [], {}, []
        if journey == "httpproxy":
            tiny_port, tiny_log = start_tinyproxy(peers)
            tls = certificate_for(folder, "127.0.0.2")
            feed, feed_port, feed_log = start_feed(peers, "127.0.0.2", tls)
            words = ["--appcast=https://127.0.0.2:%d/appcast.xml" % feed_port]
            env = {"SSL_CERT_FILE": tls[0]}
            # The proxy editor's "Custom HTTPS proxy".
            settings = {"proxyType": 3, "proxyHost": "127.0.0.1", "proxyPort": tiny_port}
            server = zp.start_xvnc(peers, password=journeys.PASSWORD, host="127.0.0.2")
            cases = [("\"Check for updates...\" fetches an HTTPS feed through the HTTPS proxy of the settings",
                      feed_through, feed, feed_port, feed_log, tiny_log, "CONNECT 127.0.0.2:%d " % feed_port),
                     ("%s: a session goes directly with only an HTTPS proxy in the settings" % server.describe(),
                      session_direct, journeys, folder, "Tiger", server, tiny_log, "127.0.0.2:%d" % server.port)]
        elif journey == "envproxy":
            tiny_port, tiny_log = start_tinyproxy(peers)
            socks_port, socks_log = start_microsocks(peers)
            feed, feed_port, feed_log = start_feed(peers, "127.0.0.2")
            words = ["--appcast=http://127.0.0.2:%d/appcast.xml" % feed_port]
            env = {"http_proxy": "http://127.0.0.1:%d" % tiny_port, "https_proxy": "http://127.0.0.1:%d" % tiny_port,
                   "all_proxy": "socks5://%s:%s@127.0.0.1:%d" % (PROXY_USER, PROXY_PASSWORD, socks_port),
                   "no_proxy": "example.invalid,127.0.0.3"}
            # The proxy editor's first choice: the system's settings, which here are the variables.
            settings = {"proxyType": 1}
            proxied = zp.start_xvnc(peers, password=journeys.PASSWORD, host="127.0.0.2")
            listed = zp.start_xvnc(peers, password=journeys.PASSWORD, host="127.0.0.3", seed=9)
            cases = [("%s: a session goes through the SOCKS proxy of all_proxy" % proxied.describe(),
                      session_through, journeys, folder, "Tiger", proxied, socks_log),
                     ("%s: a session to a host that no_proxy lists goes directly" % listed.describe(),
                      session_direct, journeys, folder, "Listed", listed, socks_log, "127.0.0.3"),
                     ("\"Check for updates...\" fetches its HTTP feed through the proxy of http_proxy",
                      feed_through, feed, feed_port, feed_log, tiny_log,
                      "GET http://127.0.0.2:%d/appcast.xml?" % feed_port)]
        elif journey == "netpane":
            socks_port, socks_log = start_microsocks(peers)
            # The system's settings with no proxy variables at all: the sessions go directly until the pane says.
            env = {name: "" for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTPS_PROXY",
                                         "ALL_PROXY", "NO_PROXY")}
            settings = {"proxyType": 1}
            server = zp.start_xvnc(peers, password=journeys.PASSWORD, host="127.0.0.2")
            cases = [("the editors the panes open are titled by what they edit", editors_titled),
                     ("the Network pane's proxy editor stores a custom SOCKS5 proxy typed in", proxy_set_in_pane,
                      socks_port),
                     ("%s: the next session goes through the proxy just set, without a restart" % server.describe(),
                      session_through, journeys, folder, "Tiger", server, socks_log),
                     ("%s: closing a session's window asks first once the Viewer pane says so" % server.describe(),
                      close_confirmed_once_switched_on, journeys, folder, "Tiger", server)]
        elif journey == "keyboard":
            server = zp.start_xvnc(peers, password=journeys.PASSWORD)
            reader = zp.EventReader(peers, server.display)
        program = zp.Program(binary, desktop, folder, *words, settings=settings, artefacts=artefacts,
                             name="zevolan-%s" % name, env=env)
        group.program = program
        group.case("every service the program looks up has its desktop class", services_are_real, program)
        if group.case("the program shows its computer list", lambda: program.find_window("Computer List") and None):
            for what, run, *args in cases:
                group.case(what, run, program, *args)
            if journey == "keyboard":
                starts = []

                def start_again(*words):
                    starts.append(zp.Program(binary, desktop, folder, *words, artefacts=artefacts,
                                             name="zevolan-%s-again%s" % (name, len(starts) or "")))
                    return starts[-1]

                first = program
                try:
                    program = keyboard_journey(group, program, journeys, folder, server, reader, start_again)
                finally:
                    for started in [first] + starts:
                        if started is not program:
                            started.kill()

        group.ends_clean(program)
    finally:
        if program is not None:
            program.kill()
        peers.stop()
        if desktop is not None:
            desktop.stop()
    return group.verdict()
