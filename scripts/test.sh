#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: in the normal
# build and in a build with AddressSanitizer and UndefinedBehaviorSanitizer;
# the last lines name the tests each build skipped, and why.
#
#   bash scripts/test.sh        JOBS=N sets the parallel jobs (default: one per processor)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-dependencies.sh"
jobs="${JOBS:-$(nproc)}"

# The last lines say how many tests were skipped in each build, and why
# (a fresh clone lacks the signed apps, which live outside the repository).
skipped() {
  for build in "$@"; do python3 "$root/scripts/skipped_tests.py" "$build" || true; done
}

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$jobs"
if ! (cd "$root/build" && ctest --output-on-failure -j "$jobs"); then
  skipped "$root/build"
  exit 1
fi

cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHARROWMINT_SANITIZE=ON
cmake --build "$root/build-sanitize" -j "$jobs"
status=0
(cd "$root/build-sanitize" && ctest --output-on-failure -j "$jobs") || status=$?
skipped "$root/build" "$root/build-sanitize"
exit "$status"
