"""Drives zvtool fx script (the file manager controller) against the project's Python ZVP server
(tests/peers/zvp_server.py --files-root) over temporary trees: listings of a 2500-entry folder, links, an unreadable
folder and hidden files, navigation, sizes and icons; copies both ways equal to their sources (diff -r); create,
rename and delete; Quick Look and open downloads in the private folder, a planted foreign folder left alone.

Usage: fx_controller_interop.py ZVTOOL CASE. Exits 0 when the case holds.
"""
import json
import os
import queue
import shutil
import stat
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zvp"))
from zvp_peer_support import Peer, expect  # noqa: E402

TOOL = sys.argv[1]
WAIT = 240


def unescape(text):
    out = bytearray()
    i = 0
    raw = text.encode()
    while i < len(raw):
        if raw[i:i + 1] == b"%" and len(raw[i + 1:i + 3]) == 2:
            out.append(int(raw[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(raw[i])
            i += 1
    return out.decode()


def escape(text):
    return "".join(c if 0x20 < ord(c) < 0x7f and c not in "%," else "".join("%%%02X" % b for b in c.encode())
                   for c in text)


class Script:
    """One zvtool fx script process; each step writes lines and reads the output up to a sentinel."""

    def __init__(self, port, env, volumes):
        arguments = [TOOL, "fx", "script", "--host", "127.0.0.1", "--port", str(port), "--auth", "6", "--user", "ann",
                     "--password", "pw", "--timeout", "600", "--uid", "U1", "--name", "office",
                     "--volumes", json.dumps(volumes)]
        self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, text=True)
        self.lines = queue.Queue()
        self.err = []
        threading.Thread(target=self.read, daemon=True).start()
        threading.Thread(target=lambda: self.err.extend(self.process.stderr), daemon=True).start()
        self.startup = self.step("wait-idle")

    def read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def step(self, *commands):
        """The output of the commands, read up to the can-close line that follows them."""
        self.process.stdin.write("".join(c + "\n" for c in commands) + "can-close\n")
        self.process.stdin.flush()
        out = []
        while True:
            try:
                line = self.lines.get(timeout=WAIT)
            except queue.Empty:
                expect(False, "no answer to %s; so far %s; stderr %s" % (commands, out[-20:], "".join(self.err)[-3000:]))
            expect(line is not None, "zvtool ended: %s; stderr %s" % (out[-20:], "".join(self.err)[-3000:]))
            expect(line != "timeout", "wait timed out after %s" % (commands,))
            if line.startswith("can-close "):
                return out
            out.append(line)

    def rows(self, side):
        """name -> (row, {field: value}) of the side's items."""
        found = {}
        for line in self.step("print " + side):
            words = line.split(" ")
            fields = dict(word.split("=", 1) for word in words[3:])
            found[unescape(fields["name"])] = (int(words[2]), fields)
        return found

    def row(self, side, name):
        rows = self.rows(side)
        expect(name in rows, "%s: no row %r in %s" % (side, name, sorted(rows)[:20]))
        return rows[name][0]

    def go(self, *commands):
        return self.step(*commands, "wait-idle")

    def finish(self):
        out = self.step("cleanup")
        self.process.stdin.close()
        status = self.process.wait(timeout=WAIT)
        expect(status == 0, "zvtool exit %d: %s" % (status, "".join(self.err)[-3000:]))
        return out


class World:
    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="fxctl")
        self.remote = os.path.join(self.top, "remote")
        self.local = os.path.join(self.top, "local")
        self.runtime = os.path.join(self.top, "run")
        self.home = os.path.join(self.top, "home")
        for folder in (self.remote, self.local, self.runtime, self.home):
            os.makedirs(folder)
        os.chmod(self.runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"), TMPDIR=self.top)
        self.peer = Peer("--version", "1.4.0", "--user", "ann", "--password", "pw", "--files-root", self.remote)

    def script(self, volumes=None):
        return Script(self.peer.port, self.env, volumes if volumes is not None else
                      [{"path": self.local, "name": "Work", "isReadCapable": True, "isWriteCapable": True}])

    def close(self):
        self.peer.stop()
        for folder, _, _ in os.walk(self.top):
            os.chmod(folder, 0o700)
        shutil.rmtree(self.top, ignore_errors=True)


def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(os.urandom(size))


def make_tree(top, wide=0):
    write(os.path.join(top, "small.txt"), 17)
    write(os.path.join(top, "sub", "deeper", "f"), 5)
    write(os.path.join(top, "sub", "big.bin"), 300000)
    write(os.path.join(top, ".hidden"), 3)
    os.makedirs(os.path.join(top, "empty"))
    os.symlink("small.txt", os.path.join(top, "to-file"))
    os.symlink("sub", os.path.join(top, "to-dir"))
    for i in range(wide):
        write(os.path.join(top, "wide", "w%04d" % i), i % 5)


def same_trees(source, copy):
    diff = subprocess.run(["diff", "-r", "--no-dereference", source, copy], capture_output=True, timeout=120)
    expect(diff.returncode == 0, "diff -r %s %s: %s %s" % (source, copy, diff.stdout[-2000:], diff.stderr[-500:]))


def size_string(n):
    if n < 1 << 20:
        return "%.1f KB" % (n / 1024.0)
    if n >= 1 << 30:
        return "%.2f GB" % (n / 1073741824.0)
    return "%.1f MB" % (n / 1048576.0)


def selected(lines, side):
    marks = [line for line in lines if line.startswith("items %s " % side)]
    expect(marks, "no items line for %s in %s" % (side, lines))
    return marks[-1].split(" ")[2][len("SELECTED="):]


def case_browse(world):
    make_tree(world.remote, wide=2500)
    os.makedirs(os.path.join(world.remote, "locked", "inside"))
    os.symlink("nowhere", os.path.join(world.remote, "dangling"))
    os.symlink(world.top, os.path.join(world.remote, "escape"))
    # The first letter of the folder the server shares ("/tmp/..."): a name that is part of the share's shown path.
    os.makedirs(os.path.join(world.remote, os.path.realpath(world.remote)[1], "in"))
    os.chmod(os.path.join(world.remote, "locked"), 0)
    script = world.script()
    shares = script.rows("remote")
    expect(list(shares) == ["Root (%s)" % os.path.realpath(world.remote)], "remote shares %s" % shares)
    script.go("remote down 0")
    rows = script.rows("remote")
    expect(".hidden" not in rows, "a hidden entry became a row")
    kinds = {name: (fields["type"], fields["dir"]) for name, (_, fields) in rows.items()}
    expect(kinds["to-dir"] == ("3", "1") and kinds["to-file"] == ("3", "0") and kinds["dangling"] == ("3", "0")
           and kinds["locked"] == ("1", "1") and kinds["small.txt"] == ("2", "0"), "kinds %s" % kinds)
    expect(rows["small.txt"][1]["sizestring"] == escape(size_string(17)), "size text %s" % rows["small.txt"][1])
    names = [name for name, _ in sorted(rows.items(), key=lambda item: item[1][0])]
    expect(names == sorted(names, key=str.lower), "rows not by name: %s" % names)

    # Folders the server refuses (unreadable; a link out of its root): the listing fails, the rows stay, the reason
    # reaches the event log. Root reads any folder, so there only the link fails.
    refused = ["escape"] + (["locked"] if os.geteuid() != 0 else [])
    for name in refused:
        before = script.rows("remote")
        script.go("remote down %d" % script.row("remote", name))
        expect(script.rows("remote") == before, "a failed listing of %s changed the rows" % name)
        events = [unescape(line[6:]) for line in script.step("print events")]
        expect(events[-1].startswith("Browse: open error"), "events %s" % events[-5:])

    # 2500 entries, then Up with the folder selected, and the path selector.
    script.go("remote down %d" % script.row("remote", "wide"))
    wide = script.rows("remote")
    expect(len(wide) == 2500 and wide["w0000"][0] == 0 and wide["w2499"][0] == 2499, "wide folder rows %d" % len(wide))
    # The controller's notices that come meanwhile ("events" when the event log grows) are not part of the answer.
    paths = [line for line in script.step("print paths remote") if line.startswith("paths ")]
    expect(paths == ["paths remote All%%20shares %s %s" % (escape(os.path.realpath(world.remote)), "/wide")],
           "paths %s" % paths)
    out = script.go("remote up")
    expect(selected(out, "remote") == str(script.row("remote", "wide")), "up: %s" % out)

    # The server's share is "/" shown as its real folder: a folder whose path is part of that text keeps its entry,
    # and the share's entry leads to the share's own path, not to the text shown.
    letter = os.path.realpath(world.remote)[1]
    script.go("remote down %d" % script.row("remote", letter))
    script.go("remote down 0")
    paths = [line for line in script.step("print paths remote") if line.startswith("paths ")]
    expect(paths == ["paths remote All%%20shares %s /%s /%s/in" % (escape(os.path.realpath(world.remote)), letter, letter)],
           "paths %s" % paths)
    script.go("remote path 2")
    expect(list(script.rows("remote")) == ["in"], "path selector entry 2")
    script.go("remote path 1")
    expect("wide" in script.rows("remote"), "path selector entry 1")

    # Hidden files come and go, the selection kept by name.
    script.step("remote select %d" % script.row("remote", "small.txt"))
    out = script.go("hidden")
    expect(".hidden" in script.rows("remote") and selected(out, "remote") == str(script.row("remote", "small.txt")),
           "hidden on: %s" % out)
    script.go("hidden")
    expect(".hidden" not in script.rows("remote"), "hidden off")

    # Folder sizes by Quick Look on folders, then sorting by size keeps folders first.
    out = script.go("remote quicklook %d,%d" % (script.row("remote", "sub"), script.row("remote", "wide")))
    rows = script.rows("remote")
    sub_bytes = 300000 + 5
    wide_bytes = sum(i % 5 for i in range(2500))
    expect(rows["sub"][1]["sizestring"] == escape(size_string(sub_bytes)) and rows["sub"][1]["notready"] == "0",
           "sub size %s" % rows["sub"][1])
    expect(rows["wide"][1]["sizestring"] == escape(size_string(wide_bytes)), "wide size %s" % rows["wide"][1])
    for ascending in ("1", "0"):
        script.step("remote sort size " + ascending)
        order = [fields["dir"] for _, (_, fields) in sorted(script.rows("remote").items(), key=lambda i: i[1][0])]
        expect(order == sorted(order, reverse=True), "folders first (%s): %s" % (ascending, order))
    rows = script.rows("remote")
    expect((rows["sub"][0] < rows["wide"][0]) == (sub_bytes > wide_bytes), "folders by size descending")

    # One icon task per row.
    out = script.go("remote icon 0", "remote icon 0")
    icons = [line for line in out if line.startswith("icon remote ")]
    expect(len(icons) == 1 and out.count("item remote 0") == 1, "icons %s" % out)
    queries = script.step("print queries")[0]
    expect("remoteInFolder=1" in queries and "localInFolder=0" in queries and "remoteIdle=1" in queries, queries)
    script.finish()


def case_copies(world):
    make_tree(os.path.join(world.local, "tree"), wide=300)
    make_tree(os.path.join(world.remote, "rtree"))
    script = world.script()
    expect(script.rows("local") and "Work" in script.rows("local"), "local shares")
    script.go("local down %d" % script.row("local", "Work"), "remote down 0")

    out = script.go("remote create inbox%20one")
    expect(os.path.isdir(os.path.join(world.remote, "inbox one")), "create")
    expect(selected(out, "remote") == str(script.row("remote", "inbox one")), "created folder selected: %s" % out)
    out = script.go("remote create inbox%20one")
    expect(selected(out, "remote") == str(script.row("remote", "inbox one")), "existing folder selected: %s" % out)

    script.step("local select %d" % script.row("local", "tree"))
    expect("canSend=1" in script.step("print queries")[0], "canSend")
    script.go("send %d %d" % (script.row("local", "tree"), script.row("remote", "inbox one")))
    same_trees(os.path.join(world.local, "tree"), os.path.join(world.remote, "inbox one", "tree"))

    script.step("remote select %d" % script.row("remote", "rtree"))
    out = script.go("receive %d -1" % script.row("remote", "rtree"))
    same_trees(os.path.join(world.remote, "rtree"), os.path.join(world.local, "rtree"))
    expect("rtree" in script.rows("local"), "the local folder was listed again")
    tasks = [t for t in script.step("print tasks") if " name=Send" in t or " name=Receive" in t]
    expect(len(tasks) == 2 and all(" state=0 " in t for t in tasks), "tasks %s" % tasks)
    script.step("clear")
    expect(script.step("print tasks") == [], "clear")

    out = script.go("remote rename %d renamed" % script.row("remote", "inbox one"))
    expect(os.path.isdir(os.path.join(world.remote, "renamed")), "rename")
    expect(selected(out, "remote") == str(script.row("remote", "renamed")), "renamed selected")
    script.go("remote delete %d" % script.row("remote", "renamed"))
    expect(not os.path.exists(os.path.join(world.remote, "renamed")) and "renamed" not in script.rows("remote"),
           "delete")
    script.go("local delete %d" % script.row("local", "rtree"))
    expect(not os.path.exists(os.path.join(world.local, "rtree")), "local delete")
    script.finish()


def case_open(world):
    write(os.path.join(world.remote, "doc one.txt"), 1000)
    write(os.path.join(world.remote, "b.bin"), 2 * 1048576)
    write(os.path.join(world.remote, "f", "in.txt"), 4)
    write(os.path.join(world.local, "mine.txt"), 9)
    # A folder of the connection's name that is no private folder of ours: never used, never removed.
    base = os.path.join(world.runtime, "zevolan-ft")
    os.makedirs(os.path.join(world.top, "victim"))
    write(os.path.join(world.top, "victim", "precious"), 1)
    os.makedirs(base, mode=0o700)
    os.chmod(base, 0o700)
    os.symlink(os.path.join(world.top, "victim"), os.path.join(base, "ZVFT_U1"))

    script = world.script()
    script.go("remote down 0")
    script.step("remote select %d,%d" % (script.row("remote", "doc one.txt"), script.row("remote", "b.bin")))
    expect(script.step("large") == ["large " + escape("You will transfer a large amount of data (2.0 MB).")], "large")

    out = script.go("remote quicklook %d" % script.row("remote", "doc one.txt"))
    ready = [line.split(" ")[1:] for line in out if line.startswith("quicklook-ready")]
    expect(len(ready) == 1 and len(ready[0]) == 1, "quicklook %s" % out)
    preview = unescape(ready[0][0])
    expect(preview.startswith(base + "/ZVFT_U1-") and not preview.startswith(base + "/ZVFT_U1/"), preview)
    folder = os.path.dirname(os.path.dirname(preview))
    info = os.lstat(folder)
    expect(stat.S_ISDIR(info.st_mode) and stat.S_IMODE(info.st_mode) == 0o700, "private folder mode")
    same_trees(os.path.join(world.remote, "doc one.txt"), preview)

    out = script.go("remote open %d,%d,%d" % (script.row("remote", "f"), script.row("remote", "doc one.txt"),
                                              script.row("remote", "b.bin")))
    opened = [line.split(" ")[1:] for line in out if line.startswith("open-files")]
    expect(len(opened) == 1 and len(opened[0]) == 2, "open %s" % out)
    for path in opened[0]:
        name = os.path.basename(unescape(path))
        same_trees(os.path.join(world.remote, name), unescape(path))
    expect(list(script.rows("remote")) == ["in.txt"], "open entered the folder")
    expect(script.step("print tasks") == [], "downloads leave the task list")

    script.go("local down 0")
    row = script.row("local", "mine.txt")
    mine = escape(os.path.join(world.local, "mine.txt"))
    out = script.step("local open %d" % row, "local quicklook %d" % row, "local reveal %d" % row)
    expect(out.count("open-local " + mine) == 1 and out.count("quicklook-local " + mine) == 1
           and out.count("reveal " + mine) == 1, "local calls %s" % out)
    out = script.finish()
    expect(out[0] == "close", "cleanup %s" % out)
    expect(not os.path.exists(folder), "the connection's folder stayed")
    expect(os.path.exists(os.path.join(world.top, "victim", "precious")) and os.path.islink(os.path.join(base, "ZVFT_U1")),
           "the planted folder was touched")


def main():
    case = sys.argv[2]
    world = World()
    try:
        {"browse": case_browse, "copies": case_copies, "open": case_open}[case](world)
    finally:
        world.close()


if __name__ == "__main__":
    main()
