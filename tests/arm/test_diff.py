"""vboard diff between the native engine and the ARM engine, as users run it.

Needs the release runners and the chip's images (./vboard test's ARM stage sets them up):
VBOARD_TEST_NATIVE, VBOARD_TEST_ARM (vboard-cli and vboard-arm) and VBOARD_ARM_IMAGE_DIR.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NATIVE = os.environ.get("VBOARD_TEST_NATIVE", "")
ARM = os.environ.get("VBOARD_TEST_ARM", "")
DIFF = os.path.join(ROOT, "tools", "vboard_diff.py")

# The host build's first console bytes leave sooner than the chip's: newlib sets its standard output up
# (a buffer from the heap) at the first printf, which the host's C library does not charge. 50 us per
# interval covers that; the pins' levels and the console's bytes are compared exactly all the same.
AGREE = ["alarmclock", "blinkseq", "dutycycle", "framedump", "greeter", "humidmeter", "keymirror", "keytoggle",
         "padlamp", "pixelchain", "radiobridge", "scanlog", "voltprobe"]
# Programs paced by their own loops: the chip's instruction timing is not the host build's block count,
# so their pins run at another rate (the levels agree as far as both go).
PACED = {"panelclock": "pin P409", "rampout": "pin P014"}
# Planted differences, one fixture each (tests/fixtures/gap_*), and what the diff must say of each.
PLANTED = {
    "gap_enum": "global gap_value at the end: native 90, arm 0",      # an enum stored at the host's size
    "gap_float": "console byte 2: native b'1' after b'v=', arm b'\\n'",  # %f without the float printf
    "gap_struct": "global gap_value at the end: native 3, arm 0",     # a record read past its chip size
    "gap_stack": "stack overflow: the stack pointer went below its limit (MSPLIM)",  # deeper than 1 KB
}


def diff(program, *options, images=None):
    env = dict(os.environ)
    if images:
        env["VBOARD_ARM_IMAGE_DIR"] = images
    return subprocess.run(["python3", DIFF, NATIVE, ARM, ROOT, program, *options], capture_output=True, text=True,
                          env=env, stdin=subprocess.DEVNULL, timeout=600)


@unittest.skipUnless(NATIVE and ARM, "the ARM engine's runner is not given (VBOARD_TEST_ARM)")
class DiffTest(unittest.TestCase):
    def test_programs_agree_on_both_engines(self):
        for program in AGREE:
            with self.subTest(program=program):
                r = diff(program, "--for", "2s", "--interval-tolerance", "50us")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(f"diff {program}: the same on both engines", r.stderr)

    def test_greeter_prints_the_same_bytes_on_the_chip_build(self):
        runs = [subprocess.run([cli, "run", "greeter", "--for", "3s", *extra], capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=120)
                for cli, extra in ((NATIVE, []), (ARM, ["--engine", "arm"]))]
        for r in runs:
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(runs[0].stdout), 167)
        self.assertEqual(runs[0].stdout, runs[1].stdout)

    def test_loop_paced_programs_differ_in_their_pace(self):
        for program, pin in PACED.items():
            with self.subTest(program=program):
                r = diff(program, "--for", "2s", "--interval-tolerance", "50us")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(f"first: {pin}", r.stderr)
                self.assertIn("drift from the burst's start", r.stderr)

    def test_planted_differences_are_found(self):
        with tempfile.TemporaryDirectory(dir=os.environ.get("TEST_TMPDIR")) as tmp:
            # The fixtures as a tree of programs for the chip build, beside the frame and the kit.
            for shared in ("frame", "kit"):
                os.symlink(os.path.join(ROOT, shared), os.path.join(tmp, shared))
            for gap in PLANTED:
                os.makedirs(os.path.join(tmp, gap))
                os.symlink(os.path.join(ROOT, "tests", "fixtures", gap, "src"), os.path.join(tmp, gap, "src"))
                os.symlink(os.path.join(ROOT, "greeter", "ra_gen"), os.path.join(tmp, gap, "ra_gen"))
                shutil.copy(os.path.join(ROOT, "tests", "fixtures", gap, "board.yaml"), os.path.join(tmp, gap))
            build = subprocess.run([os.path.join(ROOT, "tools", "target-build"), "--source", tmp, "--out",
                                    os.path.join(tmp, "target")], capture_output=True, text=True, timeout=600)
            self.assertEqual(build.returncode, 0, build.stdout + build.stderr)
            for gap, expected in PLANTED.items():
                with self.subTest(fixture=gap):
                    r = diff(gap, "--for", "100ms", "--interval-tolerance", "50us",
                             images=os.path.join(tmp, "target", "arm"))
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn(expected, r.stderr)

    def test_bad_usage_is_one_line_and_status_2(self):
        cases = [("greeter", "--vcd", "x.vcd"), ("greeter", "--interval-tolerance", "soon"),
                 ("no_such_program", "--for", "1s")]
        for case in cases:
            with self.subTest(case=case):
                r = diff(*case)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("error", r.stderr.splitlines()[-1])


if __name__ == "__main__":
    unittest.main()
