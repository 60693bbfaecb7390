#!/usr/bin/env python3
"""Says how many tests the last CTest run skipped and why.

Reads CTest's log of the run (Testing/Temporary/LastTest.log in the build
folder) and groups the skipped GoogleTest tests by the line each gave.
"""
import collections
import re
import sys


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: skipped-tests.py LastTest.log", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
            log = f.read()
    except OSError as e:
        print(f"skipped tests: cannot read {sys.argv[1]}: {e.strerror}", file=sys.stderr)
        return 1
    reasons = collections.Counter()
    for output in re.findall(r"\nOutput:\n-+\n(.*?)<end of output>", log, re.S):
        if "[  SKIPPED ]" not in output:
            continue
        m = re.search(r": Skipped\n(.*?)\n\[  SKIPPED \]", output, re.S)
        reason = m.group(1).strip().splitlines()[0].strip() if m and m.group(1).strip() else ""
        reasons[reason or "(no reason given)"] += 1
    total = sum(reasons.values())
    if total == 0:
        print("Skipped: 0 tests.")
        return 0
    print(f"Skipped: {total} test{'s' if total != 1 else ''}, because:")
    for reason, count in reasons.most_common():
        print(f"  {count:5d}  {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
