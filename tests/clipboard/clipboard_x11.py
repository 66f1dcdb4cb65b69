#!/usr/bin/python3
"""The X11 clipboard and the receiver of pasted files against real peers on a real X server.

Starts Xvfb, then: xclip and xsel read what `zvtool clip fill` offers and `zvtool clip read` reads what they offer
(text, HTML, images, file lists); unrtf is the oracle of the text derived from RTF; the read cap and the coalesced
change notice are seen with xclip as the other owner; an owner written with python-xlib that never answers some
targets shows that a read asks a hung owner nothing more after its first silence. `zvtool clip transfer` trees are
compared with their sources by `diff -r --no-dereference` in all three destination modes and after a cancel and
restart; `zvtool clip receive` runs hostile contracts; the panel texts are checked against worked examples.

usage: clipboard_x11.py ZVTOOL
"""
import json
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import xvfb  # noqa: E402

ZVTOOL = None
DISPLAY = None
# Bounds a hang only: a sanitizer-built Qt start takes seconds on a loaded machine.
TIMEOUT = 180


def env():
    return dict(os.environ, DISPLAY=DISPLAY, QT_QPA_PLATFORM="xcb")


def clip(*words, stdin=None, timeout=TIMEOUT):
    done = subprocess.run([ZVTOOL, "clip", *words], input=stdin, env=env(), capture_output=True, timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def clip_json(*words):
    status, out, err = clip(*words)
    if status != 0:
        raise AssertionError("zvtool clip %s: %d %s" % (" ".join(words), status, err[-2000:]))
    return json.loads(out)


def xclip_out(target):
    return subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", target], env=env(), capture_output=True,
                          timeout=TIMEOUT).stdout


def wait_for_target(target):
    """Waits until the clipboard's owner lists the target."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if target.encode() in xclip_out("TARGETS").split(b"\n"):
            return
        # The X server has no event a bystander could wait on for another client's ownership.
        time.sleep(0.05)
    raise AssertionError("no owner offered %s" % target)


class Owner:
    """A peer that owns the clipboard until stopped: xclip, xsel, or our own fill."""

    def __init__(self, words, data=b"", ready_target=None):
        self.process = subprocess.Popen(words, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=env())
        self.process.stdin.write(data)
        self.process.stdin.close()
        self.process.stdin = None
        if ready_target:
            wait_for_target(ready_target)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.communicate(timeout=TIMEOUT)


def xclip_owner(target, data):
    owner = Owner(["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"], data, target)
    # Another owner may have offered the same target: small data is waited for until it is this owner's.
    deadline = time.monotonic() + TIMEOUT
    while len(data) < 65536 and xclip_out(target) != data:
        if time.monotonic() > deadline:
            raise AssertionError("xclip never owned %s" % target)
        time.sleep(0.02)
    return owner


class Filler:
    """`zvtool clip fill` as the owner; the temporary folder it printed."""

    def __init__(self, tree, seconds=60):
        self.process = subprocess.Popen([ZVTOOL, "clip", "fill", "--serve", str(seconds)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env())
        self.process.stdin.write(json.dumps(tree).encode())
        self.process.stdin.close()
        self.process.stdin = None
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("fill ended: %s" % self.process.stderr.read().decode()[-2000:])
        self.folder = line.decode().strip()

    def stop(self):
        """Ends the fill early; it leaves as at the end of its time, removing its folder."""
        self.process.terminate()
        self.process.communicate(timeout=TIMEOUT)
        if self.process.returncode != 0:
            raise AssertionError("fill ended with %d" % self.process.returncode)


def png_bytes(width, height, seed=1):
    """A real PNG of random pixels."""
    rng = random.Random(seed)
    rows = b"".join(b"\x00" + bytes(rng.getrandbits(8) for _ in range(width * 3)) for _ in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b"")


def item_data(items, type_):
    return bytes.fromhex(items[type_]["data"])


class ClipboardPeers(unittest.TestCase):
    def test_peers_read_what_we_fill(self):
        png = png_bytes(16, 8)
        text = "h\u00e9llo w\u00f6rld \u20ac"
        tree = {"types": [
            {"type": "public.utf8-plain-text", "data": text.encode().hex()},
            {"type": "public.html", "data": b"<p><b>bold</b> words</p>".hex()},
            {"type": "public.png", "data": png.hex()},
            {"type": "com.corvane.files", "data": ""}],
            "files": [{"name": "a.txt", "contents": b"ABC".hex()}, {"name": "b c.bin", "contents": "00ff10"},
                      {"name": "../escape", "contents": "41"}]}
        # "com.corvane.files" comes from the file list, not from the "types" entry.
        tree["types"].pop()
        filler = Filler(tree)
        try:
            self.assertEqual(stat.S_IMODE(os.stat(filler.folder).st_mode), 0o700)
            self.assertEqual(xclip_out("UTF8_STRING").decode(), text)
            self.assertEqual(subprocess.run(["xsel", "-b", "-o"], env=env(), capture_output=True,
                                            timeout=TIMEOUT).stdout.decode(), text)
            self.assertEqual(xclip_out("text/html"), b"<p><b>bold</b> words</p>")
            self.assertEqual(xclip_out("image/png"), png)
            urls = xclip_out("text/uri-list").decode().split("\r\n")
            folder_url = "file://" + filler.folder
            self.assertEqual(urls, [folder_url + "/a.txt", folder_url + "/b%20c.bin", ""])
            self.assertEqual(xclip_out("x-special/gnome-copied-files").decode().split("\n"),
                             ["copy", folder_url + "/a.txt", folder_url + "/b%20c.bin"])
            with open(os.path.join(filler.folder, "b c.bin"), "rb") as f:
                self.assertEqual(f.read(), b"\x00\xff\x10")
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(filler.folder, "a.txt")).st_mode), 0o600)
            self.assertEqual(sorted(os.listdir(filler.folder)), ["a.txt", "b c.bin"])
        finally:
            filler.stop()
        self.assertFalse(os.path.exists(filler.folder))

    def test_text_from_rtf_matches_unrtf(self):
        rtf = (b"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}{\\colortbl;\\red255\\green0\\blue0;}"
               b"{\\info{\\title Secret title}{\\author Someone}}{\\stylesheet{\\s0 Normal;}}"
               b"\\f0\\fs24 First {\\b bold} line\\par Second\\tab line with \\{braces\\}\\par Last line}")
        filler = Filler({"types": [{"type": "public.rtf", "data": rtf.hex()}]})
        try:
            ours = xclip_out("UTF8_STRING").decode()
        finally:
            filler.stop()
        with tempfile.NamedTemporaryFile(suffix=".rtf") as f:
            f.write(rtf)
            f.flush()
            oracle = subprocess.run(["unrtf", "--text", f.name], capture_output=True, timeout=TIMEOUT).stdout.decode(
                "utf-8", "replace")
        # unrtf opens with "###" comment lines and the document information above a rule of dashes, and lays tabs
        # out as it likes: the words of the body are compared, in order.
        lines = oracle.split("\n")
        rules = [i for i, line in enumerate(lines) if line.startswith("-----")]
        lines = [line for line in lines[rules[-1] + 1 if rules else 0:] if not line.startswith("###")]
        self.assertEqual(ours.split(), " ".join(lines).split())
        self.assertEqual(ours.split("\n")[0], "First bold line")
        self.assertNotIn("Helvetica", ours)

    def test_we_read_what_peers_set(self):
        png = png_bytes(8, 8, seed=2)
        cases = [("UTF8_STRING", "caf\u00e9".encode(), "public.utf8-plain-text", "caf\u00e9".encode()),
                 ("text/html", b"<i>x</i>", "public.html", b"<i>x</i>"),
                 ("image/png", png, "public.png", png),
                 ("text/rtf", b"{\\rtf1 r}", "public.rtf", b"{\\rtf1 r}")]
        for target, data, type_, expected in cases:
            owner = xclip_owner(target, data)
            try:
                items = clip_json("read")
                self.assertEqual(item_data(items, type_), expected, target)
                self.assertIn(["public.mime-type", "text/plain" if target == "UTF8_STRING" else target],
                              items[type_]["tags"])
                one = clip_json("read-type", type_)
                self.assertEqual(item_data(one, type_), expected)
                types = clip_json("read", "--types-only")
                self.assertNotIn("data", types[type_])
            finally:
                owner.stop()
        owner = xclip_owner("text/uri-list",
                            b"file:///tmp/a%20b\r\nfile://localhost/tmp/c\r\nfile://other.host/tmp/d\r\n")
        try:
            items = clip_json("read", "--types-only")
            self.assertEqual([bytes.fromhex(i["data"]) for i in items["public.file-url"]],
                             [b"file:///tmp/a%20b", b"file:///tmp/c"])
            files = clip_json("read-type", "com.corvane.files")
            self.assertEqual([bytes.fromhex(i["data"]) for i in files["com.corvane.files"]],
                             [b"file:///tmp/a%20b", b"file:///tmp/c"])
        finally:
            owner.stop()
        # xsel owns with its own set of targets.
        owner = Owner(["xsel", "-n", "-b", "-i"], "from xsel".encode(), "UTF8_STRING")
        try:
            self.assertEqual(item_data(clip_json("read"), "public.utf8-plain-text"), b"from xsel")
        finally:
            owner.stop()
        status, out, _ = clip("read-type", "public.png")
        self.assertEqual((status, out.strip()), (3, "null"))

    def test_reads_stop_at_the_cap(self):
        big = png_bytes(1, 1) + bytes(8 * 1024 * 1024)
        owner = xclip_owner("image/png", big)
        try:
            self.assertEqual(clip_json("read"), {})
        finally:
            owner.stop()
        tree = {"types": [{"type": "public.png", "data": (b"p" * (5 * 1024 * 1024)).hex()},
                          {"type": "public.tiff", "data": (b"t" * (3 * 1024 * 1024)).hex()},
                          {"type": "com.compuserve.gif", "data": (b"g" * 1024).hex()}]}
        filler = Filler(tree)
        try:
            items = clip_json("read")
        finally:
            filler.stop()
        self.assertEqual(sorted(items), ["com.compuserve.gif", "public.png"])
        self.assertEqual(len(item_data(items, "public.png")), 5 * 1024 * 1024)

    def test_changes_are_announced_once_per_burst(self):
        watcher = subprocess.Popen([ZVTOOL, "clip", "watch", "--seconds", "10"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env())
        owners = []
        try:
            # The watcher says on standard error when it watches; its standard output has the notices only.
            watching = False
            for line in watcher.stderr:
                if line.strip() == b"watching":
                    watching = True
                    break
            self.assertTrue(watching, "the watcher ended before it watched")
            # The watcher's clock is CLOCK_MONOTONIC in milliseconds, as is Python's.
            burst_start = time.monotonic() * 1000
            for word in (b"one", b"two", b"three"):
                owners.append(xclip_owner("UTF8_STRING", word))
            burst_end = time.monotonic() * 1000
            first = watcher.stdout.readline().split()
            self.assertEqual(first[0], b"changed")
            lone = time.monotonic() * 1000
            owners.append(xclip_owner("UTF8_STRING", b"four"))
            rest = watcher.communicate(timeout=TIMEOUT)[0].split(b"\n")
        finally:
            for owner in owners:
                owner.stop()
            if watcher.poll() is None:
                watcher.kill()
                watcher.wait()
        notices = [int(first[1])] + [int(line.split()[1]) for line in rest if line.startswith(b"changed")]
        # Nothing is announced before its window has run, and notices are a window apart.
        self.assertGreaterEqual(notices[0], burst_start + 1450)
        for earlier, later in zip(notices, notices[1:]):
            self.assertGreaterEqual(later - earlier, 1450)
        # A burst within one window is one notice; the lone change after it is one more.
        if burst_end - burst_start < 1400:
            self.assertEqual(len([n for n in notices if n < lone]), 1, notices)
        self.assertEqual(len([n for n in notices if n >= lone]), 1, notices)

    def test_a_hung_owner_is_asked_once(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hung_owner.py")
        owner = subprocess.Popen(["/usr/bin/python3", script, "alive"], stdout=subprocess.PIPE, env=env())
        try:
            self.assertEqual(owner.stdout.readline().strip(), b"owning")
            started = time.monotonic()
            items = clip_json("read")
            elapsed = time.monotonic() - started
            self.assertEqual(item_data(items, "public.utf8-plain-text"), b"alive")
            self.assertNotIn("public.html", items)
            self.assertNotIn("public.png", items)
        finally:
            owner.terminate()
            asked = owner.communicate(timeout=TIMEOUT)[0].decode().split()
        # Text first, then HTML, which never comes: the PNG after it is not asked at all.
        self.assertEqual([word for word in asked if word != "TARGETS"], ["UTF8_STRING", "text/html"])
        self.assertLess(elapsed, 60)


def make_tree(root, big):
    rng = random.Random(7)
    os.makedirs(os.path.join(root, "sub", "deeper"))
    os.makedirs(os.path.join(root, "empty dir"))
    with open(os.path.join(root, "big.bin"), "wb") as f:
        f.write(rng.randbytes(big))
    with open(os.path.join(root, "sub", "small.txt"), "w") as f:
        f.write("small\n")
    with open(os.path.join(root, "sub", "deeper", "run.sh"), "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(os.path.join(root, "sub", "deeper", "run.sh"), 0o750)
    open(os.path.join(root, "sub", "zero"), "w").close()
    os.symlink("../big.bin", os.path.join(root, "sub", "link"))
    past = time.time() - 86400 * 30
    os.utime(os.path.join(root, "sub", "small.txt"), (past, past))


def diff(left, right):
    return subprocess.run(["diff", "-r", "--no-dereference", left, right], capture_output=True, text=True,
                          timeout=TIMEOUT)


class PastedFiles(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zv-transfer-")

    def tearDown(self):
        shutil.rmtree(self.root)

    def transfer(self, *words):
        status, out, err = clip("transfer", *words)
        self.assertEqual(status, 0, err[-3000:])
        return out.split("\n")

    def test_trees_arrive_whole_in_every_mode(self):
        source = os.path.join(self.root, "src", "tree")
        make_tree(source, 3 * 1024 * 1024 + 17)
        out = os.path.join(self.root, "out-common")
        lines = self.transfer("--dst", out, "--dir", source)
        self.assertEqual(lines[:3], ["mode 2", "root tree", "finished"])
        result = diff(source, out)
        self.assertEqual(result.returncode, 0, result.stdout)
        small = os.stat(os.path.join(out, "sub", "small.txt"))
        self.assertAlmostEqual(small.st_mtime, os.stat(os.path.join(source, "sub", "small.txt")).st_mtime, delta=1)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(out, "sub", "deeper", "run.sh")).st_mode), 0o750)

        single = os.path.join(self.root, "out-single.bin")
        lines = self.transfer("--dst", single, os.path.join(source, "big.bin"))
        self.assertEqual(lines[:3], ["mode 1", "root big.bin", "finished"])
        self.assertEqual(subprocess.run(["cmp", single, os.path.join(source, "big.bin")]).returncode, 0)

        other = os.path.join(self.root, "src", "other")
        os.makedirs(other)
        with open(os.path.join(other, "x"), "w") as f:
            f.write("x")
        full = os.path.join(self.root, "out-full")
        lines = self.transfer("--dst", full, "--dir", source, "--dir", other)
        self.assertEqual(lines[:3], ["mode 0", "root ", "finished"])
        for name in ("tree", "other"):
            result = diff(os.path.join(self.root, "src", name), os.path.join(full, name))
            self.assertEqual(result.returncode, 0, result.stdout)

    def test_a_cancelled_download_restarts_and_completes(self):
        source = os.path.join(self.root, "tree")
        make_tree(source, 6 * 1024 * 1024)
        out = os.path.join(self.root, "out")
        lines = self.transfer("--dst", out, "--cancel-after", str(1024 * 1024), "--dir", source)
        self.assertEqual(lines[:4], ["mode 2", "root tree", "stopped", "finished"])
        result = diff(source, out)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_hostile_contracts_write_nothing_outside(self):
        sandbox = os.path.join(self.root, "sandbox")
        outside = os.path.join(self.root, "outside")
        os.makedirs(outside)
        os.makedirs(sandbox)
        dst = os.path.join(sandbox, "dst")
        contract = {"paths": [
            {"path": "/Top", "is_dir": True},
            {"path": "/Top/../../../outside/evil", "size": 4},
            {"path": "/Top/a\\..\\..\\b", "size": 4},
            {"path": "/Top/abs", "is_sym": True, "dest": outside},
            {"path": "/Top/up", "is_sym": True, "dest": "../../outside"},
            {"path": "/Top/up/evil", "size": 4},
            {"path": "/Top/ok.txt", "size": 4}]}
        status, out, err = clip("receive", "--dst", dst, "--text", "good", stdin=json.dumps(contract).encode())
        lines = out.split("\n")
        self.assertEqual(status, 0, err[-3000:])
        self.assertEqual(lines[:5], ["refused /Top/../../../outside/evil", "refused /Top/a\\..\\..\\b",
                                      "refused /Top/abs", "refused /Top/up", "finished"])
        self.assertEqual(os.listdir(outside), [])
        self.assertEqual(os.listdir(sandbox), ["dst"])
        # The download ended at the file beneath the refused link: its folder does not exist.
        self.assertEqual(os.listdir(dst), [])

        contract["paths"] = [p for p in contract["paths"] if p["path"] != "/Top/up/evil"]
        status, out, err = clip("receive", "--dst", dst, "--text", "good", stdin=json.dumps(contract).encode())
        self.assertEqual(status, 0, err[-3000:])
        self.assertEqual(os.listdir(dst), ["ok.txt"])
        with open(os.path.join(dst, "ok.txt")) as f:
            self.assertEqual(f.read(), "good")

    def test_panel_texts(self):
        cases = [(("progress-text", "10485760", "5242880", "8000000"),
                  "5.00 MB of 10.00 MB - 1000.00 KB/s 5 seconds remaining"),
                 (("progress-text", "1024", "0", "8000"), "0.00 B of 1024.00 B - 1.00 KB/s 1 seconds remaining"),
                 (("progress-text", "1025", "0", "8000"), "0.00 KB of 1.00 KB - 1.00 KB/s 1 seconds remaining"),
                 (("progress-text", "3000", "1500", "8000"), "1.46 KB of 2.93 KB - 1.00 KB/s 1 seconds remaining"),
                 (("progress-text", "250000000", "0", "1000000"),
                  "0.00 MB of 238.42 MB - 125.00 KB/s 33 minutes remaining"),
                 (("progress-text", "2048", "0", "0"), "0.00 KB of 2.00 KB - ~"),
                 (("progress-text", "2048", "0", "3"), "0.00 KB of 2.00 KB - 0.00 KB/s ~"),
                 (("file-label", "0", "4", "/dir/file"), "(0/4) - dir/file")]
        for words, expected in cases:
            status, out, err = clip(*words)
            self.assertEqual((status, out), (0, expected + "\n"), err)


def main():
    global ZVTOOL, DISPLAY
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    ZVTOOL = sys.argv[1]
    for tool in ("Xvfb", "xclip", "xsel", "unrtf"):
        if shutil.which(tool) is None:
            print("%s is missing (packages.txt)" % tool)
            sys.exit(77)
    try:
        import Xlib  # noqa: F401  (the hung owner's library)
    except ImportError:
        print("python3-xlib is missing (packages.txt)")
        sys.exit(77)
    server, DISPLAY = xvfb.start_xvfb("800x600x24", 60)
    try:
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    finally:
        server.terminate()
        server.wait(timeout=30)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
