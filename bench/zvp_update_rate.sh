#!/bin/sh
# Frame rate of an own-protocol session whose whole 1920 x 1080 screen changes on every frame (the test server's
# --stream) beside VNC's changing screen (ZRLE, Raw, 32 bits), all "zevolan URL" in one run: updates taken and
# frames drawn per second, CPU per update. See bench/session_speed.py.
# Usage: bench/zvp_update_rate.sh [ZVTOOL | BUILD] (a release build configured with -DZV_BUILD_BENCHMARKS=ON,
# default build/bench; given zvtool's path, its build).
# Targets: zevolan
set -eu
BUILD=${1:-build/bench}
case $BUILD in */tests/zvtool/zvtool*) BUILD=${BUILD%/tests/zvtool/*} ;; esac
exec /usr/bin/python3 "$(dirname "$0")/session_speed.py" zvp_rate "$BUILD"
