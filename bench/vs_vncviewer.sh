#!/bin/sh
# The program beside TigerVNC's vncviewer as a user compares them, one Xvfb with openbox, one server and picture, the
# two taking turns in one run: first frame (defaults, 32 bits, empty shader cache; the test picture and a solid
# colour; the program's own trace beside a bare GL window), updates/s and processor time per
# updated pixel with the X server's share (Raw, ZRLE, Tight JPEG; 1:1 and scaled), frames drawn, key to screen
# (median, 95th percentile), RDP through xrdp beside VNC, and the own protocol beside VNC. See bench/vs_vncviewer.py.
# Usage: bench/vs_vncviewer.sh [ZVTOOL | BUILD] [GROUP...] (a release build, default build/bench; groups:
# first_frame update_rate key_latency rdp zvp).
# Targets: zevolan zvtool-full FirstFrameBareWindow
set -eu
BUILD=${1:-build/bench}
[ $# -gt 0 ] && shift
case $BUILD in */tests/zvtool/zvtool*) BUILD=${BUILD%/tests/zvtool/*} ;; esac
exec /usr/bin/python3 "$(dirname "$0")/vs_vncviewer.py" "$BUILD" "$@"
