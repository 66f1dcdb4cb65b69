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
import multiprocessing, os, shutil, socket, statistics, subprocess, sys, tempfile, time

TOOL = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from bench_support import build_splice_relay, free_port

WORK = tempfile.mkdtemp()
SPLICE = build_splice_relay(WORK)
TOTAL = 1 << 30
BLOCK = memoryview(bytes(range(256)) * 1024)  # 256 KiB
ROUNDS = int(os.environ.get("ZV_BENCH_ROUNDS", "5"))
RELAY_BLOCK = 32768



def sink_body(server, answer):
    connection, _ = server.accept()
    buffer = bytearray(1 << 20)
    count = 0
    while True:
        n = connection.recv_into(buffer)
        if n == 0:
            break
        count += n
    # CLOCK_MONOTONIC is the same clock in every process.
    answer.send((count, time.monotonic()))
    connection.close()


def sink():
    """A process of its own, so that source and sink never wait for one interpreter."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    ours, theirs = multiprocessing.Pipe()
    process = multiprocessing.get_context("fork").Process(target=sink_body, args=(server, theirs))
    process.start()
    port = server.getsockname()[1]
    server.close()
    return port, process, ours


def through(port):
    client = socket.create_connection(("127.0.0.1", port))
    start = time.monotonic()
    sent = 0
    while sent < TOTAL:
        client.sendall(BLOCK)
        sent += len(BLOCK)
    client.shutdown(socket.SHUT_WR)
    client.recv(1)
    client.close()
    return start


def wait_listening(port):
    # socat serves one connection: look for its listener in the kernel's table instead of probing it.
    for _ in range(1000):
        with open("/proc/net/tcp") as table:
            if (":%04X 00000000:0000 0A" % port) in table.read():
                return
        time.sleep(0.01)
    sys.exit("nothing listens on port %d" % port)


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
    start = through(port)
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
rates = {name: [] for name, _ in CANDIDATES}
try:
    for round in range(ROUNDS):
        # Each round starts with another candidate, so none always runs first.
        for name, start_relay in CANDIDATES[round % len(CANDIDATES):] + CANDIDATES[:round % len(CANDIDATES)]:
            rates[name].append(measure(name, start_relay))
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
