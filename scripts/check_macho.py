#!/usr/bin/env python3
"""Checks a macOS program built here by the rules it ships under.

    check_macho.py FILE [--max-bytes N] [--max-slice-bytes N] [--minimum 11.0] [--universal]

Every slice (a thin file is one slice) must be a 64-bit executable for arm64
or x86_64 that
- loads no library but /usr/lib/libSystem.B.dylib,
- is built for macOS with exactly the given minimum version (LC_BUILD_VERSION
  or LC_VERSION_MIN_MACOSX),
- carries a code signature whose code directory hashes every page before the
  signature and whose every page hash is right (macOS runs no arm64 program
  without a valid one; the build signs x86_64 alike),
- is at most --max-slice-bytes long, when given.
The whole file (a universal one with its header and the alignment between
its slices) must be at most --max-bytes long, when given: what a download
carries.
With --universal, the file must be universal with exactly arm64 and x86_64.
Prints one line per slice; the first broken rule ends the check with status 1.
Only Python's standard library, so that it runs on any build machine.
"""

import argparse
import hashlib
import struct
import sys

FAT_MAGIC = 0xCAFEBABE
FAT_MAGIC_64 = 0xCAFEBABF
MH_MAGIC_64 = 0xFEEDFACF
MH_EXECUTE = 2
CPU_TYPES = {0x01000007: "x86_64", 0x0100000C: "arm64"}

LC_REQ_DYLD = 0x80000000
DYLIB_COMMANDS = {
    0xC: "LC_LOAD_DYLIB",
    0x18 | LC_REQ_DYLD: "LC_LOAD_WEAK_DYLIB",
    0x1F | LC_REQ_DYLD: "LC_REEXPORT_DYLIB",
    0x20: "LC_LAZY_LOAD_DYLIB",
    0x23 | LC_REQ_DYLD: "LC_LOAD_UPWARD_DYLIB",
}
LC_CODE_SIGNATURE = 0x1D
LC_VERSION_MIN_MACOSX = 0x24
LC_BUILD_VERSION = 0x32
PLATFORM_MACOS = 1
LIBSYSTEM = "/usr/lib/libSystem.B.dylib"

CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
CS_ADHOC = 0x2
HASHES = {1: ("sha1", 20), 2: ("sha256", 32), 3: ("sha256", 20), 4: ("sha384", 48)}


class Broken(Exception):
    pass


def version_text(packed):
    return "%d.%d" % (packed >> 16, (packed >> 8) & 0xFF) + ("" if packed & 0xFF == 0 else ".%d" % (packed & 0xFF))


def c_string(data, start, end):
    text = data[start:end].split(b"\0", 1)[0]
    return text.decode("utf-8", "replace")


def slices_of(data, universal):
    """(architecture named in the header or None, bytes) for every slice."""
    if len(data) < 8:
        raise Broken("too short for a Mach-O file (%d bytes)" % len(data))
    magic, count = struct.unpack_from(">II", data, 0)
    if magic not in (FAT_MAGIC, FAT_MAGIC_64):
        if universal:
            raise Broken("not a universal file")
        return [(None, data)]
    wide = magic == FAT_MAGIC_64
    entry = 32 if wide else 20
    if count == 0 or count > 16 or 8 + count * entry > len(data):
        raise Broken("universal header with %d architectures does not fit the file" % count)
    slices, ranges = [], []
    for i in range(count):
        at = 8 + i * entry
        if wide:
            cpu, _, offset, size, _ = struct.unpack_from(">IIQQI", data, at)
        else:
            cpu, _, offset, size, _ = struct.unpack_from(">IIIII", data, at)
        name = CPU_TYPES.get(cpu, "cpu 0x%08x" % cpu)
        if offset < 8 + count * entry or size == 0 or offset + size > len(data):
            raise Broken("%s: slice at %d of %d bytes lies outside the file" % (name, offset, size))
        for other_offset, other_end in ranges:
            if offset < other_end and other_offset < offset + size:
                raise Broken("%s: slice overlaps another" % name)
        ranges.append((offset, offset + size))
        slices.append((name, data[offset:offset + size]))
    names = sorted(name for name, _ in slices)
    if universal and names != ["arm64", "x86_64"]:
        raise Broken("universal with %s, not exactly arm64 and x86_64" % ", ".join(names))
    return slices


def check_signature(data, dataoff, datasize):
    """The signature's code directory, its page hashes recomputed."""
    if dataoff + datasize > len(data) or datasize < 12:
        raise Broken("code signature at %d of %d bytes lies outside the slice" % (dataoff, datasize))
    blob = data[dataoff:dataoff + datasize]
    magic, length, count = struct.unpack_from(">III", blob, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE or length > datasize or 12 + 8 * count > length:
        raise Broken("code signature is not an embedded signature blob")
    directory = None
    for i in range(count):
        slot, offset = struct.unpack_from(">II", blob, 12 + 8 * i)
        if slot == CSSLOT_CODEDIRECTORY:
            directory = offset
    if directory is None or directory + 44 > length:
        raise Broken("code signature holds no code directory")
    (cd_magic, cd_length, _version, flags, hash_offset, _ident, special, slots, code_limit, hash_size, hash_type,
     _platform, page_log2) = struct.unpack_from(">IIIIIIIIIBBBB", blob, directory)
    if cd_magic != CSMAGIC_CODEDIRECTORY or directory + cd_length > length:
        raise Broken("code directory is damaged")
    if hash_type not in HASHES or HASHES[hash_type][1] != hash_size:
        raise Broken("code directory uses hash type %d of %d bytes" % (hash_type, hash_size))
    if code_limit != dataoff:
        raise Broken("code directory covers %d bytes, not the %d before the signature" % (code_limit, dataoff))
    page = 1 << page_log2 if page_log2 else code_limit
    if slots != (code_limit + page - 1) // page:
        raise Broken("code directory has %d page hashes for %d bytes in pages of %d" % (slots, code_limit, page))
    if hash_offset < special * hash_size or hash_offset + slots * hash_size > cd_length:
        raise Broken("code directory's hashes lie outside it")
    algorithm = HASHES[hash_type][0]
    for i in range(slots):
        stored = blob[directory + hash_offset + i * hash_size:directory + hash_offset + (i + 1) * hash_size]
        actual = hashlib.new(algorithm, data[i * page:min((i + 1) * page, code_limit)]).digest()[:hash_size]
        if stored != actual:
            raise Broken("page %d of %d (bytes %d to %d) does not match its hash in the code signature"
                         % (i, slots, i * page, min((i + 1) * page, code_limit)))
    kind = "ad-hoc" if flags & CS_ADHOC else "signed"
    return "%s signature, %d pages of %d bytes hashed (%s), all valid" % (kind, slots, page, algorithm)


def check_slice(header_name, data, minimum, max_bytes):
    if len(data) < 32 or struct.unpack_from("<I", data, 0)[0] != MH_MAGIC_64:
        raise Broken("not a 64-bit Mach-O")
    _, cpu, _, filetype, ncmds, sizeofcmds, _, _ = struct.unpack_from("<IIIIIIII", data, 0)
    name = CPU_TYPES.get(cpu)
    if name is None:
        raise Broken("built for cpu 0x%08x, not arm64 or x86_64" % cpu)
    if header_name is not None and header_name != name:
        raise Broken("the universal header says %s, the slice is %s" % (header_name, name))
    if filetype != MH_EXECUTE:
        raise Broken("%s: file type %d, not an executable" % (name, filetype))
    if 32 + sizeofcmds > len(data):
        raise Broken("%s: load commands run past the slice" % name)
    libraries, versions, signature = [], [], None
    at = 32
    for _ in range(ncmds):
        if at + 8 > 32 + sizeofcmds:
            raise Broken("%s: load commands run past their stated size" % name)
        cmd, size = struct.unpack_from("<II", data, at)
        if size < 8 or at + size > 32 + sizeofcmds:
            raise Broken("%s: load command 0x%x has size %d" % (name, cmd, size))
        if cmd in DYLIB_COMMANDS:
            (offset,) = struct.unpack_from("<I", data, at + 8)
            libraries.append((DYLIB_COMMANDS[cmd], c_string(data, at + offset, at + size)))
        elif cmd == LC_BUILD_VERSION:
            platform, minos = struct.unpack_from("<II", data, at + 8)
            if platform != PLATFORM_MACOS:
                raise Broken("%s: built for platform %d, not macOS" % (name, platform))
            versions.append(version_text(minos))
        elif cmd == LC_VERSION_MIN_MACOSX:
            versions.append(version_text(struct.unpack_from("<I", data, at + 8)[0]))
        elif cmd == LC_CODE_SIGNATURE:
            signature = struct.unpack_from("<II", data, at + 8)
        at += size
    if not libraries:
        raise Broken("%s: loads no library (not even libSystem)" % name)
    for command, library in libraries:
        if command != "LC_LOAD_DYLIB" or library != LIBSYSTEM:
            raise Broken("%s: %s %s; only %s may be loaded" % (name, command, library, LIBSYSTEM))
    if len(versions) != 1:
        raise Broken("%s: %d minimum macOS versions, not one" % (name, len(versions)))
    if versions[0] != minimum:
        raise Broken("%s: minimum macOS %s, not %s" % (name, versions[0], minimum))
    if signature is None:
        raise Broken("%s: no code signature" % name)
    try:
        signed = check_signature(data, *signature)
    except Broken as problem:
        raise Broken("%s: %s" % (name, problem))
    if max_bytes is not None and len(data) > max_bytes:
        raise Broken("%s: %d bytes, more than the %d allowed" % (name, len(data), max_bytes))
    return "%s: %d bytes, macOS %s or later, loads %s only, %s" % (name, len(data), minimum, LIBSYSTEM, signed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("file")
    parser.add_argument("--max-bytes", type=int)
    parser.add_argument("--max-slice-bytes", type=int)
    parser.add_argument("--minimum", default="11.0")
    parser.add_argument("--universal", action="store_true")
    options = parser.parse_args()
    try:
        with open(options.file, "rb") as stream:
            data = stream.read()
        for header_name, data_of_slice in slices_of(data, options.universal):
            print("%s: %s" % (options.file, check_slice(header_name, data_of_slice, options.minimum,
                                                        options.max_slice_bytes)))
        if options.max_bytes is not None and len(data) > options.max_bytes:
            raise Broken("%d bytes in all, more than the %d allowed" % (len(data), options.max_bytes))
    except (Broken, OSError, struct.error) as problem:
        print("check_macho: %s: %s" % (options.file, problem), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
