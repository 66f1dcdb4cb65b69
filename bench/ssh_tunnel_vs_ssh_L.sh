#!/bin/sh
# Through the same loopback sshd (tests/net/ssh_peer.py) to the same targets: "zvtool ssh tunnel" against
# "ssh -N -L" (its default cipher, and the cipher and MAC libssh2 1.10 negotiates, aes128-ctr with
# hmac-sha2-256): the MB/s of 1 GiB to a sink and the median round trip of 1000 small request/answer
# pairs on one connection, in one run; prints each and the ratios (goal: at least 0.9x the throughput of
# ssh -L). Usage: bench/ssh_tunnel_vs_ssh_L.sh [ZVTOOL] (a release build). Needs root (the test user).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
HERE=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 - "$TOOL" "$HERE/tests/net" <<'PYTHON'
import os, socket, statistics, subprocess, sys, threading, time

TOOL = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import ssh_peer

TOTAL = 1 << 30
BLOCK = bytes(range(256)) * 1024  # 256 KiB
PAIRS = 1000
MESSAGE = b"q" * 64

class Sink:
    """Counts what each connection sends; the clock stops when the last byte arrived."""
    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.done = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            connection, _ = self.listener.accept()
            received = 0
            with connection:
                while received < TOTAL:
                    data = connection.recv(1 << 20)
                    if not data:
                        break
                    received += len(data)
            if received >= TOTAL:
                self.done.set()

class Echo:
    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            connection, _ = self.listener.accept()
            threading.Thread(target=self.echo, args=(connection,), daemon=True).start()

    def echo(self, connection):
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with connection:
            while True:
                data = connection.recv(65536)
                if not data:
                    return
                connection.sendall(data)

def connect(port):
    deadline = time.monotonic() + 60
    while True:
        try:
            connection = socket.create_connection(("127.0.0.1", port), timeout=60)
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return connection
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)

def throughput(port, sink):
    sink.done.clear()
    with connect(port) as client:
        start = time.perf_counter()
        sent = 0
        while sent < TOTAL:
            client.sendall(BLOCK)
            sent += len(BLOCK)
        if not sink.done.wait(600):
            raise RuntimeError("the sink never got everything")
        return TOTAL / (time.perf_counter() - start) / 1e6

def round_trip(port):
    samples = []
    with connect(port) as client:
        for _ in range(PAIRS):
            start = time.perf_counter()
            client.sendall(MESSAGE)
            answer = b""
            while len(answer) < len(MESSAGE):
                answer += client.recv(65536)
            samples.append(time.perf_counter() - start)
    return statistics.median(samples) * 1e6

def zvtool_tunnel(peer, target):
    process = subprocess.Popen([TOOL, "ssh", "tunnel", "--password", peer.user.password,
                                "--expect-fingerprint", peer.server.fingerprint("sha256"),
                                "%s@127.0.0.1:%d" % (peer.user.name, peer.server.port), "127.0.0.1:%d" % target],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = process.stdout.readline().decode()
    return process, int(line.strip().rsplit(":", 1)[1])

def ssh_forward(peer, target, known_hosts, options):
    port = ssh_peer.free_port()
    process = subprocess.Popen(["ssh", "-N", "-L", "127.0.0.1:%d:127.0.0.1:%d" % (port, target), "-p",
                                str(peer.server.port), "-i", peer.key("ed25519"), "-o", "BatchMode=yes",
                                "-o", "UserKnownHostsFile=" + known_hosts, "-o", "StrictHostKeyChecking=yes",
                                *options, "%s@127.0.0.1" % peer.user.name],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return process, port

def measure(name, start, sink, echo, peer):
    rates, trips = [], []
    process, port = start(peer, sink.port)
    try:
        rates.append(throughput(port, sink))
    finally:
        process.kill()
        process.wait()
    process, port = start(peer, echo.port)
    try:
        trips.append(round_trip(port))
    finally:
        process.kill()
        process.wait()
    print("%-34s %8.1f MB/s   round trip %7.1f us" % (name, rates[0], trips[0]), flush=True)
    return rates[0], trips[0]

with ssh_peer.Peer() as peer:
    known_hosts = os.path.join(peer.folder, "known_hosts")
    scanned = subprocess.run(["ssh-keyscan", "-p", str(peer.server.port), "127.0.0.1"], capture_output=True,
                             timeout=60).stdout
    with open(known_hosts, "wb") as out:
        out.write(scanned)
    sink, echo = Sink(), Echo()
    ours = measure("zvtool ssh tunnel", zvtool_tunnel, sink, echo, peer)
    default = measure("ssh -N -L (default cipher)", lambda p, t: ssh_forward(p, t, known_hosts, []),
                      sink, echo, peer)
    same = measure("ssh -N -L (aes128-ctr, hmac-sha2-256)",
                   lambda p, t: ssh_forward(p, t, known_hosts, ["-c", "aes128-ctr", "-m", "hmac-sha2-256"]),
                   sink, echo, peer)
    print("throughput ratio: %.2fx of ssh -L default, %.2fx of ssh -L with the same cipher (goal 0.9x)"
          % (ours[0] / default[0], ours[0] / same[0]))
    print("round trip ratio: %.2fx of ssh -L default, %.2fx with the same cipher" % (ours[1] / default[1],
                                                                                    ours[1] / same[1]))
PYTHON
