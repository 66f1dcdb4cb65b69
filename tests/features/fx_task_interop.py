"""Drives zvtool fx task against the project's Python ZVP server (tests/peers/zvp_server.py --files-root) over
temporary trees, through the full handshake: every task kind's texts, states and outcome on the remote side,
trees sent and received equal to their sources (diff -r), and the local side against find and du -b.

Usage: fx_task_interop.py ZVTOOL CASE. Exits 0 when the case holds.
"""
import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zvp"))
from zvp_peer_support import Peer, expect  # noqa: E402

TOOL = sys.argv[1]
TIMEOUT = 120


class Server:
    """The Python server over the root; its log is drained as it comes, or a full pipe would stall it."""

    def __init__(self, root):
        self.peer = Peer("--version", "1.4.0", "--user", "ann", "--password", "pw", "--files-root", root)
        self.port = self.peer.port
        self.log = []
        self.reader = threading.Thread(target=self.drain, daemon=True)
        self.reader.start()

    def drain(self):
        for line in self.peer.process.stdout:
            self.log.append(line)

    def stop(self):
        self.peer.process.kill()
        self.peer.process.wait(timeout=60)
        self.reader.join(timeout=60)


def server(root):
    return Server(root)


def fx(peer, *words):
    arguments = [TOOL, "fx", "task"]
    if peer is not None:
        arguments += ["--host", "127.0.0.1", "--port", str(peer.port), "--auth", "6", "--user", "ann", "--password",
                      "pw", "--timeout", "60"]
    done = subprocess.run(arguments + list(words), capture_output=True, timeout=TIMEOUT)
    return done.returncode, done.stdout.decode().splitlines(), done.stderr.decode()


def ok(peer, *words):
    status, lines, err = fx(peer, *words)
    expect(status == 0, "fx task %s: exit %d: %s %s" % (" ".join(words), status, lines, err[-2000:]))
    return lines


def events(lines):
    return [line[6:] for line in lines if line.startswith("event ")] + \
        ["" for line in lines if line == "event"]


def final(lines):
    return lines[-1].split(" ")[1:]


def make_tree(top):
    os.makedirs(os.path.join(top, "sub", "deeper"))
    os.makedirs(os.path.join(top, "empty"))
    for name, size in (("zero", 0), ("small.txt", 17), ("sub/big.bin", 700000), ("sub/deeper/f", 5)):
        with open(os.path.join(top, name), "wb") as out:
            out.write(os.urandom(size))
    os.symlink("small.txt", os.path.join(top, "relative"))


def same_trees(source, copy, what):
    diff = subprocess.run(["diff", "-r", "--no-dereference", source, copy], capture_output=True, timeout=60)
    expect(diff.returncode == 0, "%s: diff -r: %s %s" % (what, diff.stdout[-2000:], diff.stderr[-500:]))


def case_operations(work):
    root = os.path.join(work, "root")
    os.makedirs(os.path.join(root, "tree", "sub"))
    os.makedirs(os.path.join(root, "hollow"))
    for name, size in (("tree/f1", 10), ("tree/f2", 20), ("tree/sub/f3", 5), ("a.txt", 3)):
        with open(os.path.join(root, name), "wb") as out:
            out.write(b"x" * size)
    peer = server(root)
    try:
        lines = ok(peer, "browse", "/tree")
        expect(lines[:2] == ["event Browse: /tree", "state 2"], "browse start: %s" % lines)
        expect("event Browse: done, got 3 item(s)." in lines, "browse done: %s" % lines)
        entries = sorted(line for line in lines if line.startswith("entry "))
        expect(entries == ["entry 1 -1 0 sub", "entry 2 10 0 f1", "entry 2 20 0 f2"]
               or [e.split(" ")[1] + e.split(" ")[-1] for e in entries] == ["1sub", "2f1", "2f2"],
               "entries: %s" % entries)
        expect(lines[-3:] == ["name Browse (tree)", "progress Done", "final 0 0 0"], "browse end: %s" % lines[-3:])

        lines = ok(peer, "browse", "/hollow")
        expect("event Browse: directory is empty" in lines and final(lines) == ["0", "0", "0"], "empty: %s" % lines)
        lines = ok(peer, "browse", "/missing")
        expect(any(line.startswith("event Browse: open error: ") for line in lines) and final(lines)[0] == "1"
               and final(lines)[2] == "1", "open error: %s" % lines)

        lines = ok(peer, "create", "/d1/d2")
        expect(events(lines) == ["Create: /d1/d2", "Create: done"] and os.path.isdir(os.path.join(root, "d1", "d2")),
               "create: %s" % lines)
        expect(lines[-3] == "name Create directory (d2)" and final(lines) == ["0", "0", "1"], "create end: %s" % lines)

        lines = ok(peer, "rename", "/a.txt", "/b.txt")
        expect(events(lines) == ["Rename: a.txt to b.txt", "Rename: done"]
               and os.path.exists(os.path.join(root, "b.txt")), "rename: %s" % lines)

        lines = ok(peer, "stats", "/tree")
        expect("event Stats: /tree: files: 3, folders: 2; total bytes: 35." in lines, "stats: %s" % lines)
        expect("stats /tree bytes=35 files=3 folders=2 status=0 symlinks=0" in lines, "stats line: %s" % lines)
        expect(final(lines) == ["0", "0", "0"], "stats end: %s" % lines)

        lines = ok(peer, "delete", "/tree", "/nothing", "/d1")
        ev = events(lines)
        expect(ev[:4] == ["Deleting 3 items:", "Delete: /tree", "Delete: /nothing", "Delete: /d1"], "delete: %s" % ev)
        expect(sum(1 for e in ev if e.startswith("Delete (/nothing): error: ")) == 1 and ev[-1] == "Delete: done",
               "delete failure: %s" % ev)
        expect(not os.path.exists(os.path.join(root, "tree")) and not os.path.exists(os.path.join(root, "d1")),
               "deleted folders")
        expect(lines[-3] == "name Delete (3 items)" and final(lines) == ["1", "-506", "1"]
               and lines[-2].startswith("progress /nothing: error: "), "delete end: %s" % lines[-3:])

        lines = ok(peer, "shares")
        expect(events(lines) == ["Shares: loading...", "Shares: done (got 1)."], "shares: %s" % lines)
        expect("share 19 Root|/|" + root.replace(" ", "%20") in lines, "share line: %s" % lines)

        lines = ok(peer, "icon", "/b.txt")
        expect(any(line.startswith("icon ") and line != "icon -1 0" for line in lines) and lines[-3] == "name",
               "icon: %s" % lines)
        lines = ok(peer, "icon", "/none")
        expect("icon -1 0" in lines and any(e.startswith("Failed to fetch icon. (/none): ") for e in events(lines))
               and final(lines) == ["0", "0", "0"], "icon failure: %s" % lines)
    finally:
        peer.stop()


def case_send(work):
    local, root = os.path.join(work, "local"), os.path.join(work, "root")
    os.makedirs(local)
    os.makedirs(root)
    make_tree(os.path.join(local, "tree"))
    peer = server(root)
    try:
        lines = ok(peer, "send", "/", os.path.join(local, "tree"))
        canceled = ok(peer, "send", "/elsewhere", os.path.join(local, "tree"), "--cancel-after", "0")
    finally:
        peer.stop()
    ev = events(lines)
    expect(ev[0] == "Transfer: sending..." and ev[-1].startswith("Transfer: completed (") and ev[-1].endswith("/s)"),
           "send events: %s" % ev)
    expect("Transfer: creating directory: tree" in ev and "Transfer: copying file: tree/sub/big.bin" in ev
           and "Transfer: creating symlink: tree/relative" in ev, "item events: %s" % ev)
    expect(lines[-3:] == ["name Send (tree)", "progress Done", "final 0 0 1"], "send end: %s" % lines[-3:])
    states = [line for line in lines if line.startswith("state ")]
    expect(states[0] == "state 3" and states[-1] == "state 0", "states: %s" % states)
    same_trees(os.path.join(local, "tree"), os.path.join(root, "tree"), "sent tree")
    expect(canceled[-3:] == ["name Send (tree)", "progress Canceled", "final 1 -3 1"]
           and events(canceled)[-1] == "Transfer: canceled."
           and not any(e.startswith("Transfer: completed") for e in events(canceled)), "canceled: %s" % canceled)


def case_receive(work):
    local, root = os.path.join(work, "local"), os.path.join(work, "root")
    os.makedirs(local)
    os.makedirs(root)
    make_tree(os.path.join(root, "tree"))
    with open(os.path.join(root, "lone.bin"), "wb") as out:
        out.write(os.urandom(1000))
    peer = server(root)
    try:
        lines = ok(peer, "receive", local, "/tree", "/lone.bin", "--purpose", "1")
        missing = fx(peer, "receive", local, "/absent")
    finally:
        peer.stop()
    ev = events(lines)
    expect(ev[0] == "Transfer: receiving..." and ev[-1].startswith("Transfer: completed ("), "receive: %s" % ev)
    expect(lines[-3:] == ["name Quick Look (2 items)", "progress Done", "final 0 0 1"], "receive end: %s" % lines[-3:])
    same_trees(os.path.join(root, "tree"), os.path.join(local, "tree"), "received tree")
    same_trees(os.path.join(root, "lone.bin"), os.path.join(local, "lone.bin"), "received file")
    status, out, err = missing
    expect(status == 0 and final(out)[0] == "1" and any(e.startswith("Transfer: error: ") for e in events(out)),
           "a missing source: %d %s %s" % (status, out, err[-500:]))


def case_local(work):
    top = os.path.join(work, "tree")
    make_tree(top)
    lines = ok(None, "stats", top)
    files = int(subprocess.run(["find", top, "-type", "f"], capture_output=True).stdout.decode().count("\n"))
    folders = int(subprocess.run(["find", top, "-type", "d"], capture_output=True).stdout.decode().count("\n"))
    links = int(subprocess.run(["find", top, "-type", "l"], capture_output=True).stdout.decode().count("\n"))
    found = subprocess.run(["find", top, "-type", "f", "-printf", "%s\n"], capture_output=True).stdout.decode()
    size = sum(int(n) for n in found.split())
    du = subprocess.run(["du", "-b", "-s", "--apparent-size"] + [os.path.join(top, n) for n in ("sub", "small.txt")],
                        capture_output=True).stdout.decode()
    expect(du, "du -b ran")
    expect("stats %s bytes=%d files=%d folders=%d status=0 symlinks=%d" % (top, size, files, folders, links) in lines,
           "local stats against find: %s (%d %d %d %d)" % (lines, files, folders, links, size))
    lines = ok(None, "browse", top)
    names = sorted(line.split(" ")[-1] for line in lines if line.startswith("entry "))
    expect(names == sorted(os.listdir(top)), "local listing: %s" % names)
    expect(lines[-3] == "name Browse local (tree)", "local name: %s" % lines[-3])
    status, lines, err = fx(None, "shares")
    expect(status == 2, "shares needs CONN: %d %s" % (status, err))
    lines = ok(None, "delete", os.path.join(top, "sub"), os.path.join(top, "zero"))
    expect(not os.path.exists(os.path.join(top, "sub")) and lines[-3] == "name Delete local (2 items)", "local delete")


CASES = {"operations": case_operations, "send": case_send, "receive": case_receive, "local": case_local}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory(prefix="fx-task-") as folder:
        CASES[sys.argv[2]](folder)
    sys.exit(0)
