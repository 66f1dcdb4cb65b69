#!/bin/sh
# Frame rate of a session whose whole 1920 x 1080 screen changes on every update (Raw, ZRLE, Tight JPEG): updates
# decoded and frames drawn per second and CPU per update of "zevolan vnc://..." beside the floor client
# (bench/RfbFloorClient) in one run (goal: both rates >= 0.9x the floor). See bench/session_speed.py.
# Usage: bench/update_rate.sh [ZVTOOL | BUILD] (a release build configured with -DZV_BUILD_BENCHMARKS=ON, default
# build/bench; given zvtool's path, its build).
# Targets: zevolan RfbFloorClient
set -eu
BUILD=${1:-build/bench}
case $BUILD in */tests/zvtool/zvtool*) BUILD=${BUILD%/tests/zvtool/*} ;; esac
exec /usr/bin/python3 "$(dirname "$0")/session_speed.py" update_rate "$BUILD"
