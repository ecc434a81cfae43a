#!/usr/bin/env bash
# apt-get with its arguments, through sudo when not root, waiting up to ten
# minutes for a lock that another install holds (as on machines that update
# themselves at boot) rather than failing at once. apt-get waits for dpkg's
# lock itself (DPkg::Lock::Timeout); the package lists' lock, which
# `apt-get update` takes, it does not wait for, so an update that finds it
# held is tried again until the same time has passed.
#
#   bash scripts/apt-get.sh update
#   bash scripts/apt-get.sh install -y PACKAGE...
set -euo pipefail
lock_timeout=600
apt_get=(apt-get -o DPkg::Lock::Timeout="$lock_timeout")
[ "$(id -u)" -eq 0 ] || apt_get=(sudo "${apt_get[@]}")

if [ "${1:-}" != update ]; then
  exec "${apt_get[@]}" "$@"
fi
log="$(mktemp "${TMPDIR:-/tmp}/harrowmint-apt-update-XXXXXX")"
trap 'rm -f "$log"' EXIT
waited=0
until "${apt_get[@]}" "$@" 2>&1 | tee "$log"; do
  grep -q '^E: Could not get lock' "$log" && [ "$waited" -lt "$lock_timeout" ] || exit 1
  echo "apt-get.sh: the package lists are locked by another install; trying again in 5 s" >&2
  sleep 5
  waited=$((waited + 5))
done
