#!/usr/bin/env bash
# Checks the macOS programs of scripts/build-macos.sh by the rules they ship
# under (scripts/check_macho.py): universal with arm64 and x86_64, each slice
# loading libSystem only, built for macOS 11.0 and later, its code
# signature's page hashes valid, and the universal launcher at most 512 KiB in
# all (the slices, the universal header and the alignment between them): it
# is in every bundle a user downloads.
# Then shows that the checker can fail: copies of the launcher's slices, each
# broken in one way, and universal files that macOS does not load, must each
# be rejected for that reason.
#
#   bash scripts/check-macos.sh [FOLDER]     default: build-macos
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1:-$root/build-macos}"
check=(python3 "$root/scripts/check_macho.py")
launcher_limit=$((512 * 1024))

"${check[@]}" "$folder/launcher" --universal --max-bytes "$launcher_limit"
"${check[@]}" "$folder/harrowmint-pack" --universal

tmp="$(mktemp -d "${TMPDIR:-/tmp}/harrowmint-check-macos-XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
llvm-lipo-14 -thin arm64 "$folder/launcher" -output "$tmp/arm64"
llvm-lipo-14 -thin x86_64 "$folder/launcher" -output "$tmp/x86_64"
"${check[@]}" "$tmp/arm64" >/dev/null || {
  echo "check-macos: the arm64 slice alone does not pass" >&2
  exit 1
}

# The offset of a byte string in a file (the first one).
offset_of() { grep -obaF "$2" "$1" | head -1 | cut -d: -f1; }
# A copy of the arm64 slice with the bytes at offset replaced.
broken_copy() {
  local name="$1" offset="$2" bytes="$3"
  cp "$tmp/arm64" "$tmp/$name"
  printf "$bytes" | dd of="$tmp/$name" bs=1 seek="$offset" conv=notrunc status=none
}
# The minos field of LC_BUILD_VERSION (cmd 0x32): 12 bytes into the command.
build_version="$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
at, ncmds = 32, struct.unpack_from("<I", data, 16)[0]
for _ in range(ncmds):
    cmd, size = struct.unpack_from("<II", data, at)
    if cmd == 0x32:
        print(at + 12)
    at += size' "$tmp/arm64")"

# A copy of a slice with every bit of one byte flipped.
flipped_copy() {
  python3 -c 'import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[int(sys.argv[3])] ^= 0xff
open(sys.argv[2], "wb").write(data)' "$@"
}
flipped_copy "$tmp/arm64" "$tmp/flipped-code-byte" 20000
flipped_copy "$tmp/x86_64" "$tmp/x86_64-flipped" 20000
broken_copy older-minimum "$build_version" '\x00\x0f\x0a\x00'
broken_copy other-library "$(offset_of "$tmp/arm64" /usr/lib/libSystem.B.dylib)" '/usr/lib/libSysteX.B.dylib'
head -c 100000 "$tmp/arm64" >"$tmp/cut-short"
# Universal files the kernel does not load: the 64-bit header (FORM 64), and
# one that lists an architecture twice (FORM twice).
universal_of() {
  python3 -c 'import struct, sys
form, output, slices = sys.argv[1], sys.argv[2], [open(path, "rb").read() for path in sys.argv[3:]]
cpu = lambda data: struct.unpack_from("<II", data, 4)
wide = form == "64"
header = 8 + len(slices) * (32 if wide else 20)
offsets, at = [], 1 << 14
for data in slices:
    offsets.append(at)
    at = (at + len(data) + (1 << 14) - 1) & ~((1 << 14) - 1)
out = bytearray(struct.pack(">II", 0xCAFEBABF if wide else 0xCAFEBABE, len(slices)))
for data, offset in zip(slices, offsets):
    if wide:
        out += struct.pack(">IIQQII", *cpu(data), offset, len(data), 14, 0)
    else:
        out += struct.pack(">IIIII", *cpu(data), offset, len(data), 14)
for data, offset in zip(slices, offsets):
    out += bytes(offset - len(out)) + data
open(output, "wb").write(out)' "$@"
}
universal_of 64 "$tmp/universal-64-bit-header" "$tmp/arm64" "$tmp/x86_64"
universal_of twice "$tmp/universal-arm64-twice" "$tmp/arm64" "$tmp/arm64"
universal_of 32 "$tmp/universal-made-here" "$tmp/arm64" "$tmp/x86_64"
# The first entry (arm64) naming the subtype with its capability bit set,
# which the slice's own header does not: big-endian, 12 bytes in.
cp "$tmp/universal-made-here" "$tmp/universal-entry-subtype"
printf '\x80' | dd of="$tmp/universal-entry-subtype" bs=1 seek=12 conv=notrunc status=none
# arm64e in the slice's header: its CPU subtype, 8 bytes in.
broken_copy arm64e 8 '\x02\x00\x00\x00'
llvm-lipo-14 -create "$tmp/x86_64" -output "$tmp/universal-x86_64-only"

"${check[@]}" "$tmp/universal-made-here" --universal >/dev/null || {
  echo "check-macos: a universal file made here of the two slices does not pass" >&2
  exit 1
}

failures=0
expect_rejected() {
  local what="$1" reason="$2"
  shift 2
  local output
  if output="$("${check[@]}" "$@" 2>&1)"; then
    echo "check-macos: the checker accepted $what" >&2
    failures=$((failures + 1))
  elif [[ $output != *"$reason"* ]]; then
    echo "check-macos: the checker rejected $what, but not for \"$reason\": $output" >&2
    failures=$((failures + 1))
  fi
}
expect_rejected "a flipped code byte" "does not match its hash" "$tmp/flipped-code-byte"
expect_rejected "a flipped byte in the x86_64 slice" "x86_64: page 4 of" "$tmp/x86_64-flipped"
expect_rejected "an older minimum version" "minimum macOS 10.15, not 11.0" "$tmp/older-minimum"
expect_rejected "another library" "/usr/lib/libSysteX.B.dylib; only" "$tmp/other-library"
expect_rejected "a slice cut short" "outside the slice" "$tmp/cut-short"
expect_rejected "a launcher slice over the limit" "more than the 1000 allowed" "$tmp/arm64" --max-slice-bytes 1000
expect_rejected "a universal launcher over the limit in all" "in all, more than the $(($(stat -c %s "$folder/launcher") - 1)) allowed" \
  "$folder/launcher" --universal --max-bytes "$(($(stat -c %s "$folder/launcher") - 1))"
expect_rejected "a thin file as universal" "not a universal file" "$tmp/arm64" --universal
expect_rejected "a 64-bit universal header" "64-bit universal header" "$tmp/universal-64-bit-header"
expect_rejected "an architecture listed twice" "arm64: the architecture is listed twice" "$tmp/universal-arm64-twice"
expect_rejected "an arm64e slice" "arm64e" "$tmp/arm64e"
expect_rejected "an entry whose CPU subtype is not its slice's" \
  "arm64: the universal header says CPU subtype 0x80000000, the slice 0x00000000" "$tmp/universal-entry-subtype"
expect_rejected "a universal file of one architecture" "not exactly arm64 and x86_64" \
  "$tmp/universal-x86_64-only" --universal
[ "$failures" -eq 0 ] || exit 1
echo "check-macos: both programs pass, and every broken copy is rejected"
