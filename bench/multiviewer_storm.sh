#!/bin/sh
# The multi-viewer's connection storm: 16 and 64 Python RFB peers (640 x 480) on loopback; the time until every
# item is live and the resident memory per item through zvtool mv run, beside the same number of zvtool session
# connect runs started together (goal: time within 1.3 x, memory per item within 1.2 x); and the multi-viewer's
# window (zvtool mv window, on the DISPLAY or an Xvfb of its own) beside the headless run (goal: within 1.2 x) and
# beside the headless run plus a bare GL window's first swap.
# Medians of $ZV_BENCH_ROUNDS runs (5), the headless and the window runs taking turns going first.
# Usage: bench/multiviewer_storm.sh [ZVTOOL-FULL] [N ...]
set -eu
# Targets: zvtool-full FirstFrameBareWindow
TOOL=${1:-build/bench/tests/zvtool/zvtool-full}
[ $# -gt 0 ] && shift
# scripts/bench.sh hands over zvtool: the window commands are zvtool-full's.
case $TOOL in *zvtool) TOOL=$TOOL-full ;; esac
exec /usr/bin/python3 "$(dirname "$0")/multiviewer_storm.py" "$TOOL" "$@"
