#!/usr/bin/env bash
# Installs the Debian packages the project needs.  Safe to run again: apt
# skips what is already installed.  Each area lists its packages in
# scripts/packages.d (one name a line, '#' starts a comment): NN-area.txt
# for building and running, NN-area.test.txt for the tests only (proxies,
# Xvfb, reference tools, validators).
#   scripts/setup.sh           what building and running need (scripts/run.sh)
#   scripts/setup.sh --tests   that and what the tests need (scripts/test.sh)
#
# Some test-only packages are daemons that Debian starts at installation
# and at every boot (squid, dante, tinyproxy): the tests start their own
# instances on loopback, so a daemon that this script installs is kept
# from starting (policy-rc.d) and left disabled and stopped.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

with_tests=0
case "${1:-}" in
  "") ;;
  --tests) with_tests=1 ;;
  *) echo "usage: setup.sh [--tests]" >&2; exit 2 ;;
esac

# The packages of these lists, one a line.
packages() { cat "$@" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u; }

lists=()
test_lists=()
for file in "$here"/packages.d/*.txt; do
  case "$file" in
    *.test.txt) test_lists+=("$file") ;;
    *) lists+=("$file") ;;
  esac
done
[ "$with_tests" = 1 ] || test_lists=()
mapfile -t wanted < <(packages "${lists[@]}" "${test_lists[@]}")
test_only=()
[ ${#test_lists[@]} -eq 0 ] || mapfile -t test_only < <(comm -13 <(packages "${lists[@]}") <(packages "${test_lists[@]}"))

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'; }

missing=()
for pkg in "${wanted[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#wanted[@]} packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# While apt runs, invoke-rc.d starts no service (exit code 101: "action
# forbidden"), unless the machine has a policy of its own already.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 0755 "$policy"
  own_policy=1
fi
remove_policy() { [ "$own_policy" = 0 ] || $SUDO rm -f "$policy"; }
trap remove_policy EXIT

echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

# The services of the test-only packages installed just now: disabled (no
# start at boot) and stopped, whichever init system the machine has.
for pkg in "${missing[@]}"; do
  printf '%s\n' "${test_only[@]}" | grep -qx "$pkg" || continue
  mapfile -t services < <(dpkg -L "$pkg" 2>/dev/null |
    sed -n -e 's|^/lib/systemd/system/\([^/@]*\)\.service$|\1|p' -e 's|^/usr/lib/systemd/system/\([^/@]*\)\.service$|\1|p' \
      -e 's|^/etc/init\.d/\([^/]*\)$|\1|p' | sort -u)
  for service in "${services[@]}"; do
    echo "setup: $service (from $pkg) left disabled and stopped"
    if command -v systemctl >/dev/null; then
      $SUDO systemctl disable --quiet "$service" 2>/dev/null || true
      [ ! -d /run/systemd/system ] || $SUDO systemctl stop "$service" 2>/dev/null || true
    fi
    if [ -x "/etc/init.d/$service" ]; then
      command -v update-rc.d >/dev/null && { $SUDO update-rc.d "$service" disable >/dev/null 2>&1 || true; }
      [ -d /run/systemd/system ] || $SUDO "/etc/init.d/$service" stop >/dev/null 2>&1 || true
    fi
  done
done
