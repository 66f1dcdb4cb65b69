#!/usr/bin/python3
"""7 MiB pasted by `xclip -o` from our own clipboard helper beside the same 7 MiB from `xclip -i` as the owner, on
one Xvfb in one run; prints the median of each and their ratio (the goal: within 1.5x).

usage: clipboard_helper_bench.py HELPER [ROUNDS]
"""
import os
import plistlib
import statistics
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "peers"))
import xvfb  # noqa: E402

SIZE = 7 * 1024 * 1024


def paste(env):
    started = time.monotonic()
    done = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"], env=env,
                          capture_output=True, timeout=120)
    took = time.monotonic() - started
    if len(done.stdout) != SIZE:
        sys.exit("short paste: %d bytes" % len(done.stdout))
    return took


def owned_by(env, pid_check):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        targets = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], env=env,
                                 capture_output=True, timeout=30).stdout.split()
        if b"UTF8_STRING" in targets and pid_check():
            return
        time.sleep(0.05)
    sys.exit("the owner did not take the clipboard")


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 9
    data = bytes(0x41 + i % 26 for i in range(SIZE))
    server, display = xvfb.start_xvfb("640x480x24", 60)
    env = dict(os.environ, DISPLAY=display)
    try:
        helper = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env)
        message = plistlib.dumps({"UTF8_STRING": data}, fmt=plistlib.FMT_BINARY)
        helper.stdin.write(struct.pack("<BI", 0x34, len(message)) + message)
        helper.stdin.flush()
        owned_by(env, lambda: helper.poll() is None)
        ours = [paste(env) for _ in range(rounds)]
        owner = subprocess.Popen(["xclip", "-i", "-selection", "clipboard", "-quiet"], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        owner.stdin.write(data)
        owner.stdin.close()
        helper.stdin.close()
        helper.wait(timeout=30)
        owned_by(env, lambda: True)
        theirs = [paste(env) for _ in range(rounds)]
        owner.kill()
        owner.wait()
    finally:
        server.kill()
        server.wait()
    a, b = statistics.median(ours), statistics.median(theirs)
    print("own helper: %.1f ms, xclip -i: %.1f ms, ratio %.2f (%d rounds, 7 MiB)" % (a * 1e3, b * 1e3, a / b, rounds))


if __name__ == "__main__":
    main()
