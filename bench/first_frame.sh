#!/bin/sh
# The session window's first frame: from the program's start to the remote picture on screen, for
# "PROGRAM vnc://127.0.0.1:PORT" against a loopback Xvnc (1024 x 768 x 24) whose screen shows a test picture, polled
# by reading Xvfb's root window (XGetImage) until the window shows the server's pixels (sampled, a few levels of tolerance). Beside it in
# the same run, its floors: a bare Qt program mapping one window with the same picture, painted by the raster engine
# and, as the program must draw, through one QOpenGLWidget texture; and a minimal Python RFB client (standard
# library) taking the first full update from the same server; the floor windows show a capture of the server's
# screen. The windows' order turns every run; medians, and the ratios of ours to each window floor plus the RFB
# client's (goal: at most 1.2).
# Usage: bench/first_frame.sh [ZVTOOL] [FLOOR-PROGRAM] (a release build). The program under test is the build's
# zevolan ("zevolan vnc://127.0.0.1:PORT"); $ZV_BENCH_PROGRAM names another, or "viewer" for "zvtool-full viewer
# session"; runs: $ZV_BENCH_RUNS (10).
# Targets: zevolan zvtool-full FirstFrameBareWindow
set -eu
TOOL=${1:-build/bench/tests/zvtool/zvtool}
BUILD=${TOOL%/tests/zvtool/*}
case $TOOL in *zvtool) TOOL=$TOOL-full ;; esac
FLOOR=${2:-$BUILD/bench/FirstFrameBareWindow}
if [ "${ZV_BENCH_PROGRAM:-}" = viewer ]; then
  ZV_BENCH_PROGRAM=
elif [ -z "${ZV_BENCH_PROGRAM:-}" ]; then
  ZV_BENCH_PROGRAM=$BUILD/app/zevolan
fi
export ZV_BENCH_PROGRAM
ROOT=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 - "$TOOL" "$FLOOR" "$ROOT" <<'PYTHON'
import os, socket, statistics, struct, subprocess, sys, time

TOOL, FLOOR, ROOT = sys.argv[1], sys.argv[2], sys.argv[3]
RUNS = int(os.environ.get("ZV_BENCH_RUNS", "10"))
PROGRAM = os.environ.get("ZV_BENCH_PROGRAM")
sys.path.insert(0, os.path.join(ROOT, "bench"))
from first_frame_support import (H, W, home_environment, program_home, samples, start_desktop,  # noqa: E402
                                 start_remote, time_window)
from vnc_interop import Peers  # noqa: E402


def rfb_first_update(port):
    """A minimal RFB 3.8 client: no security, shared, raw 32-bit pixels, one full non-incremental update."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as s:
        f = s.makefile("rwb")
        f.read(12)
        f.write(b"RFB 003.008\n"); f.flush()
        count = f.read(1)[0]
        f.read(count)
        f.write(b"\x01"); f.flush()
        f.read(4)
        f.write(b"\x01"); f.flush()
        width, height = struct.unpack(">HH", f.read(4))
        f.read(16)
        f.read(struct.unpack(">I", f.read(4))[0])
        f.write(struct.pack(">BxxxBBBBHHHBBBxxx", 0, 32, 24, 0, 1, 255, 255, 255, 16, 8, 0))
        f.write(struct.pack(">BxHi", 2, 1, 0))
        f.write(struct.pack(">BBHHHH", 3, 0, 0, 0, width, height)); f.flush()
        covered = 0
        while covered < width * height:
            kind = f.read(1)[0]
            if kind != 0:
                sys.exit("unexpected server message %d" % kind)
            f.read(1)
            for _ in range(struct.unpack(">H", f.read(2))[0]):
                x, y, w, h, encoding = struct.unpack(">HHHHi", f.read(12))
                f.read(w * h * 4)
                covered += w * h
    return time.monotonic() - start


peers = Peers()
server = None
try:
    server, local = start_desktop(peers)
    remote, port, picture = start_remote(peers)
    reference = os.path.join(peers.folder, "reference.png")
    subprocess.run(["import", "-display", remote, "-window", "root", reference], check=True, timeout=60)
    # The floor window shows the PNG; the polls compare with the server's own pixels.
    reference_pixels = samples(remote, 0, 0)
    ours, bare, gl, rfb = [], [], [], []
    for run in range(RUNS):
        folder = os.path.join(peers.folder, "run%d" % run)
        os.makedirs(folder)
        # The viewer alone reads no settings file, but keeps to a home of its own as well.
        env = program_home(folder) if PROGRAM else home_environment(folder)
        url = "vnc://127.0.0.1:%d" % port
        words = [PROGRAM, url] if PROGRAM else [TOOL, "viewer", "session", "--data", os.path.join(folder, "data"), url]
        windows = [(ours, words, r"127\.0\.0\.1 \(VNC\)", env), (bare, [FLOOR, reference], "first-frame floor", None),
                   (gl, [FLOOR, "--gl", reference], "first-frame floor", None)]
        for figures, command, title, environment in windows[run % 3:] + windows[:run % 3]:
            figures.append(time_window(local, reference_pixels, command, title, environment))
        rfb.append(rfb_first_update(port))
finally:
    peers.stop()
    if server:
        server.kill()
        server.wait()
o, b, g, r = (statistics.median(figures) for figures in (ours, bare, gl, rfb))
print("first frame, median of %d runs:" % RUNS)
for label, figures in (("zevolan window" if PROGRAM else "zvtool viewer", ours), ("bare Qt window", bare),
                       ("bare Qt GL window", gl), ("Python RFB client", rfb)):
    print("  %-19s %8.3f s  (%s)" % (label, statistics.median(figures), " ".join("%.3f" % s for s in figures)))
print("  ratio to raster window + RFB: %.2f (goal <= 1.2)" % (o / (b + r)))
print("  ratio to GL window + RFB:     %.2f (goal <= 1.2)" % (o / (g + r)))
PYTHON
