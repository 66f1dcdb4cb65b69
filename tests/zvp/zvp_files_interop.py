"""Drives zvtool zvp files against the project's Python ZVP server (tests/peers/zvp_server.py) with its FILE model
over a temporary folder, through the full handshake: every operation is checked against the file system (stat,
sha256, the tree itself) as the oracle of what the server saw and did; read replies that come back reversed still
reach their jobs; the hostile replies of --files-evil are refused without harm.

Usage: zvp_files_interop.py ZVTOOL CASE. Exits 0 when the case holds.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from zvp_peer_support import Peer, expect

TOOL = sys.argv[1]
TIMEOUT = 120


def server(root, *arguments):
    return Peer("--version", "1.4.0", "--user", "ann", "--password", "pw", "--files-root", root, *arguments)


def zvtool(peer, script):
    arguments = [TOOL, "zvp", "files", "--host", "127.0.0.1", "--port", str(peer.port), "--auth", "6", "--user",
                 "ann", "--password", "pw", "--timeout", "60"]
    done = subprocess.run(arguments, input=script.encode(), capture_output=True, timeout=TIMEOUT)
    return done.returncode, done.stdout.decode().splitlines(), done.stderr.decode()


def done_lines(lines):
    """{n: words after `done n`}"""
    found = {}
    for line in lines:
        words = line.split(" ")
        if words[0] == "done":
            found[int(words[1])] = words[2:]
    return found


def block_after(lines, prefix, kind):
    """The lines of the kind that follow the line starting with the prefix."""
    index = next(i for i, line in enumerate(lines) if line.startswith(prefix))
    out = []
    for line in lines[index + 1:]:
        if not line.startswith(kind + " "):
            break
        out.append(line)
    return out


def sha(data):
    return hashlib.sha256(data).hexdigest()


def make_tree(root):
    content = os.urandom(70000)
    with open(os.path.join(root, "a.txt"), "wb") as out:
        out.write(content)
    tree = os.path.join(root, "tree")
    os.makedirs(os.path.join(tree, "sub"))
    for name, size in (("f1", 10), ("f2", 20), ("sub/f3", 5)):
        with open(os.path.join(tree, name), "wb") as out:
            out.write(b"x" * size)
    os.symlink("f1", os.path.join(tree, "link"))
    os.utime(os.path.join(tree, "f1"), (1700000000, 1700000000))
    return content


def case_operations(work):
    root = os.path.join(work, "root")
    os.makedirs(root)
    content = make_tree(root)
    with open(os.path.join(work, "outside"), "wb") as out:
        out.write(b"secret")
    f2_modified = int(os.lstat(os.path.join(root, "tree", "f2")).st_mtime)
    peer = server(root)
    script = "\n".join([
        "shares",                        # 1
        "open /a.txt 1 2",               # 2 -> handle 1
        "wait",
        "read 1 0 100000",               # 3
        "read 1 1000000 10",             # 4
        "close 1",                       # 5
        "open /new.bin 2 0",             # 6 -> handle 2
        "wait",
        "write 2 0 48656c6c6f",          # 7
        "write 2 5 21",                  # 8
        "wait",
        "close 2",                       # 9
        "open /new.bin 2 0",             # 10 exists
        "open /missing 1 2",             # 11 no such file
        "mkdir /d1/d2 1",                # 12
        "mkdir /x/y 0",                  # 13 parent missing
        "opendir /tree",                 # 14 -> handle 3
        "wait",
        "readdir 3 2",                   # 15
        "wait",
        "readdir 3 100",                 # 16
        "wait",
        "readdir 3 100",                 # 17 end
        "closedir 3",                    # 18
        "stats /tree",                   # 19
        "icon /a.txt",                   # 20
        "wait",
        "move /a.txt /b%20c.txt",        # 21
        "wait",
        "delete /tree",                  # 22
        "delete /nothing",               # 23
        "open /../outside 1 2",          # 24 leaves the root
        "wait",
        "active",
        "limit",
    ]) + "\n"
    status, lines, err = zvtool(peer, script)
    log, _ = peer.stop()
    expect(status == 0, "zvtool exit %d: %s %s" % (status, lines, err))
    expect(lines[0] == "ready 1 1,2 256", "ready line: %s" % lines[:2])
    done = done_lines(lines)
    expect(sorted(done) == list(range(1, 25)), "every job reported once: %s" % sorted(done))
    expect(done[1] == ["shares", "0", "1"], "shares: %s" % done[1])
    expect(block_after(lines, "done 1 ", "share") == ["share 19 Root / " + root.replace(" ", "%20")],
           "share line: %s" % block_after(lines, "done 1 ", "share"))
    expect(done[2] == ["open", "0", "1", str(len(content))], "open: %s" % done[2])
    expect(done[3] == ["read", "0", str(len(content)), sha(content)], "read: %s" % done[3])
    expect(done[4][:3] == ["read", "-103", "0"], "read at the end: %s" % done[4])
    expect(done[5] == ["close", "0", "-"], "close: %s" % done[5])
    expect(done[6] == ["open", "0", "2", "0"], "create: %s" % done[6])
    expect(done[7] == ["write", "0", "5"] and done[8] == ["write", "0", "1"], "writes: %s %s" % (done[7], done[8]))
    with open(os.path.join(root, "new.bin"), "rb") as written:
        expect(written.read() == b"Hello!", "the written file")
    expect(done[10] == ["open", "-503", "0", "0"], "create of an existing file: %s" % done[10])
    expect(done[11] == ["open", "-506", "0", "0"], "open of a missing file: %s" % done[11])
    expect(done[12][:2] == ["mkdir", "0"] and os.path.isdir(os.path.join(root, "d1", "d2")), "mkdir -p: %s" % done[12])
    expect(done[13][:2] == ["mkdir", "-506"] and not os.path.exists(os.path.join(root, "x")), "mkdir: %s" % done[13])
    expect(done[14] == ["opendir", "0", "3"], "opendir: %s" % done[14])
    expect(done[15] == ["readdir", "0", "2"], "first slice: %s" % done[15])
    first = block_after(lines, "done 15 ", "entry")
    expect(first == ["entry 2 10 0 0 0 - 1700000000 f1",
                     "entry 2 20 0 0 0 - %d f2" % f2_modified],
           "first slice entries: %s" % first)
    second = block_after(lines, "done 16 ", "entry")
    expect(done[16] == ["readdir", "0", "2"] and [e.split(" ")[1:6] for e in second] ==
           [["3", "-1", "0", "1", "2"], ["1", "-1", "0", "0", "0"]] and second[0].endswith(" link")
           and second[1].endswith(" sub"), "second slice: %s %s" % (done[16], second))
    expect(done[17] == ["readdir", "-103", "0"], "the end of the folder: %s" % done[17])
    expect(done[18] == ["closedir", "0", "-"], "closedir: %s" % done[18])
    # files folders links bytes, as find counts them.
    expect(done[19][:6] == ["stats", "0", "3", "2", "1", "35"], "stats: %s" % done[19])
    progress = [line for line in lines if line.startswith("progress 19 ")]
    expect(len(progress) >= 1, "intermediate statistics: %s" % progress)
    expect(done[20] == ["icon", "0", "2", "5", sha(b"ICON2")], "icon: %s" % done[20])
    expect(done[21] == ["move", "0", "-"] and os.path.exists(os.path.join(root, "b c.txt"))
           and not os.path.exists(os.path.join(root, "a.txt")), "move: %s" % done[21])
    expect(done[22] == ["delete", "0", "-"] and not os.path.exists(os.path.join(root, "tree")), "delete")
    expect(done[23][:2] == ["delete", "-506"] and done[23][2] != "-", "delete of nothing: %s" % done[23])
    expect(done[24][:2] == ["open", "-8"], "a path outside the root: %s" % done[24])
    expect("active 0" in lines and "limit 256" in lines, "active and limit: %s" % lines[-4:])
    expect(any(line.startswith("files 40 ") for line in log), "the server saw the delete: %s" % log[-5:])


def case_reverse(work):
    root = os.path.join(work, "root")
    os.makedirs(root)
    content = make_tree(root)
    peer = server(root, "--files-reverse")
    script = "open /a.txt 1 2\nwait\nread 1 0 1000\nread 1 1000 1000\nread 1 2000 5\nwait\nclose 1\n"
    status, lines, err = zvtool(peer, script)
    peer.stop()
    expect(status == 0, "zvtool exit %d: %s %s" % (status, lines, err))
    done = done_lines(lines)
    expect(done[2] == ["read", "0", "1000", sha(content[:1000])], "first read: %s" % done[2])
    expect(done[3] == ["read", "0", "1000", sha(content[1000:2000])], "second read: %s" % done[3])
    expect(done[4] == ["read", "0", "5", sha(content[2000:2005])], "third read: %s" % done[4])
    order = [int(line.split(" ")[1]) for line in lines if line.startswith("done ")]
    expect(order.index(3) < order.index(2), "the second read answered first: %s" % order)


EVIL = {
    # case: (script, the job's expected result, whether the channel fails)
    "long-read": ("open /a.txt 1 2\nwait\nread 1 0 16\n", {2: "-1"}, False),
    "zero-record": ("opendir /tree\nwait\nreaddir 1 10\n", {2: "-10"}, True),
    "past-record": ("opendir /tree\nwait\nreaddir 1 10\n", {2: "-10"}, True),
    "unknown-id": ("open /a.txt 1 2\n", {1: "-1"}, True),
    "wrong-class": ("opendir /tree\n", {1: "-1"}, True),
    "negative-size": ("open /a.txt 1 2\n", {1: "-4"}, True),
    "type63": ("stats /tree\n", {1: "-1"}, True),
}


def case_evil(work):
    for name, (script, results, fails) in EVIL.items():
        root = os.path.join(work, name)
        os.makedirs(root)
        make_tree(root)
        before = sorted(os.listdir(root))
        peer = server(root, "--files-evil", name)
        status, lines, err = zvtool(peer, script)
        peer.stop()
        expect(status == 0, "%s: zvtool exit %d: %s %s" % (name, status, lines, err))
        done = done_lines(lines)
        for number, result in results.items():
            expect(number in done and done[number][1] == result, "%s: job %d: %s" % (name, number, lines))
        # A failing channel fails once, with the code its last job reports.
        failed = [line for line in lines if line.startswith("failed ")]
        wanted = ["failed %s decoding%%20message%%20fail" % results[max(results)]] if fails else []
        expect(failed == wanted, "%s: channel failure %s, not %s: %s" % (name, failed, wanted, lines))
        # The channel's failure and the last job's report come from different events, in either order.
        others = [line for line in lines if not line.startswith("failed ")]
        expect(others and others[-1] == "wait 0", "%s: every job reported: %s" % (name, lines))
        expect(sorted(os.listdir(root)) == before, "%s: the tree is unharmed" % name)


def main():
    work = tempfile.mkdtemp(prefix="zvp-files-")
    try:
        {"operations": case_operations, "reverse": case_reverse, "evil": case_evil}[sys.argv[2]](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
