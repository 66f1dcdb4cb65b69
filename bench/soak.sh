#!/bin/sh
# zevolan built with ASan and UBSan under load and faults for MINUTES (default 30), in a network namespace of its
# own: eight sessions at once (two Xvnc, x11vnc, xrdp, two own-protocol test servers, an Xvnc through an SSH
# tunnel, the multi-viewer), the driver changing screens, typing, copying both ways, resizing, full-screening,
# closing and reopening, and every 45 s in turn an Xvnc killed and restarted, its path dropped with nftables for
# 20 s, or garbage where its reconnect goes. Prints sessions opened, reconnects, clipboard round trips, crashes,
# sanitizer reports, hangs (a REST API request answered later than 2 s), resident memory and descriptors after the
# first minute and at the end, and what each fault showed. See tests/app/program/journeys_soak.py; its three-minute
# run is the window test ZevolanProgram_soak-mixed. Needs root (the namespace, nftables, xrdp, sshd's test user).
# Usage: bench/soak.sh [MINUTES] [BUILD (default build/asan)]. Not run by CTest.
set -eu
MINUTES=${1:-30}
BUILD=${2:-build/asan}
HERE=$(cd "$(dirname "$0")" && pwd)
ARTEFACTS=${ZV_SOAK_ARTEFACTS:-$BUILD/artefacts/soak}
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$HERE/../tests/ui-platform/lsan-qt-x11.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export LIBGL_ALWAYS_SOFTWARE=1
mkdir -p "$ARTEFACTS"
exec /usr/bin/python3 "$HERE/../tests/app/program/journeys_soak.py" "$BUILD/app/zevolan" "$ARTEFACTS" "$MINUTES" \
  "$BUILD/tests/zvtool/zvtool"
