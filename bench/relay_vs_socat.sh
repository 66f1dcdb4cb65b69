#!/bin/sh
# 1 GiB from a loopback source through a relay to a loopback sink (each its own process), in ROUNDS
# alternating rounds (default 5, or $ZV_BENCH_ROUNDS); prints the median MB/s of each and the ratios:
# - "zvtool net relay";
# - socat at the relay's own block size ("socat -b 32768"): the reference the goal reads (at least 0.9x),
#   both moving blocks of at most 32768 bytes with one in flight per direction;
# - socat at 256 KiB ("socat -b 262144"), eight times the relay's block: fewer system calls per byte;
# - a splice(2) loop (bench/splice_relay.c, built with cc by bench_support.py): no copy through user space;
# - the source straight to the sink, to show that the two ends are not what limits the others.
# Usage: bench/relay_vs_socat.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" "$(dirname "$0")" <<'PYTHON'
import os, shutil, statistics, subprocess, sys, tempfile

TOOL = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from bench_support import alternating_rounds, build_splice_relay, free_port, sink, through, wait_listening

WORK = tempfile.mkdtemp()
SPLICE = build_splice_relay(WORK)
TOTAL = 1 << 30
BLOCK = memoryview(bytes(range(256)) * 1024)  # 256 KiB
ROUNDS = int(os.environ.get("ZV_BENCH_ROUNDS", "5"))
RELAY_BLOCK = 32768


def zvtool_relay(sink_port):
    process = subprocess.Popen([TOOL, "net", "relay", "127.0.0.1:0", "127.0.0.1:%d" % sink_port, "--count", "1"],
                               stdout=subprocess.PIPE)
    return process, int(process.stdout.readline().decode().strip().rsplit(":", 1)[1])


def socat_relay(block):
    def start(sink_port):
        port = free_port()
        process = subprocess.Popen(["socat", "-b", str(block), "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
                                    "TCP:127.0.0.1:%d" % sink_port])
        wait_listening(port)
        return process, port
    return start


def splice_relay(sink_port):
    process = subprocess.Popen([SPLICE, str(sink_port)], stdout=subprocess.PIPE)
    return process, int(process.stdout.readline().decode().strip().rsplit(":", 1)[1])


def measure(name, start_relay):
    sink_port, reader, answer = sink()
    process = None
    if start_relay is not None:
        process, port = start_relay(sink_port)
    else:
        port = sink_port
    start = through(port, TOTAL, BLOCK, wait_close=True)
    if not answer.poll(600):
        sys.exit("%s: the sink never finished" % name)
    count, end = answer.recv()
    reader.join()
    if process is not None:
        process.wait(timeout=60)
    if count != TOTAL:
        sys.exit("%s moved %d bytes" % (name, count))
    return TOTAL / (end - start) / 1e6


CANDIDATES = [
    ("zvtool net relay", zvtool_relay),
    ("socat -b 32768", socat_relay(RELAY_BLOCK)),
    ("socat -b 262144", socat_relay(256 * 1024)),
    ("splice(2) loop", splice_relay),
    ("no relay (source to sink)", None),
]
try:
    rates = alternating_rounds(CANDIDATES, ROUNDS, measure)
finally:
    shutil.rmtree(WORK, ignore_errors=True)

print("1 GiB through each, median of %d alternating rounds (lowest-highest):" % ROUNDS)
median = {name: statistics.median(values) for name, values in rates.items()}
for name, values in rates.items():
    print("  %-27s %8.1f MB/s  (%.0f-%.0f)" % (name, median[name], min(values), max(values)))
ours = median["zvtool net relay"]
print("zvtool / socat -b 32768:   %.2fx (goal at least 0.9x: the same block size, one block in flight per direction)"
      % (ours / median["socat -b 32768"]))
print("zvtool / socat -b 262144:  %.2fx (socat moves 8 times the relay's block per system call; the relay's rule"
      " is blocks of at most 32768 bytes, one in flight per direction)" % (ours / median["socat -b 262144"]))
print("zvtool / splice(2) loop:   %.2fx (the kernel moves the pages between the sockets, no copy through user"
      " space)" % (ours / median["splice(2) loop"]))
PYTHON
