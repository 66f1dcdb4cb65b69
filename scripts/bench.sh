#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them: every *Bench program, then every comparison script of
# bench/*.sh with the zvtool of the same build; or only the ones named (scripts/bench.sh StringBench
# relay_vs_socat), which builds only what they need (zvtool and the targets of a script's "# Targets:" line). The scripts start their peers on loopback (socat,
# nginx, curl, tinyproxy, sshd...) and some need root (network namespaces, the test user). ZV_BENCH_BUILD puts the
# build elsewhere, ZV_BENCH_JOBS (8) sets how many compile at once.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZV_BENCH_BUILD:-$root/build/bench}"
jobs="${ZV_BENCH_JOBS:-8}"
"$root/scripts/setup.sh"
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_BENCHMARKS=ON

programs=()
scripts=()
if (($#)); then
  for name in "$@"; do
    name="${name%.sh}"
    if [[ -f "$root/bench/$name.sh" ]]; then
      scripts+=("$root/bench/$name.sh")
    else
      programs+=("$name")
    fi
  done
  targets=("${programs[@]}")
  ((${#scripts[@]})) && targets+=(zvtool)
  # A script names what else it runs in a "# Targets: ..." line.
  for script in "${scripts[@]}"; do
    read -ra more <<<"$(sed -n 's/^# Targets: //p' "$script")"
    targets+=("${more[@]}")
  done
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$build" -j "$jobs"
  for exe in "$build"/bench/*Bench; do
    if [[ -x $exe ]]; then programs+=("$(basename "$exe")"); fi
  done
  scripts=("$root"/bench/*.sh)
fi

failed=()
for name in "${programs[@]}"; do "$build/bench/$name" || failed+=("$name"); done
for script in "${scripts[@]}"; do
  echo "== $(basename "$script")"
  "$script" "$build/tests/zvtool/zvtool" || failed+=("$(basename "$script")")
done
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
