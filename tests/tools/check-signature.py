#!/usr/bin/env python3
"""Reads a code signature the way a test checks one from outside the tool:
every slice of a Mach-O file (thin or universal), or of a bundle's main
executable and its seal, parsed here on its own terms.

usage: check-signature.py PATH OUT_DIR
PATH is an .app folder or a Mach-O file. For each slice N it writes
OUT_DIR/slice-N.cms (the CMS blob's DER) and OUT_DIR/slice-N.cd (the primary
code directory), for `openssl cms -verify`, and prints one JSON object:
{"slices": [{"arch", "version", "flags", "hash_type", "page_size",
"special_slots", "code_slots", "blob_types", "identifier", "team",
"requirement", "exec_seg_flags", "reserved", "used"}], "problems": [...],
"sealed_files": N}. Problems: a page, a special slot or a sealed file that
does not hold, a file that the seal misses."""
import hashlib
import json
import os
import plistlib
import re
import struct
import sys

problems = []

CPU = {0x0100000C: "arm64", 0x01000007: "x86_64"}
OPS_KNOWN_OIDS = {
    bytes.fromhex("2a864886f763640602" "06"): "1.2.840.113635.100.6.2.6",
    bytes.fromhex("2a864886f763640601" "0d"): "1.2.840.113635.100.6.1.13",
    bytes.fromhex("2a864886f763640601" "09"): "1.2.840.113635.100.6.1.9",
}


def be32(data, at):
    return struct.unpack(">I", data[at:at + 4])[0]


def slices_of(data):
    magic = struct.unpack(">I", data[:4])[0]
    if magic == 0xCAFEBABE:
        count = be32(data, 4)
        out = []
        for index in range(count):
            cpu, sub, offset, size, align = struct.unpack(">IIIII", data[8 + 20 * index:28 + 20 * index])
            if offset % (1 << align):
                problems.append("slice %d is not at its alignment" % index)
            out.append((CPU.get(cpu, hex(cpu)), data[offset:offset + size]))
        return out
    cpu = struct.unpack("<I", data[4:8])[0]
    return [(CPU.get(cpu, hex(cpu)), data)]


class Reader:
    def __init__(self, blob, at):
        self.blob, self.at = blob, at

    def word(self):
        value = be32(self.blob, self.at)
        self.at += 4
        return value

    def datum(self):
        length = self.word()
        value = self.blob[self.at:self.at + length]
        self.at += (length + 3) // 4 * 4
        return value


def text(value):
    value = value.decode()
    return value if re.fullmatch(r"[A-Za-z][A-Za-z0-9]*", value) else '"%s"' % value


def expression(reader):
    op = reader.word()
    if op == 6:
        left, right = expression(reader), expression(reader)
        return "%s and %s" % (left, right)
    if op == 2:
        return "identifier " + text(reader.datum())
    if op == 15:
        return "anchor apple generic"
    if op == 14:
        slot, oid, match = reader.word(), reader.datum(), reader.word()
        assert match == 0
        return "certificate %s[field.%s] /* exists */" % ("leaf" if slot == 0 else slot, OPS_KNOWN_OIDS[oid])
    if op == 11:
        slot, field, match = reader.word(), reader.datum(), reader.word()
        assert match == 1
        return "certificate %s[%s] = %s" % ("leaf" if slot == 0 else slot, field.decode(), text(reader.datum()))
    if op == 7:
        left, right = expression(reader), expression(reader)
        return "(%s or %s)" % (left, right)
    raise ValueError("opcode %d" % op)


def designated(requirements):
    count = be32(requirements, 8)
    for index in range(count):
        kind, offset = struct.unpack(">II", requirements[12 + 8 * index:20 + 8 * index])
        if kind == 3:
            assert be32(requirements, offset) == 0xFADE0C00 and be32(requirements, offset + 8) == 1
            return expression(Reader(requirements, offset + 12))
    return None


def check_slice(index, arch, data, bound, out_dir):
    ncmds, = struct.unpack("<I", data[16:20])
    at = 32
    signature = None
    for _ in range(ncmds):
        cmd, size = struct.unpack("<II", data[at:at + 8])
        if cmd == 0x1D:
            signature = struct.unpack("<II", data[at + 8:at + 16])
        at += size
    if signature is None:
        problems.append("%s: no LC_CODE_SIGNATURE" % arch)
        return {}
    offset, reserved = signature
    superblob = data[offset:offset + reserved]
    assert be32(superblob, 0) == 0xFADE0CC0
    used, count = be32(superblob, 4), be32(superblob, 8)
    blobs = {}
    for entry in range(count):
        kind, place = struct.unpack(">II", superblob[12 + 8 * entry:20 + 8 * entry])
        blobs[kind] = superblob[place:place + be32(superblob, place + 4)]
    cd = blobs[0]
    (version, flags, hash_offset, ident_offset, special, code_slots, code_limit, hash_size, hash_type, _, page_shift,
     _, _, team_offset) = struct.unpack(">IIIIIIIBBBBIII", cd[8:52])
    exec_seg_flags = struct.unpack(">Q", cd[80:88])[0]
    identifier = cd[ident_offset:cd.index(b"\0", ident_offset)].decode()
    team = cd[team_offset:cd.index(b"\0", team_offset)].decode() if team_offset else None
    if code_limit != offset:
        problems.append("%s: the code limit is not the signature's start" % arch)
    page = 1 << page_shift
    for number in range(code_slots):
        want = cd[hash_offset + number * hash_size:hash_offset + (number + 1) * hash_size]
        if hashlib.sha256(data[number * page:min((number + 1) * page, code_limit)]).digest() != want:
            problems.append("%s: page %d differs" % (arch, number))

    def slot(number):
        return cd[hash_offset - number * hash_size:hash_offset - (number - 1) * hash_size]

    expected = {1: bound.get("info"), 2: blobs.get(2), 3: bound.get("seal"), 5: blobs.get(5), 7: blobs.get(7)}
    for number, item in expected.items():
        if number > special:
            if item is not None:
                problems.append("%s: special slot %d missing" % (arch, number))
            continue
        want = hashlib.sha256(item).digest() if item is not None else bytes(hash_size)
        if slot(number) != want:
            problems.append("%s: special slot %d differs" % (arch, number))
    with open(os.path.join(out_dir, "slice-%d.cms" % index), "wb") as out:
        out.write(blobs[0x10000][8:])
    with open(os.path.join(out_dir, "slice-%d.cd" % index), "wb") as out:
        out.write(cd)
    return {"arch": arch, "version": version, "flags": flags, "hash_type": hash_type, "page_size": page,
            "special_slots": special, "code_slots": code_slots, "blob_types": sorted(blobs),
            "identifier": identifier, "team": team, "requirement": designated(blobs[2]),
            "exec_seg_flags": exec_seg_flags, "reserved": reserved, "used": used}


def check_seal(app, executable):
    contents = os.path.join(app, "Contents")
    with open(os.path.join(contents, "_CodeSignature", "CodeResources"), "rb") as seal_file:
        seal = plistlib.load(seal_file)
    files2 = seal["files2"]
    seen = set()
    for folder, folders, names in os.walk(contents):
        # A nested bundle is sealed whole, by its code directory's hash.
        nested = [f for f in folders if "cdhash" in files2.get(os.path.relpath(os.path.join(folder, f), contents), {})]
        for name in nested:
            seen.add(os.path.relpath(os.path.join(folder, name), contents))
        folders[:] = [f for f in folders if f not in nested]
        for name in sorted(names + [f for f in folders if os.path.islink(os.path.join(folder, f))]):
            full = os.path.join(folder, name)
            relative = os.path.relpath(full, contents)
            if relative.startswith("_CodeSignature/") or relative in ("Info.plist", "PkgInfo", executable):
                continue
            entry = files2.get(relative)
            if entry is None:
                problems.append("seal: %s is not sealed" % relative)
                continue
            seen.add(relative)
            if os.path.islink(full):
                if entry.get("symlink") != os.readlink(full):
                    problems.append("seal: %s's link differs" % relative)
            elif "cdhash" in entry:
                pass
            else:
                with open(full, "rb") as item:
                    if hashlib.sha256(item.read()).digest() != entry["hash2"]:
                        problems.append("seal: %s differs" % relative)
    for relative in files2:
        if relative not in seen and not os.path.isdir(os.path.join(contents, relative)):
            problems.append("seal: %s is sealed but missing" % relative)
    return len(seen)


def main():
    path, out_dir = sys.argv[1:3]
    bound = {}
    sealed = None
    if os.path.isdir(path):
        with open(os.path.join(path, "Contents", "Info.plist"), "rb") as info:
            bound["info"] = info.read()
        executable = "MacOS/" + plistlib.loads(bound["info"])["CFBundleExecutable"]
        with open(os.path.join(path, "Contents", "_CodeSignature", "CodeResources"), "rb") as seal:
            bound["seal"] = seal.read()
        sealed = check_seal(path, executable)
        path = os.path.join(path, "Contents", executable)
    with open(path, "rb") as code:
        data = code.read()
    slices = [check_slice(index, arch, slice_data, bound, out_dir)
              for index, (arch, slice_data) in enumerate(slices_of(data))]
    print(json.dumps({"slices": slices, "problems": problems, "sealed_files": sealed}))


main()
