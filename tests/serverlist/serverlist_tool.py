"""Drives zvtool serverlist run: computers, names, groups, views and empty forms, with plistlib reading the item
files and "categories.plist" the list wrote; and, inside a network namespace of the script's own, a group of a VNC
computer (Xtigervnc), an RDP computer (a TCP listener on 3389) and one behind an SSH tunnel, whose scan probes only
the first two.

Usage: serverlist_tool.py ZVTOOL CASE. Nothing is sent outside loopback and the namespace, which goes away with the
script. Exits 0 when the case holds.
"""
import json
import os
import plistlib
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import discovery_interop as d  # noqa: E402

TOOL = sys.argv[1]
CASE = sys.argv[2]
expect = d.expect


class Session:
    """One zvtool serverlist run, fed a line at a time; answers() splits its output into answers and events."""

    def __init__(self, root, *options):
        self.process = subprocess.Popen([TOOL, "serverlist", "run", root, *options], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.events = []

    def ask(self, line, seconds=30):
        if os.environ.get("ZV_DEBUG"):
            print(">", line, file=sys.stderr)
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            text = self.process.stdout.readline()
            if text == "":
                expect(False, "zvtool ended at %r: %s" % (line, self.process.stderr.read()))
            answer = json.loads(text)
            if isinstance(answer, dict) and answer.get("event") in ("chatState", "chatPacket"):
                continue
            if isinstance(answer, dict) and "event" in answer and "scanner" in answer and len(answer) == 2:
                self.events.append((answer["event"], answer["scanner"]))
                continue
            return answer
        expect(False, "no answer to %r" % line)

    def close(self):
        self.process.stdin.close()
        code = self.process.wait(timeout=30)
        self.process.stdout.close()
        self.process.stderr.close()
        return code


def read_plist(path):
    with open(path, "rb") as handle:
        data = handle.read()
    expect(data.startswith(b"bplist00"), "%s is a binary property list" % path)
    return plistlib.loads(data)


def case_tool():
    root = tempfile.mkdtemp(prefix="zv-serverlist-")
    try:
        s = Session(root, "--trace")
        team = s.ask("group add Team")["uid"]
        expect(("serversChanged", None) in s.events and ("viewsRebuilt", None) in s.events, "events %r" % s.events)
        lab = s.ask("group add Lab")["uid"]
        expect(s.ask("group unique Team")["name"] == "Team 1", "unique group name")
        expect(s.ask("group unique team")["name"] == "team", "group names keep letter case")
        s.events.clear()
        added = s.ask('add vnc Office 10.0.0.2 categories=["%s"] hostOS=linux' % team)
        expect(added["touched"] == sorted([team, "__allServers__"]), "touched of a new computer %r" % added)
        alpha = added["uid"]
        expect(("scannerServersChanged", team) in s.events and ("viewChanged", team) in s.events,
               "group notification %r" % s.events)
        beta = s.ask('add rdp Lab-PC 10.0.0.10 port=3390 categories=["%s","%s"]' % (team, lab))["uid"]
        gamma = s.ask("add vnc office 10.0.0.1")["uid"]
        shell = s.ask("add ssh Shell 10.0.0.3")["uid"]
        expect(s.ask("unique-name OFFICE")["name"] == "OFFICE 1", "computer names ignore letter case")
        expect(s.ask("unique-name Office %s" % alpha)["name"] == "Office", "own name kept")
        expect(s.ask("fsname a/b: c*d")["name"] == "a_b_ c_d", "file-safe name")

        # plistlib reads what the list wrote.
        shared = read_plist(os.path.join(root, "servers", alpha + ".zvserver"))
        expect(shared.get("name") == "Office" and shared.get("categories") == [team], "shared half %r" % shared)
        groups = read_plist(os.path.join(root, "deviceSettings", "categories.plist"))
        expect([(g.get("kNetScannerStoredCategoryUID"), g.get("kNetScannerStoredCategoryName")) for g in groups]
               == [(team, "Team"), (lab, "Lab")], "categories.plist %r" % groups)

        # Views: sorted by name, by kind and address both ways; filtered with the blanks trimmed.
        order = s.ask("view __allServers__")
        expect(order == [beta, gamma, alpha, shell], "name order, ties by address: %r" % [beta, gamma, alpha, shell, order])
        s.ask("view sort 1")
        expect(s.ask("view __allServers__") == [gamma, alpha, shell, beta], "kind and address order")
        s.ask("view sort 1 desc")
        expect(s.ask("view __allServers__") == [beta, shell, alpha, gamma], "descending")
        s.ask("view filter   10.0.0.1  ")
        expect(s.ask("view __allServers__") == [beta, gamma], "filter on part of an address")
        s.events.clear()
        s.ask("view filter 10.0.0.1")
        expect(not [e for e in s.events if e[0] == "viewChanged"], "the same trimmed filter changes nothing")
        s.ask("view filter shell")
        expect(s.ask("view __allServers__") == [], "SSH computers are hidden by a filter")
        form = s.ask("empty-form %s 0 shell" % team)
        expect(form == {"kind": "kNetScannerFormMessage", "message": "We did not find computers matching 'shell'."},
               "search form %r" % form)
        s.ask("view filter")
        expect(s.ask("empty-form %s 2" % team) == {"kind": None, "message": None}, "no form")

        # Groups: rename, move, remove; the computers lose the removed group.
        s.ask("group rename %s Squad" % team)
        s.ask("group move 2 1")
        expect([g["name"] for g in s.ask("groups")] == ["All computers", "Lab", "Squad"], "groups after move")
        expect(s.ask("group remove __allServers__").get("error"), "the all-computers group stays")
        s.ask("group remove %s" % lab)
        expect(s.ask("server %s" % beta)["categories"] == [team], "removed group dropped")
        groups = read_plist(os.path.join(root, "deviceSettings", "categories.plist"))
        expect([g.get("kNetScannerStoredCategoryName") for g in groups] == ["Squad"], "saved groups %r" % groups)

        # Saving, regrouping, removing; the server answer has no secrets.
        touched = s.ask("set %s categories=[]" % beta)["touched"]
        expect(touched == sorted([team, "__allServers__"]), "touched of a regrouped computer %r" % touched)
        s.ask("categories %s %s" % (gamma, team))
        expect(s.ask("server %s" % gamma)["categories"] == [team], "categories set")
        s.ask("categories %s -" % gamma)
        expect("categories" not in s.ask("server %s" % gamma), "categories removed")
        s.ask("set %s rdp.password=secret rdp.username=ann" % beta)
        stored = s.ask("server %s" % beta)
        expect("rdp.password" not in stored and "secret" not in json.dumps(stored), "no secret out: %r" % stored)
        s.ask("remove %s %s" % (alpha, gamma))
        expect(s.ask("server %s" % gamma) is None, "removed")
        expect(not os.path.exists(os.path.join(root, "servers", gamma + ".zvserver")), "file removed")
        expect(s.ask("history") == [], "history")
        expect(s.ask("bogus").get("error"), "bad line")
        expect(s.ask("stop") == {}, "stop")
        expect(s.close() == 0, "exit status at the end of input")

        # A new run reads the same list back.
        s = Session(root)
        expect(sorted(c["uid"] for c in s.ask("servers __allServers__")) == sorted([beta, shell]), "reloaded")
        expect([g["uid"] for g in s.ask("groups")] == ["__allServers__", team], "groups reloaded")
        expect(s.close() == 0, "second run")
    finally:
        shutil.rmtree(root, True)
    done = d.run(TOOL, "serverlist", "run", check=False)
    expect(done.returncode == 2, "usage: %d" % done.returncode)
    done = d.run(TOOL, "serverlist", "run", "/proc/no-such-root", check=False, input=b"")
    expect(done.returncode == 1, "unusable root: %d" % done.returncode)
    if os.environ.get("ZV_NET_NAMESPACE") != "1":
        done = d.run(TOOL, "serverlist", "run", tempfile.gettempdir() + "/zv-unused", "--nearby", check=False,
                     input=b"")
        expect(done.returncode == 3, "nearby outside a namespace: %d" % done.returncode)


def free_display():
    for _ in range(100):
        number = random.randint(40, 400)
        if not os.path.exists("/tmp/.X%d-lock" % number):
            return number
    expect(False, "no free display")


def can_connect(address, port):
    try:
        socket.create_connection((address, port), timeout=1).close()
        return True
    except OSError:
        return False


class Counter:
    """Accepts on address:port and counts the connections; sends an RFB banner to each."""

    def __init__(self, address, port):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, port))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.count = 0
        self.running = True
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while self.running:
            try:
                connection, _ = self.sock.accept()
            except socket.timeout:
                continue
            self.count += 1
            connection.sendall(b"RFB 003.008\n")
            connection.close()

    def stop(self):
        self.running = False
        self.thread.join(5)
        self.sock.close()


def case_scan():
    d.need("Xtigervnc")
    d.enter_namespace()
    d.make_network("10.99.0.7", "10.99.0.9")
    root = tempfile.mkdtemp(prefix="zv-serverlist-")
    display = free_display()
    vnc = subprocess.Popen(["Xtigervnc", ":%d" % display, "-rfbport", "5900", "-interface", "10.99.0.7",
                            "-SecurityTypes", "None", "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    rdp = socket.socket()
    rdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    rdp.bind(("10.99.0.7", 3389))
    rdp.listen(16)
    tunnelled = Counter("10.99.0.9", 5900)
    try:
        d.wait_for(lambda: can_connect("10.99.0.7", 5900), "Xtigervnc")
        s = Session(root, "--trace")
        group = s.ask("group add Probe")["uid"]
        first = s.ask('add vnc Screen 10.99.0.7 categories=["%s"]' % group)["uid"]
        second = s.ask('add rdp Desktop 10.99.0.7 categories=["%s"]' % group)["uid"]
        third = s.ask('add vnc Tunnelled 10.99.0.9 categories=["%s"] ssh.tunnelUID=T1' % group)["uid"]
        expect(s.ask("server %s" % third).get("ssh.tunnelUID") == "T1", "the tunnel is kept")
        expect(s.ask("rescan %s" % group) == {}, "rescan")
        expect(s.ask("wait %s 120" % group, seconds=150) == {"finished": True}, "the group scan finishes")
        states = {c["uid"]: c for c in s.ask("servers %s" % group)}
        for uid, label in ((first, "VNC"), (second, "RDP")):
            expect(states[uid]["online"] and states[uid]["scanned"]["host"] == "10.99.0.7"
                   and label in states[uid]["scanned"]["connections"], "%s found: %r" % (label, states[uid]))
        expect(not states[third]["online"] and states[third]["scanned"] is None, "tunnelled: %r" % states[third])
        expect(tunnelled.count == 0, "the tunnelled computer was probed %d times" % tunnelled.count)
        expect(("scannerStarted", group) in s.events and ("viewScannerFinished", group) in s.events,
               "scan events %r" % s.events)
        expect(s.ask("wait %s 1" % group) == {"finished": True}, "finished since the rescan")
        expect(s.close() == 0, "exit")

        # A gateway that keeps failing (no host has its address) does not hold the group scan up.
        s = Session(root, "--trace", "--gateway", "https://10.99.0.5/")
        expect(s.ask("signin-token ACCESS") == {}, "signin-token")
        expect(s.ask("rescan %s" % group) == {}, "rescan with the gateway failing")
        expect(s.ask("wait %s 120" % group, seconds=150) == {"finished": True}, "the group scan finishes")
        expect(s.close() == 0, "exit with the gateway failing")

        # A list started with --nearby starts its nearby scanner.
        s = Session(root, "--nearby", "--trace")
        s.ask("wait __unifiedScanner__ 150", seconds=180)
        expect(("scannerStarted", "__unifiedScanner__") in s.events
               and ("viewScannerStarted", "__unifiedScanner__") in s.events, "nearby events %r" % s.events)
        expect(s.close() == 0, "exit of the nearby run")
    finally:
        tunnelled.stop()
        rdp.close()
        d.stop(vnc)
        shutil.rmtree(root, True)


CASES = {"tool": case_tool, "scan": case_scan}

if __name__ == "__main__":
    CASES[CASE]()
    print("OK")
