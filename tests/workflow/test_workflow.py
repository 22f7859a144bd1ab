"""The command line as a newcomer and CI meet it: several ./vboard commands on one build folder, the
suite's own temporary files, the programs a scenario file needs. Run by `./vboard test` once the release
build exists; VBOARD_BUILD_DIR (if set) names the builds, as for ./vboard itself."""
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
VBOARD = str(ROOT / "vboard")
BUILD = Path(os.environ.get("VBOARD_BUILD_DIR", ROOT / "build")).resolve()


def vboard(*args):
    return subprocess.Popen([VBOARD, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def finish(run):
    """The status, standard output and standard error of a command started by vboard()."""
    out, err = run.communicate(timeout=900)
    return run.returncode, out, err.decode(errors="replace")


class Workflow(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="vboard-workflow-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def test_three_runs_started_together_after_a_touch_all_run(self):
        # A runner and an image to rebuild: three commands meet on one build folder.
        for source in ("greeter/src/hal_entry.c", "kit/sim/libc.cpp"):
            os.utime(ROOT / source)
        runs = [vboard("run", "greeter", "--for", "5ms") for _ in range(3)]
        results = [finish(r) for r in runs]
        for status, out, err in results:
            self.assertEqual(status, 0, err)
            self.assertIn(b"Hello World!", out)
        # The build was shared: one built, the others waited and said so.
        self.assertTrue(any("waiting for another vboard command building in release" in err
                            for _, _, err in results), [err for _, _, err in results])

    def test_a_flow_style_scenario_builds_its_program(self):
        scenario = self.tmp / "flow.yaml"
        scenario.write_text("{ program: keymirror, name: flow style, steps: [ { delay: 1ms } ] }\n")
        # The image is missing, as on a fresh build folder: the command must build it for the file.
        image = BUILD / "release" / "programs" / "libfw_keymirror.so"
        image.unlink(missing_ok=True)
        status, _, err = finish(vboard("scenario", str(scenario)))
        self.assertEqual(status, 0, err)
        self.assertIn("1 of 1 scenarios passed", err)

    def test_a_suite_run_leaves_nothing_in_the_temporary_folder(self):
        # Two runs side by side, each in a folder of its own under TEST_TMPDIR, removed at its end.
        suite = os.environ.get("VBOARD_TEST_SUITE")
        if not suite:
            self.skipTest("VBOARD_TEST_SUITE names the suite's binary")
        env = dict(os.environ, TEST_TMPDIR=str(self.tmp))
        flt = "--gtest_filter=Scenario*:VcdStream*:Screenshot*"
        runs = [subprocess.Popen([suite, flt], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
                for _ in range(2)]
        for r in runs:
            out = r.communicate(timeout=900)[0].decode(errors="replace")
            self.assertEqual(r.returncode, 0, out[-3000:])
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
