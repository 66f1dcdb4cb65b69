"""The program against hostile servers (tests/peers/hostile_peers.py), group hostile-peers: a VNC server with a
desktop of 65535 x 65535, a rectangle past the desktop's edge, ZRLE and Zlib rectangles inflating to gigabytes, a cut
text of 2 GiB announced and a FramebufferUpdate header cut in half; an RDP server whose answer is a TPKT header
claiming 64 KiB and then silence, one with a certificate chain of 100, one whose licensing never ends and one whose
licensing fails; an own-protocol server announcing a channel message of 2^40 bytes and one whose hello never ends.

All computers are opened at once (a .vncloc or .rdp file or a zvp: URL handed to the running program), so that the
slow ones (a read that times out) run side by side. For each: within its time-out the session ends with an error
window carrying the code whose text the user is shown, the program meanwhile answers (its Preferences window opens
by its shortcut while the slow ones still hang), its resident memory stays under BASELINE + RSS_GROWTH_BOUND, and it
ends clean."""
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
# 65535 alone would take 16 GiB, a bomb's inflation 1.5 to 2.5 GiB, the announced cut text 2 GiB.
RSS_GROWTH_BOUND = 1 << 30
CERTIFICATE_PROMPT = "%s: RDP certificate"

# (peer case, computer name, how it is opened, the codes that end it, time-out in seconds). The time-outs are the
# program's own plus the sanitizer build's slowness: a VNC read waits 60 s for data, an RDP connection 30 s, the own
# protocol's handshake 30 s. RDP's failed negotiation and a connection closed during the connection sequence are
# both -1 ("Unknown error"), a sequence that runs out of time -1502.
CASES = [
    ("vnc-huge-desktop", "Hostile Huge Desktop", "vnc", (-1001,), 60),
    ("vnc-past-edge", "Hostile Past Edge", "vnc", (-1001,), 60),
    ("vnc-zrle-bomb", "Hostile ZRLE Bomb", "vnc", (-1001,), 60),
    ("vnc-zlib-bomb", "Hostile Zlib Bomb", "vnc", (-1001,), 60),
    ("vnc-cut-text", "Hostile Cut Text", "vnc", (-1001,), 60),
    ("vnc-half-update", "Hostile Half Update", "vnc", (-2,), 120),
    ("rdp-tpkt-silence", "Hostile TPKT", "rdp", (-1,), 90),
    ("rdp-cert-chain", "Hostile Chain", "rdp", (-1,), 60),
    ("rdp-license-loop", "Hostile Licence Loop", "rdp", (-1502,), 90),
    ("rdp-license-error", "Hostile Licence Error", "rdp", (-3011,), 60),
    ("zvp-huge-channel", "127.0.0.1", "zvp", (-1,), 60),
    ("zvp-endless-hello", "127.0.0.2", "zvp", (-2,), 90),
]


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
    if kind == "vnc":
        path = os.path.join(folder, name + ".vncloc")
        with open(path, "w") as out:
            out.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n\t<key>URL</key>\n'
                      '\t<string>vnc://%s:%d</string>\n</dict>\n</plist>\n' % (peer.host, peer.port))
        return path
    path = os.path.join(folder, name + ".rdp")
    with open(path, "w") as out:
        out.write("full address:s:%s:%d\r\nusername:s:hostile\r\n" % (peer.host, peer.port))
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


def answer_prompts(program, names, refused):
    """Certificate prompts of the RDP computers NAMES: refused for those in REFUSED, else accepted."""
    for name in names:
        for window in program.windows(re.escape(CERTIFICATE_PROMPT % name)):
            program.activate(window)
            program.key("Escape" if name in refused else "Return")


def preferences_answer(program):
    """The main loop answers: the Preferences window opens by its shortcut from the computer list, and closes."""
    window = program.find_window("Computer List", timeout=30)
    program.activate(window)
    program.key("ctrl+comma")
    preferences = program.find_window("Preferences", timeout=60)
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "the Preferences window closed", 30, program.alive)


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
    rdp_names = [name for _, name, kind, _, _ in CASES if kind == "rdp"]
    try:
        for case, name, kind, codes, timeout in CASES:
            host = name if kind == "zvp" else "127.0.0.1"
            peer = Peer(peers, case, host)
            program.hand_over(target_of(folder, name, kind, peer))
            started[case] = (peer, time.monotonic())

        def outcome(case, name, codes, timeout):
            peer, since = started[case]

            def ended():
                answer_prompts(program, rdp_names, refused=())
                return program.windows(r"%s: Error" % re.escape(name)) and session_error(program, name) is not None

            left = max(timeout - (time.monotonic() - since), 1)
            try:
                zp.poll(ended, "the error window of %s" % name, left, program.alive)
            except Failure as failure:
                raise Failure("%s (the peer said: %s)" % (failure, "; ".join(peer.lines[-4:])))
            code = session_error(program, name)
            if code not in codes:
                raise Failure("ended with %d (%s), not %s" % (code, texts.get(code), codes))
            return "%s (%d), seen within %.0f s" % (texts.get(code) or "Unknown error %d" % code, code,
                                             time.monotonic() - since)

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

    def left():
        return ["%s (%s)" % (program.desktop.run("xdotool", "getwindowname", w).stdout.strip(), w)
                for c in CASES for w in program.windows(r"%s: .*" % re.escape(c[1]))]

    def close_the_rest():
        # Again each round: on a busy desktop a close can reach another window than the one activated.
        remaining = [w for c in CASES for w in program.windows(r"%s: .*" % re.escape(c[1]))]
        for window in remaining:
            program.close_window(window)
        return not remaining

    def windows_close():
        try:
            zp.poll(close_the_rest, "every error window closed", 60, program.alive)
        except Failure as failure:
            raise Failure("%s: %s" % (failure, ", ".join(left())))

    group.case("the error windows close", windows_close)
