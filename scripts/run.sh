#!/usr/bin/env bash
# Installs what Zevolan needs, builds it and the diagnostic tool (build/release/tests/zvtool/zvtool) and starts the
# main program with the arguments given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build/release" --target zevolan zvtool
exec "$root/build/release/app/zevolan" "$@"
