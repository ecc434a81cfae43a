#!/usr/bin/env bash
# Installs a build (default build/, as scripts/test.sh leaves it) into a
# temporary prefix and uses what is installed as a user would: the files
# and nothing else, a man page that renders cleanly and a completion that
# both name every option of every verb, then the example app packed,
# verified and started for the first time by the installed harrowmint-pack
# (with the launcher built here, which starts on this machine). The
# installed tool has to find the installed launcher by itself, also when it
# is called through a symbolic link from another folder; that launcher is
# the universal macOS one when scripts/build-macos.sh has made it, and then a
# bundle packed with it verifies with no launcher warning, --strict too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tmp="$(cd "$(mktemp -d "${TMPDIR:-/tmp}/harrowmint-install-XXXXXX")" && pwd -P)"
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "install-check: $*" >&2
  exit 1
}

prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
tool="$prefix/bin/harrowmint-pack"
man="$prefix/share/man/man1/harrowmint-pack.1"
completion="$prefix/share/bash-completion/completions/harrowmint-pack"

expected="./bin/harrowmint-pack
./libexec/harrowmint/launcher
./share/bash-completion/completions/harrowmint-pack
./share/doc/harrowmint/README.md
./share/doc/harrowmint/THIRD_PARTY_NOTICES
./share/doc/harrowmint/benchmark-formats.png
./share/doc/harrowmint/benchmark-stages.png
./share/doc/harrowmint/benchmarks.md
./share/doc/harrowmint/fuzzing.md
./share/doc/harrowmint/shipping.md
./share/man/man1/harrowmint-pack.1"
installed="$(cd "$prefix" && find . -type f -o -type l | LC_ALL=C sort)"
[ "$installed" = "$expected" ] || fail "installed files differ from the expected ones:
$installed"
[ -x "$tool" ] && [ -x "$prefix/libexec/harrowmint/launcher" ] || fail "the tool or the launcher is not executable"

warnings="$(groff -man -ww -z -Tutf8 "$man" 2>&1)"
[ -z "$warnings" ] || fail "the man page does not render cleanly: $warnings"
# shellcheck source=../completions/harrowmint-pack.bash
source "$completion"
for verb in pack list verify extract; do
  COMP_WORDS=(harrowmint-pack "$verb" --)
  COMP_CWORD=2
  _harrowmint_pack
  offered=" ${COMPREPLY[*]} "
  # Whole option names, --no-long included; the man page writes each "-" as "\-".
  for option in $("$tool" "$verb" --help | grep -oE -- '--[a-z]+(-[a-z]+)*' | sort -u); do
    grep -qF -- "${option//-/\\-}" "$man" || fail "the man page does not describe $verb $option"
    [[ $offered == *" $option "* ]] || fail "the completion does not offer $verb $option"
  done
done
COMP_WORDS=(harrowmint-pack "")
COMP_CWORD=1
_harrowmint_pack
[ "${COMPREPLY[*]}" = "pack sign list verify extract help --help --version" ] || fail "the completion offers the verbs ${COMPREPLY[*]}"

# The example: pack, list, verify and a first start, all with the installed
# tool and the launcher built here.
mkdir "$tmp/example"
if ! TMPDIR="$tmp/example" bash "$root/scripts/example.sh" --keep --tool "$tool" --launcher "$build/launcher" \
  >"$tmp/example.log" 2>&1; then
  cat "$tmp/example.log"
  fail "the example does not get through with the installed tool"
fi
grep -qF "(launcher $build/launcher)" "$tmp/example.log" ||
  fail "the example did not ship the launcher built here: $(grep -F 'executable:' "$tmp/example.log")"

# Called through a link from elsewhere, the tool still finds the launcher
# from its own canonical path.
mkdir "$tmp/elsewhere"
ln -s "$tool" "$tmp/elsewhere/harrowmint-pack"
sample=("$tmp"/example/harrowmint-example-*/source/Sample.app)
"$tmp/elsewhere/harrowmint-pack" pack "${sample[0]}" "$tmp/Linked.app" >"$tmp/linked.log" 2>&1
grep -qF "(launcher $prefix/libexec/harrowmint/launcher)" "$tmp/linked.log" ||
  fail "through a link the tool did not ship the installed launcher: $(cat "$tmp/linked.log")"
# The installed launcher: the Mac build's, where there is one.
mac_launcher="$(sed -n 's/^HARROWMINT_MACOS_LAUNCHER:FILEPATH=//p' "$build/CMakeCache.txt")"
"$tool" verify "$tmp/Linked.app" >"$tmp/verify.log" 2>&1 || fail "the linked pack does not verify: $(cat "$tmp/verify.log")"
if [ -n "$mac_launcher" ] && [ -e "$mac_launcher" ]; then
  cmp -s "$prefix/libexec/harrowmint/launcher" "$mac_launcher" ||
    fail "the installed launcher is not the macOS one at $mac_launcher"
  # The sample and the download are unsigned, which are their only warnings;
  # --strict refuses the unsigned download alone.
  unsigned=(-e ": the app is not signed; " -e ": macOS will refuse to open this download from the internet: sign it")
  # The sample app is arm64 alone, so pack cut the universal launcher to
  # that slice.
  grep -qxF "launcher: Mach-O 64-bit (arm64)" "$tmp/verify.log" &&
    grep -qxF "architectures: the app arm64, the launcher arm64" "$tmp/verify.log" &&
    ! grep -F "warning:" "$tmp/verify.log" | grep -qvF "${unsigned[@]}" ||
    fail "with the macOS launcher, verify names it otherwise or warns: $(cat "$tmp/verify.log")"
  if "$tool" verify --strict -q "$tmp/Linked.app" >"$tmp/strict.log" 2>&1 ||
    grep -F "refused:" "$tmp/strict.log" | grep -qvF "${unsigned[@]}"; then
    fail "verify --strict refuses more than the unsigned download with the macOS launcher: $(cat "$tmp/strict.log")"
  fi
  shipped="the universal macOS launcher"
else
  cmp -s "$prefix/libexec/harrowmint/launcher" "$build/launcher" || fail "the installed launcher is not the one built here"
  grep -qF "so the bundle will not start on macOS" "$tmp/verify.log" ||
    fail "with the launcher built here, verify does not warn that the bundle will not start on macOS"
  shipped="the launcher built here (no scripts/build-macos.sh), with its warning"
fi
echo "install-check: the installed tool, launcher, man page and completion work; the tool ships $shipped"
