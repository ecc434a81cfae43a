#!/usr/bin/env python3
"""Says, after a CTest run, how many tests were skipped and why: each
GoogleTest skip's message, as the test gave it, with the number of tests
that gave it. Reads BUILD_DIR/Testing/Temporary/LastTest.log, which CTest
writes on every run; prints nothing when no test was skipped.

    python3 scripts/skipped_tests.py BUILD_DIR
"""
import collections
import os
import re
import sys

TEST_LINE = re.compile(r"^\d+/\d+ Test: (.+)$")


def skips(log_lines):
    """(test, reason) for every test whose output holds GoogleTest's skip."""
    found = []
    test, reason, skipped = None, None, False
    lines = iter(log_lines)
    for line in lines:
        match = TEST_LINE.match(line)
        if match:
            if test and skipped:
                found.append((test, reason or "(no reason given)"))
            test, reason, skipped = match.group(1), None, False
        elif line.endswith(": Skipped") and reason is None:
            reason = next(lines, "").strip() or None
        elif line.startswith("[  SKIPPED ]"):
            skipped = True
    if test and skipped:
        found.append((test, reason or "(no reason given)"))
    return found


def main():
    if len(sys.argv) != 2:
        print("usage: skipped_tests.py BUILD_DIR", file=sys.stderr)
        return 2
    log = os.path.join(sys.argv[1], "Testing", "Temporary", "LastTest.log")
    try:
        with open(log, encoding="utf-8", errors="replace") as stream:
            found = skips(stream.read().splitlines())
    except OSError as error:
        print("skipped_tests: %s: %s" % (log, error.strerror), file=sys.stderr)
        return 1
    if not found:
        return 0
    reasons = collections.Counter(reason for _, reason in found)
    print("%s: %d test%s skipped:" % (sys.argv[1], len(found), "" if len(found) == 1 else "s"))
    for reason, count in reasons.most_common():
        print("  %d: %s" % (count, reason))
    return 0


if __name__ == "__main__":
    sys.exit(main())
