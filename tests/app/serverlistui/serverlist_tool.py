#!/usr/bin/python3
"""zvtool ui serverlist against tables of cases: sort types both ways, the columns with and without a stored state
and hidden columns, connection states, and the rows, status and actions pane of computers made by the application
controller (zvtool app run) in a folder of the test's own.

usage: serverlist_tool.py ZVTOOL
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 120
FAILURES = []


def expect(condition, what):
    print("%s %s" % ("ok  " if condition else "FAIL", what))
    if not condition:
        FAILURES.append(what)


def run(tool, *words, stdin=None, env=None):
    done = subprocess.run([tool, *words], input=stdin, capture_output=True, text=True, timeout=TIMEOUT, env=env)
    return done.returncode, done.stdout


def main():
    tool = sys.argv[1]
    for column, descending, expected in (("normalname", False, "0"), ("normaladdress", True, "6"),
                                         ("username", False, "1"), ("username", True, "6"),
                                         ("isonline", False, "2"), ("serveros", True, "8"),
                                         ("protocolheuristics", False, "4"), ("hasmatchedstored", False, "-1")):
        words = ["ui", "serverlist", "sort-type", column] + (["--descending"] if descending else [])
        code, out = run(tool, *words)
        expect(code == 0 and out.strip() == expected, "sort-type %s%s -> %s: %r"
               % (column, " descending" if descending else "", expected, out))
    for number, expected in (("0", "normalname 0"), ("7", "isonline 1"), ("12", "isonline 1"),
                             ("4", "protocolheuristics 0"), ("-1", "none")):
        code, out = run(tool, "ui", "serverlist", "sort-key", number)
        expect(code == 0 and out.strip() == expected, "sort-key %s -> %s: %r" % (number, expected, out))
    for state, expected in (("0", "0"), ("3", "1"), ("6", "0"), ("11", "2"), ("15", "3"), ("99", "0")):
        code, out = run(tool, "ui", "serverlist", "state", state)
        expect(code == 0 and out.strip() == expected, "state %s -> %s: %r" % (state, expected, out))

    # The defaults at the width they fill: the matched column hidden, the state would be written.
    code, out = run(tool, "ui", "serverlist", "columns", "--width", "898")
    lines = out.split("\n")
    expect(code == 0 and lines[0] == "hasmatchedstored 15 hidden" and lines[1] == "normalname 200 shown"
           and lines[-2] == "store 1", "default columns at 898: %r" % (out,))
    code, out = run(tool, "ui", "serverlist", "columns", "--width", "1200")
    expect(code == 0 and out.strip().endswith("store 0"), "widths off by more than 1 point are not stored")
    stored = json.dumps([{"identifier": name, "width": width} for name, width in
                         (("isonline", 100), ("normalname", 200), ("hasmatchedstored", 20), ("serveros", 80),
                          ("normaladdress", 150), ("username", 150), ("protocolheuristics", 195))])
    code, out = run(tool, "ui", "serverlist", "columns", "--width", "898", "--state", stored)
    expect(code == 0 and out.split("\n")[0] == "isonline 100 shown" and "hasmatchedstored 20 hidden" in out,
           "a stored state of 7 entries keeps its order and widths: %r" % (out,))
    six = json.dumps(json.loads(stored)[:6])
    code, out = run(tool, "ui", "serverlist", "columns", "--width", "898", "--state", six)
    expect(code == 0 and out.split("\n")[0] == "hasmatchedstored 15 hidden", "a state of 6 entries is not used")
    code, out = run(tool, "ui", "serverlist", "columns", "--width", "898", "--hide", "os,protocols")
    expect(code == 0 and "serveros 163 hidden" in out and "protocolheuristics " in out
           and "protocolheuristics 200 shown" not in out, "hidden columns take the freed width: %r" % (out,))

    home = tempfile.mkdtemp(prefix="zv-serverlist-tool-")
    try:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_STATE_HOME=os.path.join(home, "state"),
                   QT_QPA_PLATFORM="offscreen")
        data = os.path.join(home, "list")
        os.makedirs(data)
        code, out = run(tool, "ui", "serverlist", "rows", "--data", data, env=env)
        expect(code == 0 and out.split("\n") == ["status No computers", "pane No selection\t", ""],
               "an empty list: %r" % (out,))
        code, out = run(tool, "app", "run", "--data", data, env=env,
                        stdin="add connectionTypeVNC Alpha 127.0.0.1\nadd connectionTypeRDP Beta 127.0.0.2\n"
                              "terminate\n")
        uids = [json.loads(line)["uid"] for line in out.split("\n") if line.startswith("{\"uid\"")]
        expect(code == 0 and len(uids) == 2, "the application controller makes two computers: %r" % (out,))
        if len(uids) != 2:
            return
        code, out = run(tool, "ui", "serverlist", "rows", "--data", data, "--select", uids[0], env=env)
        rows = [json.loads(line) for line in out.split("\n") if line.startswith("{")]
        expect(code == 0 and [row["normalname"] for row in rows] == ["Alpha", "Beta"], "two rows: %r" % (out,))
        expect([row["isselected"] for row in rows] == [True, False], "the selection is marked")
        expect(all("hasmatchedstored" not in row and "isonline" not in row for row in rows),
               "stored computers have neither \"hasmatchedstored\" nor \"isonline\"")
        expect("status 2 computers, 1 selected" in out, "the status line")
        expect("pane Alpha\tVNC" in out and "action control" in out, "the pane names the computer: %r" % (out,))
        code, out = run(tool, "ui", "serverlist", "rows", "--data", data, "--select", ",".join(uids), env=env)
        expect("pane Selected: 2\t\n" in out and "status 2 computers, 2 selected" in out, "two selected: %r" % (out,))
        code, out = run(tool, "ui", "serverlist", "rows", "--data", data, "--select", "NO-SUCH-UID", env=env)
        expect("pane NO-SUCH-UID\t\n" in out, "an unknown uid titles the pane: %r" % (out,))
        code, out = run(tool, "ui", "serverlist", "rows", "--data", data, "--no-username-column", env=env)
        rows = [json.loads(line) for line in out.split("\n") if line.startswith("{")]
        expect(rows and all(row["username"] == "-" for row in rows), "without the user-name column every name is -")
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if FAILURES:
        sys.exit("%d failed" % len(FAILURES))


main()
