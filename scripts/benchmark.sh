#!/usr/bin/env bash
# Puts the launcher's first start beside the standard tools on the same two
# payloads, built once from real trees on this machine and kept in a cache
# folder outside the repository:
#   A  the launcher's full first start in a sandbox (own HOME, a stand-in open)
#   B  zstd -d -o file.tar, then tar -xf file.tar
#   C  zstd -dc | tar -x
#   D  zstd -d to /dev/null
# and, for what a developer would otherwise ship the same app in,
#   P  the launcher's first start of the bundle harrowmint-pack makes (defaults)
#   Z  unzip of `zip -9 -r -y`
#   X  xz -dc | tar -x of `tar | xz -9`
# in alternating rounds (A B C D P Z X A B ...), each from the same state,
# with the old output removed and the disk synced outside the timed part.
# Before them, scripts/benchmark_pack.sh times harrowmint-pack beside
# `tar | zstd -19 -T0` on the same trees. Prints a table, writes the raw
# figures and two charts, then runs the micro-benchmarks.
#
#   bash scripts/benchmark.sh [--rounds N] [--payload big|small] [--no-micro]
#                             [--chart FILE] [--formats-chart FILE]
#                             [--pack-rounds N] [--no-pack] [--pack-jobs]
#                             [--payloads-only]
#
# --pack-jobs adds the piece sizes tried (benchmark_pack.sh --jobs; long).
# HARROWMINT_BENCH_CACHE overrides the cache folder; results go to its
# results/ folder (runs.tsv, syscalls.tsv, pack.tsv, table.txt, micro.txt).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds=7
only=""
micro=1
payloads_only=0
chart="$root/docs/benchmark-stages.png"
formats_chart="$root/docs/benchmark-formats.png"
pack=1
pack_rounds=3
pack_jobs=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --payload) only="$2"; shift 2 ;;
    --no-micro) micro=0; shift ;;
    --chart) chart="$2"; shift 2 ;;
    --formats-chart) formats_chart="$2"; shift 2 ;;
    --pack-rounds) pack_rounds="$2"; shift 2 ;;
    --no-pack) pack=0; shift ;;
    --pack-jobs) pack_jobs="--jobs"; shift ;;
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
bench_packages=(time strace gnuplot-nox libbenchmark-dev python3 zip unzip xz-utils)
missing=()
for package in "${bench_packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  bash "$root/scripts/apt-get.sh" update >/dev/null
  bash "$root/scripts/apt-get.sh" install -y "${missing[@]}" >/dev/null
fi

echo "== building a Release launcher in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHARROWMINT_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target launcher harrowmint-pack make_example_payload \
  $([ "$micro" = 1 ] && echo harrowmint_micro_bench) >/dev/null
# HARROWMINT_BENCH_LAUNCHER measures another build of the launcher (say, a
# saved one from before a change) in the same harness.
launcher="${HARROWMINT_BENCH_LAUNCHER:-$build/launcher}"

# --- payloads --------------------------------------------------------------
# Each payload folder holds the launcher's payload (its own dialect: a link's
# target is the entry's data) and, for the peers, a standard GNU tar archive
# of the very same tree, both compressed the same way. A GNU tar would make
# every dialect link as a link to "" and then read its target as a header.
zstd_options=(-q -19 --zstd=wlog=27 -T0 -B67108864)

# shellcheck source=lib/sample_app.sh
. "$root/scripts/lib/sample_app.sh"

# The trees themselves, each put into an app bundle, are kept too: the
# packing runs and the zip are made from them.
build_tree() {  # KEY APPNAME SOURCE...
  local key="$1" app="$2"; shift 2
  local dir="$cache/trees/$key"
  [ -s "$dir/done" ] && return 0
  echo "== copying the \"$key\" tree from $* (once)" >&2
  rm -rf "$dir"; mkdir -p "$dir"
  local bundle="$dir/$app.app"
  sample_skeleton "$bundle" "com.example.$key" "$app"
  local source
  for source in "$@"; do cp -a "$source" "$bundle/Contents/Resources/"; done
  printf 'app=%s\nsources=%s\n' "$app" "$*" > "$dir/done"
}

build_payload() {  # KEY
  local key="$1" dir="$cache/payloads/$1" stage="$cache/trees/$1"
  local app; app="$(sed -n 's/^app=//p' "$stage/done")"
  local bundle="$stage/$app.app"
  [ -s "$dir/meta" ] && return 0
  echo "== building the \"$key\" payload (once; level 19, window 2^27)" >&2
  rm -rf "$dir"; mkdir -p "$dir"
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
    sed -n 's/^sources=/sources=/p' "$stage/done"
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
  mv "$dir/meta.partial" "$dir/meta"
}

# What a developer would otherwise ship: the app zipped (links kept as links)
# and GNU tar's archive through xz at its highest preset. Made once.
build_formats() {  # KEY
  local key="$1" dir="$cache/payloads/$1" stage="$cache/trees/$1"
  local app; app="$(sed -n 's/^app=//p' "$stage/done")"
  if [ ! -s "$dir/$app.zip" ]; then
    echo "== zip -9 -r -y of the \"$key\" tree (once)" >&2
    rm -f "$dir/$app.partial.zip"
    (cd "$stage" && zip -q -9 -r -y "$dir/$app.partial.zip" "$app.app")
    mv "$dir/$app.partial.zip" "$dir/$app.zip"
  fi
  if [ ! -s "$dir/$app-gnu.tar.xz" ]; then
    echo "== tar | xz -9 of the \"$key\" tree (once)" >&2
    tar -C "$stage" --sort=name --hard-dereference --owner=0 --group=0 --numeric-owner -cf - "$app.app" |
      xz -9 > "$dir/$app-gnu.tar.xz.partial"
    mv "$dir/$app-gnu.tar.xz.partial" "$dir/$app-gnu.tar.xz"
  fi
}

# The bundle harrowmint-pack makes with its defaults (the packing runs leave
# theirs; without them it is made here, once).
build_packed() {  # KEY
  local key="$1" dir="$cache/payloads/$1" stage="$cache/trees/$1"
  local app; app="$(sed -n 's/^app=//p' "$stage/done")"
  [ -s "$dir/packed/$app.app/Contents/Resources/$app.tar.zst" ] && return 0
  echo "== harrowmint-pack of the \"$key\" tree" >&2
  rm -rf "$dir/packed"; mkdir -p "$dir/packed"
  "$build/harrowmint-pack" pack "$stage/$app.app" "$dir/packed/$app.app" --launcher "$launcher" >/dev/null 2>"$dir/packed.log"
}

python_tree="$(ls -d /usr/lib/python3.11 2>/dev/null || ls -d /usr/lib/python3.* | sort -V | tail -1)"
payload_keys=()
if [ -z "$only" ] || [ "$only" = big ]; then
  build_tree big Big /usr/lib/llvm-14 /usr/share/doc
  payload_keys+=(big)
fi
if [ -z "$only" ] || [ "$only" = small ]; then
  build_tree small Small "$python_tree"
  payload_keys+=(small)
fi
for key in "${payload_keys[@]}"; do
  build_payload "$key"
  build_formats "$key"
done
[ "$payloads_only" = 1 ] && exit 0

# --- runs ----------------------------------------------------------------------
# Other work on a shared machine would otherwise preempt whichever tool happens
# to run; a higher priority (root only) spares all of them alike.
[ "$(id -u)" -eq 0 ] && renice -n -10 -p $$ >/dev/null

# --- packing -------------------------------------------------------------------
if [ "$pack" = 1 ]; then
  bash "$root/scripts/benchmark_pack.sh" --cache "$cache" --tool "$build/harrowmint-pack" --launcher "$launcher" \
    --rounds "$pack_rounds" $pack_jobs "${payload_keys[@]}"
fi
for key in "${payload_keys[@]}"; do build_packed "$key"; done

# --- first starts --------------------------------------------------------------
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
  sample_plist "com.example.$key" "$app" "$app" > "$run_root/shipped/$app.app/Contents/Info.plist"
  cp "$cache/payloads/$key/$app.tar.zst" "$run_root/shipped/$app.app/Contents/Resources/"
  mkdir -p "$run_root/shipped-packed"
  cp -a "$cache/payloads/$key/packed/$app.app" "$run_root/shipped-packed/"
}

# The shipped bundle (the benchmark's own, or with SHIPPED shipped-packed the
# one harrowmint-pack made) back in place and no workspace: a first start again.
reset_launcher() {  # APP [SHIPPED]
  rm -rf "$run_root/Applications/$1.app" "$run_root/home/Library"
  cp -al "$run_root/${2:-shipped}/$1.app" "$run_root/Applications/"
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

run_launcher() {  # KEY APP ROUND [TOOL SHIPPED]
  local key="$1" app="$2" round="$3" tool="${4:-A}" t0 t1 err="$run_root/launcher-stderr"
  reset_launcher "$app" "${5:-shipped}"
  t0=$(now)
  (cd "$run_root" && $(launcher_command) /usr/bin/time -f "$time_format" -o "$run_root/time.a" \
    "$run_root/Applications/$app.app/Contents/MacOS/$app" 2> "$err" < /dev/null)
  t1=$(now)
  grep -q "^bundleFileName: $app.app$" "$err" || { echo "first start failed:" >&2; cat "$err" >&2; exit 1; }
  ! grep -q '^error: ' "$err" || { cat "$err" >&2; exit 1; }
  local decompress untar
  decompress=$(sed -n 's/^Time taken to decompress: \([0-9]*\) ns$/\1/p' "$err")
  untar=$(sed -n 's/^Time taken to untar: \([0-9]*\) ns$/\1/p' "$err")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t\t%s\t%s\n' "$key" "$round" "$tool" "$(seconds $((t1 - t0)))" \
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

run_unzip() {  # KEY ZIP ROUND
  local t0 t1
  reset_peer
  t0=$(now)
  /usr/bin/time -f "$time_format" -o "$run_root/time.z" unzip -q "$2" -d "$run_root/peer"
  t1=$(now)
  printf '%s\t%s\tZ\t%s\t%s\t%s\t%s\t\t\t\n' "$1" "$3" "$(seconds $((t1 - t0)))" \
    "$(field "$run_root/time.z" 2)" "$(field "$run_root/time.z" 3)" "$(field "$run_root/time.z" 4)" >> "$rows"
}

run_xz_pipe() {  # KEY TAR_XZ ROUND
  local t0 t1
  reset_peer
  t0=$(now)
  (cd "$run_root/peer" && /usr/bin/time -f "$time_format" -o "$run_root/time.x1" xz -dc "$2" |
    /usr/bin/time -f "$time_format" -o "$run_root/time.x2" tar "${tar_options[@]}" -x)
  t1=$(now)
  printf '%s\t%s\tX\t%s\t%s\t%s\t%s\t%s\t\t\n' "$1" "$3" "$(seconds $((t1 - t0)))" \
    "$(sum_field "$run_root/time.x1" "$run_root/time.x2" 2)" "$(sum_field "$run_root/time.x1" "$run_root/time.x2" 3)" \
    "$(field "$run_root/time.x1" 4)" "$(field "$run_root/time.x2" 4)" >> "$rows"
}

# Each of the other formats must give the very tree that was packed.
check_formats() {  # KEY APP ZIP TAR_XZ
  local key="$1" app="$2" tree="$cache/trees/$1/$2.app"
  same_tree() {  # WHAT PATH
    if ! diff -r --no-dereference "$2" "$tree" > "$run_root/diff" 2>&1; then
      echo "$1 gave a different tree:" >&2; head "$run_root/diff" >&2; exit 1
    fi
  }
  reset_launcher "$app" shipped-packed
  (cd "$run_root" && $(launcher_command) "$run_root/Applications/$app.app/Contents/MacOS/$app" 2>/dev/null < /dev/null)
  same_tree "the first start of harrowmint-pack's bundle" "$run_root/Applications/$app.app"
  reset_peer
  unzip -q "$3" -d "$run_root/peer"
  same_tree unzip "$run_root/peer/$app.app"
  reset_peer
  (cd "$run_root/peer" && xz -dc "$4" | tar "${tar_options[@]}" -x)
  same_tree "xz -dc | tar -x" "$run_root/peer/$app.app"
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
  zip="$cache/payloads/$key/$app.zip"
  tar_xz="$cache/payloads/$key/$app-gnu.tar.xz"
  packed_payload="$cache/payloads/$key/packed/$app.app/Contents/Resources/$app.tar.zst"
  prepare_sandbox "$key"
  echo "== \"$key\": system calls (untimed, strace -c -f) and a check of the installed trees" >&2
  count_syscalls "$key" "$app" "$peer_payload"
  check_formats "$key" "$app" "$zip" "$tar_xz"
  # One untimed round first, so that every tool meets the same warm caches.
  round_of_runs() {  # ROUND
    run_launcher "$key" "$app" "$1"
    run_two_pass "$key" "$peer_payload" "$1"
    run_pipe "$key" "$peer_payload" "$1"
    run_decode_only "$key" "$peer_payload" "$1"
    run_launcher "$key" "$app" "$1" P shipped-packed
    run_unzip "$key" "$zip" "$1"
    run_xz_pipe "$key" "$tar_xz" "$1"
  }
  round_of_runs 0
  for round in $(seq 1 "$rounds"); do
    echo "== \"$key\": round $round of $rounds" >&2
    round_of_runs "$round"
  done
  {
    cat "$cache/payloads/$key/meta"
    echo "packed_bytes=$(stat -c %s "$packed_payload")"
    echo "packed_bundle_bytes=$(du -sb --apparent-size "$cache/payloads/$key/packed/$app.app" | cut -f1)"
    echo "launcher_bytes=$(stat -c %s "$launcher")"
    echo "zip_bytes=$(stat -c %s "$zip")"
    echo "xz_bytes=$(stat -c %s "$tar_xz")"
  } > "$results/meta.$key"
done
rm -rf "$run_root"

# --- figures ---------------------------------------------------------------
python3 "$root/scripts/benchmark_report.py" "$results" "${payload_keys[@]}" | tee "$results/table.txt"
if [ -n "$chart" ]; then
  mkdir -p "$(dirname "$chart")"
  gnuplot -e "datafile='$results/stages.dat'; titles='$results/titles.gp'; output='$chart'" "$root/scripts/benchmark_chart.gp"
  echo "chart: $chart" >&2
fi
if [ -n "$formats_chart" ]; then
  mkdir -p "$(dirname "$formats_chart")"
  gnuplot -e "datafile='$results/formats.dat'; titles='$results/titles.gp'; output='$formats_chart'" \
    "$root/scripts/benchmark_formats_chart.gp"
  echo "chart: $formats_chart" >&2
fi

if [ "$micro" = 1 ]; then
  echo "== micro-benchmarks (memory-backed files)" >&2
  "$build/harrowmint_micro_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    | tee "$results/micro.txt"
fi
