"""zevolan's quiet defaults, its update check and the ways out of its prompts, as a user meets them (groups of
journeys.py, one program start each):

- quiet-xvnc: a fresh start (no settings file at all) in a network namespace of its own with only loopback up,
  traced with strace: for 20 s after the computer list shows it dials nothing beyond loopback and unix sockets,
  and sends no name look-up; "Check for updates..." then says that no update feed is configured;
- updates-xvnc: the program started with a loopback feed (--appcast, python's http.server): "Check for
  updates..." fetches it and finds this build up to date, then, the feed offering a newer build, shows the
  new-version window, which "Remind me later" (closing it) dismisses; "Offer beta updates" switched on in
  Preferences makes the next check ask the testing feed of the update server the settings name (HTTPS on
  loopback), not the command line's;
- dialogs-xvnc: Xvnc behind a VNC password: its password prompt cancelled by its Cancel button, by Escape and by
  the close box, each ending the attempt (no session, no window) with the program staying; a garbage .rdp file and
  a .vncloc file that is no location file each get an "Import error" alert;
- dialogs-xrdp: xrdp's certificate prompt cancelled by its Cancel button ends the attempt."""
import os
import re
import signal
import subprocess
import sys

import zevolan_program as zp
from zevolan_program import Failure

JOURNEYS = ("quiet", "updates", "dialogs")
PASSWORD = "s3cret-42"
QUIET_SECONDS = 20
# The application menu's title is the first of the bar; "Check for updates..." is its fifth item.
APP_MENU_X = 40
CHECK_FOR_UPDATES = 5
UPDATE_WINDOW = r".* Update"
CERTIFICATE_PROMPT = r".*: RDP certificate"
# The init dialog's content is 496 wide; "Cancel" sits 150 points left of "Connect", 18 above the bottom.
CANCEL_X, CANCEL_FROM_BOTTOM = 496 - 20 - 140 - 10 - 70, 18 + 15
LOOPBACK = re.compile(r"^(127\.|::1$|::ffff:127\.)")


# ---- what a traced start dials

def outside_dials(trace):
    """The lines of an strace log (connect, sendto, sendmsg) that reach beyond loopback and unix sockets, or ask a
    name server (port 53, wherever it is)."""
    if not os.path.exists(trace):
        return []
    found = []
    with open(trace, errors="replace") as lines:
        for line in lines:
            for family, rest in re.findall(r"sa_family=(AF_\w+)(.*?)\}", line):
                if family in ("AF_UNIX", "AF_LOCAL", "AF_NETLINK", "AF_UNSPEC"):
                    continue
                address = re.search(r'inet_addr\("([^"]+)"\)|inet_pton\(AF_INET6, "([^"]+)"', rest)
                port = re.search(r"htons\((\d+)\)", rest)
                host = (address.group(1) or address.group(2)) if address else None
                if host is None or not LOOPBACK.match(host) or (port and port.group(1) == "53"):
                    found.append(line.strip())
    return found


def unix_dials(trace):
    with open(trace, errors="replace") as lines:
        return sum("sa_family=AF_UNIX" in line for line in lines)


def nothing_within(check, seconds, alive):
    """CHECK's first true answer within SECONDS (asked every POLL seconds), else its last answer: waiting for
    nothing to happen is a bounded poll too."""
    try:
        return zp.poll(check, "", seconds, alive)
    except Failure:
        return check()


def tracee(process):
    """The traced program: the child of strace (the launcher's process, which sh replaced by strace)."""
    try:
        with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as children:
            words = children.read().split()
    except OSError:
        return None
    return int(words[0]) if words else None


def quiet_start(program, trace):
    program.find_window("Computer List")
    dials = nothing_within(lambda: outside_dials(trace), QUIET_SECONDS, program.alive)
    if dials:
        raise Failure("dialled beyond loopback: %s" % " | ".join(dials[:4]))
    if unix_dials(trace) == 0:
        raise Failure("the trace shows no connect at all, not even to the X server: was it traced?")
    if not program.found("no GS url, the cloud stays off."):
        raise Failure("the log does not say that the cloud gateway stays off")
    return "%d s after the computer list showed, %d unix connects, none beyond loopback" % (QUIET_SECONDS,
                                                                                          unix_dials(trace))


# ---- the update check

def check_for_updates(program):
    """"Check for updates..." from the application menu; the updater's window that comes."""
    window = program.find_window("Computer List")
    shown = set(program.windows(UPDATE_WINDOW))
    program.menu_at(window, APP_MENU_X, down=CHECK_FOR_UPDATES)
    return zp.poll(lambda: (sorted(set(program.windows(UPDATE_WINDOW)) - shown) or [None])[0], "the updater's window",
                   60, program.alive)


def new_version_window(program, since, outcome):
    """The new version's own window: the check's status window, which may be the one seen first, goes as it comes
    up and takes the focus (the program's "became key." after the OUTCOME line logged since SINCE)."""
    start = next(index for index in range(since, len(program.lines)) if outcome in program.lines[index])

    def active():
        if not any("became key." in line for line in program.lines[start + 1:]):
            return None
        window = program.desktop.run("xdotool", "getactivewindow").stdout.strip()
        return window if window in program.windows(UPDATE_WINDOW) else None

    return zp.poll(active, "the new version's window, active", 60, program.alive)


def dismissed(program, window):
    program.close_window(window)
    zp.poll(lambda: window not in program.windows(UPDATE_WINDOW), "the updater's window closed", 30, program.alive)


def no_feed_check(program):
    since = program.mark()
    window = check_for_updates(program)
    program.wait_log("no feed.", since)
    if program.found("queueing for download", since):
        raise Failure("a check without a feed fetched something")
    dismissed(program, window)


def write_feed(folder, build, port, name="appcast.xml"):
    item = ('<item><title>Zevolan</title><enclosure url="http://127.0.0.1:%d/zevolan.tar.gz" length="1000" '
            'sparkle:version="%d" sparkle:shortVersionString="9.%d" type="application/octet-stream"/></item>'
            % (port, build, build))
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="utf-8"?>\n<rss version="2.0" '
                  'xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Zevolan'
                  '</title>%s</channel></rss>\n' % item)


def feed_requests(log, path="/appcast.xml"):
    if not os.path.exists(log):
        return []
    with open(log, errors="replace") as lines:
        return [line for line in lines if "GET %s?" % path in line]


def feed_check(program, feed, build, expected, log):
    write_feed(feed, build, FEED_PORT[0])
    before = len(feed_requests(log))
    since = program.mark()
    window = check_for_updates(program)
    program.wait_log(expected, since)
    if expected == "have new update.":
        window = new_version_window(program, since, expected)
    zp.poll(lambda: len(feed_requests(log)) > before, "the feed's server asked", 30, program.alive)
    request = feed_requests(log)[-1]
    if "a=" not in request or "bt=64" not in request:
        raise Failure("the request carries no query of the updater: %s" % request.strip())
    dismissed(program, window)
    if expected == "have new update.":
        program.wait_log("canceling all operations.", since)
    return request.split('"')[1] if '"' in request else request.strip()


FEED_PORT = [0]
# The update server's testing feed, and the General pane's "Offer beta updates" switch below its "General" item.
TESTING_FEED = "/updates/obvt-mac/appcast-testing.xml"
PREFS_BETA_UPDATES = (239, 207)


def start_update_server(peers, folder):
    """The update server of the settings: HTTPS on loopback with a certificate the program trusts through
    SSL_CERT_FILE; (folder it serves, its address, log of its requests, certificate)."""
    import journeys_prefs
    served = os.path.join(folder, "update-server")
    os.makedirs(served)
    tls = journeys_prefs.certificate_for(folder, "127.0.0.1")
    port = zp.free_port()
    log = os.path.join(folder, "update-server.log")
    open(log, "a").close()
    process = peers.start([sys.executable, "-c", journeys_prefs.HTTPS_FEED, "127.0.0.1", str(port), served, tls[0],
                           tls[1], log])
    zp.poll_port(port, process) or sys.exit("the update server never listened")
    return served, "https://127.0.0.1:%d" % port, log, tls[0]


def beta_feed_check(program, served, log, plain_log):
    """Preferences, General, "Offer beta updates" on: the next "Check for updates..." asks the testing feed of the
    update server and finds this build up to date; the command line's feed is not asked."""
    import journeys_prefs
    program.activate(program.find_window("Computer List"))
    program.key("ctrl+comma")
    preferences = program.find_window("Preferences", timeout=60)
    program.activate(preferences)
    since = program.mark()
    journeys_prefs.click_in(program, preferences, journeys_prefs.PREFS_GENERAL)
    program.wait_log("action: toolbar: 0.", since)
    program.wait_pane_shown(preferences, since)
    journeys_prefs.click_in(program, preferences, PREFS_BETA_UPDATES)
    program.wait_log("receive beta updates: 1.", since)
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "Preferences closed", 30, program.alive)
    write_feed(served, 1, FEED_PORT[0], TESTING_FEED.lstrip("/"))
    plain, testing = len(feed_requests(plain_log)), len(feed_requests(log, TESTING_FEED))
    since = program.mark()
    window = check_for_updates(program)
    program.wait_log("up to date.", since)
    zp.poll(lambda: len(feed_requests(log, TESTING_FEED)) > testing, "the testing feed asked", 30, program.alive)
    dismissed(program, window)
    if len(feed_requests(plain_log)) > plain:
        raise Failure("the check asked the command line's feed: %s" % feed_requests(plain_log)[-1].strip())
    return feed_requests(log, TESTING_FEED)[-1].split('"')[1]


# ---- the prompts

def vncloc(folder, name, server):
    path = os.path.join(folder, name + ".vncloc")
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>URL</key><string>'
                  'vnc://127.0.0.1:%d</string></dict></plist>\n' % server.port)
    return path


def no_session_left(program, since, title):
    program.wait_log("0 connections now active.", since)
    zp.poll(lambda: not program.windows(title), "the prompt's window gone", 30, program.alive)
    program.alive()
    if not program.windows("Computer List"):
        raise Failure("the computer list went with the attempt")


def password_cancelled(program, folder, name, server, how):
    since = program.mark()
    program.hand_over(vncloc(folder, name, server))
    prompt = program.find_window(r"%s: Authentication" % name)
    program.activate(prompt)
    if how == "button":
        x, y, w, h = program.rectangle(prompt)
        program.desktop.run("xdotool", "mousemove", "--window", prompt, str(CANCEL_X), str(h - CANCEL_FROM_BOTTOM),
                            "click", "1")
    elif how == "escape":
        program.key("Escape")
    else:
        program.close_window(prompt)
    no_session_left(program, since, r"%s(: .*)?" % name)
    if not program.found("init dialog: cancel.", since):
        raise Failure("the attempt ended without a cancel")
    if program.windows(r"%s \(VNC\).*" % name):
        raise Failure("a session window came after the cancel")


def alerted(program, folder, file_name, contents, text):
    path = os.path.join(folder, file_name)
    with open(path, "wb") as out:
        out.write(contents)
    since = program.mark()
    program.hand_over(path)
    alert = program.find_window("Import error", timeout=60)
    program.wait_log("not imported", since)
    program.activate(alert)
    program.key("Return")
    zp.poll(lambda: not program.windows("Import error"), "the alert dismissed", 30, program.alive)
    if not program.found(text, since):
        raise Failure("the alert's text %r is not in the log" % text)
    return text


def certificate_cancelled(program, server):
    since = program.mark()
    program.hand_over(server.url())
    prompt = program.find_window(CERTIFICATE_PROMPT)
    program.activate(prompt)
    # "Accept" has the focus; "Cancel" is the button before it.
    program.key("shift+Tab")
    program.key("space")
    no_session_left(program, since, CERTIFICATE_PROMPT)
    if not program.found("action: close.", since) or not program.found("init dialog: cancel.", since):
        raise Failure("the prompt went without a refusal")
    if program.windows(r"127\.0\.0\.1 \(RDP(:\d+)?\).*"):
        raise Failure("a session window came for a refused certificate")


# ---- the groups

def main(group, binary, artefacts, name, services_are_real):
    """Runs the group NAME (JOURNEY-KIND) with journeys.py's GROUP case runner; its exit status."""
    journey, _, kind = name.partition("-")
    missing = zp.missing_programs() + [p for p in ("strace", "unshare", "ip") if journey == "quiet"
                                       and subprocess.run(["which", p], capture_output=True).returncode != 0]
    if kind == "xrdp" and (not os.path.exists("/usr/sbin/xrdp") or os.geteuid() != 0):
        missing.append("xrdp (it needs root as well)")
    if journey == "quiet" and os.geteuid() != 0:
        missing.append("a network namespace of its own (it needs root)")
    if missing:
        print("SKIPPED: not installed: %s" % " ".join(missing))
        return 77
    peers = zp.Peers()
    desktop = program = None
    try:
        desktop = zp.Desktop(peers)
        folder = peers.folder
        words, launcher, options = [], (), {}
        trace = os.path.join(folder, "connects.trace")
        if journey == "quiet":
            # Loopback only: a fault that dials out is seen by strace and reaches nothing.
            launcher = ("unshare", "-n", "--", "sh", "-c",
                        'ip link set lo up && exec strace -f -qq -e signal=none -e trace=connect,sendto,sendmsg '
                        '-o "$0" -- "$@"', trace)
            options["fresh"] = True
            # LeakSanitizer cannot run under ptrace; the other groups judge leaks.
            os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        server = feed = feed_log = update_server = None
        if journey == "updates":
            feed = os.path.join(folder, "feed")
            os.makedirs(feed)
            FEED_PORT[0] = zp.free_port()
            feed_log = os.path.join(folder, "python3.log")
            http = peers.start([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(FEED_PORT[0]),
                                "--directory", feed])
            zp.poll_port(FEED_PORT[0], http) or sys.exit("http.server never listened")
            words = ["--appcast=http://127.0.0.1:%d/appcast.xml" % FEED_PORT[0]]
            update_server = start_update_server(peers, folder)
            options["settings"] = {"updateServerURL": update_server[1]}
            options["env"] = {"SSL_CERT_FILE": update_server[3]}
        if journey == "dialogs":
            server = zp.start_xrdp(peers) if kind == "xrdp" else zp.start_xvnc(peers, password=PASSWORD)
        program = zp.Program(binary, desktop, folder, *words, artefacts=artefacts, name="zevolan-%s" % name,
                             launcher=launcher, **options)
        group.program = program
        group.case("every service the program looks up has its desktop class", services_are_real, program)
        if group.case("the program shows its computer list", lambda: program.find_window("Computer List") and None):
            if journey == "quiet":
                group.case("a fresh start dials nothing beyond loopback", quiet_start, program, trace)
                group.case("\"Check for updates...\" without a feed says that none is configured", no_feed_check,
                           program)
            elif journey == "updates":
                group.case("\"Check for updates...\" fetches the loopback feed and finds this build up to date",
                           feed_check, program, feed, 1, "up to date.", feed_log)
                group.case("a newer build in the feed is offered, and \"Remind me later\" dismisses it", feed_check,
                           program, feed, 999999, "have new update.", feed_log)
                group.case("\"Offer beta updates\" switched on makes the next check ask the testing feed",
                           beta_feed_check, program, update_server[0], update_server[2], feed_log)
            elif kind == "xrdp":
                group.case("%s: the certificate prompt's Cancel ends the attempt" % server.describe(),
                           certificate_cancelled, program, server)
            else:
                for how in ("button", "escape", "close box"):
                    group.case("%s: the password prompt cancelled by its %s ends the attempt" % (
                        server.describe(), "Cancel button" if how == "button" else how), password_cancelled,
                        program, folder, "Tiger", server, how)
                group.case("a garbage .rdp file gets an \"Import error\" alert", alerted, program, folder,
                           "Garbage.rdp", b"\x89PNG\r\n\x1a\n\x00\x01\xff\xfe garbage",
                           "is not an RDP connection file that names a computer.")
                group.case("a .vncloc file that is no location file gets an \"Import error\" alert", alerted,
                           program, folder, "Broken.vncloc", b"<?xml version=\"1.0\"?><plist><array/></plist>",
                           "is not a VNC location file that holds a URL.")

        def signal_tracee():
            # strace ends with its program: the signal goes to the program itself.
            pid = tracee(program.process)
            if pid is not None:
                os.kill(pid, signal.SIGTERM)

        group.ends_clean(program, signal_tracee if journey == "quiet" else None)
    finally:
        if program is not None:
            program.kill()
        peers.stop()
        if desktop is not None:
            desktop.stop()
    return group.verdict()
