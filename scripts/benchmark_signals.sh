#!/usr/bin/env bash
# How long harrowmint-pack takes to end after SIGINT, SIGTERM or SIGHUP, in
# each phase of a pack or a verify, and what it leaves behind. Each run
# starts the tool, waits until it is in the phase asked for (plus --after
# seconds), sends the signal and measures from the signal to the tool's end.
# Prints one line per run: phase, signal, cpus, seconds to end, exit status,
# entries left (beside OUTPUT for a pack, in TMPDIR for a verify).
#
#   bash scripts/benchmark_signals.sh --tool PATH [--launcher PATH]
#       [--phase PHASE]... [--mib N] [--after SECONDS] [--rounds N] [--cpus LIST]...
#
# Phases (default: compress):
#   compress       pack, while libzstd's workers compress an app of --mib MiB
#                  of random bytes (files of 32 MiB);
#   icon           pack, while it copies an icon of 3 GiB (a sparse file);
#   verify-unpack  verify, while its child unpacks that app;
#   verify-remove  verify, while it removes the tree its child unpacked:
#                  400,406 files from a payload of a few hundred KB.
# The inputs are made once in a cache folder. --cpus runs the tool under
# `taskset -c LIST` (e.g. 0,1 for two cores); given several times, each set
# is measured in turn. Default: all cores.
set -euo pipefail
tool=""
launcher=""
mib=320
after=3
rounds=3
cpu_sets=()
phases=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool="$2"; shift 2 ;;
    --launcher) launcher="$2"; shift 2 ;;
    --mib) mib="$2"; shift 2 ;;
    --after) after="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --cpus) cpu_sets+=("$2"); shift 2 ;;
    --phase) phases+=("$2"); shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
[ -n "$tool" ] || { echo "--tool PATH is needed" >&2; exit 2; }
[ ${#cpu_sets[@]} -gt 0 ] || cpu_sets=(all)
[ ${#phases[@]} -gt 0 ] || phases=(compress)
for phase in "${phases[@]}"; do
  case "$phase" in compress | icon | verify-unpack | verify-remove) ;; *) echo "unknown phase: $phase" >&2; exit 2 ;; esac
done
launcher_option=()
[ -n "$launcher" ] && launcher_option=(--launcher "$launcher")

cache="${HARROWMINT_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/harrowmint-bench}/signals"
# shellcheck source=lib/sample_app.sh
. "$(cd "$(dirname "$0")" && pwd)/lib/sample_app.sh"
# An app at $1 (made in $1.tmp, then renamed) with $2 as its Info.plist's
# extra keys; the caller fills Contents/Resources.
start_app() { sample_skeleton "$1.tmp" com.example.noise Noise "$2"; }
source_app="$cache/Noise-$mib.app"
if [ ! -d "$source_app" ]; then
  start_app "$source_app" ""
  for ((i = 0; i < mib / 32; i++)); do
    head -c $((32 << 20)) /dev/urandom > "$source_app.tmp/Contents/Resources/noise-$i.bin"
  done
  mv "$source_app.tmp" "$source_app"
fi
icon_app="$cache/Icon.app"
if [[ " ${phases[*]} " == *" icon "* ]] && [ ! -d "$icon_app" ]; then
  start_app "$icon_app" "	<key>CFBundleIconFile</key>
	<string>Icon</string>"
  truncate -s 3G "$icon_app.tmp/Contents/Resources/Icon.icns"
  mv "$icon_app.tmp" "$icon_app"
fi
many_app="$cache/Many.app"
if [[ " ${phases[*]} " == *" verify-remove "* ]] && [ ! -d "$many_app" ]; then
  start_app "$many_app" ""
  # 400,400 empty files in 400 folders, and the bundle's own entries.
  (cd "$many_app.tmp/Contents/Resources" && for ((d = 0; d < 400; d++)); do
    mkdir "d$d" && (cd "d$d" && seq 1001 | sed '1d' | xargs touch)
  done)
  mv "$many_app.tmp" "$many_app"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/harrowmint-signals-XXXXXX")"
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }

# The folder a verify unpacks into: its child has ended when the verify has
# no child left.
verify_has_no_child() { [ -z "$(cat "/proc/$1/task/$1/children" 2>/dev/null)" ]; }

for phase in "${phases[@]}"; do
  case "$phase" in
    compress | verify-unpack) app="$source_app" ;;
    icon) app="$icon_app" ;;
    verify-remove) app="$many_app" ;;
  esac
  if [[ "$phase" == verify-* ]]; then
    bundle="$work/bundles/$(basename "$app")"
    mkdir -p "$work/bundles"
    [ -d "$bundle" ] || "$tool" pack "$app" "$bundle" "${launcher_option[@]}" --level 1 -q >/dev/null 2>&1
  fi
  for cpus in "${cpu_sets[@]}"; do
    runner=()
    [ "$cpus" = all ] || runner=(taskset -c "$cpus")
    for ((round = 0; round < rounds; round++)); do
      for signal in INT TERM HUP; do
        rm -rf "$work/out" "$work/tmp"
        mkdir "$work/out" "$work/tmp"
        # A shell without job control starts background commands with SIGINT
        # ignored, which the tool then keeps ignoring: give it the defaults.
        if [[ "$phase" == verify-* ]]; then
          env --default-signal=INT,TERM,HUP TMPDIR="$work/tmp" "${runner[@]}" "$tool" verify "$bundle" -q \
            >/dev/null 2>"$work/stderr" &
        else
          env --default-signal=INT,TERM,HUP "${runner[@]}" "$tool" pack "$app" "$work/out/Noise.app" \
            "${launcher_option[@]}" -q >/dev/null 2>"$work/stderr" &
        fi
        pid=$!
        ready() {
          case "$phase" in
            compress) [ -n "$(find "$work/out" -name '*.tar.zst' -size +0 2>/dev/null)" ] ;;
            icon) [ -n "$(find "$work/out" -name 'Icon.icns' -size +0 2>/dev/null)" ] ;;
            verify-unpack) [ -n "$(find "$work/tmp" -name '*.tar' -size +0 2>/dev/null)" ] ;;
            verify-remove) [ -n "$(ls -A "$work/tmp")" ] && verify_has_no_child "$pid" ;;
          esac
        }
        until ready; do
          kill -0 "$pid" 2>/dev/null || break
          sleep 0.02
        done
        sleep "$after"
        start="$(now)"
        kill -s "$signal" "$pid"
        status=0
        wait "$pid" || status=$?
        end="$(now)"
        if [[ "$phase" == verify-* ]]; then
          left="$(find "$work/tmp" -mindepth 1 | wc -l)"
        else
          left="$(find "$work/out" -mindepth 1 -maxdepth 1 | wc -l)"
        fi
        printf '%s\tSIG%s\t%s\t%.2f\t%s\t%s\n' "$phase" "$signal" "$cpus" "$(echo "$end - $start" | bc)" "$status" "$left"
      done
    done
  done
done
