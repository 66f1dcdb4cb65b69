#!/bin/sh
# The own protocol's pointer path: 100,000 pointer moves through the session's pointer call (state and desktop
# checks, clamp, cursor bookkeeping, the INPUT client, encoding, channel framing) against the same INPUT channel
# messages made, encoded and written straight into the channel's multichannel stream (the reference; goal: at most
# 1.5 times its time), and beside them the writes alone of those messages' bytes encoded beforehand. All run in one
# session of "zvtool session connect" with the real channel clients against the Python ZVP server, whose connection
# turns into a plain byte sink after the first pointer message, so the server never holds any of them up; each burst
# is timed until the channel's writer has taken every byte. Rounds alternate; medians. The sink answers no
# keep-alive: the rounds stay few enough to end well within the session's keep-alive limit.
# Usage: bench/zvp_pointer_vs_writer.sh [ZVTOOL] (a release build). Moves per burst: $ZV_BENCH_MOVES (100000),
# rounds: $ZV_BENCH_ROUNDS (5).
set -eu
TOOL=${1:-build/bench/tests/zvtool/zvtool}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 - "$TOOL" "$ROOT" <<'PYTHON'
import os, statistics, subprocess, sys, tempfile

TOOL, ROOT = sys.argv[1], sys.argv[2]
MOVES = int(os.environ.get("ZV_BENCH_MOVES", "100000"))
ROUNDS = int(os.environ.get("ZV_BENCH_ROUNDS", "5"))
sys.path.insert(0, os.path.join(ROOT, "tests", "zvp"))
from zvp_peer_support import Peer, nvs_script  # noqa: E402

with tempfile.TemporaryDirectory() as folder:
    video, _, _, _ = nvs_script(folder)
    # The first move starts the server's sink; a warm-up burst of each kind follows.
    kinds = ("pointer-burst", "pointer-burst-direct", "pointer-burst-bytes")
    steps = ["wait framebuffer-validated 60", "pointer 10 10 0"] + ["%s 2000" % kind for kind in kinds]
    for _ in range(ROUNDS):
        steps += ["%s %d" % (kind, MOVES) for kind in kinds]
    steps.append("quit")
    peer = Peer("--auth", "0", "--video", video, "--input-caps", "1:2,3,4,5,6,9,12:lock", "--input-sink")
    try:
        done = subprocess.run([TOOL, "session", "connect", "--type", "connectionTypeZVP", "--address", "127.0.0.1",
                               "--set", "zvp.port=%d" % peer.port, "--set", "zvp.protocol=zvp.protocol.tcp",
                               "--options", "4000", "--input-bench"],
                              input=("\n".join(steps) + "\n").encode(), capture_output=True, timeout=600)
    finally:
        server, _ = peer.stop()
lines = done.stdout.decode().splitlines()
if done.returncode != 0:
    sys.exit("zvtool failed (%d): %r" % (done.returncode, done.stderr.decode()[-2000:]))
times = {"pointer-burst": [], "pointer-burst-direct": [], "pointer-burst-bytes": []}
for line in lines:
    words = line.split()
    if words and words[0] in times:
        if len(words) != 3 or words[1] == "failed":
            sys.exit("burst failed: %s\n%s" % (line, "\n".join(lines[-30:])))
        if int(words[1]) == MOVES:
            times[words[0]].append(int(words[2]) / 1e6)
sunk = [line for line in server if line.startswith("input-sink ")]
session, direct, raw = (statistics.median(times[kind]) for kind in times)
print("%d moves, %d rounds; the server's sink took %s bytes" % (MOVES, ROUNDS, sunk[0].split()[1] if sunk else "?"))
for label, value in (("sendPointerEvent to the socket", session), ("messages into the writer (reference)", direct),
                     ("their bytes, encoded beforehand", raw)):
    print("  %-38s %7.3f s  %6.2f us/move  %9.0f moves/s" % (label, value, value * 1e6 / MOVES, MOVES / value))
print("  ratio %.2fx the reference (goal <= 1.5x); %.2fx the bytes alone" % (session / direct, session / raw))
PYTHON
