#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one or all of them: fuzz.sh [TARGET|all] [SECONDS].
# Each target runs SECONDS (default 60) from its seeds and from what earlier runs found, kept in
# build/fuzz/work/TARGET together with any crashing input; a summary line per target gives the
# executions, their rate and the edges covered.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
which="${1:-all}"
seconds="${2:-60}"
build="$root/build/fuzz"
export CCACHE_BASEDIR="$root"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_FUZZ=ON \
  -DZV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz-targets

mapfile -t targets < <(ctest --test-dir "$build" -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: //p')
if [[ "$which" != all ]]; then
  [[ " ${targets[*]} " == *" $which "* ]] || { echo "fuzz.sh: no target $which (${targets[*]})" >&2; exit 2; }
  targets=("$which")
fi

summary=()
status=0
for target in "${targets[@]}"; do
  work="$build/work/$target"
  log="$build/work/$target.log"
  mkdir -p "$work"
  echo "== $target: $seconds s"
  if "$root/fuzz/run-target.sh" "$build/fuzz/$target" "$work" -max_total_time="$seconds" >"$log" 2>&1; then
    outcome=ok
  else
    outcome="FINDING (see $log and $work/)"
    status=1
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1 || true)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1 || true)"
  edges="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)"
  summary+=("$(printf '%-18s %12s runs %8s/s %7s edges  %s' "$target" "${runs:-?}" "${rate:-?}" "${edges:-?}" "$outcome")")
done
printf '%s\n' "${summary[@]}"
exit "$status"
