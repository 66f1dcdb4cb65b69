#!/bin/sh
# 1 GiB from a loopback source through the local tunnel listener to a loopback sink, against socat
# relaying the same bytes between the same kind of ports, in ROUNDS alternating rounds (default 5, or
# $ZV_BENCH_ROUNDS); prints the median MB/s of each and the ratios:
# - "zvtool connector tunnel": the listener's entry, a plain relay (not in place) that the synchronous
#   ZVP client asked of tests/peers/zvp_server.py; the relay's separate connection goes to the sink;
# - socat with its default block (8192 bytes), the reference the goal reads (at least 0.8x);
# - socat at the listener's block size ("socat -b 32768").
# Usage: bench/tunnel_vs_socat.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" "$(dirname "$0")" <<'PYTHON'
import os, statistics, subprocess, sys

TOOL = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from bench_support import alternating_rounds, free_port, sink, through, wait_listening

SERVER = os.path.join(sys.argv[2], "..", "tests", "peers", "zvp_server.py")
KEY = "00112233445566778899aabbccddeeff"
TOTAL = 1 << 30
BLOCK = memoryview(bytes(range(256)) * 1024)  # 256 KiB
ROUNDS = int(os.environ.get("ZV_BENCH_ROUNDS", "5"))


class Tunnel:
    """The Python agent and zvtool connector tunnel, whose separate relay connection goes to the sink."""

    def start(self, sink_port):
        self.server = subprocess.Popen(["/usr/bin/python3", SERVER, "--relay-to", "127.0.0.1:%d" % sink_port],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        server_port = int(self.server.stdout.readline().decode().split()[1])
        self.tool = subprocess.Popen([TOOL, "connector", "tunnel", "--host", "127.0.0.1", "--port", str(server_port),
                                      "--target-port", str(sink_port), "--info", "direct", "--key", KEY,
                                      "--endpoint", "127.0.0.1:%d" % sink_port],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.tool.stdout.readline().decode()
        if not line.startswith("entry "):
            sys.exit("no tunnel entry: %r" % line)
        return self, int(line.strip().rsplit(":", 1)[1])

    def wait(self, timeout):
        self.tool.stdin.close()
        self.tool.wait(timeout=timeout)
        self.server.kill()
        self.server.wait()


class Socat:
    def __init__(self, block):
        self.block = block

    def start(self, sink_port):
        port = free_port()
        command = ["socat"] + (["-b", str(self.block)] if self.block else [])
        self.process = subprocess.Popen(command + ["TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
                                                   "TCP:127.0.0.1:%d" % sink_port])
        wait_listening(port)
        return self, port

    def wait(self, timeout):
        self.process.wait(timeout=timeout)


def measure(name, relay):
    sink_port, reader, answer = sink()
    running, port = relay.start(sink_port)
    start = through(port, TOTAL, BLOCK)
    if not answer.poll(600):
        sys.exit("%s: the sink never finished" % name)
    count, end = answer.recv()
    reader.join()
    running.wait(60)
    if count != TOTAL:
        sys.exit("%s moved %d bytes" % (name, count))
    return TOTAL / (end - start) / 1e6


CANDIDATES = [
    ("zvtool connector tunnel", Tunnel()),
    ("socat", Socat(None)),
    ("socat -b 32768", Socat(32768)),
]
rates = alternating_rounds(CANDIDATES, ROUNDS, measure)

print("1 GiB through each, median of %d alternating rounds (lowest-highest):" % ROUNDS)
median = {name: statistics.median(values) for name, values in rates.items()}
for name, values in rates.items():
    print("  %-25s %8.1f MB/s  (%.0f-%.0f)" % (name, median[name], min(values), max(values)))
ours = median["zvtool connector tunnel"]
print("tunnel / socat:            %.2fx (goal at least 0.8x)" % (ours / median["socat"]))
print("tunnel / socat -b 32768:   %.2fx (the listener's relay moves blocks of at most 32768 bytes)"
      % (ours / median["socat -b 32768"]))
PYTHON
