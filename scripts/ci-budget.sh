#!/usr/bin/env bash
# Runs .ci/run as CI does (a fresh clone of this checkout's HEAD, CI=true, no standard input) on two cores, and
# prints the stage times and the total. The budget is 45 minutes with the machine's ccache, 90 without.
#   scripts/ci-budget.sh [--cold] [--cpus LIST]
#   --cold        compile everything as a new machine does (ccache stores the results but uses none)
#   --cpus LIST   the cores to run on (taskset list; default 0,1); nproc answers their number inside the run
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cold=0
cpus=0,1
while (($#)); do
  case "$1" in
    --cold) cold=1 ;;
    --cpus) cpus="$2"; shift ;;
    *) echo "usage: scripts/ci-budget.sh [--cold] [--cpus LIST]" >&2; exit 2 ;;
  esac
  shift
done
work="$(mktemp -d "${TMPDIR:-/tmp}/zv-ci-budget.XXXXXX")"
git clone -q "$root" "$work/zevolan"
# CI finds shared/ beside the clone.
if [[ -d $root/../shared ]]; then
  ln -s "$(cd "$root/../shared" && pwd)" "$work/shared"
fi
if ((cold)); then
  export CCACHE_RECACHE=1
fi
echo "ci-budget: $(git -C "$root" rev-parse --short HEAD) on cores $cpus ($(taskset -c "$cpus" nproc) cores)," \
  "ccache $([[ $cold == 1 ]] && echo "unused (cold)" || echo "${CCACHE_DIR:-$HOME/.cache/ccache}"), log $work/ci.log"
start=$SECONDS
status=0
CI=true taskset -c "$cpus" bash "$work/zevolan/.ci/run" </dev/null >"$work/ci.log" 2>&1 || status=$?
total=$((SECONDS - start))
# The builds are gigabytes; the log is what is kept.
rm -rf "$work/zevolan/build"
sed -n '/^Stage times/,$p' "$work/ci.log"
printf 'ci-budget: .ci/run %s in %d min %02d s\n' "$([[ $status == 0 ]] && echo passed || echo "FAILED ($status)")" \
  $((total / 60)) $((total % 60))
exit $status
