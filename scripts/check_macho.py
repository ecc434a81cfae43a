#!/usr/bin/env python3
"""Checks a macOS program built here by the rules it ships under.

    check_macho.py FILE [--max-bytes N] [--max-slice-bytes N] [--minimum 11.0] [--universal]

A universal file must have the 32-bit universal header (macOS loads no
other), 1 to 16 slices inside the file after it, no architecture twice and no
two slices sharing bytes. Every slice (a thin file is one slice) must be a
64-bit executable for arm64 (not arm64e) or x86_64, as its universal entry
says, whose load commands lie within it, that
- loads no library but /usr/lib/libSystem.B.dylib,
- is built for macOS with exactly the given minimum version (LC_BUILD_VERSION
  or LC_VERSION_MIN_MACOSX),
- carries a code signature that holds (macOS runs no arm64 program without a
  valid one; the build signs x86_64 alike): a superblob whose every code
  directory, the primary and the alternates, is of a version macOS reads,
  with a known hash type, no scatter vector, pages of 4 KiB up to the
  machine's page size (16 KiB on arm64, 4 KiB on x86_64), covering every
  byte before the signature, its every page hash right, and its special
  slots binding the requirements and entitlements blobs as they are,
- is at most --max-slice-bytes long, when given.
These are the rules by which harrowmint-pack judges a launcher
(src/pack/macho/macho_slices.cc, macho_format.cc, code_signature.cc), read
here a second time, independently, plus the shipping rules the tool does not
hold a launcher to: libSystem only, the exact minimum, a signature on x86_64
too, the sizes.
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
CPU_X86_64 = 0x01000007
CPU_ARM64 = 0x0100000C
CPU_TYPES = {CPU_X86_64: "x86_64", CPU_ARM64: "arm64"}
CPU_SUBTYPE_MASK = 0x00FFFFFF
CPU_SUBTYPE_ARM64E = 2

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
CSSLOT_ALTERNATE_CODEDIRECTORIES = range(0x1000, 0x1005)
MAX_BLOBS = 64
CS_ADHOC = 0x2
HASHES = {1: ("sha1", 20), 2: ("sha256", 32), 3: ("sha256", 20), 4: ("sha384", 48)}
# The code directory's fields by the first version that has them, and the
# first major version macOS does not read.
CD_EARLIEST_BYTES = 44
CD_EARLIEST_VERSION = 0x20001
CD_SCATTER_VERSION = 0x20100
CD_TEAM_VERSION = 0x20200
CD_CODE_LIMIT_64_VERSION = 0x20300
CD_VERSION_LIMIT = 0x30000
# Pages from 4 KiB up to the machine's own: 16 KiB on Apple silicon.
SMALL_PAGE_LOG2 = 12
LARGEST_PAGE_LOG2 = {"arm64": 14, "x86_64": 12}
# The special slots bound to blobs of the superblob: (slot, its blob's magic).
BLOB_SLOTS = {
    2: (0xFADE0C01, "the requirements"),
    5: (0xFADE7171, "the entitlements"),
    7: (0xFADE7172, "the DER entitlements"),
}


class Broken(Exception):
    pass


def version_text(packed):
    return "%d.%d" % (packed >> 16, (packed >> 8) & 0xFF) + ("" if packed & 0xFF == 0 else ".%d" % (packed & 0xFF))


def c_string(data, start, end):
    text = data[start:end].split(b"\0", 1)[0]
    return text.decode("utf-8", "replace")


def slices_of(data, universal):
    """((architecture, CPU subtype) as the universal header lists it, or None,
    bytes) for every slice."""
    if len(data) < 8:
        raise Broken("too short for a Mach-O file (%d bytes)" % len(data))
    magic, count = struct.unpack_from(">II", data, 0)
    if magic not in (FAT_MAGIC, FAT_MAGIC_64):
        if universal:
            raise Broken("not a universal file")
        return [(None, data)]
    if magic == FAT_MAGIC_64:
        raise Broken("a 64-bit universal header (cafebabf), which macOS does not load")
    entry = 20
    if count == 0 or count > 16 or 8 + count * entry > len(data):
        raise Broken("universal header with %d architectures does not fit the file" % count)
    slices, ranges, architectures = [], [], []
    for i in range(count):
        at = 8 + i * entry
        cpu, subtype, offset, size, _ = struct.unpack_from(">IIIII", data, at)
        name = CPU_TYPES.get(cpu, "cpu 0x%08x" % cpu)
        if offset < 8 + count * entry or size == 0 or offset + size > len(data):
            raise Broken("%s: slice at %d of %d bytes lies outside the file" % (name, offset, size))
        if (cpu, subtype & CPU_SUBTYPE_MASK) in architectures:
            raise Broken("%s: the architecture is listed twice" % name)
        architectures.append((cpu, subtype & CPU_SUBTYPE_MASK))
        for other_offset, other_end in ranges:
            if offset < other_end and other_offset < offset + size:
                raise Broken("%s: slice overlaps another" % name)
        ranges.append((offset, offset + size))
        slices.append(((name, subtype), data[offset:offset + size]))
    names = sorted(header[0] for header, _ in slices)
    if universal and names != ["arm64", "x86_64"]:
        raise Broken("universal with %s, not exactly arm64 and x86_64" % ", ".join(names))
    return slices


def c_string_in(blob, offset):
    """The NUL-terminated string at offset of blob, or None when it runs past."""
    end = blob.find(b"\0", offset)
    return None if offset >= len(blob) or end < 0 else blob[offset:end]


def check_code_directory(blob, name, code, code_end, superblob_blobs):
    """One code directory of the signature: its fields, every page hash
    recomputed over code (the slice's bytes up to code_end, where the
    signature starts) and its special slots of the superblob's blobs."""
    if len(blob) < CD_EARLIEST_BYTES or struct.unpack_from(">I", blob, 0)[0] != CSMAGIC_CODEDIRECTORY:
        raise Broken("code directory is damaged (wrong magic or too short)")
    (_, length, version, flags, hash_offset, ident_offset, special, slots, code_limit, hash_size, hash_type,
     _platform, page_log2) = struct.unpack_from(">IIIIIIIIIBBBB", blob, 0)
    if length < CD_EARLIEST_BYTES or length > len(blob):
        raise Broken("code directory is damaged (its length runs past its blob)")
    blob = blob[:length]
    if not CD_EARLIEST_VERSION <= version < CD_VERSION_LIMIT:
        raise Broken("code directory has version 0x%x, which macOS does not read" % version)
    if hash_type not in HASHES or HASHES[hash_type][1] != hash_size:
        raise Broken("code directory uses hash type %d of %d bytes" % (hash_type, hash_size))
    if hash_offset < CD_EARLIEST_BYTES + special * hash_size or hash_offset + slots * hash_size > length:
        raise Broken("code directory's hashes lie outside it")
    if version >= CD_SCATTER_VERSION and length >= 48 and struct.unpack_from(">I", blob, 44)[0] != 0:
        raise Broken("code directory uses scatter vectors")
    if version >= CD_CODE_LIMIT_64_VERSION and length >= 64:
        code_limit = struct.unpack_from(">Q", blob, 56)[0] or code_limit
    if c_string_in(blob, ident_offset) is None:
        raise Broken("code directory's identifier runs past it")
    if version >= CD_TEAM_VERSION and length >= 52:
        team_offset = struct.unpack_from(">I", blob, 48)[0]
        if team_offset != 0 and c_string_in(blob, team_offset) is None:
            raise Broken("code directory's team identifier runs past it")
    if not SMALL_PAGE_LOG2 <= page_log2 <= LARGEST_PAGE_LOG2[name]:
        raise Broken("code directory has pages of 2^%d bytes, which macOS does not load on %s" % (page_log2, name))
    page = 1 << page_log2
    if slots != (code_limit + page - 1) // page:
        raise Broken("code directory has %d page hashes for %d bytes in pages of %d" % (slots, code_limit, page))
    if code_limit != code_end:
        raise Broken("code directory covers %d bytes, not the %d before the signature" % (code_limit, code_end))
    algorithm = HASHES[hash_type][0]

    def digest(data):
        return hashlib.new(algorithm, data).digest()[:hash_size]

    for i in range(slots):
        stored = blob[hash_offset + i * hash_size:hash_offset + (i + 1) * hash_size]
        if stored != digest(code[i * page:min((i + 1) * page, code_limit)]):
            raise Broken("page %d of %d (bytes %d to %d) does not match its hash in the code signature"
                         % (i, slots, i * page, min((i + 1) * page, code_limit)))
    for slot, (_, what) in BLOB_SLOTS.items():
        stored = blob[hash_offset - slot * hash_size:hash_offset - (slot - 1) * hash_size] if slot <= special else b""
        bound = stored.strip(b"\0") != b""
        item = superblob_blobs.get(slot)
        if item is None and bound:
            raise Broken("%s are missing, though the code directory binds them" % what)
        if item is not None and not bound:
            raise Broken("%s are not bound by the code directory" % what)
        if item is not None and stored != digest(item):
            raise Broken("%s differ from their slot in the code directory" % what)
    return flags, slots, page, algorithm


def check_signature(name, data, dataoff, datasize):
    """The signature's superblob, and every code directory in it."""
    if dataoff + datasize > len(data) or datasize < 12:
        raise Broken("code signature at %d of %d bytes lies outside the slice" % (dataoff, datasize))
    blob = data[dataoff:dataoff + datasize]
    magic, length, count = struct.unpack_from(">III", blob, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE or not 12 <= length <= datasize or count > MAX_BLOBS \
            or 12 + 8 * count > length:
        raise Broken("code signature is not an embedded signature blob")
    blob = blob[:length]
    primary, alternates, blobs = [], [], {}
    for i in range(count):
        slot, offset = struct.unpack_from(">II", blob, 12 + 8 * i)
        if offset > length or length - offset < 8:
            raise Broken("code signature's blob index runs past its end")
        blob_magic, blob_length = struct.unpack_from(">II", blob, offset)
        if blob_length < 8 or blob_length > length - offset:
            raise Broken("a blob of the code signature runs past its end")
        item = blob[offset:offset + blob_length]
        if slot == CSSLOT_CODEDIRECTORY:
            primary.append(item)
        elif slot in CSSLOT_ALTERNATE_CODEDIRECTORIES:
            alternates.append(item)
        elif slot in BLOB_SLOTS and BLOB_SLOTS[slot][0] == blob_magic:
            blobs[slot] = item
    if not primary:
        raise Broken("code signature holds no code directory")
    read = [check_code_directory(directory, name, data, dataoff, blobs) for directory in primary + alternates]
    flags, slots, page, algorithm = read[0]
    kind = "ad-hoc" if flags & CS_ADHOC else "signed"
    more = "" if len(read) == 1 else " (and %d alternate code directories)" % (len(read) - 1)
    return "%s signature, %d pages of %d bytes hashed (%s)%s, all valid" % (kind, slots, page, algorithm, more)


def check_slice(header, data, minimum, max_bytes):
    if len(data) < 32 or struct.unpack_from("<I", data, 0)[0] != MH_MAGIC_64:
        raise Broken("not a 64-bit Mach-O")
    _, cpu, subtype, filetype, ncmds, sizeofcmds, _, _ = struct.unpack_from("<IIIIIIII", data, 0)
    name = CPU_TYPES.get(cpu)
    if name is None:
        raise Broken("built for cpu 0x%08x, not arm64 or x86_64" % cpu)
    if header is not None and header[0] != name:
        raise Broken("the universal header says %s, the slice is %s" % (header[0], name))
    # The kernel runs a slice only when its entry's subtype is the header's,
    # capability bits included.
    if header is not None and header[1] != subtype:
        raise Broken("%s: the universal header says CPU subtype 0x%08x, the slice 0x%08x" % (name, header[1], subtype))
    if cpu == CPU_ARM64 and struct.unpack_from("<I", data, 8)[0] & CPU_SUBTYPE_MASK == CPU_SUBTYPE_ARM64E:
        raise Broken("arm64e: macOS runs it only for Apple's own programs")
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
        elif cmd in (LC_BUILD_VERSION, LC_VERSION_MIN_MACOSX, LC_CODE_SIGNATURE) and size < 16:
            raise Broken("%s: load command 0x%x has size %d" % (name, cmd, size))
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
        signed = check_signature(name, data, *signature)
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
        for header, data_of_slice in slices_of(data, options.universal):
            print("%s: %s" % (options.file, check_slice(header, data_of_slice, options.minimum,
                                                        options.max_slice_bytes)))
        print("%s: %d bytes in all" % (options.file, len(data)))
        if options.max_bytes is not None and len(data) > options.max_bytes:
            raise Broken("%d bytes in all, more than the %d allowed" % (len(data), options.max_bytes))
    except (Broken, OSError, struct.error) as problem:
        print("check_macho: %s: %s" % (options.file, problem), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
