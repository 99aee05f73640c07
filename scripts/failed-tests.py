#!/usr/bin/env python3
"""Prints, briefly, which tests of a CTest run failed and how the first of
them ended, from the run's own logs. scripts/test.sh prints this after its
timings, so the end of a long CI log says what went wrong.

    failed-tests.py BUILD_DIR [LINES]
"""
import os
import re
import sys

build = sys.argv[1]
lines = int(sys.argv[2]) if len(sys.argv) > 2 else 15
temporary = os.path.join(build, "Testing", "Temporary")

try:
    with open(os.path.join(temporary, "LastTestsFailed.log"),
              errors="replace") as f:
        failed = [line.strip().split(":", 1)[-1] for line in f if line.strip()]
except OSError:
    print("%s: no list of failed tests (CTest itself failed?)" % build)
    sys.exit(0)

shown = ", ".join(failed[:12]) + (", ..." if len(failed) > 12 else "")
print("%s: %d failed: %s" % (build, len(failed), shown))
if not failed:
    sys.exit(0)

try:
    with open(os.path.join(temporary, "LastTest.log"), errors="replace") as f:
        log = f.read()
except OSError:
    sys.exit(0)
# Each test's record runs from "N/M Testing: NAME" to its "end time" line.
pattern = re.compile(r"^\d+/\d+ Testing: %s\n(.*?)^\"%s\" end time"
                     % (re.escape(failed[0]), re.escape(failed[0])),
                     re.S | re.M)
record = pattern.search(log)
if record:
    print("%s, the end of its record:" % failed[0])
    for line in record.group(1).rstrip("\n").splitlines()[-lines:]:
        print("  " + line[:300])
