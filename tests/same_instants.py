#!/usr/bin/env python3
"""Every program gives the same instants in the test build (sanitizers on the board) as in the release
build users run: a trace of each, at 1 ns, must be identical byte for byte.

usage: same_instants.py TEST_CLI RELEASE_CLI JUNIT_FILE PROGRAM...
"""
import os
import subprocess
import sys
import tempfile
from xml.sax.saxutils import quoteattr

SPAN = "300ms"


def trace(cli, program, folder):
    path = os.path.join(folder, os.path.basename(os.path.dirname(os.path.dirname(cli))) + "-" + program + ".vcd")
    run = subprocess.run([cli, "run", program, "--for", SPAN, "--vcd", path, "--vcd-timescale", "1ns"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    if run.returncode not in (0, 1) or not os.path.exists(path) or os.path.getsize(path) == 0:
        return None, run.stderr.decode(errors="replace").strip().splitlines()[-1:]
    with open(path, "rb") as f:
        return f.read(), None


def first_difference(a, b):
    for n, (x, y) in enumerate(zip(a.splitlines(), b.splitlines()), 1):
        if x != y:
            return f"line {n}: test build {x.decode(errors='replace')!r}, release build {y.decode(errors='replace')!r}"
    return f"one trace is longer ({len(a.splitlines())} against {len(b.splitlines())} lines)"


def main():
    test_cli, release_cli, junit, programs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    cases = []
    with tempfile.TemporaryDirectory() as folder:
        for program in programs:
            a, why_a = trace(test_cli, program, folder)
            b, why_b = trace(release_cli, program, folder)
            if a is None or b is None:
                problem = f"no trace: {why_a or why_b}"
            elif a != b:
                problem = first_difference(a, b)
            else:
                problem = None
            cases.append((program, problem))
            print(f"[vboard] same instants, {program}: " + ("identical" if problem is None else "DIFFER, " + problem))
    with open(junit, "w") as out:
        failures = sum(1 for _, p in cases if p)
        out.write(f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuites tests="{len(cases)}" failures="{failures}">\n')
        out.write(f'  <testsuite name="same instants in every build" tests="{len(cases)}" failures="{failures}">\n')
        for program, problem in cases:
            out.write(f'    <testcase classname="same_instants" name={quoteattr(program)}')
            out.write("/>\n" if problem is None else f'>\n      <failure message={quoteattr(problem)}/>\n    </testcase>\n')
        out.write("  </testsuite>\n</testsuites>\n")
    return 1 if any(p for _, p in cases) else 0


if __name__ == "__main__":
    sys.exit(main())
