#!/usr/bin/env bash
# Runs one fuzz target over its seed corpus and then on, keeping new inputs and findings in a work
# folder: run-target.sh [--fresh] BINARY WORK_FOLDER [libFuzzer options...]; --fresh starts from an empty
# work folder, so that a run sees only the seeds. The corpus and dictionary are found
# by the binary's name. Memory and time per input are bounded, so that a length field that makes a
# parser allocate gigabytes, or an input that makes it spin, is a finding.
set -euo pipefail
fresh=0
if [[ "${1:-}" == --fresh ]]; then
  fresh=1
  shift
fi
binary="$1"
work="$2"
shift 2
name="$(basename "$binary")"
here="$(cd "$(dirname "$0")" && pwd)"
if ((fresh)); then
  rm -rf "$work"
fi
mkdir -p "$work/corpus"
# Some targets reach code that keeps settings (a computer's keychain look-up records which backend the keychain
# chose): those go to a home of the run's own, never to the home of whoever runs the target.
home="$work/home"
mkdir -p "$home"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache"
options=(-rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 -print_final_stats=1 -artifact_prefix="$work/")
# CI shares one time budget for the mutations of all targets out among them.
if [[ -n "${ZV_FUZZ_MAX_SECONDS:-}" ]]; then
  options+=(-max_total_time="$ZV_FUZZ_MAX_SECONDS")
fi
if [[ -f "$here/$name.dict" ]]; then
  options+=(-dict="$here/$name.dict")
fi
seeds=()
if [[ -d "$here/corpus/$name" ]]; then
  seeds+=("$here/corpus/$name")
fi
# New inputs go to the first folder only, so the seeds stay as they are.
exec "$binary" "${options[@]}" "$@" "$work/corpus" "${seeds[@]}"
