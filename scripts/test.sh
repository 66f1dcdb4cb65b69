#!/usr/bin/env bash
# Installs what the tests need, then runs every test once and the threading programs twice:
#   asan   every test (unit, interop and window suites) built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   fuzz   the fuzz targets built with clang, each over its seeds and then mutated inputs, the mutations of the
#          whole stage held to one time budget (ZV_FUZZ_STAGE_SECONDS, shared out among the targets);
#   tsan   the in-process programs labelled "threading" again under ThreadSanitizer.
# CTest starts the longest tests first, by the seconds of tests/schedule/test-costs.txt.
# On small machines the fuzz and ThreadSanitizer builds compile while the sanitizer build's tests run, on the
# processor time they leave.
# The three builds share ccache. Each stage's wall time is printed as it ends, and all of them with the slowest
# tests at the end, also when a stage fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export CCACHE_BASEDIR="$root"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Objects with debug information are otherwise cached per working directory, and CI builds a fresh clone in a new
# folder every time: without this no CI run would find anything in the cache. Paths below CCACHE_BASEDIR are
# already hashed relative to it.
export CCACHE_NOHASHDIR=1
# The test programs compile against one precompiled header (tests/CMakeLists.txt). ccache caches those compiles only
# when told that it need not see the macros inside the header, nor wait until the just-made header is a second old.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# Every file found in the cache has its headers hashed again, the precompiled ones among them (80 to 150 MB): the
# inode cache hashes each of them once. A warm sanitizer build takes 164 s on two cores with it, 203 s without.
export CCACHE_INODECACHE="${CCACHE_INODECACHE:-1}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# Three builds of every library would outgrow ccache's default 5 GB and turn every run into a cold one.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-25G}"
jobs="$(nproc)"
# Most suites wait on peers, servers and windows rather than compute: at one test per core a two-core run leaves
# about 40% of the processors idle, and two per core halves that stage's time. Large machines add four at most: the
# timing of window and input suites suffers first when many sanitized suites run at once.
test_jobs=$((jobs * 2 < jobs + 4 ? jobs * 2 : jobs + 4))
# Line tables only: sanitizer reports keep their functions, files and lines, and objects and links shrink by a third.
debug_info=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
fuzz_stage_seconds="${ZV_FUZZ_STAGE_SECONDS:-300}"
started=$SECONDS
stages=()
current=""
current_start=0
later_pid=""

report() {
  local status=$?
  trap - EXIT
  if [[ -n $later_pid ]]; then
    stop_tree "$later_pid"
  fi
  echo
  if [[ -n $current ]]; then
    stages+=("$(printf '%-14s %5d s  (failed)' "$current" $((SECONDS - current_start)))")
  fi
  echo "Stage times (${jobs} cores):"
  printf '  %s\n' "${stages[@]}"
  printf '  %-14s %5d s\n' total $((SECONDS - started))
  if command -v python3 >/dev/null; then
    python3 "$root/scripts/ctest-report.py" slowest asan="$root/build/asan" fuzz="$root/build/fuzz" \
      tsan="$root/build/tsan" 2>/dev/null || true
  fi
  exit $status
}
trap report EXIT

stage() {
  current="$1" current_start=$SECONDS
  shift
  echo "=== $current"
  "$@"
  stages+=("$(printf '%-14s %5d s' "$current" $((SECONDS - current_start)))")
  echo "=== $current: $((SECONDS - current_start)) s"
  current=""
}

run_ctest() {
  local build="$1" parallel="$2"
  shift 2
  ctest --test-dir "$build" --output-on-failure -j "$parallel" --output-junit ctest-results.xml "$@" && return 0
  # LeakSanitizer's own crash at a program's exit (its thread stop, among llvmpipe's threads) checked nothing: when
  # that is what every failed test shows, they run once more and their second run decides.
  python3 "$root/scripts/ctest-report.py" checker-crashes "$build" || return 1
  ctest --test-dir "$build" --output-on-failure -j "$parallel" --rerun-failed
}

stage setup "$root/scripts/setup.sh"

asan_build() {
  cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_WERROR=ON -DZV_SANITIZE=address,undefined \
    -DZV_TEST_SLOTS="$test_jobs" "${debug_info[@]}"
  cmake --build "$root/build/asan"
}
stage asan-build asan_build
stage floors python3 "$root/scripts/check-floors.py" "$root/build/asan"
stage test-check python3 "$root/scripts/ctest-report.py" check "$root/build/asan"

fuzz_build() {
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_FUZZ=ON \
    -DZV_BUILD_TESTS=OFF "${debug_info[@]}"
  cmake --build "$root/build/fuzz" --target fuzz-targets -j "$jobs"
}

# Only the programs labelled "threading" are built under ThreadSanitizer; each test is named after its program.
# The listing also names the home-folder fixtures the programs require; those are scripts, not build targets. The
# zvtool some of them drive as their peer is the sanitizer build's: built here as well, it alone would add the
# libraries no threading program links.
tsan_build() {
  cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_WERROR=ON -DZV_SANITIZE=thread \
    -DZV_PEER_ZVTOOL="$root/build/asan/tests/zvtool/zvtool" "${debug_info[@]}"
  local threading
  mapfile -t threading < <(ctest --test-dir "$root/build/tsan" -N -L threading | sed -n 's/^ *Test *#[0-9]*: //p' \
    | grep -v '^zv_test_home_')
  cmake --build "$root/build/tsan" --target "${threading[@]}" -j "$jobs"
}

# Most suites wait on their peers and windows: on two cores the sanitizer build's tests leave the processors half
# idle in the stage's first minutes, when the suites that wait longest start together. The other two builds take
# that time: they compile beside the tests under SCHED_IDLE, which gives them a core only while no test wants one.
# That holds the processor, not its memory bandwidth nor the other thread of a core: on fifteen cores a build at full
# width beside the tests slowed the soak's window past its hang bound and an xrdp logon past its test's wait. So
# only small machines, where building afterwards costs the most, build beside the tests; larger ones build after.
# Their output and times go to their own log; the stage that waits for them prints it.
later_log="$root/build/later-builds.log"
later_builds() {
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
  local start=$SECONDS
  fuzz_build
  echo "=== fuzz-build $((SECONDS - start))"
  start=$SECONDS
  tsan_build
  echo "=== tsan-build $((SECONDS - start))"
}
stop_tree() {
  local child
  for child in $(pgrep -P "$1"); do stop_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
wait_later_builds() {
  local status=0
  wait "$later_pid" || status=$?
  later_pid=""
  local name seconds
  while read -r _ name seconds; do
    stages+=("$(printf '%-14s %5d s  (beside asan-tests and after it)' "$name" "$seconds")")
  done < <(grep '^=== ' "$later_log")
  if ((status)); then cat "$later_log"; else grep '^=== ' "$later_log"; fi
  return $status
}
if ((jobs <= 4)); then
  later_builds >"$later_log" 2>&1 </dev/null &
  later_pid=$!
  stage asan-tests run_ctest "$root/build/asan" "$test_jobs"
  stage later-builds wait_later_builds
else
  stage asan-tests run_ctest "$root/build/asan" "$test_jobs"
  stage fuzz-build fuzz_build
  stage tsan-build tsan_build
fi

# Each target runs its seeds whole; the mutations stop at -runs or at the target's share of the stage's budget.
targets="$(ctest --test-dir "$root/build/fuzz" -N -L fuzz | sed -n 's/^Total Tests: //p')"
export ZV_FUZZ_MAX_SECONDS=$(((fuzz_stage_seconds * jobs + targets - 1) / (targets > 0 ? targets : 1)))
stage fuzz-tests run_ctest "$root/build/fuzz" "$jobs" -L fuzz

# Their threads wait on each other and on loopback peers as much as they compute: two per core, as above.
stage tsan-tests run_ctest "$root/build/tsan" "$test_jobs" -L threading
