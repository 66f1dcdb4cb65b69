#!/bin/sh
# Bytes through a transport the connection racer won against the same path without the racer, in one run:
# TCP mode ("zvtool zurar race" client and agent) against a plain loopback TCP pair (socat), NUDP mode
# against a plain NSocketNUDP pair ("zvtool nudp send" and "listen"), and the relay through the Python
# tunnel double (report only). Each figure is the receiver's rate from its first byte to the end; the goal
# is 0.9 of the plain path or better. Runs in a network namespace of its own (lo and two private addresses).
# Usage: bench/cloud_race_vs_plain.sh [ZVTOOL] [TCP_BYTES] [NUDP_BYTES] (a release build; 1 GiB each by default).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
TCP_BYTES=${2:-1073741824}
NUDP_BYTES=${3:-1073741824}
HERE=$(cd "$(dirname "$0")" && pwd)
if [ "${ZV_NET_NAMESPACE:-}" != 1 ]; then
    exec "$HERE/../tests/cloud/zurar/in-netns.sh" "$0" "$TOOL" "$TCP_BYTES" "$NUDP_BYTES"
fi
exec /usr/bin/python3 - "$TOOL" "$TCP_BYTES" "$NUDP_BYTES" "$HERE/../tests/peers/zurar.py" <<'PYTHON'
import json, socket, subprocess, sys, threading, time

TOOL, TCP_BYTES, NUDP_BYTES, DOUBLES = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
KEY = "30313233343536373839616263646566"
CHUNK = 1 << 20

def counted(process, size):
    """Reads the process's stdout until size bytes or its end: (bytes, seconds from the first byte to the last)."""
    first, total = None, 0
    while total < size:
        data = process.stdout.read1(CHUNK) if hasattr(process.stdout, "read1") else process.stdout.read(CHUNK)
        if not data:
            break
        if first is None:
            first = time.perf_counter()
        total += len(data)
    return total, time.perf_counter() - (first or time.perf_counter())

def feed(process, size):
    block = b"\0" * CHUNK
    left = size
    while left > 0:
        process.stdin.write(block[:min(left, CHUNK)])
        left -= CHUNK
    process.stdin.close()

def transfer(sender_command, receiver_command, size, ready=None):
    receiver = subprocess.Popen(receiver_command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
    if ready is not None:
        ready(receiver)
    sender = subprocess.Popen(sender_command(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    threading.Thread(target=feed, args=(sender, size), daemon=True).start()
    total, seconds = counted(receiver, size)
    sender.kill()
    sender.wait()
    receiver.kill()
    receiver.wait()
    if total != size:
        print("FAILED: %d of %d bytes" % (total, size))
        sys.exit(1)
    return size / seconds

def doubles():
    tunnel = subprocess.Popen(["/usr/bin/python3", DOUBLES, "tunnel"], stdout=subprocess.PIPE, text=True)
    tcp = tunnel.stdout.readline().split()[0]
    discovery = subprocess.Popen(["/usr/bin/python3", DOUBLES, "discovery", "mirror", "mirror"],
                                 stdout=subprocess.PIPE, text=True)
    udp = discovery.stdout.readline().split()
    threading.Thread(target=lambda: [None for _ in tunnel.stdout], daemon=True).start()
    threading.Thread(target=lambda: [None for _ in discovery.stdout], daemon=True).start()
    entries = ["tcp://127.0.0.1:" + tcp] + ["udp://127.0.0.1:" + port for port in udp]
    return [tunnel, discovery], json.dumps([{"entries": entries}])

def race(tunnels, token, flags, size):
    agent = [TOOL, "zurar", "race", "--token", token, "--tunnels", tunnels, "--uid", "AGENT", "--key", KEY, *flags]
    client = lambda: [TOOL, "zurar", "race", "--token", token, "--tunnels", tunnels, "--uid", "CLIENT", "--target",
                      "AGENT", "--key", KEY, *flags]
    # The agent's stdin stays open until the client's data has passed (NUDP has no half-close).
    return transfer(client, agent, size)

def socat_pair(size):
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    receiver = ["socat", "-u", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port, "STDOUT"]
    def wait_listening(_):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if ":%04X" % port in open("/proc/net/tcp").read():
                return
            time.sleep(0.01)
    return transfer(lambda: ["socat", "-u", "STDIN", "TCP:127.0.0.1:%d" % port], receiver, size, ready=wait_listening)

def nudp_pair(size):
    receiver = [TOOL, "nudp", "listen", "127.0.0.1:0"]
    process = subprocess.Popen(receiver, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = process.stdout.readline().decode().strip()
    port = int(first.rsplit(":", 1)[1])
    sender = subprocess.Popen([TOOL, "nudp", "send", "127.0.0.1:%d" % port], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    threading.Thread(target=feed, args=(sender, size), daemon=True).start()
    total, seconds = counted(process, size)
    sender.kill()
    sender.wait()
    process.kill()
    process.wait()
    if total != size:
        print("FAILED: %d of %d bytes over the plain NUDP pair" % (total, size))
        sys.exit(1)
    return size / seconds

processes, tunnels = doubles()
try:
    plain_tcp = socat_pair(TCP_BYTES)
    raced_tcp = race(tunnels, "BENCH-TCP", ["--no-udp"], TCP_BYTES)
    print("TCP   %5d MiB: raced %8.1f MB/s, plain socat pair %8.1f MB/s: %.2f of plain (goal 0.9)" % (
        TCP_BYTES >> 20, raced_tcp / 1e6, plain_tcp / 1e6, raced_tcp / plain_tcp))
    plain_nudp = nudp_pair(NUDP_BYTES)
    raced_nudp = race(tunnels, "BENCH-NUDP", ["--no-tcp"], NUDP_BYTES)
    print("NUDP  %5d MiB: raced %8.1f MB/s, plain NSocketNUDP pair %8.1f MB/s: %.2f of plain (goal 0.9)" % (
        NUDP_BYTES >> 20, raced_nudp / 1e6, plain_nudp / 1e6, raced_nudp / plain_nudp))
    relay = race(tunnels, "BENCH-RELAY", ["--no-tcp", "--no-udp"], min(TCP_BYTES, 256 << 20))
    print("relay %5d MiB through the Python tunnel double: %8.1f MB/s (report only)" % (
        min(TCP_BYTES, 256 << 20) >> 20, relay / 1e6))
finally:
    for process in processes:
        process.kill()
PYTHON
