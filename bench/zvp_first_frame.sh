#!/bin/sh
# The session window's first frame over the own protocol beside VNC, one picture behind both: the own protocol's test
# server (tests/peers/zvp_server.py --screen, no login) and a loopback Xvnc (1024 x 768 x 24) showing the same
# picture (two colours in every 8 x 8 tile: the test server sends it exactly; it shows the Xvnc's capture). Each
# run times "PROGRAM zvp://127.0.0.1:PORT" and "PROGRAM vnc://127.0.0.1:PORT" from the program's start until its
# window shows the Xvnc's pixels (XGetImage of the local screen, sampled, a few levels of tolerance), each from a fresh home.
# Runs alternate which goes first; medians, and the ratio of the own protocol to VNC.
# Usage: bench/zvp_first_frame.sh [ZVTOOL] (a release build; runs: $ZV_BENCH_RUNS, 10).
# Targets: zevolan
set -eu
TOOL=${1:-build/bench/tests/zvtool/zvtool}
BUILD=${TOOL%/tests/zvtool/*}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 - "$BUILD/app/zevolan" "$ROOT" <<'PYTHON'
import os, subprocess, sys

PROGRAM, ROOT = sys.argv[1], sys.argv[2]
RUNS = int(os.environ.get("ZV_BENCH_RUNS", "10"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from first_frame_support import (H, W, alternating, print_medians, program_home, samples, start_desktop,  # noqa: E402
                                 start_remote, time_window, write_tile_picture)
from vnc_interop import Peers  # noqa: E402

peers = Peers()
server = None
try:
    server, local = start_desktop(peers)
    remote, vnc_port, picture = start_remote(peers, write_tile_picture)
    reference = samples(remote, 0, 0)
    # The test server shows what the Xvnc shows: ImageMagick's display may map the picture's colours to others (a
    # tile keeps its two colours at most).
    shown = os.path.join(peers.folder, "shown.png")
    subprocess.run(["import", "-display", remote, "-window", "root", shown], check=True, timeout=60)
    zvp = peers.start(["/usr/bin/python3", os.path.join(ROOT, "tests", "peers", "zvp_server.py"), "--screen", shown,
                       "--auth", "0"], stdout=subprocess.PIPE, text=True)
    first = zvp.stdout.readline().split()
    if first[:1] != ["listening"]:
        sys.exit("the ZVP server did not start")
    # Its log is not read: it goes nowhere rather than filling the pipe.
    subprocess.Popen(["cat"], stdin=zvp.stdout, stdout=subprocess.DEVNULL)
    kinds = {"OMRA": ("zvp://127.0.0.1:%s" % first[1], r"^127\.0\.0\.1 \(OMRA\)"),
             "VNC": ("vnc://127.0.0.1:%d" % vnc_port, r"^127\.0\.0\.1 \(VNC\)")}
    figures = {"OMRA": [], "VNC": []}
    for run, kind in alternating(("OMRA", "VNC"), RUNS):
        url, title = kinds[kind]
        folder = os.path.join(peers.folder, "%s%d" % (kind, run))
        os.makedirs(folder)
        figures[kind].append(time_window(local, reference, [PROGRAM, url], title, program_home(folder)))
finally:
    peers.stop()
    if server:
        server.kill()
        server.wait()
print_medians("first frame of the same %dx%d picture" % (W, H), figures,
              {"OMRA": "zevolan zvp:// to the test server", "VNC": "zevolan vnc:// to the Xvnc"},
              "ratio own protocol to VNC")
PYTHON
