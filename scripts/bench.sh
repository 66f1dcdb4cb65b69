#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them (or the ones named: scripts/bench.sh StringBench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_BENCHMARKS=ON
cmake --build "$root/build/bench"
if (($#)); then
  for name in "$@"; do "$root/build/bench/bench/$name"; done
else
  for exe in "$root"/build/bench/bench/*Bench; do [ -x "$exe" ] && "$exe"; done
fi
