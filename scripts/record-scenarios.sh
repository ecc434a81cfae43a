#!/usr/bin/env bash
# Records what the built tool and launcher do on a fixed set of scenarios, so
# that two builds can be compared by their behaviour:
#
#   bash scripts/record-scenarios.sh BUILD_DIR OUT_DIR
#   diff -r RECORDS_OF_ONE_BUILD OUT_DIR
#
# BUILD_DIR holds harrowmint-pack and the Linux launcher. Each scenario runs
# in a fresh folder of its own, /tmp/harrowmint-scenario.XXXXXX (always
# under /tmp, so that its paths have one length and the long-path scenarios
# land on the same byte counts), with its own HOME, TMPDIR and a recording
# `open` on PATH. OUT_DIR/<scenario>.txt gets, for each step, the command,
# its exit status, standard output and standard error, and then every path
# below the scenario's folder (kind, mode, size, SHA-256 of the content, link
# target, and the modification time where a scenario set it on purpose).
# What differs from run to run is masked: the folder (<ROOT>), BUILD_DIR
# (<BUILD>), the Python that runs a step (<PYTHON>), the launcher's timings,
# process ids, the progress line's rate and time left, and the launcher's
# own bytes wherever a bundle carries it (<LAUNCHER>: they change with every
# build, while the payloads must not). Two runs of one build give identical
# records; OUT_DIR/index.txt lists the scenarios in order.
set -euo pipefail
# The modes of everything a scenario makes, and so of the sample's payload.
umask 022

[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR" >&2; exit 2; }
build="$(cd "$1" && pwd -P)"
mkdir -p "$2"
out="$(cd "$2" && pwd -P)"
here="$(cd "$(dirname "$0")" && pwd -P)"
helper="$here/scenario_record.py"
tool="$build/harrowmint-pack"
launcher="$build/launcher"
for program in "$tool" "$launcher"; do
  [ -x "$program" ] || { echo "record-scenarios: no $program (build BUILD_DIR first)" >&2; exit 1; }
done
for program in zstd python3 sha256sum; do
  command -v "$program" >/dev/null || { echo "record-scenarios: $program is needed" >&2; exit 1; }
done
rm -f "$out"/*.txt

# A time in the past for every file of the sample app: pack stores each
# entry's modification time, so the payload's bytes hold only with fixed ones.
sample_time=1000000000

root=""
record=""
cleanup() { [ -z "$root" ] || rm -rf "$root"; }
trap cleanup EXIT

# The interpreter itself, not a version manager's shim in front of it: the
# helper runs a few times per step.
python="$(python3 -c 'import sys; print(sys.executable)')"
normalise() { "$python" "$helper" normalise "$root" "$build" "$python"; }

# Starts a scenario: a fresh folder with home/, tmp/, bin/open.
scenario() {
  cleanup
  root="$(mktemp -d /tmp/harrowmint-scenario.XXXXXX)"
  root="$(cd "$root" && pwd -P)"
  record="$out/$1.txt"
  echo "$1" >> "$out/index.txt"
  printf '# scenario %s\n' "$1" > "$record"
  mkdir -p "$root/home" "$root/tmp" "$root/bin"
  # Its own PATH for mv: the launcher's holds nothing but bin/. The record's
  # place follows from the script's own, so that its bytes are the same in
  # every scenario.
  cat > "$root/bin/open" <<'OPEN'
#!/bin/sh
PATH=/usr/bin:/bin
record="${0%/bin/open}/open-record"
{ for argument in "$@"; do printf 'arg:%s\n' "$argument"; done
  printf 'ppid:%s\n' "$PPID"
  printf 'cwd:%s\n' "$(pwd)"
  env | LC_ALL=C sort | sed 's/^/env:/'
} > "$record.partial"
mv "$record.partial" "$record"
OPEN
  chmod 755 "$root/bin/open"
}

# The environment of every step: nothing of this shell's.
base_env() { echo "HOME=$root/home" "PATH=$root/bin:/usr/bin:/bin" "TMPDIR=$root/tmp" "LC_ALL=C"; }

# step [VAR=VALUE...] -- COMMAND...: runs COMMAND in the scenario's folder
# with the base environment (VAR=VALUE added or replacing; VAR= alone
# removes VAR) and appends what it did to the record; its exit status is
# left in $status.
step() {
  local -a environment
  read -r -a environment <<< "$(base_env)"
  while [ "$1" != "--" ]; do
    local name="${1%%=*}" value="${1#*=}" kept=()
    for entry in "${environment[@]}"; do [ "${entry%%=*}" = "$name" ] || kept+=("$entry"); done
    environment=("${kept[@]}")
    [ -z "$value" ] || environment+=("$1")
    shift
  done
  shift
  status=0
  (cd "$root" && exec env -i "${environment[@]}" "$@") < /dev/null > "$root/.stdout" 2> "$root/.stderr" || status=$?
  {
    printf '\n== command\n'
    printf '%s\n' "${environment[*]}" "$(printf '%q ' "$@")"
    printf '== status\n%s\n' "$status"
    printf '== stdout\n'
    cat "$root/.stdout"
    printf '== stderr\n'
    cat "$root/.stderr"
  } | normalise >> "$record"
  rm -f "$root/.stdout" "$root/.stderr"
}

# A first start: the launcher at the given path, then what `open` received
# once it has written it (it runs after the launcher has ended).
start() {
  step "$@"
  local waited=0
  if [ "$status" -eq 0 ]; then
    while [ ! -e "$root/open-record" ] && [ $waited -lt 200 ]; do sleep 0.05; waited=$((waited + 1)); done
  fi
  {
    printf '== open received\n'
    if [ -e "$root/open-record" ]; then normalise < "$root/open-record"; rm -f "$root/open-record"; else echo "(open was not started)"; fi
  } >> "$record"
}

# Ends a scenario: the disk below its folder.
disk() {
  { printf '\n== disk\n'; "$python" "$helper" tree "$root" "$launcher" | normalise; } >> "$record"
}

# A setup command that must succeed and is not itself recorded.
quietly() {
  local -a environment
  read -r -a environment <<< "$(base_env)"
  (cd "$root" && env -i "${environment[@]}" "$@") < /dev/null > /dev/null 2>&1 ||
    { echo "record-scenarios: setup failed in $(basename "$record" .txt): $*" >&2; exit 1; }
}

# The sample app and its pieces: sample_plist, sample_program, sample_app.
# shellcheck source=lib/sample_app.sh
. "$here/lib/sample_app.sh"

# source/Sample.app, every time fixed.
sample_source() {
  sample_app "$root/source/Sample.app"
  fix_times "$root/source"
}

fix_times() { find "$1" -depth -exec touch -h -d "@$sample_time" {} +; }

# A bundle packed from the sample app, at Applications/Sample.app.
packed_sample() {
  sample_source
  mkdir -p "$root/Applications"
  quietly "$tool" pack source/Sample.app Applications/Sample.app --launcher "$launcher"
}

# Applications/Example.app by hand: the launcher, an Info.plist, and a
# payload of the given bytes (read from stdin) under the given name.
bundle_with_payload() { # payload-name [plist-text-file]
  local bundle="$root/Applications/Example.app"
  mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
  cp "$launcher" "$bundle/Contents/MacOS/Example"
  chmod 755 "$bundle/Contents/MacOS/Example"
  if [ -n "${2:-}" ]; then cp "$2" "$bundle/Contents/Info.plist"; else sample_plist com.example.app Example Example > "$bundle/Contents/Info.plist"; fi
  cat > "$bundle/Contents/Resources/$1"
}

tar_of() { "$python" "$helper" tar "$@"; }
zst() { zstd -q -c --check -19; }

# The archive of a small installable app, Example.app.
example_archive() {
  tar_of dir:Example.app/ dir:Example.app/Contents/ dir:Example.app/Contents/MacOS/ \
    "file:Example.app/Contents/Info.plist:$(sample_plist com.example.app Example Example)" \
    "file:Example.app/Contents/MacOS/Example:Example is running" \
    dir:Example.app/Contents/Resources/ "file:Example.app/Contents/Resources/data.txt:data" \
    link:Example.app/Contents/Resources/link:data.txt "$@" end
}

run_launcher() { start "$@" -- "$root/Applications/Example.app/Contents/MacOS/Example"; }

# ---------------------------------------------------------------- the tool

scenario tool-usage
step -- "$tool"
step -- "$tool" --help
step -- "$tool" -h
step -- "$tool" --version
step -- "$tool" -V
step -- "$tool" frobnicate
step -- "$tool" --frobnicate
for verb in pack list verify extract; do
  step -- "$tool" "$verb" --help
  step -- "$tool" help "$verb"
  step -- "$tool" "$verb"
  step -- "$tool" "$verb" --no-such-option
  step -- "$tool" "$verb" a b c d
done
step -- "$tool" help
step -- "$tool" help frobnicate
step -- "$tool" pack --level 0 x.app y.app
step -- "$tool" pack --level 23 x.app y.app
step -- "$tool" pack --threads -1 x.app y.app
step -- "$tool" pack --level
disk

scenario pack-default
sample_source
mkdir -p "$root/dist"
step -- "$tool" pack source/Sample.app dist/Sample.app
disk

scenario pack-into-folder
sample_source
mkdir -p "$root/dist"
step -- "$tool" pack source/Sample.app dist
disk

scenario pack-other-name
sample_source
step -- "$tool" pack source/Sample.app Other.app
disk

scenario pack-json
sample_source
step -- "$tool" pack source/Sample.app Sample.app --json
disk

scenario pack-quiet
sample_source
step -- "$tool" pack source/Sample.app Sample.app --quiet
step -- "$tool" pack source/Sample.app Again.app -q
disk

scenario pack-strict
sample_source
step -- "$tool" pack source/Sample.app Sample.app --strict
disk

scenario pack-options
sample_source
step -- "$tool" pack source/Sample.app L3.app --level 3 --threads 1
step -- "$tool" pack source/Sample.app L3T4.app --level 3 --threads 4
step -- "$tool" pack source/Sample.app NoLong.app --no-long
step -- "$tool" pack source/Sample.app Progress.app --progress
disk

scenario pack-source-date-epoch
sample_source
step SOURCE_DATE_EPOCH=999999000 -- "$tool" pack source/Sample.app Epoch.app
step SOURCE_DATE_EPOCH=2000000000 -- "$tool" pack source/Sample.app Later.app
step SOURCE_DATE_EPOCH=12ab -- "$tool" pack source/Sample.app Bad.app
step SOURCE_DATE_EPOCH=-5 -- "$tool" pack source/Sample.app Negative.app
step -- sha256sum Epoch.app/Contents/Resources/Sample.tar.zst Later.app/Contents/Resources/Sample.tar.zst
step -- "$tool" list Epoch.app/Contents/Resources/Sample.tar.zst
disk

scenario pack-existing-output
sample_source
quietly "$tool" pack source/Sample.app Sample.app
step -- "$tool" pack source/Sample.app Sample.app
step -- "$tool" pack source/Sample.app Sample.app --force
echo "a plain file" > "$root/File.app"
step -- "$tool" pack source/Sample.app File.app --force
mkdir -p "$root/victim.app/keep"
echo "kept" > "$root/victim.app/keep/x"
step -- "$tool" pack source/Sample.app victim.app --force
ln -s Sample.app "$root/Link.app"
step -- "$tool" pack source/Sample.app Link.app --force
disk

scenario pack-output-places
sample_source
step -- "$tool" pack source/Sample.app source/Sample.app
step -- "$tool" pack source/Sample.app source/Sample.app/Contents/Inner.app
step -- "$tool" pack source/Sample.app missing/Sample.app
step -- "$tool" pack source/Sample.app Sample.zip
step -- "$tool" pack source/Missing.app Sample.app
disk

scenario pack-link-leaves-app
sample_source
ln -s ../../../../outside "$root/source/Sample.app/Contents/Resources/escape"
ln -s /etc/hostname "$root/source/Sample.app/Contents/Resources/absolute"
fix_times "$root/source"
step -- "$tool" pack source/Sample.app Warned.app
step -- "$tool" pack source/Sample.app Strict.app --strict
disk

scenario pack-case-collision
sample_source
echo one > "$root/source/Sample.app/Contents/Resources/Read"
echo two > "$root/source/Sample.app/Contents/Resources/read"
fix_times "$root/source"
step -- "$tool" pack source/Sample.app Sample.app
disk

scenario pack-unicode-collision
sample_source
echo one > "$root/source/Sample.app/Contents/Resources/$(printf 'caf\303\251')"
echo two > "$root/source/Sample.app/Contents/Resources/$(printf 'cafe\314\201')"
fix_times "$root/source"
step -- "$tool" pack source/Sample.app Sample.app
disk

scenario pack-bad-executable
sample_source
sample_plist com.example.sample Sample Missing > "$root/source/Sample.app/Contents/Info.plist"
fix_times "$root/source"
step -- "$tool" pack source/Sample.app Missing.app
sample_plist com.example.sample Sample ../Sample > "$root/source/Sample.app/Contents/Info.plist"
fix_times "$root/source"
step -- "$tool" pack source/Sample.app Climbing.app
sample_plist com.example.sample Sample Script > "$root/source/Sample.app/Contents/Info.plist"
printf '#!/bin/sh\necho hi\n' > "$root/source/Sample.app/Contents/MacOS/Script"
chmod 755 "$root/source/Sample.app/Contents/MacOS/Script"
fix_times "$root/source"
step -- "$tool" pack source/Sample.app Script.app
sample_plist com.example.sample Sample Sample > "$root/source/Sample.app/Contents/Info.plist"
chmod 644 "$root/source/Sample.app/Contents/MacOS/Sample"
fix_times "$root/source"
step -- "$tool" pack source/Sample.app NotExecutable.app
fix_times "$root/source"
disk

scenario pack-plist-problems
sample_source
rm "$root/source/Sample.app/Contents/Info.plist"
step -- "$tool" pack source/Sample.app NoPlist.app
printf '<plist><dict><key>CFBundleExecutable</key><string>Sample</string><key>CFBundleName</key><string>Sample</string></dict></plist>\n' \
  > "$root/source/Sample.app/Contents/Info.plist"
fix_times "$root/source"
step -- "$tool" pack source/Sample.app NoIdentifier.app
sample_plist ../../victim Sample Sample > "$root/source/Sample.app/Contents/Info.plist"
fix_times "$root/source"
step -- "$tool" pack source/Sample.app Climbing.app
printf 'bplist00garbage' > "$root/source/Sample.app/Contents/Info.plist"
fix_times "$root/source"
step -- "$tool" pack source/Sample.app Binary.app
fix_times "$root/source"
disk

scenario pack-refused-names
sample_source
mv "$root/source/Sample.app" "$root/source/backup.app"
step -- "$tool" pack source/backup.app Out.app
mv "$root/source/backup.app" "$root/source/Sample.app"
echo x > "$root/source/Sample.app/Contents/Resources/._readme.txt"
step -- "$tool" pack source/Sample.app AppleDouble.app
rm "$root/source/Sample.app/Contents/Resources/._readme.txt"
mkfifo "$root/source/Sample.app/Contents/Resources/fifo"
step -- "$tool" pack source/Sample.app Fifo.app
rm "$root/source/Sample.app/Contents/Resources/fifo"
long="$root/source/Sample.app/Contents/Resources/$(printf 'n%.0s' $(seq 200))"
mkdir "$long"
echo x > "$long/$(printf 'm%.0s' $(seq 100))"
fix_times "$root/source"
step -- "$tool" pack source/Sample.app LongName.app
fix_times "$root/source"
disk

# ---------------------------------------------------------------- verify

scenario verify-good
packed_sample
step -- "$tool" verify Applications/Sample.app
step -- "$tool" verify Applications/Sample.app --strict
step -- "$tool" verify Applications/Sample.app --json
step -- "$tool" verify Applications/Sample.app -q
step -- "$tool" verify Applications/Sample.app --json --strict
disk

scenario verify-second-payload
packed_sample
cp "$root/Applications/Sample.app/Contents/Resources/Sample.tar.zst" "$root/Applications/Sample.app/Contents/Resources/Second.zst"
step -- "$tool" verify Applications/Sample.app
step -- "$tool" verify Applications/Sample.app --strict
step -- "$tool" verify Applications/Sample.app --json
disk

scenario verify-truncated-payload
packed_sample
payload="$root/Applications/Sample.app/Contents/Resources/Sample.tar.zst"
truncate -s $(($(stat -c %s "$payload") / 2)) "$payload"
step -- "$tool" verify Applications/Sample.app
step -- "$tool" verify Applications/Sample.app --strict
step -- "$tool" verify Applications/Sample.app --json
disk

scenario verify-no-payload
packed_sample
rm "$root/Applications/Sample.app/Contents/Resources/Sample.tar.zst"
step -- "$tool" verify Applications/Sample.app
step -- "$tool" verify Applications/Sample.app --json
step -- "$tool" verify Missing.app
disk

scenario verify-hostile-archive
mkdir -p "$root/Applications"
example_archive file:../x:outside | zst | bundle_with_payload Example.tar.zst
step -- "$tool" verify Applications/Example.app
step -- "$tool" verify Applications/Example.app --json
disk

# ---------------------------------------------------------------- list

scenario list
packed_sample
step -- "$tool" list Applications/Sample.app
step -- "$tool" list Applications/Sample.app -H
step -- "$tool" list Applications/Sample.app -q
step -- "$tool" list Applications/Sample.app --json
step -- "$tool" list Applications/Sample.app --json -H
step -- "$tool" list Applications/Sample.app/Contents/Resources/Sample.tar.zst
step -- "$tool" list Missing.app
# Standard output that cannot be written, and a pipe whose reader is gone
# before the first line (closed before the tool starts, so that no race
# decides whether a write comes first).
step -- sh -c '"$0" list Applications/Sample.app > /dev/full' "$tool"
step -- "$python" -c 'import os, signal, sys
reader, writer = os.pipe()
os.close(reader)
os.dup2(writer, 1)
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$tool" list Applications/Sample.app
disk

scenario list-odd-names
mkdir -p "$root/Applications"
example_archive "file:Example.app/Contents/Resources/$(printf 'tab\there')":t \
  "file:Example.app/Contents/Resources/$(printf 'back\\slash')":b \
  "link:Example.app/Contents/Resources/odd:$(printf 'line\nbreak')" | zst | bundle_with_payload Example.tar.zst
step -- "$tool" list Applications/Example.app
step -- "$tool" list Applications/Example.app --json
disk

scenario list-truncated-payload
packed_sample
payload="$root/Applications/Sample.app/Contents/Resources/Sample.tar.zst"
truncate -s $(($(stat -c %s "$payload") / 2)) "$payload"
step -- "$tool" list Applications/Sample.app
step -- "$tool" list Applications/Sample.app --json
disk

# ---------------------------------------------------------------- extract

scenario extract
packed_sample
mkdir -p "$root/out"
step -- "$tool" extract Applications/Sample.app out
step -- "$tool" extract Applications/Sample.app out
step -- "$tool" extract Applications/Sample.app quiet -q
mkdir -p "$root/quiet"
step -- "$tool" extract Applications/Sample.app quiet -q
disk

scenario extract-json
packed_sample
mkdir -p "$root/out"
step -- "$tool" extract Applications/Sample.app out --json
step -- "$tool" extract Applications/Sample.app out --json
step -- "$tool" extract Applications/Sample.app missing-folder --json
disk

scenario extract-broken
packed_sample
mkdir -p "$root/out"
payload="$root/Applications/Sample.app/Contents/Resources/Sample.tar.zst"
truncate -s $(($(stat -c %s "$payload") / 2)) "$payload"
step -- "$tool" extract Applications/Sample.app out
step -- "$tool" extract Applications/Sample.app out --json
step -- "$tool" extract Missing.app out
disk

# ---------------------------------------------------------------- first starts

scenario start-good
packed_sample
start -- "$root/Applications/Sample.app/Contents/MacOS/Sample"
disk

scenario start-from-backup
packed_sample
start -- "$root/Applications/Sample.app/Contents/MacOS/Sample"
start -- "$root/home/Library/Application Support/com.example.sample/Sample/self-extraction/backup.app/Contents/MacOS/Sample"
disk

scenario start-crafted
example_archive | zst | bundle_with_payload Example.tar.zst
run_launcher
disk

scenario start-missing-home
packed_sample
start HOME= -- "$root/Applications/Sample.app/Contents/MacOS/Sample"
disk

scenario start-truncated-payload
packed_sample
payload="$root/Applications/Sample.app/Contents/Resources/Sample.tar.zst"
truncate -s $(($(stat -c %s "$payload") / 2)) "$payload"
start -- "$root/Applications/Sample.app/Contents/MacOS/Sample"
disk

scenario start-no-identifier
printf '<plist><dict><key>CFBundleExecutable</key><string>Example</string><key>CFBundleName</key><string>Example</string></dict></plist>\n' \
  > "$root/tmp/Info.plist"
example_archive | zst | bundle_with_payload Example.tar.zst "$root/tmp/Info.plist"
rm "$root/tmp/Info.plist"
run_launcher
disk

scenario start-no-plist
example_archive | zst | bundle_with_payload Example.tar.zst
rm "$root/Applications/Example.app/Contents/Info.plist"
run_launcher
disk

scenario start-no-payload
: | bundle_with_payload readme.txt
run_launcher
disk

scenario start-hostile-name
example_archive file:../x:outside | zst | bundle_with_payload Example.tar.zst
run_launcher
disk

scenario start-absolute-name
example_archive "file:/tmp/harrowmint-scenario-absolute/x:outside" | zst | bundle_with_payload Example.tar.zst
run_launcher
disk

scenario start-climbing-identity
example_archive | zst | bundle_with_payload Example.tar.zst <(sample_plist ../../victim Example Example)
run_launcher
disk

scenario start-no-bundle-in-archive
tar_of dir:Other/ file:Other/x:x end | zst | bundle_with_payload Example.tar.zst
run_launcher
disk

scenario start-corrupt-checksum
example_archive | zst > "$root/tmp/good.zst"
"$python" -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[-1] ^= 0xff; sys.stdout.buffer.write(b)' \
  "$root/tmp/good.zst" | bundle_with_payload Example.tar.zst
rm "$root/tmp/good.zst"
run_launcher
disk

# The tar file's path is the workspace, "/" and the payload's name less
# ".zst": a home padded so that it is exactly 1024 bytes (refused) or 1023
# (made), with a payload name of 204 bytes.
long_tar_path() { # total-length
  local tail="/Library/Application Support/com.example.app/Example/self-extraction"
  local name
  name="$(printf 'L%.0s' $(seq 200)).tar"
  local want=$(($1 - 1 - ${#name} - ${#tail}))
  local home="$root/h"
  while [ $((want - ${#home})) -gt 101 ]; do home="$home/$(printf 'd%.0s' $(seq 100))"; done
  home="$home/$(printf 'e%.0s' $(seq $((want - ${#home} - 1))))"
  mkdir -p "$home"
  example_archive | zst | bundle_with_payload "$name.zst"
  run_launcher "HOME=$home"
}

scenario start-tar-path-too-long
long_tar_path 1024
disk

scenario start-tar-path-at-limit
long_tar_path 1023
disk

echo "record-scenarios: $(wc -l < "$out/index.txt") scenarios recorded in $out"
