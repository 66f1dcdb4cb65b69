#!/bin/sh
# One whole NLA exchange timed: "zvtool rdp connect --until nla" against tests/peers/nla_peer.py (CredSSP version
# 6 with gss-ntlmssp as the NTLM acceptor) beside "--until tls" against the same peer, in ROUNDS alternating rounds
# (default 10, or $ZV_BENCH_ROUNDS); prints the median of each and their difference, the time CredSSP adds
# (both sides' work and the four round trips).
# Usage: bench/nla_exchange.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" "$(dirname "$0")/../tests/peers/nla_peer.py" <<'PYTHON'
import os, select, statistics, subprocess, sys, tempfile, time

TOOL, PEER = sys.argv[1], sys.argv[2]
ROUNDS = int(os.environ.get("ZV_BENCH_ROUNDS", "10"))


def once(folder, until):
    env = dict(os.environ, NTLM_USER_FILE=os.path.join(folder, "users"))
    peer = subprocess.Popen(["/usr/bin/python3", PEER, "--version", "6"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    try:
        ready, _, _ = select.select([peer.stdout], [], [], 30)
        port = int(peer.stdout.readline().decode().strip()[5:])
        start = time.perf_counter()
        done = subprocess.run([TOOL, "rdp", "connect", "127.0.0.1:%d" % port, "--security", "nla", "--until", until,
                               "--user", "alice", "--domain", "WORK", "--password", "pw", "--accept-cert"],
                              capture_output=True, timeout=60)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("zvtool failed: %r" % done.stderr[-300:])
        return elapsed
    finally:
        peer.kill()
        peer.wait()


with tempfile.TemporaryDirectory() as folder:
    with open(os.path.join(folder, "users"), "w") as users:
        users.write("WORK:alice:pw\n")
    nla, tls = [], []
    for _ in range(ROUNDS):
        nla.append(once(folder, "nla"))
        tls.append(once(folder, "tls"))
    a, b = statistics.median(nla), statistics.median(tls)
    print("until nla: %.1f ms  until tls: %.1f ms  CredSSP exchange: %.1f ms (median of %d)"
          % (a * 1000, b * 1000, (a - b) * 1000, ROUNDS))
PYTHON
