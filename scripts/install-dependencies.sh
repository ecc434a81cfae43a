#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the launcher.
# Runs apt-get only when something is missing (always on CI).
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libzstd-dev libgtest-dev zstd tar)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ "${CI:-}" = "true" ] || [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y "${packages[@]}"
fi
