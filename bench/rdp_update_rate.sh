#!/bin/sh
# Frame rate over RDP beside VNC, one changing screen behind both: xrdp on loopback in front of an Xvnc (1024 x 768 x
# 24), as the program suite starts them, with bench/x_repaint.py repainting the Xvnc's whole screen with noise as
# fast as it takes it. "PROGRAM Bench.rdp" (a stored RDP computer, as bench/rdp_first_frame.sh opens it) and
# "PROGRAM vnc://127.0.0.1:PORT" to the same Xvnc take turns; each is measured for $ZV_BENCH_SECONDS (10) after a
# warm-up: frames drawn per second (buffer swaps, bench/swap_counter.c preloaded), CPU milliseconds per frame, and
# the painter's rate meanwhile. Medians of $ZV_BENCH_RUNS (3); the ratio of RDP's frame rate to VNC's.
# Usage: bench/rdp_update_rate.sh [ZVTOOL] (a release build).
# Targets: zevolan zvtool-full
set -eu
TOOL=${1:-build/bench/tests/zvtool/zvtool}
BUILD=${TOOL%/tests/zvtool/*}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 - "$TOOL" "$BUILD" "$ROOT" <<'PYTHON'
import os, plistlib, statistics, subprocess, sys, threading, time

TOOL, BUILD, ROOT = sys.argv[1], sys.argv[2], sys.argv[3]
RUNS = int(os.environ.get("ZV_BENCH_RUNS", "3"))
SECONDS = float(os.environ.get("ZV_BENCH_SECONDS", "10"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "tests", "app", "program"))
from first_frame_support import H, PROGRAM_SETTINGS, RDP_TITLE, W, rdp_file, store_rdp_computer  # noqa: E402
from session_speed import Client, Desktop, wait_for  # noqa: E402
import zevolan_program as zp  # noqa: E402
from vnc_interop import Peers  # noqa: E402

if (zp.REMOTE_W, zp.REMOTE_H) != (W, H):
    sys.exit("the program suite's servers are %dx%d, not %dx%d" % (zp.REMOTE_W, zp.REMOTE_H, W, H))


class Painter:
    """bench/x_repaint.py on the Xvnc's display, its count of pictures put read by a thread."""

    def __init__(self, peers, display):
        self.process = peers.start(["/usr/bin/python3", os.path.join(ROOT, "bench", "x_repaint.py"), display, str(W),
                                    str(H)], stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "painting":
            sys.exit("the painter did not start")
        self.painted = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            words = line.split()
            if len(words) == 2 and words[0] == "painted":
                self.painted = int(words[1])


def measure(desktop, prepare, painter):
    client = Client(desktop, "zevolan", BUILD, 0, 0, prepare=prepare)
    try:
        client.window()
        wait_for("the first frames", lambda: client.swapped() >= 10)
        time.sleep(1)
        s0, c0, p0, t0 = client.swapped(), client.cpu(), painter.painted, time.monotonic()
        time.sleep(SECONDS)
        s1, c1, p1, t1 = client.swapped(), client.cpu(), painter.painted, time.monotonic()
        return (s1 - s0) / (t1 - t0), 1000 * (c1 - c0) / max(1, s1 - s0), (p1 - p0) / (t1 - t0)
    finally:
        client.stop()


peers = Peers()
desktop = Desktop("2400x1500x24")
figures = {"RDP": [], "VNC": []}
try:
    rdp = zp.start_xrdp(peers, name="bench")
    painter = Painter(peers, rdp.vnc.display)

    def open_rdp(home, env):
        with open(os.path.join(home, ".config", "zevolan", "settings.plist"), "wb") as out:
            plistlib.dump(dict(PROGRAM_SETTINGS, **{"keychain.backend": "file"}), out)
        store_rdp_computer(TOOL, home, rdp)
        return rdp_file(home, rdp), RDP_TITLE

    kinds = {"RDP": open_rdp,
             "VNC": lambda home, env: ("vnc://127.0.0.1:%d" % rdp.vnc.port, r"^127\.0\.0\.1 \(VNC\)")}
    for run in range(RUNS):
        for kind in (("RDP", "VNC") if run % 2 == 0 else ("VNC", "RDP")):
            figures[kind].append(measure(desktop, kinds[kind], painter))
finally:
    peers.stop()
    desktop.stop()
rows = {kind: [statistics.median(values[i] for values in figures[kind]) for i in range(3)] for kind in figures}
print("frame rate of the same changing Xvnc (%dx%d, repainted with noise), %.0f s each, median of %d runs:"
      % (W, H, SECONDS, RUNS))
for kind, label in (("RDP", "Bench.rdp through xrdp"), ("VNC", "vnc:// to the Xvnc")):
    frames, cpu, painted = rows[kind]
    print("  zevolan %-24s %5.1f frames/s %5.1f ms CPU/frame (the painter at %.0f pictures/s)"
          % (label, frames, cpu, painted))
print("  ratio RDP to VNC frames: %.2f" % (rows["RDP"][0] / rows["VNC"][0]))
PYTHON
