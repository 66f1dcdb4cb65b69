"""Drives zvtool chat: `chat run` over its scripted transport with Python's hashlib as the hash oracle, and two
`chat live` users of one account talking through the test gateway's chat service (tests/peers/gateway.py) over
https on 127.0.0.1: a three-chunk text, delivered and read statuses, typing, unread counters, and the resend of a
message typed while the gateway had dropped the first user's login.

Usage: chat_tool.py ZVTOOL CASE. Nothing leaves loopback. Exits 0 when the case holds.
"""
import hashlib
import json
import os
import queue
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
GATEWAY = os.path.join(HERE, "..", "peers", "gateway.py")
TOOL = sys.argv[1]
CASE = sys.argv[2]

CHATS = {
    "tokens": {"TOKEN-A": "UA", "TOKEN-B": "UB"},
    "users": {"UA": {"info": {"name": "Ann"}}, "UB": {"info": {"name": "Ben"}}},
    "chats": [{"chatuid": "c1", "participants": ["UA", "UB"]}],
}


def expect(condition, message):
    if not condition:
        print("FAIL:", message)
        sys.exit(1)


def run_tool(lines, *options):
    """`chat run` over the lines: the exit status, the JSON lines out and standard error."""
    process = subprocess.run([TOOL, "chat", "run", *options], input="".join(json.dumps(line) + "\n" for line in lines),
                             capture_output=True, text=True, timeout=120)
    return process.returncode, [json.loads(text) for text in process.stdout.splitlines()], process.stderr


def case_run(folder):
    chats = {"tag": "iq", "content": [{"query": "set-chats", "selfuid": "U1", "users": {"U2": {"info": {"name": "Bob"}}},
                                       "chats": [{"chatuid": "c1", "counter": 2, "participants": [{"uid": "U2"}]}]}]}
    code, out, errors = run_tool([{"state": [True, True]}, {"in": chats}, {"clock": 1000.25},
                                  {"send": ["c1", "h\u00e9llo"]}, {"send": ["c1", "x" * 4001]}, {"dump": "c1"}])
    expect(code == 0, errors)
    sent = [line["out"] for line in out if "out" in line]
    expect([packet["content"][0].get("query") for packet in sent[:2]] == ["get-chats", "get-undelivered"], sent)
    first, second = sent[2]["content"], sent[3]["content"]
    # The hash: upper-case MD5 of the body's UTF-8 followed by the "%f" time.
    expect(first == [{"type": "chat", "body": "h\u00e9llo", "tmpuid": 1,
                      "hash": hashlib.md5("h\u00e9llo1000.250000".encode()).hexdigest().upper()}], first)
    expect([(len(item["body"]), item["tmpuid"]) for item in second] == [(4000, 2), (1, 3)], second)
    expect(second[0]["hash"] == hashlib.md5(("x" * 4000 + "1000.250000").encode()).hexdigest().upper(), second)
    expect({"total": 2, "event": "unread"} in out, out)
    dump = out[-1]
    expect(dump["dialog"] == "c1" and dump["title"] == "Bob" and dump["subtitle"] == "U2" and dump["unread"] == 2, dump)
    expect([row["tmpuid"] for row in dump["rows"]] == [3, 2, 1] and {row["status"] for row in dump["rows"]} == {3}, dump)
    # A received message a day later gets a marker holding the older one's time, in the zone given.
    message = {"in": {"chatuid": "c1", "tag": "message", "content": [
        {"uid": 1, "from": "U2", "status": 0, "body": "a", "ts": {"$date": "2026-03-01T22:30:00Z"}},
        {"uid": 2, "from": "U2", "status": 0, "body": "b", "ts": {"$date": "2026-03-01T23:30:00Z"}}]}}
    for zone, markers in (("UTC", 0), ("Europe/Berlin", 1)):
        code, out, errors = run_tool([{"state": [True, True]}, {"in": chats}, message, {"dump": "c1"}], "--tz", zone)
        expect(code == 0, errors)
        rows = out[-1]["rows"]
        expect(sum(1 for row in rows if "date" in row) == markers, (zone, rows))
    # A malformed line ends the run with status 2 and its number.
    for bad in ('{"send": "c1"}', "not json", '{"clock": 1, "dump": "c1"}'):
        process = subprocess.run([TOOL, "chat", "run"], input='{"state": [true, true]}\n\n' + bad + "\n",
                                 capture_output=True, text=True, timeout=60)
        expect(process.returncode == 2 and "line 3" in process.stderr, (bad, process.returncode, process.stderr))


class Gateway:
    """The test gateway with its chat service on a free port of 127.0.0.1, stopped by its PID."""

    def __init__(self, folder):
        self.cert = os.path.join(folder, "cert.pem")
        key = os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", self.cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        chats = os.path.join(folder, "chats.json")
        with open(chats, "w") as out:
            json.dump(CHATS, out)
        port_file = os.path.join(folder, "port")
        self.process = subprocess.Popen(["/usr/bin/python3", GATEWAY, port_file, os.path.join(folder, "log.json"),
                                         "--cert", self.cert, "--key", key, "--chats", chats, "--poll-wait", "1"])
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file):
            expect(time.monotonic() < deadline, "the gateway did not start")
            time.sleep(0.02)
        with open(port_file) as source:
            self.url = "https://127.0.0.1:%d/" % int(source.read())

    def hook(self, path, value=None):
        context = ssl.create_default_context(cafile=self.cert)
        data = None if value is None else json.dumps(value).encode()
        request = urllib.request.Request(self.url + "__test/" + path, data=data, method="GET" if data is None else "POST")
        with urllib.request.urlopen(request, context=context, timeout=30) as reply:
            return json.loads(reply.read().decode() or "null")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


class User:
    """One `zvtool chat live` with a home of its own; its output lines are gathered by a thread."""

    def __init__(self, folder, name, gateway, token):
        home = os.path.join(folder, name)
        os.makedirs(home)
        environment = {key: value for key, value in os.environ.items() if "proxy" not in key.lower()}
        environment["HOME"] = home
        for variable, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                              ("XDG_STATE_HOME", ".local/state"), ("XDG_CACHE_HOME", ".cache")):
            environment[variable] = os.path.join(home, sub)
        self.name = name
        self.process = subprocess.Popen([TOOL, "chat", "live", "--gateway", gateway.url, "--token", token,
                                         "--ca", gateway.cert, "--poll-timeout", "30"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=open(os.path.join(folder, name + ".log"), "w"), text=True, bufsize=1,
                                        env=environment)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for text in self.process.stdout:
            self.lines.put(json.loads(text))
        self.lines.put(None)

    def send(self, line):
        self.process.stdin.write(json.dumps(line) + "\n")
        self.process.stdin.flush()

    def wait(self, test, what, seconds=60):
        """The first line, not seen before, that passes the test."""
        for line in self.seen:
            if test(line):
                self.seen.remove(line)
                return line
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            expect(left > 0, "%s: no %s in %r" % (self.name, what, self.seen[-20:]))
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            expect(line is not None, "%s ended waiting for %s" % (self.name, what))
            if test(line):
                return line
            self.seen.append(line)

    def forget(self, event):
        """Drops the lines of that event seen so far, so that a wait sees only later ones."""
        self.seen = [line for line in self.seen if line.get("event") != event]

    def dump(self):
        self.send({"dump": "c1"})
        return self.wait(lambda line: line.get("dialog") == "c1", "dump")

    def dump_until(self, test, what, seconds=60):
        deadline = time.monotonic() + seconds
        while True:
            dump = self.dump()
            if test(dump):
                return dump
            expect(time.monotonic() < deadline, "%s: %s never held: %r" % (self.name, what, brief(dump)))
            time.sleep(0.1)

    def close(self):
        self.process.stdin.close()
        code = self.process.wait(timeout=60)
        self.process.stdout.close()
        return code


def brief(dump):
    """The dump with bodies cut to their first characters and length, for failure messages."""
    rows = [dict(row, body="%s...(%d)" % (row["body"][:8], len(row["body"]))) if row.get("body") else row
            for row in dump.get("rows", [])]
    return dict(dump, rows=rows)


def statuses(dump):
    return [row["status"] for row in dump["rows"] if "status" in row and row["from"] == "UA"]


def case_live(folder):
    gateway = Gateway(folder)
    users = []
    try:
        ann = User(folder, "ann", gateway, "TOKEN-A")
        ben = User(folder, "ben", gateway, "TOKEN-B")
        users = [ann, ben]
        for user in users:
            user.wait(lambda line: line.get("event") == "unread", "chat list")
        expect(ann.dump()["title"] == "Ben" and ben.dump()["title"] == "Ann", "titles from the account's users")

        # 9000 units: three chunks, confirmed with their uids.
        text = "".join(chr(ord("a") + i % 26) for i in range(9000))
        ann.send({"send": ["c1", text]})
        updated = ann.wait(lambda line: line.get("event") == "updated" and line["map"], "sent")
        expect(updated["map"] == {"1": 1, "2": 2, "3": 3}, updated)
        stored = gateway.hook("chat-messages")["c1"]
        expect([len(m["body"]) for m in stored] == [4000, 4000, 1000] and "".join(m["body"] for m in stored) == text,
               [len(m["body"]) for m in stored])
        expect(len({m["hash"] for m in stored}) == 3 and all(len(m["hash"]) == 32 and m["hash"] == m["hash"].upper()
                                                              for m in stored), stored)

        # Ben gets them, reports them delivered and counts them unread.
        message = ben.wait(lambda line: line.get("event") == "message", "message")
        expect(message["from"] == "UA" and message["isNew"] and message["text"] == text[8000:], message)
        ben.wait(lambda line: line.get("event") == "unread" and line["total"] == 3, "three unread")
        dump = ann.dump_until(lambda d: statuses(d) == [1, 1, 1], "delivered")
        expect([row["uid"] for row in dump["rows"]] == [3, 2, 1], dump)
        received = ben.dump()
        expect([row["body"] for row in received["rows"]] == [text[8000:], text[4000:8000], text[:4000]], received)

        # Read on Ben's side: Ann sees it, Ben's counter falls.
        ben.send({"read": "c1"})
        ann.dump_until(lambda d: statuses(d) == [2, 2, 2], "read")
        ben.wait(lambda line: line.get("event") == "unread" and line["total"] == 0, "none unread")

        # Typing shows on the other side and ends by itself.
        ben.forget("typing")
        ann.send({"typing": "c1"})
        ben.wait(lambda line: line.get("event") == "typing" and line["on"], "typing")
        started = time.monotonic()
        ben.wait(lambda line: line.get("event") == "typing" and not line["on"], "typing ended", 30)
        expect(time.monotonic() - started > 3, "typing ended too soon")

        # The gateway drops Ann's login; what she types meanwhile goes out again after the next login.
        gateway.hook("chat-expire", {"user": "UA"})
        ann.send({"send": ["c1", "typed while dropped"]})
        ann.wait(lambda line: line.get("event") == "state", "the dropped login")
        ben.forget("message")
        message = ben.wait(lambda line: line.get("event") == "message", "the resent message", 90)
        expect(message["text"] == "typed while dropped", message)
        dump = ann.dump_until(lambda d: d["rows"] and d["rows"][0]["uid"] == 4, "the resent message confirmed", 60)
        expect(dump["rows"][0]["body"] == "typed while dropped" and dump["rows"][0]["tmpuid"] == 4, dump)
        stored = gateway.hook("chat-messages")["c1"]
        expect([m["body"] for m in stored].count("typed while dropped") == 1, "stored once")
        for user in users:
            expect(user.close() == 0, "%s exit" % user.name)
        users = []
    finally:
        for user in users:
            if user.process.poll() is None:
                user.process.kill()
                user.process.wait(timeout=30)
        gateway.stop()


def main():
    cases = {"run": case_run, "live": case_live}
    folder = tempfile.mkdtemp(prefix="zv-chat-")
    try:
        cases[CASE](folder)
    finally:
        if os.environ.get("ZV_KEEP_CHAT_FOLDER"):
            print("kept", folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
