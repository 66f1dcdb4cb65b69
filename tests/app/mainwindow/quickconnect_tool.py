#!/usr/bin/python3
"""zvtool ui quickconnect against a table of typing sessions: "Connect" follows the text, the completion list opens
half a second after the last keystroke with the longer history entries that begin with the text (case-sensitive, in
history order), Down in an empty field offers the whole history, Backspace after a list does not reopen it, Escape
clears, Return performs "control" or "fileTransfer" with the ID as typed.

usage: quickconnect_tool.py ZVTOOL
"""
import os
import shutil
import subprocess
import sys
import tempfile

HISTORY = "123 456,123,A123,1234,xyz"
CASES = [
    ("empty field: Connect disabled, Return does nothing", [], ["--key", "return"],
     ["connect disabled", "connect disabled"]),
    ("prefix entries only, not the equal one nor one containing it later", [], ["--type", "123"],
     ["connect disabled", "completions 123 456,1234", "connect enabled"]),
    ("case-sensitive", [], ["--type", "X"], ["connect disabled", "connect enabled"]),
    ("Down in an empty field shows the whole history", [], ["--key", "down"],
     ["connect disabled", "completions 123 456,123,A123,1234,xyz", "connect disabled"]),
    ("Backspace after a list does not reopen it; the next character does", [],
     ["--type", "12", "--key", "backspace", "--type", "2"],
     ["connect disabled", "completions 123 456,123,1234", "connect enabled", "connect enabled",
      "completions 123 456,123,1234", "connect enabled"]),
    ("Escape clears and disables Connect", [], ["--type", "xy", "--key", "escape"],
     ["connect disabled", "completions xyz", "connect enabled", "connect disabled"]),
    ("an ID with surrounding spaces is sent as typed", [], ["--type", " 9 9 ", "--key", "return"],
     ["connect disabled", "connect enabled", "perform control  9 9 ", "connect enabled"]),
    ("file transfer", ["--ft"], ["--type", "77", "--key", "return"],
     ["connect disabled", "connect enabled", "perform fileTransfer 77", "connect enabled"]),
]


def main():
    tool = sys.argv[1]
    failures = 0
    home = tempfile.mkdtemp(prefix="zv-quickconnect-")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_STATE_HOME=os.path.join(home, "state"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=home)
    for name, flags, steps, expected in CASES:
        done = subprocess.run([tool, "ui", "quickconnect", "--history", HISTORY, *flags, *steps], env=env,
                              capture_output=True, text=True, timeout=120)
        lines = [line for line in done.stdout.split("\n") if line]
        ok = done.returncode == 0 and lines == expected
        print(("ok: " if ok else "FAIL: ") + name + ("" if ok else ": %r (%d)\n%s" % (lines, done.returncode,
                                                                                    done.stderr[-2000:])))
        failures += not ok
    shutil.rmtree(home, ignore_errors=True)
    if failures:
        sys.exit("%d failed" % failures)


if __name__ == "__main__":
    main()
