#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the launcher
# (groff-base: scripts/install-check.sh renders the man page; libutf8proc-dev:
# the packing tool compares names as the macOS volumes do; libplist-dev: it
# reads property lists with it; libssl-dev: OpenSSL's libcrypto, with which it
# takes digests and checks and makes code signatures (CMS, certificates,
# timestamps); libpcre2-dev: it matches the seal's rules with
# PCRE2, whose matches are bounded in time and memory; libcurl4-openssl-dev:
# it asks a timestamp server over HTTP; unzip: the tests unpack a signed-app
# fixture).
# Runs apt-get only when something is missing (always on CI), through
# scripts/apt-get.sh, which waits for a lock another install holds. With the
# argument "fuzz", also clang and its run-time libraries (libFuzzer and the
# sanitizers), which the clang package alone does not bring. With "macos",
# what scripts/build-macos.sh needs besides: llvm-14 (llvm-lipo-14,
# llvm-objdump-14), dpkg-dev (apt-get source), python3 (the checker), and
# npm when no npm is installed (it fetches Zig).
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libzstd-dev libutf8proc-dev libplist-dev libssl-dev
  libpcre2-dev libcurl4-openssl-dev libgtest-dev zstd tar strace groff-base unzip)
if [ "${1:-}" = "fuzz" ]; then
  packages+=(clang libclang-rt-dev)
fi
if [ "${1:-}" = "macos" ]; then
  packages+=(llvm-14 dpkg-dev python3 googletest)
  command -v npm >/dev/null || packages+=(npm)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ "${CI:-}" = "true" ] || [ "${#missing[@]}" -gt 0 ]; then
  bash "$(dirname "$0")/apt-get.sh" update
  bash "$(dirname "$0")/apt-get.sh" install -y "${packages[@]}"
fi
