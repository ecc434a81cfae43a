#!/usr/bin/env bash
# Times the check of a bundle's code signature alone (bench/seal_check_bench.cc,
# the check that verify runs on the unpacked app and pack on SOURCE) on a
# sealed app of "big", the benchmark's tree (/usr/lib/llvm-14 and
# /usr/share/doc, about 613 MB in 5,900 files): a copy of the signed test app
# (../shared/testdata/signed-apps/DevSignedApp.zip) with the tree in
# Contents/Resources/big and its seal (_CodeSignature/CodeResources) listing
# every file's SHA-256 and every link's target. The executable's signature no
# longer binds that seal, which the check reports as one problem; every
# sealed file is still read and hashed, and that is what is timed, with the
# file system's cache warm. The app is made once, in
# ${HARROWMINT_BENCH_CACHE:-${XDG_CACHE_HOME:-~/.cache}/harrowmint-bench}/seal.
#
#   bash scripts/benchmark_seal.sh [--rounds N]      default: 5
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds=5
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
cache="${HARROWMINT_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/harrowmint-bench}"
signed_app="$root/../shared/testdata/signed-apps/DevSignedApp.zip"
[ -e "$signed_app" ] || { echo "benchmark_seal: $signed_app is absent (the signed test apps live outside the repository)" >&2; exit 1; }
for tree in /usr/lib/llvm-14 /usr/share/doc; do
  [ -d "$tree" ] || { echo "benchmark_seal: $tree is absent (install-dependencies.sh macos brings llvm-14)" >&2; exit 1; }
done

build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHARROWMINT_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target harrowmint_seal_bench -j "${JOBS:-$(nproc)}" >/dev/null

app="$cache/seal/Big.app"
if [ ! -e "$cache/seal/.made" ]; then
  echo "benchmark_seal: making $app (once)" >&2
  rm -rf "$cache/seal"
  mkdir -p "$cache/seal/unzipped"
  unzip -q "$signed_app" -d "$cache/seal/unzipped"
  mv "$cache/seal/unzipped/DevSignedApp.app" "$app"
  rmdir "$cache/seal/unzipped"
  chmod +x "$app"/Contents/MacOS/*
  mkdir "$app/Contents/Resources/big"
  cp -a /usr/lib/llvm-14 /usr/share/doc "$app/Contents/Resources/big/"
  python3 - "$app" <<'PYTHON'
import hashlib, os, plistlib, sys
contents = os.path.join(sys.argv[1], "Contents")
seal_path = os.path.join(contents, "_CodeSignature", "CodeResources")
with open(seal_path, "rb") as f:
    seal = plistlib.load(f)
big = os.path.join(contents, "Resources", "big")
for folder, folders, files in os.walk(big):
    for name in folders + files:
        full = os.path.join(folder, name)
        sealed = os.path.relpath(full, contents)
        if os.path.islink(full):
            seal["files2"][sealed] = {"symlink": os.readlink(full)}
        elif os.path.isfile(full):
            digest = hashlib.sha256()
            with open(full, "rb") as f:
                for piece in iter(lambda: f.read(1 << 20), b""):
                    digest.update(piece)
            seal["files2"][sealed] = {"hash2": digest.digest()}
with open(seal_path, "wb") as f:
    plistlib.dump(seal, f, fmt=plistlib.FMT_XML)
PYTHON
  touch "$cache/seal/.made"
fi
echo "benchmark_seal: $(find "$app/Contents/Resources/big" -type f -printf '%s\n' | awk '{s += $1; n++} END {printf "%.0f MB in %d files", s / 1e6, n}')" >&2
"$build/harrowmint_seal_bench" "$app" "$rounds"
