#!/usr/bin/env bash
# Packing beside zstd itself, on the trees scripts/benchmark.sh keeps in its
# cache (called by it; runs alone as well once those trees exist):
#   R   tar --sort=name --format=ustar -cf - X.app | zstd -19 -T0   (the reference)
#   RL  the same with zstd --long=27
#   T   harrowmint-pack pack X.app OUT.app        (default: level 19, long matching)
#   N   harrowmint-pack pack X.app OUT.app --no-long
# in alternating rounds (R RL T N R RL T N ...), once the tree has been read
# into the page cache. With --jobs, then once per piece size: the tool's own
# tar through the zstd tool with the piece size (-B) and history (ovlog) the
# tool would choose for it, with and without long matching; the zstd tool
# and harrowmint-pack give the same bytes for the same parameters, so this
# shows what the other piece sizes would have given.
#
#   bash scripts/benchmark_pack.sh --cache DIR --tool PATH --launcher PATH
#                                  [--rounds N] [--jobs] KEY...
#
# Writes DIR/results/pack.tsv (and pack-jobs.tsv) and leaves the bundle of
# the last T run in DIR/payloads/KEY/packed/ for the first-start runs.
set -euo pipefail
cache="" tool="" launcher="" rounds=3 jobs=0 keys=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) cache="$2"; shift 2 ;;
    --tool) tool="$2"; shift 2 ;;
    --launcher) launcher="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --jobs) jobs=1; shift ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) keys+=("$1"); shift ;;
  esac
done
[ -n "$cache" ] && [ -x "$tool" ] && [ -x "$launcher" ] && [ "${#keys[@]}" -gt 0 ] ||
  { echo "usage: benchmark_pack.sh --cache DIR --tool PATH --launcher PATH [--rounds N] [--jobs] KEY..." >&2; exit 2; }

results="$cache/results"
run="${TMPDIR:-/tmp}/harrowmint-bench-pack"
mkdir -p "$results"
rows="$results/pack.tsv"
job_rows="$results/pack-jobs.tsv"
printf 'payload\tround\ttool\twall_s\tuser_s\tsys_s\tbytes\tload\n' > "$rows"
[ "$jobs" = 1 ] && printf 'payload\tlong\tjob_bytes\toverlap_log\tchosen\twall_s\tuser_s\tbytes\tload\n' > "$job_rows"

time_format='%e %U %S'
now() { local t="$EPOCHREALTIME"; echo "${t/./}"; }
seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
load() { cut -d' ' -f1 /proc/loadavg; }
cpu() {  # FIELD FILE... -> the sum over the files
  awk -v n="$1" 'FNR == 1 { s += $n } END { printf "%.2f", s }' "${@:2}"
}

# The reference: what a developer without this tool would type.
run_reference() {  # KEY APP ROUND TOOL ZSTD_OPTION...
  local key="$1" app="$2" round="$3" label="$4"; shift 4
  local t0 t1 out="$run/reference.tar.zst"
  rm -f "$out"; sync
  t0=$(now)
  (cd "$cache/trees/$key" && /usr/bin/time -f "$time_format" -o "$run/time.tar" \
     tar --sort=name --format=ustar -cf - "$app.app" |
   /usr/bin/time -f "$time_format" -o "$run/time.zstd" zstd -q -19 -T0 "$@" > "$out")
  t1=$(now)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$key" "$round" "$label" "$(seconds $((t1 - t0)))" \
    "$(cpu 2 "$run/time.tar" "$run/time.zstd")" "$(cpu 3 "$run/time.tar" "$run/time.zstd")" \
    "$(stat -c %s "$out")" "$(load)" >> "$rows"
}

run_tool() {  # KEY APP ROUND TOOL OUTPUT OPTION...
  local key="$1" app="$2" round="$3" label="$4" output="$5"; shift 5
  local t0 t1
  rm -rf "$output"; mkdir -p "$(dirname "$output")"; sync
  t0=$(now)
  /usr/bin/time -f "$time_format" -o "$run/time.tool" "$tool" pack "$cache/trees/$key/$app.app" "$output" \
    --launcher "$launcher" "$@" > "$run/tool.out" 2> "$run/tool.err" ||
    { cat "$run/tool.err" >&2; exit 1; }
  t1=$(now)
  ! grep -q 'no threads' "$run/tool.err" || { cat "$run/tool.err" >&2; exit 1; }
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$key" "$round" "$label" "$(seconds $((t1 - t0)))" \
    "$(cpu 2 "$run/time.tool")" "$(cpu 3 "$run/time.tool")" \
    "$(stat -c %s "$output/Contents/Resources/$app.tar.zst")" "$(load)" >> "$rows"
}

# The piece size harrowmint-pack picks (payloadJobSplit): a fifteenth of the
# content in whole MiB, from 1 to 64 MiB; the history is the largest power of
# two that fits a piece, counted from 2^24 with long matching and from the
# window (2^23 at level 19) without.
chosen_job() { awk -v n="$1" 'BEGIN { m = 1048576; j = int((int((n + 14) / 15) + m - 1) / m) * m;
  if (j < m) j = m; if (j > 64 * m) j = 64 * m; printf "%d", j }'; }
overlap_log() {  # JOB_BYTES LONG
  awk -v j="$1" -v long="$2" 'BEGIN { base = long ? 24 : 23; f = 0; while (2 ^ (f + 1) <= j) f++;
    o = 9 - (base > f ? base - f : 0); if (o < 1) o = 1; printf "%d", o }'
}

run_job_try() {  # KEY TAR LONG JOB_BYTES CHOSEN
  local key="$1" tar="$2" long="$3" job="$4" chosen="$5" t0 t1 options=(-q -f -19 -T0)
  [ "$long" = 1 ] && options+=(--long=27)
  local overlap=""
  if [ "$job" != 0 ]; then
    overlap=$(overlap_log "$job" "$long")
    options+=(-B"$job" --zstd=ovlog="$overlap")
  fi
  rm -f "$run/try.zst"; sync
  t0=$(now)
  /usr/bin/time -f "$time_format" -o "$run/time.try" zstd "${options[@]}" -o "$run/try.zst" "$tar"
  t1=$(now)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$key" "$long" "$job" "$overlap" "$chosen" \
    "$(seconds $((t1 - t0)))" "$(cpu 2 "$run/time.try")" "$(stat -c %s "$run/try.zst")" "$(load)" >> "$job_rows"
}

for key in "${keys[@]}"; do
  app="$(sed -n 's/^app=//p' "$cache/trees/$key/done")"
  packed="$cache/payloads/$key/packed/$app.app"
  rm -rf "$run"; mkdir -p "$run"
  tar -C "$cache/trees/$key" -cf - "$app.app" | cat > /dev/null
  for round in $(seq 1 "$rounds"); do
    echo "== \"$key\": packing, round $round of $rounds" >&2
    run_reference "$key" "$app" "$round" R
    run_reference "$key" "$app" "$round" RL --long=27
    run_tool "$key" "$app" "$round" T "$packed"
    run_tool "$key" "$app" "$round" N "$run/nolong/$app.app" --no-long
  done
  if [ "$jobs" = 1 ]; then
    zstd -q -d -c "$packed/Contents/Resources/$app.tar.zst" > "$run/$app.tar"
    tar_bytes=$(stat -c %s "$run/$app.tar")
    chosen=$(chosen_job "$tar_bytes")
    for long in 1 0; do
      sizes=(0 1048576 2097152 4194304 8388608 16777216 33554432)
      [[ " ${sizes[*]} " == *" $chosen "* ]] || sizes+=("$chosen")
      for job in "${sizes[@]}"; do
        echo "== \"$key\": piece size $job, long matching $long" >&2
        run_job_try "$key" "$run/$app.tar" "$long" "$job" "$([ "$job" = "$chosen" ] && echo 1 || echo 0)"
      done
    done
  fi
  rm -rf "$run"
done
