#!/usr/bin/python3
"""The clipboard provider's promises, the helper controller and our own clipboard helper against real peers.

On Xvfb: xclip and xsel paste what `zvtool clip promise` promised (the data is fetched from a fake remote side only
when they ask); a remote side that never answers is given up after 4 s while other requests are still answered;
`zvtool clip provider` tells its own change from another owner's. `zvtool clip helper` drives a Python stand-in
that records the frames, environment and blocked signals it got; `ps` shows no zombie; a helper that dies does not
take zvtool with it. `zvtool clip helper-serve` leaves our own helper owning the clipboard until xclip takes it.

usage: clipboard_provider_x11.py ZVTOOL
"""
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import xvfb  # noqa: E402

ZVTOOL = None
DISPLAY = None
HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "standin_helper.py")
# Bounds a hang only: a sanitizer-built Qt start takes seconds on a loaded machine.
TIMEOUT = 120
TEXT = "promised text \u00e9"


def env(**extra):
    return dict(os.environ, DISPLAY=DISPLAY, QT_QPA_PLATFORM="xcb", **extra)


class Lines:
    """A process's standard output read line by line with a time-out."""

    def __init__(self, process):
        self.process = process
        self.buffer = b""

    def next(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise AssertionError("no line within %d s" % timeout)
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError("output ended: %r" % self.buffer)
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def until(self, wanted, timeout=TIMEOUT):
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            line = self.next(max(0.1, deadline - time.monotonic()))
            seen.append(line)
            if line == wanted:
                return seen


def paste(*words, tool="xclip", timeout=30):
    command = ["xclip", "-o", "-selection", "clipboard", *words] if tool == "xclip" else ["xsel", "-b", "-o"]
    started = time.monotonic()
    done = subprocess.run(command, env=env(), capture_output=True, timeout=timeout)
    return done.stdout, time.monotonic() - started


def take_clipboard(text=b"taken"):
    # xclip stays in the foreground as the owner until it loses the selection or is killed.
    owner = subprocess.Popen(["xclip", "-i", "-selection", "clipboard", "-quiet"], stdin=subprocess.PIPE, env=env(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    owner.stdin.write(text)
    owner.stdin.close()
    return owner


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("%s: not within %d s" % (what, timeout))
        time.sleep(0.05)


def process_state(pid):
    done = subprocess.run(["ps", "-o", "stat=", "-p", str(pid)], capture_output=True, text=True)
    return done.stdout.strip()


class Promises(unittest.TestCase):
    def start(self, *words):
        process = subprocess.Popen([ZVTOOL, "clip", "promise", *words], env=env(), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(self.stop, process)
        lines = Lines(process)
        self.assertEqual(lines.next(), "promised")
        return process, lines

    def stop(self, process):
        process.terminate()
        try:
            process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        process.stdout.close()
        process.stderr.close()

    def test_text_fetched_on_paste_then_kept(self):
        hex_text = TEXT.encode().hex()
        process, lines = self.start("--types", "public.utf8-plain-text,public.html", "--data",
                                    "public.utf8-plain-text=" + hex_text, "--delay-ms", "600", "--serve", "100")
        targets, _ = paste("-t", "TARGETS")
        self.assertIn(b"UTF8_STRING", targets.split())
        self.assertIn(b"text/html", targets.split())
        data, took = paste("-t", "UTF8_STRING")
        self.assertEqual(data.decode(), TEXT)
        self.assertGreaterEqual(took, 0.6)
        self.assertEqual(lines.next(), "request public.utf8-plain-text last=0")
        # The second paste is answered from what was delivered: the remote side is not asked again.
        for tool in ("xclip", "xsel"):
            data, took = paste("-t", "UTF8_STRING", tool=tool)
            self.assertEqual(data.decode(), TEXT, tool)
        # The last pending type carries the last flag.
        paste("-t", "text/html")
        self.assertEqual(lines.next(), "request public.html last=1")

    def test_through_own_helper(self):
        helper = os.path.join(os.path.dirname(ZVTOOL), "zevolan-clipboard-helper")
        process, lines = self.start("--types", "public.utf8-plain-text", "--data",
                                    "public.utf8-plain-text=" + TEXT.encode().hex(), "--delay-ms", "300",
                                    "--serve", "100", "--helper", helper)
        wait_for(lambda: b"UTF8_STRING" in paste("-t", "TARGETS")[0].split(), 30, "helper announces the promise")
        data, took = paste("-t", "UTF8_STRING")
        self.assertEqual(data.decode(), TEXT)
        self.assertGreaterEqual(took, 0.3)
        self.assertEqual(lines.next(), "request public.utf8-plain-text last=1")
        self.assertEqual(paste(tool="xsel")[0].decode(), TEXT)

    def test_silent_remote_given_up_while_others_answered(self):
        process, lines = self.start("--types", "public.utf8-plain-text", "--delay-ms", "600000", "--serve", "100")
        started = time.monotonic()
        waiting = subprocess.Popen(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"], env=env(),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.assertEqual(lines.next(), "request public.utf8-plain-text last=1")
        # The wait holds back user input only: other requests are still answered.
        targets, took = paste("-t", "TARGETS")
        self.assertIn(b"UTF8_STRING", targets.split())
        self.assertLess(took, 3.5)
        self.assertEqual(lines.next(timeout=30), "timeout public.utf8-plain-text")
        out, _ = waiting.communicate(timeout=30)
        self.assertEqual(out, b"")
        self.assertGreaterEqual(time.monotonic() - started, 3.9)

    def test_other_owner_cancels(self):
        process, lines = self.start("--types", "public.utf8-plain-text", "--serve", "100")
        # Changes are announced together after 1.5 s: an owner that came within that time of the promise is
        # taken for the promise's own change, so a later owner is what shows the cancel.
        for attempt in range(3):
            owner = take_clipboard(b"taken %d" % attempt)
            self.addCleanup(owner.kill)
            try:
                self.assertEqual(lines.until("cancel", timeout=5)[-1], "cancel")
                return
            except AssertionError:
                if attempt == 2:
                    raise


class Provider(unittest.TestCase):
    def test_own_change_then_other_owner(self):
        clipboard = json.dumps({"types": [{"type": "public.utf8-plain-text", "data": b"mine".hex()}]})
        process = subprocess.Popen([ZVTOOL, "clip", "provider", "--watch", "100"], env=env(), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        process.stdin.write(clipboard.encode())
        process.stdin.close()
        lines = Lines(process)
        try:
            self.assertEqual(lines.next(), "set")
            self.assertEqual(lines.next(timeout=30), "own")
            self.assertEqual(paste()[0], b"mine")
            owner = take_clipboard(b"theirs")
            self.addCleanup(owner.kill)
            self.assertEqual(lines.next(timeout=30), "changed")
        finally:
            process.terminate()
            process.wait(timeout=TIMEOUT)
            process.stdout.close()
            process.stderr.close()


class Controller(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="zv-helper-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def helper(self, *words, block_term=False):
        def blocked():
            if block_term:
                signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
        extra = {"HOME": self.home, "ZV_SECRET_MARKER": "x", "PATH": "/nonexistent"}
        return subprocess.Popen([ZVTOOL, "clip", "helper", *words], env=env(**extra), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=blocked)

    def record(self, pid):
        path = os.path.join(self.home, "standin-%d.json" % pid)
        with open(path) as record:
            return json.load(record)

    def test_frames_environment_signals_restart_no_zombie(self):
        process = self.helper("--exe", STANDIN, "--send", "pasteboard:0", "--send", "pasteboard:300",
                              "--send", "promises:3", "--restart", "1", "--hold", "8", block_term=True)
        lines = Lines(process)
        try:
            first = int(lines.next().split()[1])
            seen = lines.until("byte 0x12")
            second = int(next(line for line in seen if line.startswith("pid ")).split()[1])
            self.assertNotEqual(first, second)
            # The first helper was stopped by the restart and reaped: no zombie is left while zvtool runs.
            wait_for(lambda: process_state(first) == "", 30, "first helper reaped")
            wait_for(lambda: len(self.record(second)["frames"]) == 3, 30, "frames recorded")
        finally:
            out, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual(process.returncode, 0, err)
        record = self.record(second)
        frames = record["frames"]
        self.assertEqual(frames[0]["head"], "3400000000")
        self.assertEqual(frames[0]["data"], "")
        self.assertEqual(frames[1]["head"], "342c010000")
        self.assertEqual(bytes.fromhex(frames[1]["data"]), bytes(i % 256 for i in range(300)))
        self.assertEqual(frames[2]["head"], "1203000000")
        # Python itself adds LC_CTYPE when it coerces the C locale.
        passed = set(record["env"]) - {"LC_CTYPE"}
        self.assertLessEqual(passed, {"DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "HOME"})
        self.assertEqual(record["env"].get("HOME"), self.home)
        self.assertEqual(record["env"].get("DISPLAY"), DISPLAY)
        # zvtool ran with SIGTERM blocked; the helper must not inherit that.
        self.assertEqual(int(record["blocked"], 16), 0)

    def test_dead_helper_does_not_end_the_program(self):
        dies = os.path.join(self.home, "helper-dies")
        os.symlink(STANDIN, dies)
        process = self.helper("--exe", dies, "--send", "pasteboard:1000000", "--send", "promises:10", "--hold", "30")
        out, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual(process.returncode, 0, err)
        self.assertIn("gone", out.decode().split("\n"))

    def test_spawn_errors(self):
        for exe in ("/nonexistent/helper", "standin_helper.py", self.home):
            process = self.helper("--exe", exe)
            out, err = process.communicate(timeout=TIMEOUT)
            self.assertEqual((process.returncode, out.decode()), (1, "spawn error\n"), exe)


class OwnHelper(unittest.TestCase):
    def test_keeps_clipboard_after_exit_until_taken(self):
        big = bytes(i % 253 for i in range(3 * 1024 * 1024))
        clipboard = json.dumps({"types": [{"type": "public.utf8-plain-text", "data": TEXT.encode().hex()},
                                          {"type": "public.png", "data": big.hex()}]})
        done = subprocess.run([ZVTOOL, "clip", "helper-serve"], input=clipboard.encode(), env=env(),
                              capture_output=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        pid = int(done.stdout.decode().split()[1])
        self.addCleanup(lambda: os.kill(pid, signal.SIGKILL) if process_state(pid) else None)
        wait_for(lambda: b"UTF8_STRING" in paste("-t", "TARGETS")[0].split(), 30, "helper owns the clipboard")
        self.assertEqual(paste("-t", "UTF8_STRING")[0].decode(), TEXT)
        self.assertEqual(paste(tool="xsel")[0].decode(), TEXT)
        # Larger than one request: sent in INCR chunks.
        self.assertEqual(paste("-t", "image/png")[0], big)
        self.assertIn(process_state(pid)[:1], ("S", "R"))
        owner = take_clipboard(b"xclip owns it")
        self.addCleanup(owner.kill)
        wait_for(lambda: process_state(pid) in ("", "Z"), 30, "helper quits once the clipboard is taken")
        self.assertEqual(paste()[0], b"xclip owns it")


def main():
    global ZVTOOL, DISPLAY
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for tool in ("Xvfb", "xclip", "xsel", "ps"):
        if shutil.which(tool) is None:
            print("%s is missing" % tool)
            sys.exit(77)
    ZVTOOL = sys.argv[1]
    server, DISPLAY = xvfb.start_xvfb("640x480x24", 60)
    try:
        program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    finally:
        server.kill()
        server.wait()
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
