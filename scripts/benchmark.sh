#!/usr/bin/env bash
# Puts the launcher's first start beside the standard tools on the same two
# payloads, built once from real trees on this machine and kept in a cache
# folder outside the repository:
#   A  the launcher's full first start in a sandbox (own HOME, a stand-in open)
#   B  zstd -d -o file.tar, then tar -xf file.tar
#   C  zstd -dc | tar -x
#   D  zstd -d to /dev/null
# in alternating rounds (A B C D A B C D ...), each from the same state, with
# the old output removed and the disk synced outside the timed part. Prints a
# table, writes the raw figures and a chart, then runs the micro-benchmarks.
#
#   bash scripts/benchmark.sh [--rounds N] [--payload big|small] [--no-micro]
#                             [--chart FILE] [--payloads-only]
#
# HARROWMINT_BENCH_CACHE overrides the cache folder; results go to its
# results/ folder (runs.tsv, syscalls.tsv, table.txt, micro.txt).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds=7
only=""
micro=1
payloads_only=0
chart="$root/docs/benchmark-stages.png"
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --payload) only="$2"; shift 2 ;;
    --no-micro) micro=0; shift ;;
    --chart) chart="$2"; shift 2 ;;
    --payloads-only) payloads_only=1; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
[ "$rounds" -ge 5 ] || { echo "at least 5 rounds" >&2; exit 2; }

cache="${HARROWMINT_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/harrowmint-bench}"
build="$cache/build"
mkdir -p "$cache"

# --- setup: the build's own packages, then what only the benchmark needs ---
bash "$root/scripts/install-dependencies.sh" >/dev/null
bench_packages=(time strace gnuplot-nox libbenchmark-dev python3)
missing=()
for package in "${bench_packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update >/dev/null
  $sudo apt-get install -y "${missing[@]}" >/dev/null
fi

echo "== building a Release launcher in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHARROWMINT_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target launcher make_example_payload $([ "$micro" = 1 ] && echo harrowmint_micro_bench) >/dev/null
# HARROWMINT_BENCH_LAUNCHER measures another build of the launcher (say, a
# saved one from before a change) in the same harness.
launcher="${HARROWMINT_BENCH_LAUNCHER:-$build/launcher}"

# --- payloads --------------------------------------------------------------
# Each payload folder holds the launcher's payload (its own dialect: a link's
# target is the entry's data) and, for the peers, a standard GNU tar archive
# of the very same tree, both compressed the same way. A GNU tar would make
# every dialect link as a link to "" and then read its target as a header.
zstd_options=(-q -19 --zstd=wlog=27 -T0 -B67108864)

write_plist() {  # FILE IDENTIFIER NAME
  cat > "$1" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>$3</string>
	<key>CFBundleIdentifier</key>
	<string>$2</string>
	<key>CFBundleName</key>
	<string>$3</string>
</dict>
</plist>
PLIST
}

build_payload() {  # KEY APPNAME SOURCE...
  local key="$1" app="$2"; shift 2
  local dir="$cache/payloads/$key"
  [ -s "$dir/meta" ] && return 0
  echo "== building the \"$key\" payload from $* (once; level 19, window 2^27)" >&2
  rm -rf "$dir"; mkdir -p "$dir"
  local stage="$dir/stage" bundle="$dir/stage/$app.app"
  mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
  write_plist "$bundle/Contents/Info.plist" "com.example.$key" "$app"
  printf '#!/bin/sh\necho "%s is running"\n' "$app" > "$bundle/Contents/MacOS/$app"
  chmod 755 "$bundle/Contents/MacOS/$app"
  local source
  for source in "$@"; do cp -a "$source" "$bundle/Contents/Resources/"; done
  "$build/tests/make_example_payload" "$bundle" "$dir/$app.tar"
  tar -C "$stage" --sort=name --hard-dereference --owner=0 --group=0 --numeric-owner \
    -cf "$dir/$app-gnu.tar" "$app.app"
  local tar_bytes gnu_tar_bytes
  tar_bytes=$(stat -c %s "$dir/$app.tar")
  gnu_tar_bytes=$(stat -c %s "$dir/$app-gnu.tar")
  zstd "${zstd_options[@]}" --rm -o "$dir/$app.tar.zst" "$dir/$app.tar"
  zstd "${zstd_options[@]}" --rm -o "$dir/$app-gnu.tar.zst" "$dir/$app-gnu.tar"
  {
    echo "app=$app"
    echo "sources=$*"
    echo "entries=$(find "$bundle" | wc -l)"
    echo "files=$(find "$bundle" -type f | wc -l)"
    echo "dirs=$(find "$bundle" -type d | wc -l)"
    echo "links=$(find "$bundle" -type l | wc -l)"
    echo "tree_bytes=$(du -sb --apparent-size "$bundle" | cut -f1)"
    echo "tar_bytes=$tar_bytes"
    echo "gnu_tar_bytes=$gnu_tar_bytes"
    echo "zst_bytes=$(stat -c %s "$dir/$app.tar.zst")"
    echo "gnu_zst_bytes=$(stat -c %s "$dir/$app-gnu.tar.zst")"
  } > "$dir/meta.partial"
  rm -rf "$stage"
  mv "$dir/meta.partial" "$dir/meta"
}

python_tree="$(ls -d /usr/lib/python3.11 2>/dev/null || ls -d /usr/lib/python3.* | sort -V | tail -1)"
payload_keys=()
if [ -z "$only" ] || [ "$only" = big ]; then
  build_payload big Big /usr/lib/llvm-14 /usr/share/doc
  payload_keys+=(big)
fi
if [ -z "$only" ] || [ "$only" = small ]; then
  build_payload small Small "$python_tree"
  payload_keys+=(small)
fi
[ "$payloads_only" = 1 ] && exit 0

# --- runs ----------------------------------------------------------------------
# Other work on a shared machine would otherwise preempt whichever tool happens
# to run; a higher priority (root only) spares all of them alike.
[ "$(id -u)" -eq 0 ] && renice -n -10 -p $$ >/dev/null
# Everything happens under one folder on the same file system as the cache's
# home, so that the launcher's swap is two renames as on a user's disk.
run_root="${TMPDIR:-/tmp}/harrowmint-bench-run"
results="$cache/results"
mkdir -p "$results"
rows="$results/runs.tsv"
syscalls="$results/syscalls.tsv"
printf 'payload\tround\ttool\twall_s\tuser_s\tsys_s\trss1_kib\trss2_kib\tstage1_s\tstage2_s\n' > "$rows"
printf 'payload\ttool\tprocess\tsyscall\tcalls\n' > "$syscalls"

# GNU tar as root would also chown every entry and ignore the umask; these two
# options make it do what it does for anyone else, as the launcher does.
tar_options=(--no-same-owner --no-same-permissions)
time_format='%e %U %S %M'

now() { local t="$EPOCHREALTIME"; echo "${t/./}"; }     # microseconds
seconds() { awk -v us="$1" 'BEGIN { printf "%.6f", us / 1e6 }'; }
field() { awk -v n="$2" '{ print $n }' "$1"; }
sum_field() { awk -v n="$3" 'FNR == 1 { s += $n } END { printf "%.2f", s }' "$1" "$2"; }

prepare_sandbox() {  # KEY
  local key="$1" app; app="$(sed -n 's/^app=//p' "$cache/payloads/$key/meta")"
  rm -rf "$run_root"
  mkdir -p "$run_root/home" "$run_root/bin" "$run_root/Applications" "$run_root/shipped/$app.app/Contents/MacOS" \
    "$run_root/shipped/$app.app/Contents/Resources" "$run_root/peer"
  # The stand-in open does nothing and is as cheap to start as a program can be.
  ln -s /bin/true "$run_root/bin/open"
  cp "$launcher" "$run_root/shipped/$app.app/Contents/MacOS/$app"
  write_plist "$run_root/shipped/$app.app/Contents/Info.plist" "com.example.$key" "$app"
  cp "$cache/payloads/$key/$app.tar.zst" "$run_root/shipped/$app.app/Contents/Resources/"
}

# The shipped bundle back in place and no workspace: a first start again.
reset_launcher() {  # APP
  rm -rf "$run_root/Applications/$1.app" "$run_root/home/Library"
  cp -al "$run_root/shipped/$1.app" "$run_root/Applications/"
  sync
}
reset_peer() {
  rm -rf "$run_root/peer" "$run_root/file.tar"
  mkdir -p "$run_root/peer"
  sync
}

launcher_command() {  # APP -> the first start, with the environment a Finder start gives
  echo env -i "HOME=$run_root/home" "PATH=$run_root/bin:/usr/bin:/bin"
}

run_launcher() {  # KEY APP ROUND
  local key="$1" app="$2" round="$3" t0 t1 err="$run_root/launcher-stderr"
  reset_launcher "$app"
  t0=$(now)
  (cd "$run_root" && $(launcher_command) /usr/bin/time -f "$time_format" -o "$run_root/time.a" \
    "$run_root/Applications/$app.app/Contents/MacOS/$app" 2> "$err" < /dev/null)
  t1=$(now)
  grep -q "^bundleFileName: $app.app$" "$err" || { echo "first start failed:" >&2; cat "$err" >&2; exit 1; }
  ! grep -q '^error: ' "$err" || { cat "$err" >&2; exit 1; }
  local decompress untar
  decompress=$(sed -n 's/^Time taken to decompress: \([0-9]*\) ns$/\1/p' "$err")
  untar=$(sed -n 's/^Time taken to untar: \([0-9]*\) ns$/\1/p' "$err")
  printf '%s\t%s\tA\t%s\t%s\t%s\t%s\t\t%s\t%s\n' "$key" "$round" "$(seconds $((t1 - t0)))" \
    "$(field "$run_root/time.a" 2)" "$(field "$run_root/time.a" 3)" "$(field "$run_root/time.a" 4)" \
    "$(awk -v n="$decompress" 'BEGIN { printf "%.6f", n / 1e9 }')" \
    "$(awk -v n="$untar" 'BEGIN { printf "%.6f", n / 1e9 }')" >> "$rows"
}

run_two_pass() {  # KEY PAYLOAD ROUND
  local t0 t1 t2
  reset_peer
  t0=$(now)
  /usr/bin/time -f "$time_format" -o "$run_root/time.b1" zstd -d -q -o "$run_root/file.tar" "$2"
  t1=$(now)
  (cd "$run_root/peer" && /usr/bin/time -f "$time_format" -o "$run_root/time.b2" tar "${tar_options[@]}" -xf "$run_root/file.tar")
  t2=$(now)
  printf '%s\t%s\tB\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$3" "$(seconds $((t2 - t0)))" \
    "$(sum_field "$run_root/time.b1" "$run_root/time.b2" 2)" "$(sum_field "$run_root/time.b1" "$run_root/time.b2" 3)" \
    "$(field "$run_root/time.b1" 4)" "$(field "$run_root/time.b2" 4)" "$(seconds $((t1 - t0)))" "$(seconds $((t2 - t1)))" >> "$rows"
}

run_pipe() {  # KEY PAYLOAD ROUND
  local t0 t1
  reset_peer
  t0=$(now)
  (cd "$run_root/peer" && /usr/bin/time -f "$time_format" -o "$run_root/time.c1" zstd -d -q -c "$2" |
    /usr/bin/time -f "$time_format" -o "$run_root/time.c2" tar "${tar_options[@]}" -x)
  t1=$(now)
  printf '%s\t%s\tC\t%s\t%s\t%s\t%s\t%s\t\t\n' "$1" "$3" "$(seconds $((t1 - t0)))" \
    "$(sum_field "$run_root/time.c1" "$run_root/time.c2" 2)" "$(sum_field "$run_root/time.c1" "$run_root/time.c2" 3)" \
    "$(field "$run_root/time.c1" 4)" "$(field "$run_root/time.c2" 4)" >> "$rows"
}

run_decode_only() {  # KEY PAYLOAD ROUND
  local t0 t1
  sync
  t0=$(now)
  /usr/bin/time -f "$time_format" -o "$run_root/time.d" zstd -d -q -o /dev/null "$2"
  t1=$(now)
  printf '%s\t%s\tD\t%s\t%s\t%s\t%s\t\t\t\n' "$1" "$3" "$(seconds $((t1 - t0)))" \
    "$(field "$run_root/time.d" 2)" "$(field "$run_root/time.d" 3)" "$(field "$run_root/time.d" 4)" >> "$rows"
}

# strace -c output into syscalls.tsv rows.
record_syscalls() {  # KEY TOOL PROCESS FILE
  awk -v key="$1" -v tool="$2" -v process="$3" '
    /^-/ { dashes++; next }
    dashes == 1 && NF >= 5 { printf "%s\t%s\t%s\t%s\t%s\n", key, tool, process, $NF, $4 }
  ' "$4" >> "$syscalls"
}

count_syscalls() {  # KEY APP PEER_PAYLOAD
  local key="$1" app="$2" peer_payload="$3" trace="$run_root/strace"
  reset_launcher "$app"
  (cd "$run_root" && $(launcher_command) strace -c -f -o "$trace.a" \
    "$run_root/Applications/$app.app/Contents/MacOS/$app" 2>/dev/null < /dev/null)
  record_syscalls "$key" A launcher "$trace.a"
  # The installed bundle must be the very tree GNU tar makes from the peers' archive.
  reset_peer
  zstd -d -q -o "$run_root/file.tar" "$peer_payload"
  (cd "$run_root/peer" && tar "${tar_options[@]}" -xf "$run_root/file.tar")
  if ! diff -r --no-dereference "$run_root/Applications/$app.app" "$run_root/peer/$app.app" > "$run_root/diff" 2>&1; then
    echo "the first start installed a different tree:" >&2; head "$run_root/diff" >&2; exit 1
  fi
  reset_peer
  strace -c -f -o "$trace.b1" zstd -d -q -o "$run_root/file.tar" "$peer_payload"
  (cd "$run_root/peer" && strace -c -f -o "$trace.b2" tar "${tar_options[@]}" -xf "$run_root/file.tar")
  record_syscalls "$key" B zstd "$trace.b1"
  record_syscalls "$key" B tar "$trace.b2"
  reset_peer
  (cd "$run_root/peer" && strace -c -f -o "$trace.c1" zstd -d -q -c "$peer_payload" |
    strace -c -f -o "$trace.c2" tar "${tar_options[@]}" -x)
  record_syscalls "$key" C zstd "$trace.c1"
  record_syscalls "$key" C tar "$trace.c2"
  strace -c -f -o "$trace.d" zstd -d -q -o /dev/null "$peer_payload"
  record_syscalls "$key" D zstd "$trace.d"
}

for key in "${payload_keys[@]}"; do
  app="$(sed -n 's/^app=//p' "$cache/payloads/$key/meta")"
  peer_payload="$cache/payloads/$key/$app-gnu.tar.zst"
  prepare_sandbox "$key"
  echo "== \"$key\": system calls (untimed, strace -c -f) and a check of the installed tree" >&2
  count_syscalls "$key" "$app" "$peer_payload"
  # One untimed round first, so that every tool meets the same warm caches.
  run_launcher "$key" "$app" 0; run_two_pass "$key" "$peer_payload" 0
  run_pipe "$key" "$peer_payload" 0; run_decode_only "$key" "$peer_payload" 0
  for round in $(seq 1 "$rounds"); do
    echo "== \"$key\": round $round of $rounds" >&2
    run_launcher "$key" "$app" "$round"
    run_two_pass "$key" "$peer_payload" "$round"
    run_pipe "$key" "$peer_payload" "$round"
    run_decode_only "$key" "$peer_payload" "$round"
  done
  cp "$cache/payloads/$key/meta" "$results/meta.$key"
done
rm -rf "$run_root"

# --- figures ---------------------------------------------------------------
python3 "$root/scripts/benchmark_report.py" "$results" "${payload_keys[@]}" | tee "$results/table.txt"
if [ -n "$chart" ]; then
  mkdir -p "$(dirname "$chart")"
  gnuplot -e "datafile='$results/stages.dat'; titles='$results/titles.gp'; output='$chart'" "$root/scripts/benchmark_chart.gp"
  echo "chart: $chart" >&2
fi

if [ "$micro" = 1 ]; then
  echo "== micro-benchmarks (memory-backed files)" >&2
  "$build/harrowmint_micro_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    | tee "$results/micro.txt"
fi
