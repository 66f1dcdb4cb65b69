"""Drives zvtool zvp clipboard against the project's Python ZVP server (tests/peers/zvp_server.py) with its
CLIPBOARD model: text both ways with automatic synchronisation and by hand (with the server's size limit), a tree
of files offered by each side, received byte for byte (sha256sum and diff -r on the two trees), and a hostile server
(block requests out of bounds, contract names that climb out of the receiving folder).

Usage: zvp_clipboard_interop.py ZVTOOL CASE. Exits 0 when the case holds.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from zvp_peer_support import SERVER, STOP_TIMEOUT, expect

TOOL = sys.argv[1]
TIMEOUT = 120
TEXT = "Grüße from the remote side".encode()
LOCAL = b"copied here"


class Running:
    """A process whose output lines are read as they come, so that a case can wait for one."""

    def __init__(self, command, stdin=None):
        self.process = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for raw in self.process.stdout:
            with self.changed:
                self.lines.append(raw.decode().rstrip("\n"))
                self.changed.notify_all()

    def wait_for(self, prefix, timeout=60):
        deadline = time.monotonic() + timeout
        with self.changed:
            while not any(line.startswith(prefix) for line in self.lines):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.changed.wait(left)
            return True

    def output(self):
        with self.changed:
            return list(self.lines)


class Server(Running):
    def __init__(self, caps, steps, folder):
        script = os.path.join(folder, "script.jsonl")
        with open(script, "w") as f:
            for step in steps:
                f.write(json.dumps(step) + "\n")
        super().__init__(["/usr/bin/python3", SERVER, "--bare", "--clipboard-caps", json.dumps(caps),
                          "--clipboard-script", script])
        expect(self.wait_for("listening ", 30), "server did not start")
        self.port = int(self.output()[0].split()[1])

    def stop(self):
        self.process.kill()
        _, err = self.process.communicate(timeout=STOP_TIMEOUT)
        self.reader.join(STOP_TIMEOUT)
        return self.output(), err.decode()


class Tool(Running):
    """zvtool zvp clipboard fed line by line."""

    def __init__(self, server, *options):
        super().__init__([TOOL, "zvp", "clipboard", "--bare", "127.0.0.1:%d" % server.port, "--timeout",
                          str(TIMEOUT), *options], stdin=subprocess.PIPE)

    def line(self, text):
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()

    def finish(self):
        self.process.stdin.close()
        self.process.wait(timeout=TIMEOUT)
        self.reader.join(STOP_TIMEOUT)
        return self.process.returncode, self.output(), self.process.stderr.read().decode()


def run_script(server, lines, *options):
    tool = Tool(server, *options)
    for text in lines:
        tool.line(text)
    return tool.finish()


def report(lines, err, log):
    return "\ntool: %s\n%s\nserver: %s" % ("\n".join(lines), err, "\n".join(log))


def text_automatic(folder):
    steps = [
        {"wait": "Promises"},
        {"send": "DataRequest", "sequence": "last", "clipboard": [["public.utf8-plain-text", None]]},
        {"wait": "Data"},
        {"send": "Status", "sequence": "last", "status": 0},
        {"send": "Promises", "sequence": 40, "contract": -1, "clipboard": [["public.utf8-plain-text", None],
                                                                         ["public.html", None]]},
        {"wait": "DataRequest"},
        {"send": "Data", "sequence": "last", "clipboard": [["public.utf8-plain-text", TEXT.hex()]]},
    ]
    server = Server({"fileContract": True, "autoSyncAvailable": True, "maxSize": 1000}, steps, folder)
    code, lines, err = run_script(server, [
        "wait server-caps", "caps", "promises public.utf8-plain-text,public.html", "wait data-requested",
        "data public.utf8-plain-text=%s,public.html=-" % LOCAL.hex(), "wait data-sent",
        "wait promises-received", "request public.utf8-plain-text", "wait data-received", "echo-last"])
    log, _ = server.stop()
    where = report(lines, err, log)
    expect(code == 0, "tool failed" + where)
    for wanted in ["opened", "server-caps {\"autoSyncAvailable\": 1, \"fileContract\": 1, \"maxSize\": 1000}",
                   "caps autosync=1 filecontract=1 files=0 dialog=0 maxsize=1000",
                   "promises 0", "data-requested public.utf8-plain-text", "data 0", "data-sent 0",
                   "promises-received public.utf8-plain-text:-1,public.html:-1", "waiting-for-data", "request 0",
                   "data-received public.utf8-plain-text:%s 0" % hashlib.sha256(TEXT).hexdigest(), "echo-last 0"]:
        expect(wanted in lines, "no %r" % wanted + where)
    for wanted in ['clipboard Promises {"clipboard": [["public.utf8-plain-text", ""], ["public.html", ""]], '
                   '"contract": -1, "sequence": 1}',
                   'clipboard Data {"clipboard": [["public.utf8-plain-text", "%s"], ["public.html", ""]], '
                   '"sequence": 1}' % LOCAL.hex(),
                   'clipboard DataRequest {"clipboard": [["public.utf8-plain-text", ""]], "sequence": 40}',
                   "clipboard-script done"]:
        expect(wanted in log, "server lacks %r" % wanted + where)
    # The clipboard that came from the server is not announced back to it.
    expect(sum(1 for line in log if line.startswith("clipboard Promises")) == 1, "echoed back" + where)


def text_manual(folder):
    steps = [
        {"wait": "ClientCaps"},
        {"wait": "ClientCaps"},
        {"send": "Promises", "sequence": 8, "clipboard": [["public.utf8-plain-text", None]]},
        {"wait": "Data"},
        {"send": "Status", "sequence": "last", "status": 1},
        {"wait": "DataRequest"},
        {"send": "Data", "sequence": "last", "clipboard": [["public.utf8-plain-text", TEXT.hex()]]},
    ]
    server = Server({"getSetAvailable": True, "maxSize": 16}, steps, folder)
    code, lines, err = run_script(server, [
        "wait server-caps", "autosync 0", "data public.utf8-plain-text=%s" % (b"x" * 17).hex(), "wait data-sent",
        "data public.utf8-plain-text=%s,public.rtf=%s" % (LOCAL.hex(), (b"r" * 40).hex()), "wait data-sent",
        "request public.utf8-plain-text", "wait data-received"])
    log, _ = server.stop()
    where = report(lines, err, log)
    expect(code == 0, "tool failed" + where)
    for wanted in ["autosync 0", "data 0", "data-sent -1", "data-sent -1", "request 0", "waiting-for-data",
                   "data-received public.utf8-plain-text:%s 0" % hashlib.sha256(TEXT).hexdigest()]:
        expect(wanted in lines, "no %r" % wanted + where)
    expect(not any(line.startswith("promises-received") for line in lines), "manual promises passed on" + where)
    for wanted in ['clipboard ClientCaps {"caps": {"autoSyncAvailable": 0, "fileContract": 1, "files": 0, '
                   '"supportsPromises": 0}}',
                   'clipboard Data {"clipboard": [["public.utf8-plain-text", "%s"], ["public.rtf", ""]], '
                   '"sequence": 2}' % LOCAL.hex(),
                   'clipboard DataRequest {"clipboard": [["public.utf8-plain-text", ""]], "sequence": 3}']:
        expect(wanted in log, "server lacks %r" % wanted + where)
    # Nothing of the first clipboard fitted: no Data went out for it.
    expect(sum(1 for line in log if line.startswith("clipboard Data ")) == 1, "unfitting data sent" + where)


def make_tree(root):
    os.makedirs(os.path.join(root, "sub", "deeper"))
    os.makedirs(os.path.join(root, "empty-folder"))
    with open(os.path.join(root, "a.txt"), "wb") as f:
        f.write(b"alpha\n")
    with open(os.path.join(root, "sub", "big.bin"), "wb") as f:
        f.write(os.urandom(2 * 1048576 + 12345))
    with open(os.path.join(root, "sub", "deeper", "exactly-1MiB"), "wb") as f:
        f.write(os.urandom(1048576))
    open(os.path.join(root, "sub", "empty"), "wb").close()


def sums(root):
    done = subprocess.run("cd '%s' && find . -type f | sort | xargs -d '\\n' sha256sum" % root, shell=True,
                          capture_output=True, text=True, check=True)
    return done.stdout


def same_trees(left, right, where):
    done = subprocess.run(["diff", "-r", left, right], capture_output=True, text=True)
    expect(done.returncode == 0, "trees differ: %s" % done.stdout + where)
    expect(sums(left) == sums(right), "digests differ" + where)


def files_from_client(folder):
    tree = os.path.join(folder, "tree")
    make_tree(tree)
    fetched = os.path.join(folder, "fetched")
    server = Server({"fileContract": True, "autoSyncAvailable": True}, [{"wait": "Promises"}, {"fetch": fetched}],
                    folder)
    tool = Tool(server)
    for text in ["wait server-caps", "offer-files %s" % tree, "wait alert", "answer 0", "wait alert", "wait alert"]:
        tool.line(text)
    fetched_all = server.wait_for("fetch done", TIMEOUT) or server.wait_for("clipboard-script failed", 1)
    code, lines, err = tool.finish()
    log, _ = server.stop()
    where = report(lines, err, log)
    expect(fetched_all and code == 0, "no fetch" + where)
    for wanted in ["offer-files 0", "alert 1 20", "answer 0", "alert 3 -1", "alert 7 4"]:
        expect(wanted in lines, "no %r" % wanted + where)
    promises = [line for line in log if line.startswith("clipboard Promises")]
    expect(len(promises) == 1 and '"contract": 0' in promises[0], "promises: %r" % promises + where)
    big = hashlib.sha256(open(os.path.join(tree, "sub", "big.bin"), "rb").read()).hexdigest()
    expect("fetched tree/sub/big.bin %d %s" % (2 * 1048576 + 12345, big) in log, "big file" + where)
    same_trees(tree, os.path.join(fetched, "tree"), where)
    expect("clipboard FileContractClose" not in "\n".join(log), "the client closed the server's fetch" + where)


def files_from_server(folder):
    tree = os.path.join(folder, "tree")
    make_tree(tree)
    received = os.path.join(folder, "received")
    os.makedirs(received)
    steps = [{"send": "FileContractProposalNew"}, {"wait": "FileContractProposalAccept"},
             {"offer": tree, "contract": 3, "sequence": 5}, {"wait": "FileContractClose"}]
    server = Server({"fileContract": True, "autoSyncAvailable": True, "showsDialogForFileSaving": True}, steps,
                    folder)
    tool = Tool(server, "--receive-dir", received)
    for text in ["wait alert", "answer 0", "wait alert", "wait alert"]:
        tool.line(text)
    served = server.wait_for("served 3", TIMEOUT)
    code, lines, err = tool.finish()
    log, _ = server.stop()
    where = report(lines, err, log)
    expect(served and code == 0, "not served" + where)
    for wanted in ["alert 2 20", "answer 0", "alert 4 -1", "alert 9 4",
                   "received-file tree/sub/empty 0 %s" % hashlib.sha256(b"").hexdigest()]:
        expect(wanted in lines, "no %r" % wanted + where)
    expect('clipboard FileContractProposalAccept {}' in log, "no accept" + where)
    same_trees(tree, os.path.join(received, "tree"), where)


def hostile_server(folder):
    """Block requests that name no file or no place in one, or ask for 2^62 bytes, and a contract whose names climb
    out of the receiving folder: refused, without a file outside it."""
    import plistlib
    tree = os.path.join(folder, "tree")
    make_tree(tree)
    received = os.path.join(folder, "inside", "received")
    os.makedirs(received)
    evil = plistlib.dumps({"paths": [{"path": "/../escape.txt", "size": 3}, {"path": "/ok/../../../x", "size": 3},
                                     {"path": "/fine/name.txt", "size": 0}]}, fmt=plistlib.FMT_BINARY)
    # The contract of one file: index 0 is the only one.
    asks = [(-1, 0, 10, 0), (1, 0, 10, 0), (0, -5, 10, 0), (0, 0, 1 << 62, 0), (0, 0, 10, 7)]
    steps = [{"wait": "Promises"}]
    for tag, (file_, offset, length, contract) in enumerate(asks):
        steps += [{"send": "FileContractBlockRequest", "tag": tag, "contract": contract, "file": file_,
                   "offset": offset, "length": length}, {"wait": "FileContractBlock"}]
    steps += [{"send": "FileContractProposalNew"}, {"wait": "FileContractProposalAccept"},
              {"send": "Promises", "sequence": 9, "contract": 4,
               "clipboard": [["com.corvane.file-contract", evil.hex()]]},
              {"wait": "FileContractClose"}]
    server = Server({"fileContract": True, "autoSyncAvailable": True}, steps, folder)
    tool = Tool(server, "--receive-dir", received)
    # The alerts come in the order 1, 3, 7, then 2, 4, 9.
    for text in ["wait server-caps", "offer-files %s" % os.path.join(tree, "a.txt"), "wait alert", "answer 0",
                 "wait alert", "wait alert", "wait alert", "answer 0", "wait alert", "wait alert"]:
        tool.line(text)
    done = server.wait_for("clipboard FileContractClose", TIMEOUT)
    code, lines, err = tool.finish()
    log, _ = server.stop()
    where = report(lines, err, log)
    expect(done and code == 0, "no close" + where)
    blocks = [line for line in log if line.startswith("clipboard-block")]
    expect(blocks == ["clipboard-block 2 0 0", "clipboard-block 2 1 0", "clipboard-block 2 2 0",
                      "clipboard-block 0 3 6", "clipboard-block 1 4 0"], "blocks: %r" % blocks + where)
    for wanted in ["refused-file /../escape.txt", "refused-file /ok/../../../x",
                   "received-file fine/name.txt 0 %s" % hashlib.sha256(b"").hexdigest()]:
        expect(wanted in lines, "no %r" % wanted + where)
    found = sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, fs in os.walk(folder) for f in fs)
    expect(not any(name.endswith("escape.txt") or name.endswith("/x") for name in found), "escaped: %r" % found)


CASES = {"hostile-server": hostile_server, "text-automatic": text_automatic, "text-manual": text_manual, "files-from-client": files_from_client,
         "files-from-server": files_from_server}


def main():
    folder = tempfile.mkdtemp(prefix="zvclip-")
    try:
        CASES[sys.argv[2]](folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("OK")


if __name__ == "__main__":
    main()
