#!/usr/bin/env bash
# Installs the Debian packages listed in packages.txt (run as root on Debian 12): only those that are missing, and
# without their recommended packages, so that a run neither upgrades what is already there nor pulls in services
# that nothing here uses (cups-ipp-utils recommends avahi-daemon, for one). Servers that tests run as peers (their
# own instance, on loopback) are neither started by the installation nor left enabled at boot.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# One package a line; a line that names several is split, so that no name reaches apt with spaces in it.
mapfile -t packages < <(grep -Ev '^\s*(#|$)' "$root/packages.txt" | tr -s ' \t' '\n' | grep -v '^$')
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
((${#missing[@]})) || exit 0

enabled_services() {
  systemctl list-unit-files --type=service --state=enabled --no-legend 2>/dev/null | awk '{print $1}' | sort
}
before="$(enabled_services || true)"

# Debian's switch for "install, but start no service" while packages are unpacked.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  trap 'rm -f "$policy"' EXIT
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"

for service in $(comm -13 <(printf '%s\n' "$before") <(enabled_services || true)); do
  systemctl disable --now "$service" >/dev/null 2>&1 || true
done
