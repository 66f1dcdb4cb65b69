"""The program against hostile servers (tests/peers/hostile_peers.py), group hostile-peers. VNC: a desktop of
65535 x 65535, a rectangle past the desktop's edge and one of no size, ZRLE and Zlib rectangles inflating to
gigabytes, a cut text of 2 GiB announced, a FramebufferUpdate header cut in half, a cursor of 65535 x 65535, a
Hextile subrectangle past its tile, ZRLE and Tight palette indices past their palettes, a desktop that shrinks inside
an update whose next rectangles are for the old one, and an empty desktop name and cut text; after a good screen,
an update that stops halfway and then silence, and a bad rectangle. RDP before the session: a TPKT header claiming
64 KiB and then silence, a refused security negotiation (three known reasons and an unknown one), a protocol
never asked for and a confirm whose length lies, a certificate chain of 100 and one past what TLS takes in one
message, licensing that never ends or fails. RDP
in an active session: graphics pipeline commands on deleted surfaces, cache slots past the table, resets to
65535 x 65535 and to nothing inside a frame, codec data that lies and ZGFX segments reaching before their history;
bulk-compressed data that lies; bitmaps of no width or past the desktop, logon information with empty names and an
update fragment across a reactivation; a desktop of 65535 x 65535; audio formats of no channels, rate, bits or
block alignment with waves in them; drive requests with "..", absolute, drive and UNC paths, a link leading out of
the shared folder, renames out of it, and requests to devices never announced; a clipboard file list with names
leading out, and requests for file contents and formats the client never offered. The own protocol: a channel
message of 2^40 bytes announced and a hello that never ends.

First a VNC session that waits inside an update and an RDP connection that waits for the rest of its first answer
end at once, with no error, when the user closes their window. Then all computers are opened at once (a .vncloc or
.rdp file, an rdp: URL for the computers that take options no .rdp line gives, or a zvp: URL handed to the running
program), so that the slow ones (a read that times out) run side by side. For each: within its time-out the session
ends with an error window carrying the code whose text the user is shown, after the peer saw the client go through
all of its messages where it can tell, with the case's own checks (nothing beside the shared folder changed, every
request out of it refused; a server that fails the same way each time is not connected to again, and the error
window's text says what failed); the program meanwhile answers (its Preferences window opens by its shortcut while the
slow ones still hang); its resident memory stays under BASELINE + RSS_GROWTH_BOUND; after all of them a
well-behaved server's session opens, and the program ends clean."""
import os
import re
import subprocess
import threading
import time

import zevolan_program as zp
from zevolan_program import Failure

HOSTILE = os.path.join(zp.PEERS, "hostile_peers.py")
ERROR_TABLE = os.path.join(zp.HERE, "..", "..", "..", "settings", "data", "error_messages.tsv")
# The most the program's resident memory may grow over its size with the computer list shown: a desktop of 65535 x
# 65535 alone would take 16 GiB, a bomb's inflation 1.5 to 2.5 GiB, the announced cut text 2 GiB; the twenty-odd
# sessions at once take about 0.75 GiB in the sanitizer build.
RSS_GROWTH_BOUND = 5 << 28
CERTIFICATE_PROMPT = "%s: RDP certificate"
# Prompt windows answered, with when; seconds before one still titled as a prompt is answered again.
ANSWERED = {}
PROMPT_SETTLE = 5

# (peer case, computer name, how it is opened, the codes that end it, time-out in seconds). The time-outs are the
# program's own plus the sanitizer build's slowness: a VNC read waits 60 s for data, an RDP connection 30 s, the own
# protocol's handshake 30 s; an RDP session lost once it was active is connected again before its error shows, a VNC
# session that timed out or met data it cannot read is not. An RDP connection closed during the connection sequence
# is -1 ("Unknown error"), a sequence that runs out of time, data the session cannot read and a session lost -1502
# ("Connection error"); a refused negotiation names the server's reason. Each case's wait is its time-out and
# LOAD_ALLOWANCE more: with every session starting at once, a loaded two-core machine brought the first errors up
# after 48 s, and a case whose data ends the session at once came at 66 s.
LOAD_ALLOWANCE = 60
CASES = [
    ("vnc-huge-desktop", "Hostile Huge Desktop", "vnc", (-1001,), 60),
    ("vnc-past-edge", "Hostile Past Edge", "vnc", (-1001,), 60),
    ("vnc-zrle-bomb", "Hostile ZRLE Bomb", "vnc", (-1001,), 60),
    ("vnc-zlib-bomb", "Hostile Zlib Bomb", "vnc", (-1001,), 60),
    ("vnc-cut-text", "Hostile Cut Text", "vnc", (-1001,), 60),
    ("vnc-half-update", "Hostile Half Update", "vnc", (-2,), 120),
    ("vnc-empty-fields", "Hostile Empty Fields", "vnc", (-2006,), 60),
    ("vnc-empty-rect", "Hostile Empty Rect", "vnc", (-1001,), 60),
    ("vnc-bad-hextile", "Hostile Hextile", "vnc", (-1001,), 60),
    ("vnc-bad-zrle", "Hostile ZRLE Palette", "vnc", (-1001,), 60),
    ("vnc-bad-tight", "Hostile Tight Palette", "vnc", (-1001,), 60),
    ("vnc-resize-mid-update", "Hostile Resize Mid Update", "vnc", (-1001,), 60),
    ("vnc-huge-cursor", "Hostile Huge Cursor", "vnc", (-2,), 120),
    ("vnc-stall-after-screen", "Hostile Stall After Screen", "vnc", (-2,), 150),
    ("vnc-bad-after-screen", "Hostile Bad After Screen", "vnc", (-1001,), 60),
    ("rdp-tpkt-silence", "Hostile TPKT", "rdp", (-1,), 90),
    ("rdp-nego-tls-required", "Hostile TLS Required", "rdp", (-3041,), 60),
    ("rdp-nego-no-tls", "Hostile TLS Not Allowed", "rdp", (-3042,), 60),
    ("rdp-nego-nla-required", "Hostile NLA Required", "rdp", (-3202,), 60),
    ("rdp-nego-unknown", "Hostile Unknown Refusal", "rdp", (-3040,), 60),
    ("rdp-nego-unoffered", "Hostile Protocol Not Offered", "rdp", (-3046,), 60),
    ("rdp-x224-length", "Hostile X224 Length", "rdp", (-3047,), 60),
    ("rdp-cert-chain", "Hostile Chain", "rdp", (-1,), 60),
    ("rdp-cert-oversize", "Hostile Oversize Chain", "rdp", (-12000,), 60),
    ("rdp-license-loop", "Hostile Licence Loop", "rdp", (-1502,), 90),
    ("rdp-license-error", "Hostile Licence Error", "rdp", (-3011,), 60),
    ("rdp-gfx-faults", "127.0.0.3", "rdp-url", (-1, -1502), 120),
    ("rdp-update-faults", "Hostile Updates", "rdp", (-1502,), 120),
    ("rdp-bulk-lies", "Hostile Bulk", "rdp", (-1502,), 120),
    ("rdp-huge-desktop", "Hostile Huge RDP Desktop", "rdp", (-1502,), 120),
    ("rdp-sound-zero", "Hostile Sound", "rdp", (-1, -1502), 120),
    ("rdp-drive-escape", "127.0.0.4", "rdp-url", (-1, -1502), 120),
    ("rdp-clipboard-names", "Hostile Clipboard", "rdp", (-1, -1502), 120),
    ("zvp-huge-channel", "127.0.0.1", "zvp", (-1,), 60),
    ("zvp-endless-hello", "127.0.0.2", "zvp", (-2,), 90),
]
# What a case's computer turns on beyond the defaults: lines of its .rdp file, or its URL's query.
RDP_OPTIONS = {"rdp-bulk-lies": "compression:i:1\r\n", "rdp-drive-escape": "?redirectFiles=home",
               "rdp-sound-zero": "audiomode:i:0\r\n", "rdp-gfx-faults": "?egfx=1"}
# The lines a case's peer prints once the client went through all of its hostile messages.
PEER_DONE = {"rdp-gfx-faults": "the client acknowledged the clean frame",
             "rdp-update-faults": "sent the last fragment after a reactivation",
             "rdp-sound-zero": "the client went through every wave",
             "rdp-drive-escape": "a read left waiting: closing",
             "rdp-clipboard-names": "the clipboard cases ran",
             "vnc-empty-fields": "the client asked again: closing"}


def first_connection(lines):
    """A peer's lines up to its second connection."""
    starts = [i for i, line in enumerate(lines) if line == "connected"]
    return lines[:starts[1]] if len(starts) > 1 else list(lines)


def prepare_share(program, folder):
    """The home the drive case shares holds a folder and a link leading out of it to OUTSIDE beside it, which holds
    one file; OUTSIDE is returned."""
    outside = os.path.join(folder, "outside")
    os.makedirs(os.path.join(program.home, "inside"), exist_ok=True)
    os.makedirs(outside, exist_ok=True)
    with open(os.path.join(outside, "keep.txt"), "w") as out:
        out.write("keep")
    os.symlink(outside, os.path.join(program.home, "link-out"))
    return outside


def untouched(outside):
    names = sorted(os.listdir(outside))
    with open(os.path.join(outside, "keep.txt")) as kept:
        if names != ["keep.txt"] or kept.read() != "keep":
            raise Failure("the folder beside the share holds %s" % names)


def drive_refused(lines, folder, outside):
    """Every path leading out of the share refused, every device never announced refused, the listing the share's
    own, and the folder beside the share as it was."""
    allowed = [line for line in lines if line.startswith("allowed ")]
    refused = [line.split()[1] for line in lines if line.startswith("refused ")]
    if allowed or len(refused) != 16:
        raise Failure("allowed %s; refused %s" % (allowed, refused))
    listed = [line.split(" ", 1)[1].split(",") for line in lines if line.startswith("listed ")]
    shared = os.listdir(os.path.join(folder, "home"))
    if len(listed) != 1 or "inside" not in listed[0] or not set(listed[0]) <= set(shared):
        raise Failure("the listing out of the share gave %s, the share holds %s" % (listed, shared))
    untouched(outside)
    return "%d requests refused" % len(refused)


def clipboard_refused(lines, folder, outside):
    """The server's requests for what the client never offered failed, and no file of the offered list was written
    anywhere in the test's folder."""
    answers = [line for line in lines if line.startswith("answer ")]
    if answers != ["answer contents 0x2 4", "answer file-list 0x2 0"]:
        raise Failure("the client answered %s" % answers)
    written = [os.path.join(top, name) for top, _, names in os.walk(folder) for name in names if "escape" in name]
    if written:
        raise Failure("files of the server's list were written: %s" % written)
    return "both requests failed, no file written"


CHECKS = {"rdp-drive-escape": drive_refused, "rdp-clipboard-names": clipboard_refused}
# Servers that fail the same way on every connection: they are not connected to again.
ONCE = {"vnc-stall-after-screen", "vnc-bad-after-screen"}
# The cases whose error window must show the table's text of their code: the errors that used to say less.
TOLD = {"vnc-stall-after-screen", "vnc-bad-after-screen", "rdp-nego-tls-required", "rdp-nego-no-tls",
        "rdp-nego-nla-required", "rdp-nego-unknown", "rdp-nego-unoffered", "rdp-x224-length", "rdp-cert-oversize"}
# The peer's line once the case's server had sent its screen, before it failed.
PEER_DONE.update({"vnc-stall-after-screen": "sent half a rectangle", "vnc-bad-after-screen": "sent a bad rectangle"})


def error_texts():
    """The error table's texts by code, as the error window shows them (codes without a row: "Unknown error N")."""
    texts = {}
    with open(ERROR_TABLE) as table:
        for line in table:
            row = line.rstrip("\n").split("\t")
            if len(row) >= 3 and row[0].lstrip("-").isdigit():
                texts.setdefault(int(row[0]), row[2] or None)
    return texts


def resident_bytes(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


class MemoryWatch:
    """The program's largest resident size, sampled every POLL seconds on a thread of its own."""

    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, resident_bytes(pid), threading.Event()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while not self.stop.wait(zp.POLL):
            self.peak = max(self.peak, resident_bytes(self.pid))


class Peer:
    """One hostile server on a free loopback port; its lines are kept."""

    def __init__(self, peers, case, host):
        self.case, self.host = case, host
        self.process = peers.start(["/usr/bin/python3", HOSTILE, case, "--host", host, "--folder", peers.folder],
                                   stdout=subprocess.PIPE, text=True, errors="replace")
        first = self.process.stdout.readline()
        if not first.startswith("listening "):
            raise Failure("the hostile peer %s did not start: %r" % (case, first))
        self.port = int(first.split()[1])
        self.lines = []
        threading.Thread(target=lambda: self.lines.extend(line.rstrip("\n") for line in self.process.stdout),
                         daemon=True).start()


def target_of(folder, name, kind, peer):
    if kind == "zvp":
        return "zvp://%s:%d" % (peer.host, peer.port)
    if kind == "rdp-url":
        return "rdp://hostile@%s:%d%s" % (peer.host, peer.port, RDP_OPTIONS.get(peer.case, ""))
    if kind == "vnc":
        path = os.path.join(folder, name + ".vncloc")
        with open(path, "w") as out:
            out.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n\t<key>URL</key>\n'
                      '\t<string>vnc://%s:%d</string>\n</dict>\n</plist>\n' % (peer.host, peer.port))
        return path
    path = os.path.join(folder, name + ".rdp")
    with open(path, "w") as out:
        out.write("full address:s:%s:%d\r\nusername:s:hostile\r\n%s" % (peer.host, peer.port,
                                                                         RDP_OPTIONS.get(peer.case, "")))
    return path


def session_object(program, name):
    """The pointer the session controller of computer NAME logs its lines under, or None before it exists."""
    pattern = re.compile(r"(0x[0-9a-f]+)\W.*constructor, settings \{[^}]*\} \(%s\)\." % re.escape(name))
    for line in list(program.lines):
        found = pattern.search(line)
        if found:
            return found.group(1)
    return None


def session_error(program, name):
    """The code of the error that ended computer NAME's session, from its controller's line, or None."""
    pointer = session_object(program, name)
    if pointer is None:
        return None
    pattern = re.compile(r"%s\W.*CALLBACK: error .* \((-?\d+)\)\." % re.escape(pointer))
    for line in list(program.lines):
        found = pattern.search(line)
        if found:
            return int(found.group(1))
    return None


def shown_error_text(program, name):
    """The text of the error window computer NAME's session ended in: the first one shown after the dispatcher
    heard of its error (both on the main thread, so nothing comes between them but their own lines)."""
    pointer = session_object(program, name)
    heard = re.compile(r"connection \{(0x)?%s\} error " % re.escape(pointer[2:]))
    lines = list(program.lines)
    for i, line in enumerate(lines):
        if heard.search(line):
            for later in lines[i + 1:]:
                if "error text: " in later:
                    return later.split("error text: ", 1)[1].strip()
            return None
    return None


def answer_prompts(program, names):
    """Certificate prompts of the RDP computers NAMES, accepted. One look at the desktop for all of them: a look
    apiece made each case's check take seconds on a busy machine, and the group wait for their sum."""
    if not names:
        return
    pattern = CERTIFICATE_PROMPT % "(%s)" % "|".join(re.escape(name) for name in names)
    for window in program.windows(pattern):
        # An accepted prompt turns into the connecting window, and a look can still see the old title: a window
        # answered is left alone for a while, in which its new title comes.
        if time.monotonic() - ANSWERED.get(window, -PROMPT_SETTLE) < PROMPT_SETTLE:
            continue
        program.activate(window)
        # Only into the prompt: a session's window opening meanwhile takes the focus (a connecting window takes
        # Return as nothing, an error window as its close). The key is aimed at the prompt as well: another prompt
        # accepted a moment before takes the focus back as it turns into its connecting window, and xdotool then
        # sends the key to the prompt itself rather than to the focus.
        if program.desktop.run("xdotool", "getactivewindow").stdout.strip() == window:
            program.desktop.run("xdotool", "key", "--window", window, "Return")
            ANSWERED[window] = time.monotonic()


def preferences_answer(program):
    """The main loop answers: the Preferences window opens by its shortcut from the computer list, and closes."""
    window = program.find_window("Computer List", timeout=30)
    program.activate(window)
    program.key("ctrl+comma")
    preferences = program.find_window("Preferences", timeout=60)
    # Sessions failing meanwhile bring their error windows up, which take the focus: the close is aimed.
    program.close_from_task_bar(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "the Preferences window closed", 30, program.alive)


# Sessions the user ends while they wait, long before the wait's own time-out (an RDP connection's 30 s, a VNC
# read's 60 s): (peer case, computer name, how it is opened, the peer's line once it stopped, what waits, seconds
# the end may take). They run before the hostile sessions start, whose checks take longer than those time-outs.
ENDED_BY_USER = [("vnc-half-update", "Hostile Ended By User", "vnc", "sent half an update header",
                  "a session waiting inside an update", 20),
                 ("rdp-tpkt-silence", "Hostile RDP Ended By User", "rdp", "sent a TPKT header of 65535 bytes",
                  "an RDP connection waiting for the rest of its first answer", 20)]
GOOD_SERVER = "Well-behaved"


def user_ends_wait(program, peer, name, stopped, seconds):
    """The session's window closed while its read waits, the peer holding the connection and no error shown: the
    connection ends within SECONDS, with no error."""
    zp.poll(lambda: stopped in peer.lines, "the server saying %r" % stopped, 60, program.alive)
    windows = zp.poll(lambda: program.windows(r"%s.*" % re.escape(name)), "the window of %s" % name, 60,
                      program.alive)
    code = session_error(program, name)
    if "closed" in peer.lines or code is not None or program.windows(r"%s: Error" % re.escape(name)):
        raise Failure("the session had ended before its window closed (error %s; the peer said: %s)" % (
            code, "; ".join(peer.lines[-3:])))
    since = time.monotonic()
    for window in windows:
        program.close_window(window)
    zp.poll(lambda: "closed" in peer.lines, "the connection closed (the peer said: %s)" % "; ".join(peer.lines[-3:]),
            seconds, program.alive)
    code = session_error(program, name)
    if code is not None or program.windows(r"%s: Error" % re.escape(name)):
        raise Failure("closing the window ended in an error (%s)" % code)
    return "the connection closed %.1f s after its window" % (time.monotonic() - since)


def another_session(program, peers, folder):
    """After all of them, a well-behaved VNC server's session opens and shows its first frame."""
    server = peers.start(["/usr/bin/python3", os.path.join(zp.PEERS, "rfb_peer.py"), "--width", "320", "--height",
                          "200"], stdout=subprocess.PIPE, text=True)
    first = server.stdout.readline()
    if not first.startswith("listening "):
        raise Failure("the VNC peer did not start: %r" % first)
    peer = type("Peer", (), {"host": "127.0.0.1", "port": int(first.split()[1]), "case": None})
    since = program.mark()
    program.hand_over(target_of(folder, GOOD_SERVER, "vnc", peer))
    program.find_window(r"%s.*" % re.escape(GOOD_SERVER), timeout=60)
    program.wait_log("-> kZVServerConnectionFramebufferFetched.", since, timeout=60)
    return "its window and first frame came"


def journey(group, program, folder, peers):
    global CASES
    # HOSTILE_ONLY=case,case runs only those (to look into one).
    if os.environ.get("HOSTILE_ONLY"):
        CASES = [c for c in CASES if c[0] in os.environ["HOSTILE_ONLY"].split(",")]
    texts = error_texts()
    program.find_window("Computer List")
    baseline = resident_bytes(program.process.pid)
    watch = MemoryWatch(program.process.pid)
    started = {}
    rdp_names = [name for _, name, kind, _, _ in CASES if kind.startswith("rdp")]
    outside = prepare_share(program, folder)
    try:
        waiting = []
        for case, name, kind, _, _, _ in ENDED_BY_USER:
            waiting.append(Peer(peers, case, "127.0.0.1"))
            program.hand_over(target_of(folder, name, kind, waiting[-1]))
        for peer, (_, name, _, stopped, what, seconds) in zip(waiting, ENDED_BY_USER):
            group.case("%s: %s ends when its window closes" % (name, what), user_ends_wait, program, peer, name,
                       stopped, seconds)
        for case, name, kind, codes, timeout in CASES:
            host = name if kind in ("zvp", "rdp-url") else "127.0.0.1"
            peer = Peer(peers, case, host)
            program.hand_over(target_of(folder, name, kind, peer))
            started[case] = (peer, time.monotonic())

        def outcome(case, name, codes, timeout):
            peer, since = started[case]

            def ended():
                answer_prompts(program, rdp_names)
                return program.windows(r"%s: Error" % re.escape(name)) and session_error(program, name) is not None

            left = max(timeout + LOAD_ALLOWANCE - (time.monotonic() - since), 1)
            try:
                zp.poll(ended, "the error window of %s" % name, left, program.alive)
            except Failure as failure:
                raise Failure("%s (the peer said: %s)" % (failure, "; ".join(peer.lines[-4:])))
            code = session_error(program, name)
            if code not in codes:
                raise Failure("ended with %d (%s), not %s (the peer said: %s)" % (
                    code, texts.get(code), codes, "; ".join(peer.lines[-4:])))
            # An RDP session lost after it was active connects again: the first connection's lines tell.
            lines = first_connection(peer.lines)
            if case in PEER_DONE and PEER_DONE[case] not in lines:
                raise Failure("the peer never said %r: %s" % (PEER_DONE[case], "; ".join(lines[-6:])))
            told = CHECKS[case](lines, folder, outside) if case in CHECKS else None
            if case in ONCE and peer.lines.count("connected") != 1:
                raise Failure("the client connected %d times (the peer said: %s)" % (
                    peer.lines.count("connected"), "; ".join(peer.lines[-4:])))
            if case in TOLD:
                shown = zp.poll(lambda: shown_error_text(program, name), "the error text of %s" % name, 30,
                                program.alive)
                if shown != texts.get(code):
                    raise Failure("the error window says %r, not %r" % (shown, texts.get(code)))
            return "%s (%d), seen within %.0f s%s" % (texts.get(code) or "Unknown error %d" % code, code,
                                               time.monotonic() - since, "; " + told if told else "")

        # The quick ones first; meanwhile the slow ones still hang, and the program must answer all the same.
        quick = [c for c in CASES if c[4] <= 60]
        slow = [c for c in CASES if c[4] > 60]
        for case, name, kind, codes, timeout in quick:
            group.case("%s: %s ends in an error" % (name, case), outcome, case, name, codes, timeout)
        group.case("the program answers while hostile sessions hang", preferences_answer, program)
        for case, name, kind, codes, timeout in slow:
            group.case("%s: %s ends in an error" % (name, case), outcome, case, name, codes, timeout)
    finally:
        watch.stop.set()

    def memory_bounded():
        growth = watch.peak - baseline
        told = "peak %d MiB, %d MiB over the %d MiB with the list shown (bound %d MiB)" % (
            watch.peak >> 20, growth >> 20, baseline >> 20, RSS_GROWTH_BOUND >> 20)
        if growth > RSS_GROWTH_BOUND:
            raise Failure(told)
        return told

    group.case("the program's resident memory stayed bounded", memory_bounded)
    group.case("the program answers after the hostile sessions", preferences_answer, program)
    group.case("another session opens after the hostile ones", another_session, program, peers, folder)

    names = [c[1] for c in CASES] + [c[1] for c in ENDED_BY_USER] + [GOOD_SERVER]

    def left():
        return ["%s (%s)" % (program.desktop.run("xdotool", "getwindowname", w).stdout.strip(), w)
                for name in names for w in program.windows(r"%s(: .*)?" % re.escape(name))]

    def windows_close():
        # Each window closed once, as it is seen: a window closed that stays is a close lost, and told.
        closed = []

        def none_left():
            for window in [w for name in names for w in program.windows(r"%s(: .*)?" % re.escape(name))]:
                if window not in closed:
                    closed.append(window)
                    try:
                        program.close_from_task_bar(window)
                    except Failure:
                        # Gone with another window of its session before its own close: as good.
                        if program.geometry(window) is not None:
                            raise
            return not left()

        try:
            zp.poll(none_left, "every error window closed", 60, program.alive)
        except Failure as failure:
            raise Failure("%s: %s (closed once: %s)" % (failure, ", ".join(left()), ", ".join(closed)))

    group.case("the error windows close", windows_close)
