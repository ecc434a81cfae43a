#!/usr/bin/env python3
"""Pieces of scripts/record-scenarios.sh that are clearer in Python.

  scenario_record.py tree ROOT LAUNCHER     every path below ROOT, one a line
  scenario_record.py normalise ROOT BUILD PYTHON
                                            stdin to stdout, varying parts masked
  scenario_record.py tar ENTRY...           a tar in the launcher's dialect on stdout

A tar ENTRY is dir:NAME, file:NAME:TEXT, link:NAME:TARGET or end (two zero
blocks). The launcher keeps a link's target as the entry's data, which no
standard tar writes, so the archives of hostile payloads are built here.
"""

import hashlib
import os
import re
import stat
import sys

# Times up to here are ones a scenario set on purpose (the sample app's
# files, the times extract restores from headers); later ones are the run's
# own clock and are masked.
FIXED_TIME_LIMIT = 1_500_000_000


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for piece in iter(lambda: stream.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


def shown(name):
    """A path's bytes as one line: control bytes and non-UTF-8 escaped."""
    text = name.decode("utf-8", "backslashreplace")
    return "".join(c if c.isprintable() or c == " " else "\\x%02x" % ord(c) for c in text)


def tree(root, launcher):
    launcher_hash = sha256_of(launcher) if os.path.isfile(launcher) else None
    root_bytes = os.fsencode(root)
    lines = []
    for directory, folders, files in os.walk(root_bytes, followlinks=False):
        for name in folders + files:
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root_bytes)
            info = os.lstat(path)
            mode = "%04o" % stat.S_IMODE(info.st_mode)
            when = info.st_mtime_ns // 1_000_000_000
            when_text = str(when) if when <= FIXED_TIME_LIMIT else "-"
            if stat.S_ISLNK(info.st_mode):
                fields = ["link", mode, "-> " + shown(os.readlink(path))]
            elif stat.S_ISDIR(info.st_mode):
                fields = ["dir", mode, "mtime=" + when_text]
            elif stat.S_ISREG(info.st_mode):
                digest = sha256_of(path)
                if digest == launcher_hash:
                    fields = ["file", mode, "size=<LAUNCHER>", "sha256=<LAUNCHER>", "mtime=" + when_text]
                else:
                    fields = ["file", mode, "size=%d" % info.st_size, "sha256=" + digest, "mtime=" + when_text]
            elif stat.S_ISFIFO(info.st_mode):
                fields = ["fifo", mode]
            elif stat.S_ISSOCK(info.st_mode):
                fields = ["socket", mode]
            else:
                fields = ["other", mode]
            lines.append((relative, shown(relative) + "  " + " ".join(fields)))
    for _, line in sorted(lines):
        print(line)


def normalise(root, build, python):
    text = sys.stdin.buffer.read().decode("utf-8", "backslashreplace")
    # Longest first: the build folder may lie below the scenario's root or
    # the other way round.
    places = ((root, "<ROOT>"), (build, "<BUILD>"), (python, "<PYTHON>"))
    for path, placeholder in sorted(places, key=lambda p: -len(p[0])):
        text = text.replace(path, placeholder)
    rules = [
        # The launcher's timings.
        (r"(Time taken to \w+: )\d+( ns)", r"\1<N>\2"),
        # Working folders named by process id and a counter.
        (r"(\.partial|\.old|\.extract)-\d+-\d+", r"\1-<PID>-<N>"),
        (r"\bppid:\d+", "ppid:<PID>"),
    ]
    for pattern, replacement in rules:
        text = re.sub(pattern, replacement, text)
    # The pack's progress line: its rate and the time left are the clock's.
    progress = re.compile(r"^\[[# .=>-]*\].*$", re.M)
    text = progress.sub(lambda line: re.sub(r"\b\d+:\d\d(:\d\d)? left\b", "<TIME> left",
                                            re.sub(r"\b\d+(\.\d+)? ?[KMGT]?i?B/s\b", "<RATE>", line.group(0))), text)
    sys.stdout.write(text)


def tar_header(name, typeflag, size, mode):
    prefix = b""
    if len(name) > 100:
        for slash in [i for i, c in enumerate(name) if c == ord("/")]:
            if slash <= 155 and 0 < len(name) - slash - 1 <= 100:
                prefix, name = name[:slash], name[slash + 1 :]
                break
    block = bytearray(512)

    def place(offset, width, value):
        block[offset : offset + min(width, len(value))] = value[:width]

    place(0, 100, name)
    place(100, 8, b"%07o" % mode)
    place(108, 8, b"0000000")
    place(116, 8, b"0000000")
    place(124, 12, b"%011o" % size)
    place(136, 12, b"00000000000")
    block[156] = ord(typeflag)
    place(257, 6, b"ustar\0")
    place(263, 2, b"00")
    place(345, 155, prefix)
    block[148:156] = b" " * 8
    place(148, 6, b"%06o" % sum(block))
    block[154] = 0
    block[155] = ord(" ")
    return bytes(block)


def padded(data):
    return data + b"\0" * (-len(data) % 512)


def tar(entries):
    out = sys.stdout.buffer
    for entry in entries:
        kind, _, rest = entry.partition(":")
        if kind == "dir":
            out.write(tar_header(os.fsencode(rest), "5", 0, 0o755))
        elif kind == "file":
            name, _, data = rest.partition(":")
            data = os.fsencode(data)
            out.write(tar_header(os.fsencode(name), "0", len(data), 0o644) + padded(data))
        elif kind == "link":
            name, _, target = rest.partition(":")
            target = os.fsencode(target)
            out.write(tar_header(os.fsencode(name), "2", len(target), 0o777) + padded(target))
        elif kind == "end":
            out.write(b"\0" * 1024)
        else:
            sys.exit("scenario_record.py: unknown tar entry " + entry)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "tree" and len(sys.argv) == 4:
        tree(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 2 and sys.argv[1] == "normalise" and len(sys.argv) == 5:
        normalise(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) >= 2 and sys.argv[1] == "tar":
        tar(sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
