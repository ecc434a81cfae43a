#!/usr/bin/env bash
# How long harrowmint-pack takes to end after SIGINT, SIGTERM or SIGHUP in
# the middle of a pack, and what it leaves behind. The input is an app
# bundle of poorly compressible data (random bytes in files of 32 MiB), made
# once in a cache folder; each run starts a pack of it, waits until the
# payload is being compressed (its file exists and has some bytes, plus
# --after seconds), sends the signal and measures from the signal to the
# tool's end. Prints one line per run: signal, cpus, seconds to end, exit
# status, entries left beside OUTPUT.
#
#   bash scripts/benchmark_signals.sh --tool PATH [--launcher PATH]
#       [--mib N] [--after SECONDS] [--rounds N] [--cpus LIST]...
#
# --cpus runs the tool under `taskset -c LIST` (e.g. 0,1 for two cores);
# given several times, each set is measured in turn. Default: all cores.
set -euo pipefail
tool=""
launcher=""
mib=320
after=3
rounds=3
cpu_sets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool="$2"; shift 2 ;;
    --launcher) launcher="$2"; shift 2 ;;
    --mib) mib="$2"; shift 2 ;;
    --after) after="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --cpus) cpu_sets+=("$2"); shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
[ -n "$tool" ] || { echo "--tool PATH is needed" >&2; exit 2; }
[ ${#cpu_sets[@]} -gt 0 ] || cpu_sets=(all)
launcher_option=()
[ -n "$launcher" ] && launcher_option=(--launcher "$launcher")

cache="${HARROWMINT_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/harrowmint-bench}/signals"
source_app="$cache/Noise-$mib.app"
if [ ! -d "$source_app" ]; then
  mkdir -p "$source_app.tmp/Contents/MacOS" "$source_app.tmp/Contents/Resources"
  cat > "$source_app.tmp/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>Noise</string>
	<key>CFBundleIdentifier</key>
	<string>com.example.noise</string>
	<key>CFBundleName</key>
	<string>Noise</string>
</dict>
</plist>
PLIST
  # The start of an arm64 Mach-O: an app's executable must be one.
  { printf '\317\372\355\376\014\000\000\001'; head -c 24 /dev/zero; } > "$source_app.tmp/Contents/MacOS/Noise"
  chmod 755 "$source_app.tmp/Contents/MacOS/Noise"
  for ((i = 0; i < mib / 32; i++)); do
    head -c $((32 << 20)) /dev/urandom > "$source_app.tmp/Contents/Resources/noise-$i.bin"
  done
  mv "$source_app.tmp" "$source_app"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/harrowmint-signals-XXXXXX")"
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }

for cpus in "${cpu_sets[@]}"; do
  runner=()
  [ "$cpus" = all ] || runner=(taskset -c "$cpus")
  for ((round = 0; round < rounds; round++)); do
    for signal in INT TERM HUP; do
      rm -rf "$work/out"
      mkdir "$work/out"
      # A shell without job control starts background commands with SIGINT
      # ignored, which the tool then keeps ignoring: give it the defaults.
      env --default-signal=INT,TERM,HUP "${runner[@]}" "$tool" pack "$source_app" "$work/out/Noise.app" "${launcher_option[@]}" -q \
        >/dev/null 2>"$work/stderr" &
      pid=$!
      # Compressing: the payload file has its first bytes.
      until [ -n "$(find "$work/out" -name '*.tar.zst' -size +0 2>/dev/null)" ]; do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
      done
      sleep "$after"
      start="$(now)"
      kill -s "$signal" "$pid"
      status=0
      wait "$pid" || status=$?
      end="$(now)"
      left="$(find "$work/out" -mindepth 1 -maxdepth 1 | wc -l)"
      printf 'SIG%s\t%s\t%.2f\t%s\t%s\n' "$signal" "$cpus" "$(echo "$end - $start" | bc)" "$status" "$left"
    done
  done
done
