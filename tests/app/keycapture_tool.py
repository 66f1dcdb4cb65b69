#!/usr/bin/python3
"""zvtool keycapture run, keycapture xkey and ui lock-message from the shell: event lines in, calls out.

usage: keycapture_tool.py ZVTOOL"""
import subprocess
import sys

TOOL = sys.argv[1]
TIMEOUT = 60

RUNS = [
    # (options, event lines, expected output lines)
    ([], ["flags 0x3B 0x40000", "down 8 0x40000", "flags 0x3B 0", "up 8 0"],
     ["modifier modifier_ctrl 1 focused", "keysym 0x0063 1", "modifier modifier_ctrl 0 all", "keysym 0x0063 0"]),
    (["--suppressed", "modifier_cmd"], ["flags 0x37 0x100000", "down 12 0x100000", "up 12 0x100000"],
     ["local", "local"]),
    (["--mapped", "0x7a"], ["flags 0x37 0x100000", "down 6 0x100000", "mouse 0"],
     ["modifier modifier_cmd 1 focused", "mapped 0x007a", "modifier modifier_cmd 0 all",
      "modifier modifier_cmd_right 0 all"]),
    (["--raw", "--sessions", "3"], ["down 0 0", "caps 1", "caps 0"],
     ["keysym 0x0061 1", "capslock 1 focused", "capslock 0 all"]),
    (["--no-viewer"], ["down 96 0", "down 200 0"], ["local", "swallowed"]),
    (["--lock", "--suppressed", "modifier_alt_right"], ["flags 0x3D 0x80000"], ["modifier modifier_alt_right 1 focused"]),
]

LOCK = [
    (["--gecos", "Ada Lovelace,,,"], ["default Screen locked by Ada Lovelace", "result lock Screen locked by Ada Lovelace"]),
    (["--gecos", "Ada", "--type", "  \t "], ["default Screen locked by Ada", "result lock-no-message"]),
    (["--gecos", "Ada", "--type", " back at 3 "], ["default Screen locked by Ada", "result lock back at 3"]),
    (["--gecos", "Ada", "--escape"], ["default Screen locked by Ada", "result cancel"]),
]


def run(words, stdin=""):
    return subprocess.run([TOOL] + words, input=stdin, capture_output=True, text=True, timeout=TIMEOUT)


def main():
    failures = []
    for options, lines, expected in RUNS:
        result = run(["keycapture", "run"] + options, "\n".join(lines) + "\n")
        if result.returncode != 0 or result.stdout.splitlines() != expected:
            failures.append("%s %s: %r (status %d, %s)" % (options, lines, result.stdout.splitlines(),
                                                          result.returncode, result.stderr[-300:]))
    for code, mac in (("54", "8"), ("110", "115"), ("133", "55"), ("0", "-1")):
        result = run(["keycapture", "xkey", code])
        if result.stdout.strip() != mac:
            failures.append("xkey %s: %r" % (code, result.stdout))
    for bad in (["keycapture", "run", "--sessions", "x"], ["keycapture", "xkey"], ["keycapture", "run", "--bogus"]):
        if run(bad).returncode != 2:
            failures.append("%s was not a usage error" % bad)
    if run(["keycapture", "run"], "jump 1 2\n").returncode != 2:
        failures.append("a line that is no event was taken")
    for options, expected in LOCK:
        result = run(["ui", "lock-message"] + options)
        if result.returncode != 0 or result.stdout.splitlines() != expected:
            failures.append("lock-message %s: %r %s" % (options, result.stdout, result.stderr[-300:]))
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
