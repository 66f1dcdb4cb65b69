#!/usr/bin/python3
"""`zvtool prefs modifiers` on a virtual X server against xset, with the keys pressed by xdotool.

Starts Xvfb on a free display, reads the state before and after `xdotool key Caps_Lock` (xset q is the Caps Lock
oracle) and while Control and Alt are held down.

usage: modifiers_xkb.py ZVTOOL
"""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import xvfb  # noqa: E402

TIMEOUT = 60


def main():
    zvtool = sys.argv[1]
    for program in ("Xvfb", "xdotool", "xset"):
        if shutil.which(program) is None:
            print("%s is not installed" % program)
            return 77
    server, display = xvfb.start_xvfb("640x480x24", TIMEOUT)
    env = dict(os.environ, DISPLAY=display)
    failures = []

    def run(*words):
        return subprocess.run(list(words), env=env, check=True, capture_output=True, text=True,
                              timeout=TIMEOUT).stdout

    def state():
        return json.loads(run(zvtool, "prefs", "modifiers"))

    def xset_caps():
        for line in run("xset", "q").splitlines():
            if "Caps Lock:" in line:
                return line.split("Caps Lock:")[1].split()[0] == "on"
        sys.exit("xset q shows no Caps Lock")

    def check(what, got, expected):
        if got != expected:
            failures.append("%s: got %r, expected %r" % (what, got, expected))

    try:
        check("at start", state(), {"option": False, "control": False, "capsLock": False})
        check("xset at start", xset_caps(), False)
        run("xdotool", "key", "Caps_Lock")
        check("caps after one press", state()["capsLock"], True)
        check("xset after one press", xset_caps(), True)
        run("xdotool", "keydown", "Control_L")
        check("control held", state(), {"option": False, "control": True, "capsLock": True})
        run("xdotool", "keyup", "Control_L", "keydown", "Alt_L")
        check("alt held", state(), {"option": True, "control": False, "capsLock": True})
        run("xdotool", "keyup", "Alt_L", "key", "Caps_Lock")
        check("after the second press", state(), {"option": False, "control": False, "capsLock": False})
        check("xset after the second press", xset_caps(), False)
    finally:
        server.kill()
        server.wait()
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
