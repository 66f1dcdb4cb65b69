#!/bin/sh
# 50 MB through "zvtool nudp send" and "zvtool nudp listen" at 0, 1 and 5 % kernel loss (nftables, in a
# network namespace of the run's own), each as goodput against the pacing ceiling: 4 packets of 1366 bytes
# per round, a round being the 1 ms pause plus what a timed wait really takes here (measured). Also the
# receiver's CPU time per MB. Usage: bench/nudp_goodput.sh [ZVTOOL] (a release build). Needs root for
# unshare and nft.
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
if [ "${ZV_NUDP_BENCH_NAMESPACE:-}" != 1 ]; then
    exec env ZV_NUDP_BENCH_NAMESPACE=1 unshare -n "$0" "$TOOL"
fi
ip link set lo up
exec /usr/bin/python3 - "$TOOL" <<'PYTHON'
import os, subprocess, sys, tempfile, threading, time

TOOL = sys.argv[1]
SIZE = 50 << 20
SEGMENT = 1366

def round_time():
    # The sender's pause is a 1 ms timed wait on a condition: what one really lasts here.
    condition = threading.Condition()
    samples = []
    with condition:
        for _ in range(500):
            start = time.perf_counter()
            condition.wait(0.001)
            samples.append(time.perf_counter() - start)
    samples.sort()
    return samples[len(samples) // 2]

def loss(port, percent):
    subprocess.run(["nft", "delete", "table", "inet", "zvbench"], capture_output=True)
    if percent == 0:
        return
    for rule in ("add table inet zvbench",
                 "add chain inet zvbench out { type filter hook output priority 0; }",
                 "add rule inet zvbench out udp dport %d numgen random mod 100 lt %d drop" % (port, percent),
                 "add rule inet zvbench out udp sport %d numgen random mod 100 lt %d drop" % (port, percent)):
        subprocess.run(["nft", *rule.split()], check=True)

def run(percent, payload):
    output = tempfile.TemporaryFile()
    listener = subprocess.Popen([TOOL, "nudp", "listen", "127.0.0.1:0", "--time-scale", "20"],
                                stdout=output, stderr=subprocess.DEVNULL)
    port = None
    while port is None:
        output.seek(0)
        line = output.readline()
        if line.endswith(b"\n"):
            port = int(line.strip().rsplit(b":", 1)[1])
        else:
            time.sleep(0.02)
    loss(port, percent)
    sender = subprocess.run([TOOL, "nudp", "send", "127.0.0.1:%d" % port], input=payload, capture_output=True)
    _, status, usage = os.wait4(listener.pid, 0)
    loss(port, 0)
    text = sender.stderr.decode().strip().splitlines()[-1]
    # "sent N bytes in T s, goodput G B/s, rtt R us"
    goodput = float(text.split("goodput ")[1].split()[0])
    output.seek(0)
    return goodput, usage.ru_utime + usage.ru_stime, sender.returncode == 0 and status == 0

payload = os.urandom(SIZE)
pause = round_time()
ceiling = 4 * SEGMENT / pause
print("round %.3f ms, ceiling %.0f B/s (%.2f MB/s)" % (pause * 1000, ceiling, ceiling / 1e6))
for percent in (0, 1, 5):
    goodput, cpu, ok = run(percent, payload)
    print("loss %d %%: goodput %.2f MB/s = %.2f of the ceiling; receiver CPU %.1f ms per MB%s" % (
        percent, goodput / 1e6, goodput / ceiling, cpu * 1000 / (SIZE / 1e6), "" if ok else " (FAILED)"))
PYTHON
