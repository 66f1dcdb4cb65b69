#!/usr/bin/env bash
# Installs what Zevolan needs, builds it and starts the main program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BUILD_TESTS=OFF
cmake --build "$root/build/release" --target zevolan
exec "$root/build/release/app/zevolan" "$@"
