#!/bin/sh
# The CPU cost of a session with a still 4096 x 2160 remote screen, "zevolan vnc://..." beside the floor client
# (goal: <= 0.5 % of one core). See bench/session_speed.py.
# Usage: bench/idle_cost.sh [ZVTOOL | BUILD] (a release build configured with -DZV_BUILD_BENCHMARKS=ON, default
# build/bench; given zvtool's path, its build).
# Targets: zevolan RfbFloorClient
set -eu
BUILD=${1:-build/bench}
case $BUILD in */tests/zvtool/zvtool*) BUILD=${BUILD%/tests/zvtool/*} ;; esac
exec /usr/bin/python3 "$(dirname "$0")/session_speed.py" idle_cost "$BUILD"
