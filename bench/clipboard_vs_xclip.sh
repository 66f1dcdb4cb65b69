#!/bin/sh
# The X11 clipboard and the receiver of pasted files against the tools that do the same, on a private Xvfb:
# - read: 7 MiB of image/png read by "xclip -o" from "zvtool clip fill" as the owner, against the same read from
#   "xclip -i" as the owner; median of 4 x ROUNDS reads each (ROUNDS: default 5, $ZV_BENCH_ROUNDS); the goal: within 1.5x;
# - transfer: a 1 GiB tree (eight files of 128 MiB) through "zvtool clip transfer" (indexer, send contract, 1 MiB
#   blocks, the receiver writing the files) against "cp -r" of the same tree; median of ROUNDS; the goal: within 2x.
# Usage: bench/clipboard_vs_xclip.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" "$(dirname "$0")" <<'PYTHON'
import os, shutil, statistics, subprocess, sys, tempfile, time

TOOL = os.path.abspath(sys.argv[1])
HERE = os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
import xvfb  # noqa: E402

ROUNDS = int(os.environ.get("ZV_BENCH_ROUNDS", "5"))
SIZE = 7 * 1024 * 1024


def timed(command, env=None):
    started = time.monotonic()
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - started
    if done.returncode != 0:
        sys.exit("%s failed: %d" % (" ".join(command), done.returncode))
    return wall, done.stdout


def wait_for_png(env):
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        targets = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"], env=env,
                                 capture_output=True).stdout.split(b"\n")
        if b"image/png" in targets:
            return
        time.sleep(0.05)
    sys.exit("no owner offered image/png")


def read_rounds(env, payload):
    times = []
    # A read takes tens of milliseconds: more of them steady the median.
    for _ in range(ROUNDS * 4):
        wall, out = timed(["xclip", "-selection", "clipboard", "-o", "-t", "image/png"], env)
        if out != payload:
            sys.exit("the read gave %d bytes, not the %d offered" % (len(out), len(payload)))
        times.append(wall)
    return statistics.median(times)


def bench_read():
    server, display = xvfb.start_xvfb("640x480x24", 60)
    home = tempfile.mkdtemp(prefix="zv-bench-clip-")
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_DATA_HOME=home)
    payload = os.urandom(SIZE)
    try:
        import json
        ours = subprocess.Popen([TOOL, "clip", "fill", "--serve", "600"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        ours.stdin.write(json.dumps({"types": [{"type": "public.png", "data": payload.hex()}]}).encode())
        ours.stdin.close()
        ours.stdout.readline()
        wait_for_png(env)
        zevolan = read_rounds(env, payload)
        ours.terminate()
        ours.wait()
        theirs = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i"],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=env)
        theirs.stdin.write(payload)
        theirs.stdin.close()
        wait_for_png(env)
        xclip = read_rounds(env, payload)
        theirs.terminate()
        theirs.wait()
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(home)
    return zevolan, xclip


def bench_transfer():
    root = tempfile.mkdtemp(prefix="zv-bench-transfer-")
    source = os.path.join(root, "tree")
    os.makedirs(source)
    block = os.urandom(1024 * 1024)
    for i in range(8):
        with open(os.path.join(source, "part%d.bin" % i), "wb") as f:
            for _ in range(128):
                f.write(block)
    env = dict(os.environ, XDG_DATA_HOME=root)
    env.pop("DISPLAY", None)
    ours, theirs = [], []
    runs = [(ours, lambda target: [TOOL, "clip", "transfer", "--dst", target, "--dir", source]),
            (theirs, lambda target: ["cp", "-r", source, target])]
    try:
        for round_ in range(ROUNDS):
            # Alternating who goes first, each run starting with no dirty pages of the one before.
            for times, command in runs if round_ % 2 == 0 else runs[::-1]:
                target = os.path.join(root, "copy")
                os.sync()
                times.append(timed(command(target), env)[0])
                shutil.rmtree(target)
    finally:
        shutil.rmtree(root)
    return statistics.median(ours), statistics.median(theirs)


def main():
    read_ours, read_xclip = bench_read()
    transfer_ours, transfer_cp = bench_transfer()
    print("%-44s %10s %10s %8s %6s" % ("case", "zevolan s", "ref s", "ratio", "goal"))
    failed = False
    for name, ours, reference, goal in (("7 MiB read by xclip -o (owner: ours | xclip -i)", read_ours, read_xclip, 1.5),
                                        ("1 GiB tree (clip transfer | cp -r)", transfer_ours, transfer_cp, 2.0)):
        ratio = ours / reference
        failed |= ratio > goal
        print("%-44s %10.3f %10.3f %8.2f %6.1f%s" % (name, ours, reference, ratio, goal, "" if ratio <= goal else "  MISSED"))
    sys.exit(1 if failed else 0)


main()
PYTHON
