#!/usr/bin/env bash
# setup HOMES NAME...: makes an empty home per test program and notes the state of the real home's Zevolan folders.
# check HOMES: fails when those folders changed while the tests ran.
set -euo pipefail
action="$1"
homes="$2"
shift 2
snapshot() {
  local folder
  for folder in "$HOME/.config/zevolan" "$HOME/.local/share/zevolan" "$HOME/.local/state/zevolan" \
    "$HOME/.cache/zevolan" "$HOME/.config/autostart"; do
    if [[ -e $folder ]]; then
      find "$folder" -printf '%p %s %T@\n'
    fi
  done | sort
}
case "$action" in
  setup)
    rm -rf "$homes"
    mkdir -p "$homes"
    for name in "$@"; do
      mkdir -m 700 -p "$homes/$name"
    done
    snapshot >"$homes/real-home.before"
    ;;
  check)
    if ! diff <(cat "$homes/real-home.before") <(snapshot); then
      echo "tests changed the Zevolan folders of the real home ($HOME)" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: home-check.sh setup|check HOMES" >&2
    exit 2
    ;;
esac
