#!/usr/bin/env bash
# Installs what the tests need, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs all tests; then runs the fuzz targets briefly; then builds with ThreadSanitizer and runs the
# threading tests again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
export CCACHE_BASEDIR="$root"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
jobs="$(nproc)"

cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_WERROR=ON \
  -DZV_SANITIZE=address,undefined
cmake --build "$root/build/asan"
ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs"

# The fuzz targets, built with clang: each over its seeds, then a bounded run from a fixed seed.
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_FUZZ=ON \
  -DZV_BUILD_TESTS=OFF
cmake --build "$root/build/fuzz" --target fuzz-targets
ctest --test-dir "$root/build/fuzz" --output-on-failure -j "$jobs" -L fuzz

# Only the programs labelled "threading" are built under ThreadSanitizer; each test is named after its program.
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_WERROR=ON -DZV_SANITIZE=thread
# The listing also names the home-folder fixtures the programs require; those are scripts, not build targets.
mapfile -t threading < <(ctest --test-dir "$root/build/tsan" -N -L threading | sed -n 's/^ *Test *#[0-9]*: //p' \
  | grep -v '^zv_test_home_')
cmake --build "$root/build/tsan" --target zvtool "${threading[@]}"
ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" -L threading
