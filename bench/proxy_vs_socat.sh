#!/bin/sh
# CONNECT tunnels through tinyproxy: the median set-up time of 200 tunnels (one process each) and the
# MB/s of 1 GiB through one tunnel, "zvtool net connect --proxy" against socat's PROXY address in the
# same run; prints both and the ratio (goal: at least 0.9x socat). Each tunnel is one process, so the
# same loop also times each tool doing nothing ("zvtool version", "socat -V"): the set-up proper is
# the median over the tunnels of each tunnel's time less the no-op start timed right after it.
# zvtool loads far more libraries than socat, which the whole-process figure mostly measures.
# Usage: bench/proxy_vs_socat.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" <<'PYTHON'
import os, shutil, socket, statistics, subprocess, sys, tempfile, threading, time

TOOL = sys.argv[1]
TUNNELS = 200
TOTAL = 1 << 30
BLOCK = bytes(range(256)) * 1024  # 256 KiB
# 127.0.0.2 is not this host by the connector's rule, so it goes through the proxy.
TARGET_HOST = "127.0.0.2"

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]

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

def ours(port):
    return [TOOL, "net", "connect", "%s:%d" % (TARGET_HOST, port), "--proxy", "https://127.0.0.1:%d" % proxy_port]

def theirs(port):
    return ["socat", "-u", "PROXY:127.0.0.1:%s:%d,proxyport=%d" % (TARGET_HOST, port, proxy_port), "-"]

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
    zv = timed(ours(big), TOTAL)
    so = timed(theirs(big), TOTAL)
    print("1 GiB through one tunnel: zvtool %.0f MB/s, socat %.0f MB/s, ratio %.2fx" % (
        TOTAL / zv / 1e6, TOTAL / so / 1e6, so / zv))
finally:
    proxy.terminate()
    proxy.wait()
    shutil.rmtree(directory, ignore_errors=True)
PYTHON
