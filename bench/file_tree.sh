#!/bin/sh
# Tree transfers of the FILE channel and the statistics walk, each beside its reference in one run, best of ROUNDS
# (default 3, or $ZV_BENCH_ROUNDS):
# - a tree of 10 000 files in 100 folders, 1 GiB in all ($ZV_BENCH_BYTES), sent and received through "zvtool zvp
#   files" over a bare loopback connection to bench/FileTreeServer (a server made of the channel's message
#   classes), against "tar c | socat" into "socat | tar x" of the same tree (goal 1.5x);
# - ZVPFTUtils::pathStats ("zvtool files stats") of 100 000 items against "find DIR -printf '%s\n'" (goal 1.5x).
# Usage: bench/file_tree.sh [BUILD] (a release build configured with -DZV_BUILD_BENCHMARKS=ON, default build/bench).
# The trees live in a folder of the run below $TMPDIR (or /tmp), removed at the end.
set -eu
BUILD=${1:-build/bench}
exec /usr/bin/python3 - "$BUILD" <<'PYTHON'
import os, shutil, socket, subprocess, sys, tempfile, time

BUILD = sys.argv[1]
TOOL = os.path.join(BUILD, "tests", "zvtool", "zvtool")
SERVER = os.path.join(BUILD, "bench", "FileTreeServer")
ROUNDS = int(os.environ.get("ZV_BENCH_ROUNDS", "3"))
TOTAL = int(os.environ.get("ZV_BENCH_BYTES", str(1 << 30)))
FILES, FOLDERS = 10000, 100


def make_tree(top):
    piece = os.urandom(TOTAL // FILES)
    for folder in range(FOLDERS):
        path = os.path.join(top, "d%03d" % folder)
        os.makedirs(path)
        for index in range(FILES // FOLDERS):
            with open(os.path.join(path, "f%03d" % index), "wb") as out:
                out.write(piece)


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def best(run):
    times = []
    for _ in range(ROUNDS):
        times.append(run())
    return min(times)


def through_client(root, script, expected):
    server = subprocess.Popen([SERVER, root], stdout=subprocess.PIPE)
    port = int(server.stdout.readline().split()[1])
    start = time.monotonic()
    done = subprocess.run([TOOL, "zvp", "files", "--bare", "127.0.0.1:%d" % port, "--timeout", "600"],
                          input=script, capture_output=True, text=True, check=True)
    elapsed = time.monotonic() - start
    server.wait(timeout=60)
    if expected not in done.stdout.splitlines():
        sys.exit("the transfer failed: %s %s" % (done.stdout[-500:], done.stderr[-500:]))
    return elapsed


def through_tar(source_parent, into):
    port = free_port()
    receiver = subprocess.Popen("socat -u TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr - | tar x -C %s" % (port, into),
                                shell=True)
    start = time.monotonic()
    for _ in range(200):
        sent = subprocess.run("tar c -C %s tree | socat -u - TCP:127.0.0.1:%d" % (source_parent, port), shell=True,
                              stderr=subprocess.DEVNULL)
        if sent.returncode == 0:
            break
        time.sleep(0.01)
        start = time.monotonic()
    receiver.wait(timeout=600)
    return time.monotonic() - start


def report(what, ours, reference, name):
    rate = TOTAL / ours / 1e6 if "tree" in what else 0
    extra = " (%.0f MB/s)" % rate if rate else ""
    print("%s: %.3f s%s, %s %.3f s: %.2fx (goal 1.5x)" % (what, ours, extra, name, reference, ours / reference))


work = tempfile.mkdtemp(prefix="zv-file-tree-")
try:
    source = os.path.join(work, "source")
    make_tree(os.path.join(source, "tree"))
    into = os.path.join(work, "into")

    def send():
        fresh(into)
        return through_client(into, "send %s -- /\nwait\n" % os.path.join(source, "tree"), "done 1 send 0 -")

    def receive():
        fresh(into)
        return through_client(source, "receive /tree -- %s\nwait\n" % into, "done 1 receive 0 -")

    def tar():
        fresh(into)
        return through_tar(source, into)

    sent, received, reference = best(send), best(receive), best(tar)
    shutil.rmtree(into, ignore_errors=True)
    report("tree sent", sent, reference, "tar|socat")
    report("tree received", received, reference, "tar|socat")
    shutil.rmtree(source, ignore_errors=True)

    many = os.path.join(work, "many")
    for folder in range(1000):
        path = os.path.join(many, "d%03d" % folder)
        os.makedirs(path)
        for index in range(99):
            open(os.path.join(path, "f%02d" % index), "wb").close()

    def stats():
        start = time.monotonic()
        subprocess.run([TOOL, "files", "stats", many], check=True, stdout=subprocess.DEVNULL)
        return time.monotonic() - start

    def find():
        start = time.monotonic()
        subprocess.run(["find", many, "-printf", "%s\\n"], check=True, stdout=subprocess.DEVNULL)
        return time.monotonic() - start

    report("statistics of 100000 items", best(stats), best(find), "find -printf")
finally:
    shutil.rmtree(work, ignore_errors=True)
PYTHON
