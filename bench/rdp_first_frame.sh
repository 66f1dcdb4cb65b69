#!/bin/sh
# The session window's first frame over RDP beside VNC, one screen behind both: xrdp on loopback in front of an Xvnc
# (1024 x 768 x 24, a test picture on it), as the program suite starts them (xrdp's VNC module logs on to the Xvnc),
# and in the same run the same Xvnc directly. Each run times "PROGRAM Bench.rdp" (an .rdp file naming a stored RDP
# computer whose user, password and accepted certificate are in its keychain, at a fixed 1024 x 768, so that
# nothing is asked) and "PROGRAM vnc://127.0.0.1:PORT", both from the program's start until its window shows the
# Xvnc's pixels (XGetImage of the local screen, sampled, a few levels of tolerance), each from a copy of the same
# fresh home. Runs alternate which goes first; medians, and the ratio of RDP to VNC (goal: at most 1.5).
# Usage: bench/rdp_first_frame.sh [ZVTOOL] (a release build; runs: $ZV_BENCH_RUNS, 5). With $ZV_BENCH_LOG naming a
# folder, one more run of each writes the program's debug log there (rdp.log, vnc.log, beside xrdp's own xrdp.log),
# not counted.
# Targets: zevolan zvtool-full
set -eu
TOOL=${1:-build/bench/tests/zvtool/zvtool}
BUILD=${TOOL%/tests/zvtool/*}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 - "$TOOL" "$BUILD/app/zevolan" "$ROOT" <<'PYTHON'
import os, shutil, sys

TOOL, PROGRAM, ROOT = sys.argv[1], sys.argv[2], sys.argv[3]
RUNS = int(os.environ.get("ZV_BENCH_RUNS", "5"))
LOG = os.environ.get("ZV_BENCH_LOG")
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "tests", "app", "program"))
from first_frame_support import (H, RDP_TITLE, W, alternating, home_environment, print_medians,  # noqa: E402
                                 program_home, rdp_file, samples, start_desktop, store_rdp_computer,
                                 time_window)
import zevolan_program as zp  # noqa: E402
from vnc_interop import Peers  # noqa: E402

VNC_TITLE = r"^127\.0\.0\.1 \(VNC\)"
if (zp.REMOTE_W, zp.REMOTE_H) != (W, H):
    sys.exit("the program suite's servers are %dx%d, not %dx%d" % (zp.REMOTE_W, zp.REMOTE_H, W, H))


def timed(local, reference, template, folder, words, title, log=None):
    """One start of the program from a copy of the TEMPLATE home, timed to the picture."""
    home = os.path.join(folder, "home")
    shutil.copytree(template, home, symlinks=True)
    env = home_environment(home)
    if log is None:
        return time_window(local, reference, words, title, env)
    with open(log, "w") as out:
        return time_window(local, reference, [words[0], "--nlog:stderr=debug", *words[1:]], title, env, stderr=out)


peers = Peers()
server = None
try:
    server, local = start_desktop(peers)
    rdp = zp.start_xrdp(peers, name="bench")
    reference = samples(rdp.vnc.display, 0, 0)
    template = os.path.join(peers.folder, "template")
    home = program_home(template, {"keychain.backend": "file"})["HOME"]
    store_rdp_computer(TOOL, home, rdp)
    path = rdp_file(peers.folder, rdp)
    kinds = {"RDP": ([PROGRAM, path], RDP_TITLE), "VNC": ([PROGRAM, "vnc://127.0.0.1:%d" % rdp.vnc.port], VNC_TITLE)}
    figures = {"RDP": [], "VNC": []}
    for run, kind in alternating(("RDP", "VNC"), RUNS):
        words, title = kinds[kind]
        figures[kind].append(timed(local, reference, home, os.path.join(peers.folder, "%s%d" % (kind, run)),
                                   words, title))
    if LOG:
        os.makedirs(LOG, exist_ok=True)
        for kind, (words, title) in kinds.items():
            seconds = timed(local, reference, home, os.path.join(peers.folder, kind + "-logged"), words, title,
                            os.path.join(LOG, kind.lower() + ".log"))
            print("%s with its debug log: %.3f s (%s)" % (kind, seconds, os.path.join(LOG, kind.lower() + ".log")))
        shutil.copy(os.path.join(peers.folder, "xrdp-bench.log"), os.path.join(LOG, "xrdp.log"))
finally:
    peers.stop()
    if server:
        server.kill()
        server.wait()
print_medians("first frame of the same Xvnc (%dx%d)" % (W, H), figures,
              {"RDP": "zevolan Bench.rdp through xrdp", "VNC": "zevolan vnc:// to the Xvnc"},
              "ratio RDP to VNC (goal <= 1.5)")
PYTHON
