#!/bin/sh
# The scanner engine against nmap, in a network namespace of its own (unshare -n), nothing leaves it:
# - ports: 10.99.0.0/24 routed to lo as local addresses, four hosts listening on 5900 (sending an RFB 3.8
#   banner) and 3389; "zvtool scan ports --service rfb:5900 --service rdp:3389" over .1-.254 against
#   "nmap -sT -n -Pn -p5900,3389 --max-parallelism 10" and a bare loop of non-blocking connects with ten in
#   flight (bench/connect_loop.c), wall and CPU time of each, median of ROUNDS (default 5, $ZV_BENCH_ROUNDS);
#   the goal: within 1.5x nmap's wall time;
# - ping: "zvtool scan ping" over a silent /24 (a veth pair that nobody answers on): wall about 3 s, CPU below
#   5 % of a core;
# - union: NetScanBench's BM_UnionIncremental and BM_UnionFinalMerge (three reports of 2001 hosts fed one
#   host at a time, against one merge of the final lists), when the benchmark program is built.
# Usage: bench/port_scan_vs_nmap.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec unshare -n /usr/bin/python3 - "$TOOL" "$(dirname "$0")" <<'PYTHON'
import os, shutil, socket, statistics, subprocess, sys, tempfile, threading, time

TOOL = os.path.abspath(sys.argv[1])
HERE = os.path.abspath(sys.argv[2])
ROUNDS = int(os.environ.get("ZV_BENCH_ROUNDS", "5"))
HOSTS = ["10.99.0.%d" % i for i in range(1, 255)]
LISTENING = ("10.99.0.10", "10.99.0.50", "10.99.0.100", "10.99.0.200")


def sh(*command):
    subprocess.run(list(command), check=True, capture_output=True)


def timed(command):
    """Wall and CPU seconds (user + system) of one run of the command, and its output."""
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    output = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - started
    if status != 0:
        sys.exit("%s failed: %d" % (command[0], status))
    return wall, usage.ru_utime + usage.ru_stime, output.decode()


def serve(address, port, banner):
    listener = socket.socket()
    listener.bind((address, port))
    listener.listen(64)

    def loop():
        while True:
            connection, _ = listener.accept()
            try:
                if banner:
                    connection.sendall(banner)
            except OSError:
                pass
            threading.Timer(1.0, connection.close).start()

    threading.Thread(target=loop, daemon=True).start()


def ports():
    sh("ip", "link", "set", "lo", "up")
    sh("ip", "route", "add", "local", "10.99.0.0/24", "dev", "lo")
    for address in LISTENING:
        serve(address, 5900, b"RFB 003.008\n")
        serve(address, 3389, b"")
    work = tempfile.mkdtemp()
    loop = os.path.join(work, "connect_loop")
    subprocess.run(["cc", "-O2", "-Wall", "-o", loop, os.path.join(HERE, "connect_loop.c")], check=True)
    commands = {
        "zvtool scan ports": [TOOL, "scan", "ports", "--service", "rfb:5900", "--service", "rdp:3389", *HOSTS],
        "nmap -sT": ["nmap", "-sT", "-n", "-Pn", "-p5900,3389", "--max-parallelism", "10", "10.99.0.1-254"],
        "connect loop, 10 in flight": [loop, "10.99.0.1", "254", "5900", "3389"],
    }
    results = {name: [] for name in commands}
    for _ in range(ROUNDS):
        for name, command in commands.items():
            wall, cpu, output = timed(command)
            results[name].append((wall, cpu))
            if name.startswith("zvtool"):
                found = sum(1 for line in output.splitlines() if '"host"' in line)
                if found != 8:
                    sys.exit("zvtool found %d services, not 8: %s" % (found, output))
            elif name.startswith("nmap"):
                if output.count("/tcp open") != 8:
                    sys.exit("nmap found %d open ports, not 8" % output.count("/tcp open"))
            elif output.strip() != "open 8":
                sys.exit("connect loop: %s" % output)
    shutil.rmtree(work, ignore_errors=True)
    print("port scan of 254 hosts x 2 ports (4 hosts listening on both), median of %d rounds:" % ROUNDS)
    print("%-30s %10s %10s" % ("", "wall s", "CPU s"))
    medians = {}
    for name, values in results.items():
        wall = statistics.median(v[0] for v in values)
        cpu = statistics.median(v[1] for v in values)
        medians[name] = wall
        print("%-30s %10.3f %10.3f" % (name, wall, cpu))
    ratio = medians["zvtool scan ports"] / medians["nmap -sT"]
    print("zvtool / nmap wall: %.2fx (goal: at most 1.5x)" % ratio)


def ping():
    sh("ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1")
    sh("ip", "addr", "add", "10.98.0.1/24", "dev", "v0")
    sh("ip", "link", "set", "v0", "up")
    sh("ip", "link", "set", "v1", "up")
    deadline = time.monotonic() + 10
    while "state UP" not in subprocess.run(["ip", "-o", "link", "show", "v0"], capture_output=True,
                                           text=True).stdout and time.monotonic() < deadline:
        time.sleep(0.05)
    silent = ["10.98.0.%d" % i for i in range(2, 255)]
    wall, cpu, output = timed([TOOL, "scan", "ping", "--seconds", "30", *silent])
    if output.strip() != "finished":
        sys.exit("ping scan: %s" % output)
    print("ping scan of a silent /24 (253 hosts): wall %.3f s, CPU %.3f s = %.1f %% of a core (goal: about 3 s, "
          "below 5 %%)" % (wall, cpu, 100 * cpu / wall))


def union():
    bench = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(TOOL))), "bench", "NetScanBench")
    if not os.path.exists(bench):
        print("union: %s not built (needs Google Benchmark)" % bench)
        return
    subprocess.run([bench, "--benchmark_min_time=1"], check=True)


ports()
ping()
union()
PYTHON
