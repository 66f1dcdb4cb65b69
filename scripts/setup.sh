#!/usr/bin/env bash
# Installs the Debian packages listed in packages.txt (run as root on Debian 12).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mapfile -t packages < <(grep -Ev '^\s*(#|$)' "$root/packages.txt")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "${missing[@]}"
fi
