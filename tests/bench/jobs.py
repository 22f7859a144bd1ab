#!/usr/bin/env python3
"""The scenario suite with --jobs 1 against --jobs N, as the suite is and repeated 50 times (a stand-in for
a large suite): the median wall time of each over a few rounds, and the speed-up as a ratio.

usage: jobs.py CLI [N] [ROUNDS]   (N: the worker count to compare, default the cores; ROUNDS default 5)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCENARIOS = os.path.join(ROOT, "tests", "scenarios")


def suite(folder, copies):
    """The suite's files `copies` times over in `folder` (with the pictures they compare against)."""
    shutil.copytree(os.path.join(SCENARIOS, "expected"), os.path.join(folder, "expected"))
    files = []
    for n in range(copies):
        for name in sorted(os.listdir(SCENARIOS)):
            if name.endswith(".yaml"):
                path = os.path.join(folder, f"copy{n:02d}-{name}")
                shutil.copy(os.path.join(SCENARIOS, name), path)
                files.append(path)
    return files


def wall(cli, files, jobs):
    started = time.monotonic()
    run = subprocess.run([cli, "scenario", "--quiet", "--jobs", str(jobs), *files], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    took = time.monotonic() - started
    if run.returncode != 0:
        sys.exit(f"the suite failed with --jobs {jobs}: {run.stderr.strip().splitlines()[-1:]}")
    return took


def main():
    cli = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else len(os.sched_getaffinity(0))
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    for copies in (1, 50):
        with tempfile.TemporaryDirectory(prefix="vboard_jobs_bench_") as folder:
            files = suite(folder, copies)
            one, many = [], []
            for _ in range(rounds):  # interleaved, so a busy moment of the machine weighs on both
                one.append(wall(cli, files, 1))
                many.append(wall(cli, files, jobs))
            a, b = statistics.median(one), statistics.median(many)
            print(f"scenarios x{copies} ({len(files)} files): --jobs 1 {a:.3f} s, --jobs {jobs} {b:.3f} s "
                  f"(medians of {rounds}): speed-up {a / b:.2f}x")


if __name__ == "__main__":
    main()
