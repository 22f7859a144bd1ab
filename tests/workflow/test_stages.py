"""./vboard test runs every stage whatever became of the ones before, and always ends with its count
line. The script runs on a tree of stand-ins: each stage's tools record that they ran and say what a
real one would (a JUnit report, a fuzzer's statistics), so the test needs no build."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

JUNIT = """<?xml version="1.0"?>
<testsuites><testsuite name="s">{cases}</testsuite></testsuites>
"""


def executable(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!/bin/sh\n" + text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


class Stages(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="vboard-stages-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def tree(self, failing_ninja_folder):
        base = Path(tempfile.mkdtemp(dir=self.tmp))
        tree, build, ran = base / "tree", base / "build", base / "ran"
        (tree / "tests" / "scenarios").mkdir(parents=True)
        shutil.copy(ROOT / "vboard", tree / "vboard")
        (tree / "prog").mkdir()
        (tree / "prog" / "board.yaml").write_text("summary: a program\n")
        (tree / "tests" / "scenarios" / "a.yaml").write_text("program: prog\nsteps: []\n")
        note = f'echo "$0" >> {ran}\n'
        passing = JUNIT.format(cases='<testcase name="ok"/>')
        failing = JUNIT.format(cases='<testcase name="ok"/><testcase name="bad"><failure message="no"/></testcase>')
        executable(base / "bin" / "ninja",
                   note + f'case "$2" in */{failing_ninja_folder}) echo "FAILED: x.o"; exit 1 ;; esac\n')
        executable(build / "test" / "tests" / "vboard_tests",
                   note + f"cat > \"${{1#--gtest_output=xml:}}\" <<'X'\n{failing}X\nexit 1\n")
        executable(build / "test" / "vboard-cli", note + f"cat > \"$3\" <<'X'\n{passing}X\n")
        executable(build / "release" / "vboard-arm", note)
        (tree / "tests" / "same_instants.py").write_text(
            f"import sys\nwith open({str(ran)!r}, 'a') as f:\n    f.write('same_instants\\n')\n"
            f"with open(sys.argv[3], 'w') as f:\n    f.write({passing!r})\n")
        for folder in ("workflow", "target", "tools", "arm"):
            (tree / "tests" / folder).mkdir()
            (tree / "tests" / folder / f"test_{folder}.py").write_text(
                f"import unittest\nclass T(unittest.TestCase):\n    def test(self):\n"
                f"        with open({str(ran)!r}, 'a') as f:\n            f.write('{folder} tests\\n')\n")
        for target in ("cli", "scenario", "framedump", "radiobridge"):
            executable(build / "fuzz" / "tests" / "fuzz" / f"fuzz_{target}",
                       note + 'echo "stat::number_of_executed_units: 1000"\n')
        executable(tree / "tools" / "target-build", note)
        executable(tree / "tools" / "ra-gen", note)
        # The board page: its packages and bundle are taken as built; its browser tests write one passing case.
        (tree / "web" / "tests").mkdir(parents=True)
        executable(base / "bin" / "npm", note)
        executable(base / "bin" / "node", note + 'for a in "$@"; do case "$a" in --test-reporter-destination=*.xml)\n'
                   f"  cat > \"${{a#--test-reporter-destination=}}\" <<'X'\n{passing}X\n;; esac; done\n")
        for folder in ("test", "release", "fuzz"):
            (build / folder).mkdir(parents=True, exist_ok=True)
            (build / folder / "build.ninja").write_text("")
        return base, tree, build, ran

    def test_every_stage_runs_and_the_count_line_ends_the_run(self):
        cases = [
            # A failed test case: counted, and every later stage still runs.
            ("nowhere", "tests: 10 passed, 1 failed, 0 skipped", ["vboard_tests"]),
            # The test build fails: no report, so the stage is one failure; the others run on.
            ("test", "tests: 9 passed, 1 failed, 0 skipped", []),
        ]
        for failing_ninja_folder, count, only_with_build in cases:
            with self.subTest(failing=failing_ninja_folder):
                base, tree, build, ran = self.tree(failing_ninja_folder)
                env = dict(os.environ, VBOARD_BUILD_DIR=str(build), PATH=f"{base / 'bin'}:{os.environ['PATH']}")
                run = subprocess.run([str(tree / "vboard"), "test"], env=env, stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=300)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(run.stdout.splitlines()[-1], count, run.stdout + run.stderr)
                said = ran.read_text()
                for stage in [*only_with_build, "ra-gen", "vboard-cli", "same_instants", "workflow tests", "fuzz_cli",
                              "fuzz_radiobridge", "tools tests", "node", "target-build", "target tests", "arm tests"]:
                    self.assertIn(stage, said, run.stderr)


if __name__ == "__main__":
    unittest.main()
