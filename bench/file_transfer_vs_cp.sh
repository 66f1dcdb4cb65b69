#!/bin/sh
# The transfer task over the FILE channel beside cp -a and rsync, one run on loopback: a tree of 200 MB (one
# 150 MB file, 2000 small files in nested folders) sent and received through "zvtool fx task send|receive"
# against the Python ZVP server (tests/peers/zvp_server.py --files-root), copied with "cp -a", and pushed and
# pulled with "rsync -a" to and from an rsync daemon on 127.0.0.1. Prints MB/s each way and the CPU seconds of
# the Python server (goal: at least 0.5x rsync; the Python peer may be the bound).
# Usage: bench/file_transfer_vs_cp.sh [BUILD] (a release build configured with -DZV_BUILD_BENCHMARKS=ON, default
# build/bench; $ZV_BENCH_SMALL sets the number of small files). The trees live in a folder of the run below
# $TMPDIR (or /tmp), removed at the end.
set -eu
BUILD=${1:-build/bench}
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 - "$BUILD" "$SOURCE" <<'PYTHON'
import os, shutil, socket, subprocess, sys, tempfile, time

BUILD, SOURCE = sys.argv[1], sys.argv[2]
TOOL = os.path.join(BUILD, "tests", "zvtool", "zvtool")
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import bench_support  # noqa: E402
from bench_support import same, timed  # noqa: E402
BIG, SMALL_SIZE = 150 * 1000 * 1000, 25000
# The number of small files: 2000 unless $ZV_BENCH_SMALL says otherwise.
SMALL = int(os.environ.get("ZV_BENCH_SMALL", "2000"))
TOTAL = BIG + SMALL * SMALL_SIZE


def make_tree(top):
    os.makedirs(top)
    with open(os.path.join(top, "big.bin"), "wb") as out:
        block = os.urandom(1 << 20)
        left = BIG
        while left:
            out.write(block[:min(left, len(block))])
            left -= min(left, len(block))
    piece = os.urandom(SMALL_SIZE)
    for index in range(SMALL):
        folder = os.path.join(top, "a%02d" % (index % 20), "b%02d" % (index % 7))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%04d" % index), "wb") as out:
            out.write(piece)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def rate(seconds):
    return TOTAL / seconds / 1e6


work = tempfile.mkdtemp(prefix="fx-bench-", dir=os.environ.get("TMPDIR", "/tmp"))
try:
    source = os.path.join(work, "source", "tree")
    make_tree(source)
    root, local = os.path.join(work, "root"), os.path.join(work, "local")
    os.makedirs(root)
    os.makedirs(local)
    send, receive, server_send, server_receive = bench_support.fx_send_receive(TOOL, SOURCE, source, root, local,
                                                                               1200)
    copy = timed(["cp", "-a", source, os.path.join(work, "cp-copy")])
    same(source, os.path.join(work, "cp-copy"))
    # An rsync daemon on loopback with a throwaway configuration, stopped by PID.
    module = os.path.join(work, "rsync-module")
    os.makedirs(module)
    rport = free_port()
    config = os.path.join(work, "rsyncd.conf")
    with open(config, "w") as out:
        # The daemon writes as the user who runs the benchmark (run as root it would drop to nobody).
        out.write("use chroot = no\nport = %d\naddress = 127.0.0.1\npid file = %s\nuid = %d\ngid = %d\n"
                  "[m]\npath = %s\nread only = no\n"
                  % (rport, os.path.join(work, "rsyncd.pid"), os.getuid(), os.getgid(), module))
    daemon = subprocess.Popen(["rsync", "--daemon", "--no-detach", "--config", config])
    try:
        url = "rsync://127.0.0.1:%d/m/" % rport
        for _ in range(100):
            if subprocess.run(["rsync", url], capture_output=True).returncode == 0:
                break
            time.sleep(0.05)
        push = timed(["rsync", "-a", source, url])
        same(source, os.path.join(module, "tree"))
        pull = timed(["rsync", "-a", url + "tree", os.path.join(work, "rsync-pulled")])
        same(source, os.path.join(work, "rsync-pulled", "tree"))
    finally:
        daemon.kill()
        daemon.wait()
    print("tree: %.0f MB (one 150 MB file, %d files of %d bytes)" % (TOTAL / 1e6, SMALL, SMALL_SIZE))
    print("fx task send:    %7.1f MB/s   (server CPU %.1f s of %.1f s)" % (rate(send), server_send, send))
    print("fx task receive: %7.1f MB/s   (server CPU %.1f s of %.1f s)" % (rate(receive), server_receive, receive))
    print("cp -a:           %7.1f MB/s" % rate(copy))
    print("rsync push:      %7.1f MB/s   fx send at %.2fx of rsync" % (rate(push), push / send))
    print("rsync pull:      %7.1f MB/s   fx receive at %.2fx of rsync" % (rate(pull), pull / receive))
finally:
    shutil.rmtree(work, ignore_errors=True)
PYTHON
