#!/bin/sh
# CONNECT tunnels, "zvtool net connect --proxy" against socat's PROXY address in the same run: the median
# set-up time of 200 tunnels (one process each) through tinyproxy, and the MB/s of 1 GiB through one
# tunnel in ROUNDS alternating rounds (default 5, or $ZV_BENCH_ROUNDS); prints both and the ratios
# (goal: at least 0.9x socat). Each tunnel is one process, so the same loop also times each tool doing
# nothing ("zvtool version", "socat -V"): the set-up proper is the median over the tunnels of each
# tunnel's time less the no-op start timed right after it. zvtool loads far more libraries than socat,
# which the whole-process figure mostly measures.
# The 1 GiB goes through a splice(2) CONNECT proxy (bench/splice_relay.c --connect, built with cc by
# bench_support.py) instead of tinyproxy, which moved about 130-220 MB/s whatever the client and its
# block size and so held both to its pace; socat runs at zvtool's own block (64 KiB reads, "-b 65536",
# the reference of the goal) and at 256 KiB ("-b 262144"); both write into a 1 MiB pipe drained here.
# Usage: bench/proxy_vs_socat.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" "$(dirname "$0")" <<'PYTHON'
import fcntl, os, shutil, signal, socket, statistics, subprocess, sys, tempfile, threading, time

TOOL = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from bench_support import build_splice_relay, free_port

ROUNDS = int(os.environ.get("ZV_BENCH_ROUNDS", "5"))
TUNNELS = 200
TOTAL = 1 << 30
BLOCK = bytes(range(256)) * 1024  # 256 KiB
# 127.0.0.2 is not this host by the connector's rule, so it goes through the proxy.
TARGET_HOST = "127.0.0.2"

def serve(size):
    """A target that sends size bytes to each client and closes."""
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((TARGET_HOST, 0))
    server.listen(64)
    def one(connection):
        with connection:
            left = size
            while left > 0:
                chunk = BLOCK[:min(left, len(BLOCK))]
                connection.sendall(chunk)
                left -= len(chunk)
    def loop():
        while True:
            try:
                connection, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=one, args=(connection,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()
    return server.getsockname()[1]

proxy_port = free_port()
directory = tempfile.mkdtemp()
SPLICE = build_splice_relay(directory)
config = os.path.join(directory, "tinyproxy.conf")
with open(config, "w") as out:
    out.write("Port %d\nListen 127.0.0.1\nAllow 127.0.0.1\nUser nobody\nGroup nogroup\nMaxClients 400\n"
              "LogLevel Error\nTimeout 60\n" % proxy_port)
proxy = subprocess.Popen(["tinyproxy", "-d", "-c", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
deadline = time.monotonic() + 10
while time.monotonic() < deadline:
    try:
        socket.create_connection(("127.0.0.1", proxy_port), timeout=1).close()
        break
    except OSError:
        time.sleep(0.02)

def ours(port, proxy=proxy_port):
    return [TOOL, "net", "connect", "%s:%d" % (TARGET_HOST, port), "--proxy", "https://127.0.0.1:%d" % proxy]

def theirs(port, proxy=proxy_port, block=None):
    return ["socat", *(["-b", str(block)] if block else []), "-u",
            "PROXY:127.0.0.1:%s:%d,proxyport=%d" % (TARGET_HOST, port, proxy), "-"]

def streamed(command):
    """MB/s of the whole process, its output drained through a 1 MiB pipe and counted."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    fcntl.fcntl(process.stdout.fileno(), fcntl.F_SETPIPE_SZ, 1 << 20)
    buffer = bytearray(1 << 20)
    count = 0
    while n := process.stdout.readinto(buffer):
        count += n
    elapsed = time.monotonic() - start
    if process.wait() != 0 or count != TOTAL:
        sys.exit("%s: exit %d, %d bytes" % (command[0], process.returncode, count))
    return TOTAL / elapsed / 1e6

def timed(command, expected):
    start = time.monotonic()
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    if done.returncode != 0 or (expected is not None and len(done.stdout) != expected):
        sys.exit("%s: exit %d, %d bytes" % (command[0], done.returncode, len(done.stdout)))
    return elapsed

try:
    small = serve(16)
    setup = {"zvtool": [], "socat": []}
    idle = {"zvtool": [], "socat": []}
    for _ in range(TUNNELS):
        setup["zvtool"].append(timed(ours(small), 16))
        idle["zvtool"].append(timed([TOOL, "version"], None))
        setup["socat"].append(timed(theirs(small), 16))
        idle["socat"].append(timed(["socat", "-V"], None))
    ms = lambda samples: statistics.median(samples) * 1000
    ours_ms, socat_ms = ms(setup["zvtool"]), ms(setup["socat"])
    print("whole process, median of %d: zvtool %.2f ms, socat %.2f ms, speed ratio %.2fx" % (
        TUNNELS, ours_ms, socat_ms, socat_ms / ours_ms))
    ours_idle, socat_idle = ms(idle["zvtool"]), ms(idle["socat"])
    print("no-op start, median of %d: zvtool version %.2f ms, socat -V %.2f ms" % (TUNNELS, ours_idle, socat_idle))
    # Each tunnel less the no-op start timed right after it, so both saw the same load.
    net = lambda tool: ms([a - b for a, b in zip(setup[tool], idle[tool])])
    ours_net, socat_net = net("zvtool"), net("socat")
    print("set-up less each tool's own start (median of pairs): zvtool %.2f ms, socat %.2f ms, speed ratio %.2fx" % (
        ours_net, socat_net, socat_net / ours_net if ours_net > 0 else float("inf")))
    big = serve(TOTAL)
    splicer = subprocess.Popen([SPLICE, "--connect"], stdout=subprocess.PIPE)
    try:
        fast = int(splicer.stdout.readline().decode().strip().rsplit(":", 1)[1])
        candidates = [("zvtool", ours(big, fast)), ("socat -b 65536", theirs(big, fast, 65536)),
                      ("socat -b 262144", theirs(big, fast, 262144))]
        rates = {name: [] for name, _ in candidates}
        for round in range(ROUNDS):
            for name, command in candidates[round % 3:] + candidates[:round % 3]:
                rates[name].append(streamed(command))
    finally:
        os.kill(splicer.pid, signal.SIGTERM)
        splicer.wait()
    rate = {name: statistics.median(values) for name, values in rates.items()}
    print("1 GiB through one tunnel (splice(2) proxy), median of %d alternating rounds: zvtool %.0f MB/s, "
          "socat -b 65536 %.0f MB/s, socat -b 262144 %.0f MB/s" % (
              ROUNDS, rate["zvtool"], rate["socat -b 65536"], rate["socat -b 262144"]))
    print("  ratio %.2fx socat at the same 64 KiB block (goal 0.9x); %.2fx socat at 256 KiB (four times the block"
          " per system call)" % (rate["zvtool"] / rate["socat -b 65536"], rate["zvtool"] / rate["socat -b 262144"]))
finally:
    proxy.terminate()
    proxy.wait()
    shutil.rmtree(directory, ignore_errors=True)
PYTHON
