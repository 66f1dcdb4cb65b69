#!/usr/bin/python3
"""`zvtool ngl markup`: link markup texts on stdin, their parts read back with Python's json module.

usage: markup_tool_test.py ZVTOOL
"""
import json
import subprocess
import sys

TIMEOUT = 60

CASES = [
    ('Copy <a href="files">3 files</a> now', [["Copy ", None], ["3 files", "files"], [" now", None]]),
    ("<a>Open</a>", [["Open", "Open"]]),
    ("go <a href=files>x</a>", [["go <a href=files>x</a>", None]]),
    ("never <a href='x'>closed", None),
    ("<A href='x'>up</A>", [["<A href='x'>up</A>", None]]),
    ("<a  href = 'x'  >sp</a  >!", [["sp", "x"], ["!", None]]),
    ("", [["", None]]),
    ("two\nlines \"quoted\" <a href='\u00e9t\u00e9'>\u00e9</a>", [["two\nlines \"quoted\" ", None], ["\u00e9", "\u00e9t\u00e9"]]),
]


def main():
    zvtool = sys.argv[1]
    for text, expected in CASES:
        done = subprocess.run([zvtool, "ngl", "markup"], input=text.encode(), capture_output=True, timeout=TIMEOUT)
        if done.returncode != 0:
            print("FAIL: exit", done.returncode, repr(text), done.stderr.decode())
            return 1
        lines = done.stdout.decode().splitlines()
        if len(lines) != 1 or json.loads(lines[0]) != expected:
            print("FAIL:", repr(text), "gave", done.stdout.decode(), "expected", expected)
            return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
