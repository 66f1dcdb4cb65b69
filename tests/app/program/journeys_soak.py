#!/usr/bin/python3
"""zevolan under load and faults for MINUTES (JOURNEY soak; bench/soak.sh runs it for long): eight sessions at once
(two Xvnc, x11vnc, xrdp over an Xvnc, two of the own protocol's test server, an Xvnc through an SSH tunnel, and the
multi-viewer over the first Xvnc's computer) in a network namespace of the run's own, while a driver changes the
remote screens, types into an own-protocol session, copies both ways, resizes and full-screens windows, closes and
reopens sessions; and, in turn every 45 s, kills and restarts one Xvnc, drops the first Xvnc's path with nftables
for 20 s, and puts a server that sends garbage where a reconnect goes.

A watchdog asks the program's local REST API for its groups twice a second: each request is answered on the main
loop, so an answer later than 2 s is a hang. At the end it prints sessions opened, reconnects, clipboard round
trips, crashes, sanitizer reports, hangs, resident memory and open descriptors after the first minute and at the end,
and what each fault showed the user. It passes with no crash, no sanitizer report, no hang, every fault ending in the
reconnect screen or an error (never a window that stops answering), and growth within GROWTH_FDS descriptors and
GROWTH_RSS of resident memory.

    journeys_soak.py ZEVOLAN ARTEFACTS MINUTES ZVTOOL"""
import json
import os
import random
import re
import socket
import subprocess
import sys
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "net"))
import journeys_api  # noqa: E402
import ssh_peer  # noqa: E402
import zevolan_program as zp  # noqa: E402
from zevolan_program import Failure  # noqa: E402

# What "bounded" means between the first minute (all sessions up, caches filled) and the end (all up again).
GROWTH_FDS = 16
GROWTH_RSS = 0.25
TICK = 3.0
# The first fault comes after FIRST_FAULT seconds, each next one FAULT_PERIOD after the one before ended.
FIRST_FAULT = 20.0
FAULT_PERIOD = 45.0
DROP_SECONDS = 20
GARBAGE_SECONDS = 15
WATCHDOG_LIMIT = 2.0
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "runtime error:", "WARNING: AddressSanitizer")
SSH_KEY_LOGON = "ssh.tunnelAuthType.publickey"
CERTIFICATE_PROMPT = r".*: RDP certificate"
ERROR_WINDOW = r".*: Error"


def say(text):
    print("[%s] %s" % (time.strftime("%H:%M:%S"), text), flush=True)


def rss_and_fds(pid):
    with open("/proc/%d/status" % pid) as status:
        rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    return rss, len(os.listdir("/proc/%d/fd" % pid))


class Watchdog(threading.Thread):
    """GET /groups every half second with a 2 s limit; the slow and unanswered ones are hangs."""

    def __init__(self, api):
        super().__init__(daemon=True)
        self.api, self.hangs, self.asked, self.slowest, self.stopped = api, [], 0, 0.0, threading.Event()

    def run(self):
        while not self.stopped.wait(0.5):
            started = time.monotonic()
            done = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                                   str(WATCHDOG_LIMIT + 1), "-u", "%s:%s" % (journeys_api.TOKEN_USER, self.api.token),
                                   self.api.base + "/groups"], capture_output=True, text=True)
            took = time.monotonic() - started
            self.asked += 1
            self.slowest = max(self.slowest, took)
            if done.stdout.strip() != "200" or took > WATCHDOG_LIMIT:
                self.hangs.append("%s: %s after %.1f s" % (time.strftime("%H:%M:%S"), done.stdout.strip() or
                                                           "no answer", took))


class Garbage(threading.Thread):
    """Listens on PORT and sends every client random bytes, then closes it."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.stopped, self.clients = threading.Event(), 0

    def run(self):
        noise = random.Random(164)
        while not self.stopped.is_set():
            try:
                client, _ = self.listener.accept()
            except OSError:
                continue
            self.clients += 1
            try:
                client.settimeout(2)
                client.sendall(bytes(noise.getrandbits(8) for _ in range(4096)))
            except OSError:
                pass
            client.close()
        self.listener.close()

    def stop(self):
        self.stopped.set()
        self.join(5)


class Session:
    """One of the eight: how it opens, the title of its window, its window once open."""

    def __init__(self, name, title, opener, after=None):
        self.name, self.title, self.opener, self.after = name, title, opener, after
        self.window = None


class Soak:
    def __init__(self, binary, artefacts, minutes, zvtool):
        self.binary, self.artefacts, self.minutes, self.zvtool = binary, artefacts, minutes, zvtool
        self.opened = self.reconnects = self.round_trips = self.clipboard_missed = 0
        self.typed = self.typed_arrived = self.resized = self.full_screens = self.reopened = 0
        self.faults = []
        self.problems = []
        self.events = []

    # ---- peers and the program

    def start_peers(self, peers):
        self.tiger = zp.start_xvnc(peers, seed=7)
        before = len(peers.processes)
        self.restarting = zp.start_xvnc(peers, seed=19)
        self.restarting.process = next(p for p in peers.processes[before:] if p.args[0] == "Xvnc")
        self.x11 = zp.start_x11vnc(peers)
        self.rdp = zp.start_xrdp(peers)
        self.zvp = [zp.ZVPServer(peers), zp.ZVPServer(peers)]
        self.tunnelled = zp.start_xvnc(peers, seed=23)
        self.ssh = ssh_peer.Peer()
        folder = peers.folder
        self.uids = {}
        for name, server in (("Soak Tiger", self.tiger), ("Soak Restart", self.restarting), ("Soak X11", self.x11)):
            self.uids[name] = zp.store_computer(folder, name, server)
        tunnel = str(uuid.uuid4()).upper()
        self.uids["Soak Tunnel"] = zp.store_computer(folder, "Soak Tunnel", self.tunnelled,
                                                     {"ssh.tunnelUID": tunnel})
        with open(self.ssh.key("ed25519")) as private:
            key = private.read()
        values = {"ssh.tunnelUID": tunnel, "ssh.tunnelHost": "127.0.0.1", "ssh.tunnelPort": self.ssh.server.port,
                  "ssh.tunnelUsername": self.ssh.user.name, "ssh.tunnelAuthType": SSH_KEY_LOGON,
                  "ssh.tunnelPrivateKeyPathContent": key}
        home = os.path.join(folder, "home")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        done = subprocess.run([self.zvtool, "store", "run", os.path.join(home, ".local", "share", "zevolan"),
                               "--keychain", "file"], input="save ssh %s\n" % json.dumps(values), env=env,
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0 or '"result":0' not in done.stdout.replace(" ", ""):
            raise Failure("zvtool did not store the tunnel: %s %s" % (done.stdout, done.stderr))
        # The tunnel's host key was accepted before: the soak's sessions open unattended.
        ssh_peer.accept_host_keys(os.path.join(home, ".local", "share"), self.ssh.server)

    def sessions(self):
        vnc = lambda name: r"%s \(VNC\)( - .*)?" % re.escape(name)  # noqa: E731
        control = lambda name: (lambda: self.api.json("ACTION", "/connection/%s/control" % self.uids[name]))  # noqa
        return [Session("Xvnc", vnc("Soak Tiger"), control("Soak Tiger")),
                Session("Xvnc restarted", vnc("Soak Restart"), control("Soak Restart")),
                Session("x11vnc", vnc("Soak X11"), control("Soak X11")),
                Session("Xvnc through SSH", vnc("Soak Tunnel"), control("Soak Tunnel")),
                Session("xrdp", r"127\.0\.0\.1 \(RDP(:\d+)?\)( - .*)?",
                        lambda: self.program.hand_over(self.rdp.url()), self.xrdp_logon),
                Session("own protocol 1", r"127\.0\.0\.1 \(OMRA\)( - .*)?",
                        lambda: self.program.hand_over(self.zvp[0].url())),
                Session("own protocol 2", r"127\.0\.0\.1 \(OMRA\)( - .*)?",
                        lambda: self.program.hand_over(self.zvp[1].url())),
                Session("multi-viewer", r".* - Observing \(1\)( - .*)?",
                        lambda: self.api.json("ACTION", "/connection/%s/multiview" % self.uids["Soak Tiger"]))]

    def taken(self):
        return {s.window for s in self.all if s.window is not None}

    def open(self, session):
        """The session's window: a new one of its title (two sessions may share one); the certificate prompt
        accepted on the way."""
        since = self.program.mark()
        taken = self.taken()
        session.opener()

        def window():
            if self.program.windows(CERTIFICATE_PROMPT):
                prompt = self.program.windows(CERTIFICATE_PROMPT)[0]
                self.program.activate(prompt)
                self.program.key("Return")
            fresh = [w for w in self.program.windows(session.title) if w not in taken]
            return fresh[0] if fresh else None

        session.window = zp.poll(window, "the window of the %s session" % session.name, 90, self.program.alive)
        if session.after is not None:
            session.after(session, since)
        self.opened += 1

    def xrdp_logon(self, session, since):
        # xrdp's own login screen takes Return once its first screen is drawn.
        self.program.wait_log("kZVServerConnectionFramebufferFetched", since, timeout=60)
        self.focus(session.window)
        self.program.key("Return")

    def close(self, session):
        window, session.window = session.window, None
        self.program.close_window(window)
        zp.poll(lambda: self.program.geometry(window) is None or window not in self.program.windows(".*"),
                "the %s window closed" % session.name, 60, self.program.alive)

    def focus(self, window):
        self.program.activate(window)
        x, y, w, h = self.program.rectangle(window)
        # Through the view to the bottom strip, where the remote pointer rests on the root window.
        self.program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + h - 3))

    # ---- the driver's steps

    def change_screens(self, turn):
        for server in (self.tiger, self.restarting, self.x11, self.tunnelled, self.rdp.vnc):
            colour = "#%06x" % random.randrange(0x1000000)
            server.run("xsetroot", "-solid", colour)
            pictures = server.run("xdotool", "search", "--name", "picture-").stdout.split()
            for picture in pictures:
                server.run("xdotool", "windowmove", picture, str(turn * 37 % 200), str(turn * 23 % 100))

    def clipboard(self, turn):
        """A round trip: ours to the server, the server's back, each within 15 s."""
        server = self.tiger if turn % 2 == 0 or self.fault_on is self.restarting else self.restarting
        if self.fault_on is server:
            return
        theirs = zp.Clipboard(self.peers, server.display)
        out = "soak out %d %d grüße €" % (turn, time.monotonic_ns())
        back = "soak in %d %d ½" % (turn, time.monotonic_ns())
        self.ours.set(out)
        arrived = self.wait_text(theirs, out)
        if arrived:
            theirs.set(back)
            arrived = self.wait_text(self.ours, back)
        if arrived:
            self.round_trips += 1
        else:
            self.clipboard_missed += 1
            say("clipboard round trip %d with %s missed" % (turn, server.display))

    @staticmethod
    def wait_text(board, text, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if board.get() == text:
                return True
            time.sleep(zp.POLL)
        return False

    def type_into(self, turn):
        session = next(s for s in self.all if s.name == "own protocol 1")
        if session.window is None:
            return
        server = self.zvp[0]
        since = server.mark()
        self.focus(session.window)
        self.program.type("soak%d" % (turn % 10))
        self.typed += 1
        try:
            server.wait_line(lambda line: line.startswith("input "), "typed keys", since, self.program.alive, 10)
            self.typed_arrived += 1
        except Failure:
            pass

    def resize(self, turn):
        open_ones = [s for s in self.all if s.window is not None and s.name != "multi-viewer"]
        session = open_ones[turn % len(open_ones)]
        width, height = 700 + turn * 53 % 600, 500 + turn * 31 % 400
        self.program.desktop.run("xdotool", "windowsize", session.window, str(width), str(height))
        self.resized += 1

    def full_screen(self, turn):
        open_ones = [s for s in self.all if s.window is not None and s.name.startswith(("Xvnc", "own"))]
        session = open_ones[turn % len(open_ones)]
        for on in (True, False):
            self.program.activate(session.window)
            x, y, w, h = self.program.rectangle(session.window)
            self.program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2))
            self.program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + 8))
            self.program.key(zp.FULL_SCREEN_KEY)
            zp.poll(lambda: self.program.full_screen(session.window) == on, "full screen %s for the %s session" % (
                "on" if on else "off", session.name), 30, self.program.alive)
        self.full_screens += 1

    def reopen(self, turn):
        candidates = [s for s in self.all if s.window is not None and s.name != "Xvnc restarted"]
        session = candidates[turn % len(candidates)]
        self.close(session)
        self.open(session)
        self.reopened += 1

    def errors_shown(self, seen=None):
        """Error windows are what the user sees of a session given up: noted (in SEEN during a fault, else with the
        driver's events), closed, the session opened again."""
        for window in self.program.windows(ERROR_WINDOW):
            name = self.program.desktop.run("xdotool", "getwindowname", window).stdout.strip()
            text = "an error window %r (%s)" % (name, self.last_error())
            (seen if seen is not None else self.events).append(text)
            say(text)
            self.program.close_window(window)
        for session in self.all:
            if session.window is not None and self.program.geometry(session.window) is None:
                say("the %s window went away" % session.name)
                session.window = None
        for session in self.all:
            if session.window is None and self.fault_on is None:
                self.open(session)
                self.reopened += 1

    def last_error(self):
        """The last error the log names for a connection, as its dialog shows it."""
        for line in reversed(self.program.lines[-4000:]):
            if re.search(r"connection \{\w+\} error ", line):
                return line.split(" error ", 1)[1].strip()
        return "no error logged"

    # ---- faults

    def picture(self, what):
        """What the session's window shows now, kept with the artefacts."""
        session = next(s for s in self.all if s.name == ("Xvnc" if what == "drop" else "Xvnc restarted"))
        if session.window is None or not self.artefacts:
            return
        # Raised first: the capture is of the screen, where other sessions' windows may lie over it.
        self.program.activate(session.window)
        geometry = self.program.geometry(session.window)
        if geometry:
            x, y, w, h = geometry
            os.makedirs(self.artefacts, exist_ok=True)
            rgb = zp.screen_rgb(self.program.display, self.peers.folder, "%dx%d+%d+%d" % (w, h, x, y))
            zp.save_png(rgb, w, h, os.path.join(self.artefacts, "soak-%s-%d.png" % (what, len(self.faults))))

    def what_the_log_says(self, since):
        lines = [line.strip() for line in self.program.lines[since:] if
                 re.search(r"autoreconnect|Reconnecting|connection \{\w+\} error", line)]
        return lines[-3:]

    def restart_fault(self, garbage):
        """The restarted Xvnc killed; GARBAGE_SECONDS of garbage on its port when GARBAGE; then the Xvnc again on
        the same port: the session shows its reconnect screen and comes back."""
        server = self.restarting
        since = self.program.mark()
        self.fault_on = server
        self.seen = []
        server.process.kill()
        server.process.wait()
        what = "the Xvnc killed" + (", garbage on its port for %d s" % GARBAGE_SECONDS if garbage else "")
        self.program.wait_log("autoreconnect: started.", since, timeout=60)
        self.seen.append("the reconnect screen")
        self.picture("restart")
        noise = None
        if garbage:
            noise = Garbage(server.port)
            noise.start()
            deadline = time.monotonic() + GARBAGE_SECONDS
            pictured = False
            while time.monotonic() < deadline:
                self.program.alive()
                if not pictured and deadline - time.monotonic() < GARBAGE_SECONDS / 3:
                    self.picture("garbage")
                    pictured = True
                time.sleep(zp.POLL)
            noise.stop()
            self.seen.append("%d connections to the garbage" % noise.clients)
        before = len(self.peers.processes)
        fresh = zp.start_xvnc(self.peers, seed=19, port=server.port)
        fresh.process = next(p for p in self.peers.processes[before:] if p.args[0] == "Xvnc")
        self.restarting = fresh
        session = next(s for s in self.all if s.name == "Xvnc restarted")
        try:
            self.program.wait_log("autoreconnect: finished.", since, timeout=90)
            self.reconnects += 1
            self.seen.append("reconnected")
        except Failure:
            self.seen.append("no reconnect within 90 s")
        self.seen += self.what_the_log_says(since)
        self.fault_on = None
        self.errors_shown(self.seen)
        if session.window is None:
            self.open(session)
        self.faults.append((what, self.seen))

    def drop_fault(self):
        """The first Xvnc's port dropped both ways for DROP_SECONDS, then let through again."""
        since = self.program.mark()
        self.fault_on = self.tiger
        self.seen = []
        port = self.tiger.port
        rules = ["add table inet zvsoak",
                 "add chain inet zvsoak out { type filter hook output priority 0 ; }",
                 "add rule inet zvsoak out tcp dport %d drop" % port,
                 "add rule inet zvsoak out tcp sport %d drop" % port]
        for rule in rules:
            subprocess.run(["nft", rule], check=True, capture_output=True, timeout=30)
        deadline = time.monotonic() + DROP_SECONDS
        pictured = False
        while time.monotonic() < deadline:
            self.program.alive()
            if not pictured and deadline - time.monotonic() < DROP_SECONDS / 4:
                self.picture("drop")
                pictured = True
            time.sleep(zp.POLL)
        subprocess.run(["nft", "delete table inet zvsoak"], check=True, capture_output=True, timeout=30)
        if self.program.found("autoreconnect: started.", since):
            self.seen.append("the reconnect screen")
            try:
                self.program.wait_log("autoreconnect: finished.", since, timeout=90)
                self.reconnects += 1
                self.seen.append("reconnected")
            except Failure:
                self.seen.append("no reconnect within 90 s")
        else:
            self.seen.append("the session held over the gap")
        self.fault_on = None
        # Whatever was shown, the session carries a clipboard change again.
        theirs = zp.Clipboard(self.peers, self.tiger.display)
        text = "after the drop %d" % time.monotonic_ns()
        self.ours.set(text)
        self.seen.append("its clipboard works again" if self.wait_text(theirs, text, 60) else
                         "its clipboard DID NOT come back within 60 s")
        self.seen += self.what_the_log_says(since)
        self.errors_shown(self.seen)
        self.faults.append(("the Xvnc path dropped for %d s" % DROP_SECONDS, self.seen))

    # ---- the run

    def run(self):
        peers = self.peers = zp.Peers()
        desktop = program = None
        watchdog = None
        try:
            desktop = zp.Desktop(peers)
            self.start_peers(peers)
            port = zp.free_port()
            settings = dict(journeys_api.settings(port), **{"keychain.backend": "file"})
            program = self.program = zp.Program(self.binary, desktop, peers.folder, settings=settings,
                                                artefacts=self.artefacts, name="zevolan-soak")
            program.find_window("Computer List")
            self.api = journeys_api.Api(program, port)
            watchdog = Watchdog(self.api)
            watchdog.start()
            self.ours = zp.Clipboard(peers, desktop.display)
            self.fault_on = None
            self.seen = []
            self.all = self.sessions()
            for session in self.all:
                self.open(session)
                say("%s session open" % session.name)
            say("8 sessions up; %.1f minutes of driving" % self.minutes)
            started = time.monotonic()
            end = started + self.minutes * 60
            first = last_sample = None
            turn = 0
            faults = [lambda: self.restart_fault(False), self.drop_fault, lambda: self.restart_fault(True)]
            next_fault = started + FIRST_FAULT
            while time.monotonic() < end:
                tick = time.monotonic() + TICK
                program.alive()
                steps = [self.change_screens, self.clipboard, self.type_into]
                if turn % 5 == 4:
                    steps.append(self.resize)
                if turn % 10 == 7:
                    steps.append(self.full_screen)
                if turn % 15 == 11:
                    steps.append(self.reopen)
                for step in steps:
                    try:
                        step(turn)
                    except Failure as failure:
                        program.alive()
                        self.problems.append("%s: %s" % (step.__name__, failure))
                        say("%s: %s" % (step.__name__, failure))
                        self.errors_shown()
                if time.monotonic() > next_fault:
                    fault = faults[len(self.faults) % len(faults)]
                    try:
                        fault()
                    except Failure as failure:
                        program.alive()
                        self.problems.append("fault: %s" % failure)
                        say("fault: %s" % failure)
                        self.fault_on = None
                        self.errors_shown()
                    say("fault: %s: %s" % self.faults[-1] if self.faults else "fault: none told")
                    next_fault = time.monotonic() + FAULT_PERIOD
                if first is None and time.monotonic() - started > 60:
                    first = rss_and_fds(program.process.pid)
                    say("after the first minute: %d KiB resident, %d descriptors" % first)
                if last_sample is None or time.monotonic() - last_sample > 300:
                    last_sample = time.monotonic()
                    say("%d KiB resident, %d descriptors, %d opened, %d reconnects, %d round trips" % (
                        *rss_and_fds(program.process.pid), self.opened, self.reconnects, self.round_trips))
                turn += 1
                while time.monotonic() < tick:
                    time.sleep(zp.POLL)
            self.errors_shown()
            if first is None:
                first = rss_and_fds(program.process.pid)
            last = rss_and_fds(program.process.pid)
            watchdog.stopped.set()
            watchdog.join(10)
            reports = sum(line.count(marker) for line in program.lines for marker in SANITIZER_MARKERS)
            crashes = int(program.process.poll() is not None)
            problem = program.quit()
            # Leaks at the end count unless forgiven as the window suites forgive them (unloaded libraries).
            reports_at_exit = reports + (0 if problem is None else sum(
                line.count("ERROR: LeakSanitizer") for line in program.lines))
            self.program = program = None
            return self.verdict(first, last, reports, reports_at_exit, problem, watchdog, crashes)
        except Failure as failure:
            if program is not None and program.process.poll() is not None:
                print("CRASH: %s" % program.last_words())
            print("FAIL soak: %s" % failure, flush=True)
            return 1
        finally:
            if watchdog is not None:
                watchdog.stopped.set()
            if program is not None:
                program.kill()
            peers.stop()
            if getattr(self, "ssh", None) is not None:
                self.ssh.close()
            subprocess.run(["nft", "delete table inet zvsoak"], capture_output=True)
            if desktop is not None:
                desktop.stop()

    def verdict(self, first, last, reports, reports_at_exit, problem, watchdog, crashes):
        print("---- soak of %.1f minutes" % self.minutes)
        print("sessions opened: %d (8 at once; %d reopened)" % (self.opened, self.reopened))
        print("reconnects: %d" % self.reconnects)
        print("clipboard round trips: %d (%d missed)" % (self.round_trips, self.clipboard_missed))
        print("typed into the own protocol: %d, arrived %d; windows resized %d, full screen on and off %d" % (
            self.typed, self.typed_arrived, self.resized, self.full_screens))
        print("crashes: %d" % crashes)
        print("sanitizer reports: %d while running, %d with the end" % (reports, reports_at_exit))
        print("hangs: %d of %d watchdog requests (slowest answer %.2f s)%s" % (
            len(watchdog.hangs), watchdog.asked, watchdog.slowest, "".join("\n  " + h for h in watchdog.hangs[:10])))
        print("resident memory: %d KiB after the first minute, %d KiB at the end (bound: +%d%%)" % (
            first[0], last[0], GROWTH_RSS * 100))
        print("open descriptors: %d after the first minute, %d at the end (bound: +%d)" % (first[1], last[1],
                                                                                          GROWTH_FDS))
        for what, seen in self.faults:
            print("fault: %s: the user saw %s" % (what, "; ".join(seen)))
        for event in self.events:
            print("seen between faults: %s" % event)
        for problem_text in self.problems:
            print("driver: %s" % problem_text)
        print("exit: %s" % ("clean" if problem is None else problem[:3000]))
        failed = []
        if crashes or problem is not None:
            failed.append("the program did not end clean")
        if reports_at_exit:
            failed.append("sanitizer reports")
        if watchdog.hangs:
            failed.append("hangs")
        if last[1] > first[1] + GROWTH_FDS or last[0] > first[0] * (1 + GROWTH_RSS):
            failed.append("growth past the bound")
        frozen = [what for what, seen in self.faults if not any(s.startswith(("the reconnect screen", "an error",
                                                                              "the session held")) for s in seen)]
        if frozen:
            failed.append("faults without a reconnect screen or an error: %s" % frozen)
        if self.faults and len(self.faults) < 3 and self.minutes >= 3:
            failed.append("only %d faults" % len(self.faults))
        print("FAILED: %s" % "; ".join(failed) if failed else "ok")
        return 1 if failed else 0


def main(binary, artefacts, minutes, zvtool):
    """The run in a network namespace of its own (nothing leaves it, the dropped path is its loopback)."""
    missing = zp.missing_programs() + [p for p in ("unshare", "nft", "ip", "curl", "/usr/sbin/xrdp",
                                                   "/usr/sbin/sshd") if subprocess.run(
                                                       ["which", p], capture_output=True).returncode != 0]
    if missing or os.geteuid() != 0:
        print("SKIPPED: %s" % ("not installed: " + " ".join(missing) if missing else "the soak needs root"))
        return 77
    if os.environ.get("ZV_SOAK_NAMESPACE") != "1":
        return subprocess.run(["unshare", "-n", "--", "env", "ZV_SOAK_NAMESPACE=1", sys.executable,
                               os.path.abspath(__file__), binary, artefacts, str(minutes), zvtool]).returncode
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    return Soak(binary, artefacts, float(minutes), zvtool).run()


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
