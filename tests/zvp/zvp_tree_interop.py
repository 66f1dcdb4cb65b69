"""Drives the tree transfers of zvtool zvp files against the project's Python ZVP server (tests/peers/zvp_server.py)
over temporary folders, through the full handshake: a tree sent and a tree received must equal the source by
diff -r, with the same modes, link targets and modification times; every hostile tree of --files-evil is refused
with the expected result and status, and nothing is written outside the chosen folder.

Usage: zvp_tree_interop.py ZVTOOL CASE. Exits 0 when the case holds.
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

from zvp_peer_support import expect

# The server and the tool are driven as the file operations' interop script drives them.
from zvp_files_interop import TIMEOUT, TOOL, server, zvtool  # noqa: E402


def make_tree(top):
    os.makedirs(os.path.join(top, "sub", "deeper"))
    os.makedirs(os.path.join(top, "empty"))
    for name, size in (("zero", 0), ("small.txt", 17), ("sub/big.bin", 300000), ("sub/deeper/f", 5)):
        with open(os.path.join(top, name), "wb") as out:
            out.write(os.urandom(size))
    os.symlink("small.txt", os.path.join(top, "relative"))
    os.symlink("/nonexistent/target", os.path.join(top, "sub", "dangling"))
    os.chmod(os.path.join(top, "small.txt"), 0o640)
    os.chmod(os.path.join(top, "sub", "deeper"), 0o750)
    stamp = 1600000000
    for current, folders, files in os.walk(top, topdown=False):
        for name in files + folders:
            os.utime(os.path.join(current, name), (stamp, stamp), follow_symlinks=False)
            stamp += 1000
    os.utime(top, (stamp, stamp))


def snapshot(top):
    """{relative path: (kind, mode, mtime seconds, link target)} of the tree, the top folder included."""
    found = {}
    for current, folders, files in os.walk(top):
        for name in [None] + folders + files:
            path = current if name is None else os.path.join(current, name)
            if name is None and current != top:
                continue
            info = os.lstat(path)
            target = os.readlink(path) if stat.S_ISLNK(info.st_mode) else None
            mode = None if target is not None else stat.S_IMODE(info.st_mode)
            found[os.path.relpath(path, top)] = (stat.S_IFMT(info.st_mode), mode, int(info.st_mtime), target)
    return found


def same_trees(source, copy, what):
    diff = subprocess.run(["diff", "-r", "--no-dereference", source, copy], capture_output=True, timeout=60)
    expect(diff.returncode == 0, "%s: diff -r: %s %s" % (what, diff.stdout[-2000:], diff.stderr[-500:]))
    a, b = snapshot(source), snapshot(copy)
    differing = sorted(k for k in set(a) | set(b) if a.get(k) != b.get(k))
    expect(not differing, "%s: differs in %s" % (what, [(k, a.get(k), b.get(k)) for k in differing[:5]]))


def done_of(lines, number):
    found = [line.split(" ") for line in lines if line.startswith("done %d " % number)]
    expect(len(found) == 1, "one outcome of job %d: %s" % (number, lines))
    return found[0][2:]


def case_send(work):
    local, root = os.path.join(work, "local"), os.path.join(work, "root")
    os.makedirs(local)
    os.makedirs(root)
    make_tree(os.path.join(local, "tree"))
    peer = server(root)
    status, lines, err = zvtool(peer, "send %s -- /\nwait\nsession 1\n" % os.path.join(local, "tree"))
    log, _ = peer.stop()
    expect(status == 0, "zvtool exit %d: %s %s" % (status, lines, err))
    expect(done_of(lines, 1) == ["send", "0", "-"], "send: %s" % lines)
    items = [line for line in lines if line.startswith("item 1 ")]
    expect(len(items) == 10 and "item 1 0 tree" in items and "item 1 2 tree/sub/dangling" in items,
           "items: %s" % items)
    session = [line for line in lines if line.startswith("session 1 ")]
    expect(len(session) == 1 and session[0].split(" ")[2:7] == ["4/4", "4/4", "2/2", "300022/300022", "1"],
           "progress: %s" % session)
    same_trees(os.path.join(local, "tree"), os.path.join(root, "tree"), "sent")
    expect(any(line.startswith("files 65 ") for line in log), "the server saw the statistics")


def case_receive(work):
    local, root = os.path.join(work, "local"), os.path.join(work, "root")
    os.makedirs(local)
    os.makedirs(root)
    make_tree(os.path.join(root, "tree"))
    peer = server(root)
    # The shares round trip orders the log: the client's answer to the finish went out before it.
    status, lines, err = zvtool(peer, "receive /tree -- %s\nwait\nsession 1\nshares\nwait\n" % local)
    log, _ = peer.stop()
    expect(status == 0, "zvtool exit %d: %s %s" % (status, lines, err))
    expect(done_of(lines, 1) == ["receive", "0", "-"], "receive: %s" % lines)
    expect("item 1 1 tree/sub/big.bin" in lines, "items: %s" % lines)
    session = [line for line in lines if line.startswith("session 1 ")]
    expect(len(session) == 1 and session[0].split(" ")[2:7] == ["4/4", "4/4", "2/2", "300022/300022", "1"],
           "progress: %s" % session)
    same_trees(os.path.join(root, "tree"), os.path.join(local, "tree"), "received")
    expect(any(line == "files session status 0 0" for line in log), "the client's answer to the finish: %s" % log[-5:])


EVIL = {
    # case: (result, status the server hears)
    "session-dotdot": (-510, -1),
    "session-slash": (-510, -1),
    "session-nul": (-510, -1),
    "session-link-file": (-503, -8),
    "session-past-size": (-6, -1),
    "session-short": (-103, -2),
    "session-levelup": (-8, -4),
}


def case_evil(work):
    for name, (result, status_heard) in EVIL.items():
        base = os.path.join(work, name)
        local, into, root = os.path.join(base, "local"), os.path.join(base, "local", "in"), os.path.join(base, "root")
        os.makedirs(into)
        os.makedirs(root)
        make_tree(os.path.join(root, "tree"))
        with open(os.path.join(local, "keep"), "wb") as out:
            out.write(b"keep")
        peer = server(root, "--files-evil", name)
        status, lines, err = zvtool(peer, "receive /tree -- %s\nwait\nshares\nwait\n" % into)
        log, _ = peer.stop()
        expect(status == 0, "%s: zvtool exit %d: %s %s" % (name, status, lines, err))
        expect(done_of(lines, 1)[:2] == ["receive", str(result)], "%s: %s" % (name, lines))
        expect(("files session status 0 %d" % status_heard) in log, "%s: the status heard: %s" % (name, log[-6:]))
        # Nothing outside the chosen folder, no half-written file inside it.
        expect(not os.path.lexists(os.path.join(root, "EVIL")), "%s: written through the link" % name)
        expect(sorted(os.listdir(local)) == ["in", "keep"], "%s: beside the folder: %s" % (name, os.listdir(local)))
        left = sorted(os.listdir(into))
        expect(left in ([], ["x"]), "%s: left inside: %s" % (name, left))
        if left:
            expect(os.path.islink(os.path.join(into, "x")), "%s: the link stays a link" % name)


def local_tool(*arguments, script=None):
    done = subprocess.run([TOOL, *arguments], input=(script or "").encode(), capture_output=True, timeout=TIMEOUT)
    expect(done.returncode == 0, "zvtool %s: %d %s" % (arguments, done.returncode, done.stderr[-500:]))
    return done.stdout.decode().splitlines()


def case_local(work):
    """zvtool files local, stats, status and valid against find and stat over the same tree."""
    top = os.path.join(work, "tree")
    make_tree(top)
    found = subprocess.run(["find", top, "-printf", "%y %s\n"], capture_output=True, text=True, check=True).stdout
    kinds = [line.split(" ") for line in found.splitlines()]
    files = [int(size) for kind, size in kinds if kind == "f"]
    counts = "files %d folders %d links %d bytes %d" % (len(files), sum(1 for k, _ in kinds if k == "d"),
                                                        sum(1 for k, _ in kinds if k == "l"), sum(files))
    stats = local_tool("files", "stats", top)
    expect(len(stats) == 1 and stats[0].startswith("result 0 " + counts + " last " + top + "/"), "stats: %s" % stats)
    expect(local_tool("files", "stats", top + "/missing") == ["result -1 files 0 folders 0 links 0 bytes 0 last %s"
                                                             % (top + "/missing")], "stats of nothing")
    for code, status in (("-3", "-14"), ("-14", "-3"), ("-503", "-8"), ("-600", "-1")):
        expect(local_tool("files", "status", code) == ["status " + status], "status of %s" % code)
    for name, valid in (("..%00x", "0"), ("a%2Fb", "0"), ("%20%20", "0"), ("...", "1"), ("%20lead", "1")):
        expect(local_tool("files", "valid", name) == ["valid " + valid], "valid %s" % name)
    big = os.path.join(top, "sub", "big.bin")
    with open(big, "rb") as source:
        content = source.read()
    import hashlib
    lines = local_tool("files", "local", script="\n".join([
        "opendir %s" % os.path.join(top, "sub"), "wait", "readdir 1 2", "readdir 1 10", "wait", "readdir 1 10",
        "closedir 1", "open %s 1 0" % big, "wait", "read 2 1000 5000", "close 2", "close 2",
        "open %s 2 0" % big, "stats %s" % top, "wait"]) + "\n")
    done = {int(line.split(" ")[1]): line.split(" ")[2:] for line in lines if line.startswith("done ")}
    expect(done[2] == ["readdir", "0", "2"] and done[3] == ["readdir", "0", "1"] and done[4][:2] == ["readdir", "-103"],
           "slices: %s" % lines)
    entries = sorted(line.split(" ")[-1] for line in lines if line.startswith("entry "))
    expect(entries == ["big.bin", "dangling", "deeper"], "entries: %s" % entries)
    dangling = next(line for line in lines if line.endswith(" dangling")).split(" ")
    expect(dangling[1:6] == ["3", str(len("/nonexistent/target")), "0", "0", "0"], "the dangling link: %s" % dangling)
    expect(done[6] == ["open", "0", "2", str(len(content))], "open: %s" % done[6])
    expect(done[7] == ["read", "0", "5000", hashlib.sha256(content[1000:6000]).hexdigest()], "read: %s" % done[7])
    expect(done[8] == ["close", "0", "-"] and done[9] == ["close", "-14", "-"], "closes: %s" % lines)
    expect(done[10] == ["open", "-503", "0", "0"], "a new file where one is: %s" % done[10])
    expect(done[11][:6] == ["stats", "0"] + counts.split(" ")[1::2], "local stats: %s" % done[11])


def main():
    work = tempfile.mkdtemp(prefix="zvp-tree-")
    try:
        {"send": case_send, "receive": case_receive, "evil": case_evil, "local": case_local}[sys.argv[2]](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
