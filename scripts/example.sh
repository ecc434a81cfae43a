#!/usr/bin/env bash
# A whole first start on a built-in sample app: packs Sample.app with
# harrowmint-pack into a bundle whose executable is the launcher, and starts
# that bundle in a temporary folder with its own HOME and a stand-in `open`
# on PATH. Prints every line the launcher writes and the installed result,
# and exits 1 unless the first start installed the sample and started `open`
# on it. The bundle starts on this machine, so it ships the launcher built
# for it (build/launcher), named with --launcher: the tool's own default may
# be the universal macOS one (scripts/build-macos.sh).
#
#   bash scripts/example.sh [--keep]        builds build/ and uses its tool
#   bash scripts/example.sh [--keep] --tool PATH [--launcher FILE]
#                                           builds nothing: that harrowmint-pack
#                                           (an installed one) packs, with
#                                           build/launcher or FILE
#
# JOBS=N sets the build's parallel jobs (default: one per processor). The
# temporary folder is removed at the end unless --keep (or KEEP=1) asks for
# it to stay, to look at.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tool=""
launcher="$root/build/launcher"
keep="${KEEP:-0}"
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
if [ "${1:-}" = "--tool" ]; then
  tool="${2:?--tool needs the path of a harrowmint-pack}"
  if [ "${3:-}" = "--launcher" ]; then
    launcher="${4:?--launcher needs the path of a launcher built for this machine}"
  fi
  [ -x "$launcher" ] || {
    echo "example: no launcher built for this machine at $launcher (build it, or name one with --launcher)" >&2
    exit 1
  }
else
  bash "$root/scripts/install-dependencies.sh" >/dev/null
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" -j "${JOBS:-$(nproc)}" --target launcher harrowmint-pack >/dev/null
  tool="$root/build/harrowmint-pack"
fi

# Canonical, as the launcher hands the bundle's path to `open`.
work="$(cd "$(mktemp -d "${TMPDIR:-/tmp}/harrowmint-example-XXXXXX")" && pwd -P)"
if [ "$keep" != 1 ]; then
  trap 'rm -rf "$work"' EXIT
fi
source_app="$work/source/Sample.app"
# shellcheck source=lib/sample_app.sh
. "$root/scripts/lib/sample_app.sh"
sample_app "$source_app"

# The shipped bundle, built by harrowmint-pack: the launcher as its
# executable, the app's Info.plist, and the app itself as the payload.
shipped="$work/Applications/Sample.app"
mkdir -p "$work/Applications"
echo "== harrowmint-pack pack"
"$tool" pack "$source_app" "$shipped" --launcher "$launcher"
echo
echo "== harrowmint-pack list"
"$tool" list "$shipped"
echo
echo "== harrowmint-pack verify"
"$tool" verify "$shipped"
echo

# A stand-in for the system's `open`, which records what it was given.
mkdir -p "$work/bin" "$work/home"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/open-record"\n' "$work" > "$work/bin/open"
chmod 755 "$work/bin/open"

echo "== shipped bundle: $shipped"
(cd "$work/Applications" && find Sample.app | sort)
echo
echo "== the launcher's standard error"
status=0
(cd "$work" && env -i HOME="$work/home" PATH="$work/bin:/usr/bin:/bin" "$shipped/Contents/MacOS/Sample") || status=$?
echo "== exit status: $status"
for _ in $(seq 50); do [ -e "$work/open-record" ] && break; sleep 0.1; done
echo
echo "== open was started with:"
cat "$work/open-record" 2>/dev/null || echo "(open was not started)"
echo
echo "== installed bundle at $shipped"
(cd "$work/Applications" && find Sample.app \( -type l -printf '%M %p -> %l\n' \) -o -printf '%M %p\n' | sort -k2)
echo
echo "== workspace"
(cd "$work/home" && find "Library/Application Support" -maxdepth 4 | sort)
echo
if [ "$keep" = 1 ]; then
  echo "Everything is in $work"
else
  echo "(the folder $work is removed now; --keep or KEEP=1 keeps it)"
fi

if [ "$status" -ne 0 ] || ! grep -qxF "$shipped" "$work/open-record" 2>/dev/null ||
  ! grep -q "Sample is running" "$shipped/Contents/MacOS/Sample"; then
  echo "The first start did not install Sample.app and start open on it." >&2
  exit 1
fi
