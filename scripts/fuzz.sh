#!/usr/bin/env bash
# Builds the libFuzzer targets (in FUZZ_BUILD, default build-fuzz; clang,
# ASan and UBSan) and runs every target for SECONDS_PER_TARGET seconds
# (default 60), all targets at the same time, each with FUZZ_WORKERS
# processes (default: the cores shared out among the targets). Prints, per
# target, the executions, the coverage of the corpus at the end (cov/ft as
# libFuzzer counts them) and the crashes, and exits 1 if any target crashed,
# leaked, timed out or ran out of memory.
#
# Everything a run makes stays outside the repository, in FUZZ_OUT (default
# /tmp/harrowmint-fuzz/<date-time>): the grown corpora, the logs, and the
# reproducers in crashes/<target>/. The committed seeds in fuzz/corpus are
# only read; the Zstandard golden vectors of ../shared/testdata, when present,
# are copied into the run's own seed folder, never into the repository, and
# the real signed app's signature is written there likewise.
#
# FUZZ_TARGETS (default: all of fuzz/targets) names the targets to run,
# separated by spaces. The real signed apps of ../shared/testdata, when
# present, give the bundle_seal target its seeds too: each seal with the
# names of the files it seals, made in the run's own seed folder.
#
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
# The targets, each with its dictionary and options: fuzz/targets.
targets=()
declare -A dictionaries options
while read -r target _code dictionary target_options; do
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $target "* ]]; then continue; fi
  targets+=("$target")
  dictionaries[$target]="$root/fuzz/$dictionary"
  options[$target]="$target_options"
done < <(grep '^[a-z]' "$root/fuzz/targets")
cores="$(nproc)"
workers="${FUZZ_WORKERS:-$(( cores / ${#targets[@]} > 0 ? cores / ${#targets[@]} : 1 ))}"
out="${FUZZ_OUT:-/tmp/harrowmint-fuzz/$(date -u +%Y%m%d-%H%M%S)}"
build="${FUZZ_BUILD:-$root/build-fuzz}"

bash "$root/scripts/install-dependencies.sh" fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DHARROWMINT_FUZZ=ON -DHARROWMINT_TESTS=OFF >/dev/null
cmake --build "$build" -j "$cores"

# The targets' scratch folders (workspaces, tar files) go to a memory file
# system where there is one; they are removed when the run ends.
scratch_base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
scratch="$(mktemp -d "$scratch_base/harrowmint-fuzz-scratch-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$out"
golden="$root/../shared/testdata/zstd-golden"
if [ -d "$golden" ]; then
  mkdir -p "$out/seeds/decompress_payload"
  find "$golden" -name '*.zst' -type f -exec cp {} "$out/seeds/decompress_payload/" \;
fi

# The real Developer ID app's executable, superblob and CMS signature, for
# the code signature's target, written from the fixture for this run.
signed_app="$root/../shared/testdata/signed-apps/DevSignedApp.zip"
if [ -f "$signed_app" ]; then
  "$build/fuzz/make_fuzz_seeds" --signed-app "$signed_app" "$out/seeds/code_signature"
fi

# A seal seed: the seal's bytes, a line "#tree", then an entry per file the
# bundle holds beside its _CodeSignature (F, its path below Contents or the
# version folder, NUL, no content, NUL), as fuzz/bundle_seal_fuzzer.cc reads.
signed_apps="$root/../shared/testdata/signed-apps"
if [ -d "$signed_apps" ]; then
  mkdir -p "$out/seeds/bundle_seal" "$scratch/signed-apps"
  [ ! -f "$signed_apps/DevSignedApp.zip" ] || unzip -q -o "$signed_apps/DevSignedApp.zip" -d "$scratch/signed-apps"
  [ ! -d "$signed_apps/CodeSignedBoth.bundle" ] || cp -R "$signed_apps/CodeSignedBoth.bundle" "$scratch/signed-apps/"
  seal_number=0
  while IFS= read -r -d '' seal; do
    seal_root="$(dirname "$(dirname "$seal")")"
    seal_number=$((seal_number + 1))
    {
      cat "$seal"
      printf '\n#tree\n'
      (cd "$seal_root" && find . -type f ! -path './_CodeSignature/*' -printf 'F%P\0\0')
    } >"$out/seeds/bundle_seal/real-seal-$seal_number"
  done < <(find "$scratch/signed-apps" -path '*/_CodeSignature/CodeResources' -type f -print0)
fi

seed_folders() {
  echo "$root/fuzz/corpus/$1"
  [ ! -d "$out/seeds/$1" ] || echo "$out/seeds/$1"
}

echo "fuzzing ${#targets[@]} targets for ${seconds}s each, ${workers} worker(s) per target; output in $out"
pids=()
# shellcheck disable=SC2207
for target in "${targets[@]}"; do
  mkdir -p "$out/corpus/$target" "$out/crashes/$target" "$out/logs/$target" "$scratch/$target"
  seed_dirs=($(seed_folders "$target"))
  for worker in $(seq 1 "$workers"); do
    # shellcheck disable=SC2046,SC2086
    TMPDIR="$scratch/$target" "$build/fuzz/${target}_fuzzer" \
      -max_total_time="$seconds" -timeout=60 -close_fd_mask=2 -print_final_stats=1 \
      -dict="${dictionaries[$target]}" ${options[$target]} \
      -artifact_prefix="$out/crashes/$target/" \
      "$out/corpus/$target" "${seed_dirs[@]}" >"$out/logs/$target/worker-$worker.log" 2>&1 &
    pids+=($!)
  done
done
failed_processes=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed_processes=$((failed_processes + 1))
done

crashed=0
printf '\n%-20s %14s %8s %8s %8s %8s\n' target executions cov ft corpus crashes
for target in "${targets[@]}"; do
  executions=0
  for log in "$out/logs/$target"/worker-*.log; do
    count="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || true)"
    executions=$((executions + ${count:-0}))
  done
  # The coverage of everything found, measured over the final corpus alone.
  # shellcheck disable=SC2046,SC2086
  inited="$(TMPDIR="$scratch/$target" "$build/fuzz/${target}_fuzzer" -runs=0 -close_fd_mask=2 \
    ${options[$target]} "$out/corpus/$target" $(seed_folders "$target") 2>&1 | grep 'INITED' | tail -1 || true)"
  cov="$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$inited")"
  ft="$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$inited")"
  corpus="$(find "$out/corpus/$target" -type f | wc -l)"
  # Slow units (slow-unit-*) are kept there too but are no faults.
  crashes="$(find "$out/crashes/$target" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | wc -l)"
  [ "$crashes" -eq 0 ] || crashed=1
  printf '%-20s %14s %8s %8s %8s %8s\n' "$target" "$executions" "${cov:-?}" "${ft:-?}" "$corpus" "$crashes"
done
if [ "$crashed" -ne 0 ] || [ "$failed_processes" -ne 0 ]; then
  echo "fuzzing found faults ($failed_processes process(es) ended abnormally); reproducers in $out/crashes" >&2
  exit 1
fi
echo "no crashes; corpora and logs in $out"
