#!/usr/bin/env bash
# Runs a program inside a private D-Bus session beside its own gnome-keyring-daemon, whose
# default collection is made and unlocked with a throwaway password. Fails when no Secret
# Service answers: a test that needs one must never pass without it.
set -euo pipefail

if [[ -z "${ZV_KEYRING_SESSION:-}" ]]; then
  export ZV_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

scratch="$(mktemp -d)"
daemon=""
cleanup() {
  if [[ -n "$daemon" ]]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -m 0700 "$scratch/home" "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"

# Debian gives the daemon a file capability (cap_ipc_lock); where the container forbids it, exec
# fails with EPERM. A copy carries no capability.
cp /usr/bin/gnome-keyring-daemon "$scratch/gnome-keyring-daemon"
printf '%s' "keyring-test-password" |
  "$scratch/gnome-keyring-daemon" --foreground --unlock --components=secrets >"$scratch/daemon.log" 2>&1 &
daemon=$!

if ! gdbus wait --session --timeout 20 org.freedesktop.secrets; then
  echo "with-keyring: no Secret Service answered" >&2
  cat "$scratch/daemon.log" >&2
  exit 1
fi
echo "with-keyring: gnome-keyring-daemon $daemon owns org.freedesktop.secrets"
"$@"
