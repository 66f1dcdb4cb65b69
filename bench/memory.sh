#!/bin/sh
# Resident size: "zevolan vnc://..." with one 1920 x 1080 session whose whole screen changes, sampled each minute
# over MINUTES (10; goal: no growth), and the multi-viewer's window with 16 still 1920 x 1080 computers all live.
# See bench/session_speed.py.
# Usage: bench/memory.sh [ZVTOOL | BUILD] [MINUTES] (a release build configured with -DZV_BUILD_BENCHMARKS=ON,
# default build/bench; given zvtool's path, its build).
# Targets: zevolan zvtool-full
set -eu
BUILD=${1:-build/bench}
case $BUILD in */tests/zvtool/zvtool*) BUILD=${BUILD%/tests/zvtool/*} ;; esac
exec /usr/bin/python3 "$(dirname "$0")/session_speed.py" memory "$BUILD" --minutes "${2:-10}"
