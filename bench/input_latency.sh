#!/bin/sh
# Key press (XTest into the session window) to the KeyEvent the server reads, 200 keys, median and 99th percentile,
# "zevolan vnc://..." beside the floor client (goal: <= 1.2x). See bench/session_speed.py.
# Usage: bench/input_latency.sh [ZVTOOL | BUILD] (a release build configured with -DZV_BUILD_BENCHMARKS=ON, default
# build/bench; given zvtool's path, its build).
# Targets: zevolan RfbFloorClient
set -eu
BUILD=${1:-build/bench}
case $BUILD in */tests/zvtool/zvtool*) BUILD=${BUILD%/tests/zvtool/*} ;; esac
exec /usr/bin/python3 "$(dirname "$0")/session_speed.py" input_latency "$BUILD"
