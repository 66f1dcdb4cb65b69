#!/bin/sh
# The file manager's transfer task over the own protocol's FILE channel beside rsync over SSH, one run on loopback:
# a tree of 2000 files from 1 KiB to 64 MiB (1 GiB in all, $ZV_BENCH_MIB sets the total in MiB) sent and received
# through "zvtool fx task send|receive" against the Python ZVP server (tests/peers/zvp_server.py --files-root),
# beside "rsync -a" pushing and pulling the same tree through a loopback sshd (a throwaway config and key, stopped
# by PID), and "cp -a". Prints MB/s each way, the ratio to rsync (goal: at least 0.9x) and the CPU seconds of the
# Python server, which may be the bound.
# Usage: bench/file_transfer.sh [ZVTOOL | BUILD] (a release build configured with -DZV_BUILD_BENCHMARKS=ON, default
# build/bench). Runs as root (sshd takes a key login for root from the throwaway authorized_keys). The trees live in
# a folder of the run below $TMPDIR (or /tmp), removed at the end.
set -eu
BUILD=${1:-build/bench}
case $BUILD in */tests/zvtool/zvtool*) BUILD=${BUILD%/tests/zvtool/*} ;; esac
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 - "$BUILD" "$SOURCE" <<'PYTHON'
import os, random, shutil, sys, tempfile

BUILD, SOURCE = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests", "net"))
import ssh_peer  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import bench_support  # noqa: E402
from bench_support import same  # noqa: E402

TOOL = os.path.join(BUILD, "tests", "zvtool", "zvtool")
MIB = 1 << 20
TOTAL = int(os.environ.get("ZV_BENCH_MIB", "1024")) * MIB
FILES = 2000


def sizes():
    """2000 sizes from 1 KiB to 64 MiB, most files small, most bytes in the large ones, adding up to TOTAL."""
    plan = [(8, 64 * MIB), (32, 8 * MIB), (128, MIB), (512, 160 << 10)]
    scale = TOTAL / (1 << 30)
    out = []
    for count, size in plan:
        out += [max(1024, int(size * scale))] * count
    left = FILES - len(out)
    rest = TOTAL - sum(out)
    # The rest: 1 KiB upwards in even steps, their sum what is left.
    step = max(0, 2 * (rest - left * 1024) // (left * (left - 1)))
    out += [1024 + i * step for i in range(left)]
    return out


def make_tree(top):
    block = os.urandom(64 * MIB)
    rng = random.Random(7)
    for index, size in enumerate(sizes()):
        folder = os.path.join(top, "a%02d" % (index % 20), "b%02d" % (index % 7))
        os.makedirs(folder, exist_ok=True)
        start = rng.randrange(0, len(block) - size + 1)
        with open(os.path.join(folder, "f%04d" % index), "wb") as out:
            out.write(block[start:start + size])


def tree_bytes(top):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(top) for f in files)


def drop(path):
    shutil.rmtree(path, ignore_errors=True)


def timed(arguments):
    """Each copy starts with what the last one wrote on disk."""
    return bench_support.timed(arguments, sync=True)


work = tempfile.mkdtemp(prefix="fx-bench-", dir=os.environ.get("TMPDIR", "/tmp"))
try:
    source = os.path.join(work, "source", "tree")
    make_tree(source)
    total = tree_bytes(source)
    rate = lambda seconds: total / seconds / 1e6  # noqa: E731
    root, local = os.path.join(work, "root"), os.path.join(work, "local")
    os.makedirs(root)
    os.makedirs(local)
    send, receive, server_send, server_receive = bench_support.fx_send_receive(TOOL, SOURCE, source, root, local,
                                                                               1800, sync=True)
    drop(local)
    copy = timed(["cp", "-a", source, os.path.join(work, "cp-copy")])
    same(source, os.path.join(work, "cp-copy"))
    drop(os.path.join(work, "cp-copy"))

    keys = os.path.join(work, "ssh")
    os.makedirs(keys)
    key = os.path.join(keys, "user-key")
    ssh_peer.keygen(key, ["-t", "ed25519"])
    shutil.copy(key + ".pub", os.path.join(keys, "authorized_keys"))
    sshd = ssh_peer.SSHServer(keys, None, extra=["-o", "PermitRootLogin=prohibit-password"])
    try:
        shell = ("ssh -p %d -i %s -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes"
                 " -o LogLevel=ERROR" % (sshd.port, key))
        pushed = os.path.join(work, "rsync-pushed")
        os.makedirs(pushed)
        push = timed(["rsync", "-a", "-e", shell, source, "root@127.0.0.1:" + pushed + "/"])
        same(source, os.path.join(pushed, "tree"))
        drop(pushed)
        pulled = os.path.join(work, "rsync-pulled")
        pull = timed(["rsync", "-a", "-e", shell, "root@127.0.0.1:" + source, pulled + "/"])
        same(source, os.path.join(pulled, "tree"))
    finally:
        sshd.stop()
    print("tree: %d files, %.0f MiB, 1 KiB to %d MiB" % (FILES, total / MIB, max(sizes()) // MIB))
    print("fx task send:    %7.1f MB/s  %.2fx rsync push (goal >= 0.9); server CPU %.1f s of %.1f s"
          % (rate(send), push / send, server_send, send))
    print("fx task receive: %7.1f MB/s  %.2fx rsync pull (goal >= 0.9); server CPU %.1f s of %.1f s"
          % (rate(receive), pull / receive, server_receive, receive))
    print("rsync -a over ssh: push %7.1f MB/s, pull %7.1f MB/s" % (rate(push), rate(pull)))
    print("cp -a:           %7.1f MB/s" % rate(copy))
finally:
    shutil.rmtree(work, ignore_errors=True)
PYTHON
