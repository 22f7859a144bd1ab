"""Fuzzing fleets: ./vboard fuzz in libFuzzer's fork mode over a shared corpus folder, its merge, and the
OSS-Fuzz-style build whose output runs wherever it is copied."""
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.realpath(os.environ.get("VBOARD_BUILD_DIR", os.path.join(ROOT, "build")))


def vboard(*args):
    return subprocess.run([os.path.join(ROOT, "vboard"), *args], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=900)


class FuzzFleet(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vboard_fuzz_")
        self.addCleanup(shutil.rmtree, self.folder)

    def test_two_jobs_over_the_seeds_find_nothing_and_leave_a_valid_corpus_that_merges(self):
        corpus = os.path.join(self.folder, "corpus")
        run = vboard("fuzz", "framedump", "--jobs", "2", "--corpus", corpus, "--time", "5s")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("no findings", run.stderr)
        inputs = os.listdir(corpus)
        self.assertTrue(inputs, "the jobs keep what they found in the shared folder")
        # Every input kept runs through the target again without a finding.
        target = os.path.join(BUILD, "fuzz", "tests", "fuzz", "fuzz_framedump")
        again = subprocess.run([target, "-runs=0", "-detect_leaks=0", corpus], capture_output=True, text=True,
                               timeout=600)
        self.assertEqual(again.returncode, 0, again.stderr[-2000:])
        merged = vboard("fuzz", "framedump", "--corpus", corpus, "--merge")
        self.assertEqual(merged.returncode, 0, merged.stderr)
        self.assertIn("minimised from", merged.stderr)
        self.assertLessEqual(len(os.listdir(corpus)), len(inputs))
        self.assertTrue(os.listdir(corpus))

    def test_bad_fleet_options_are_one_line_and_status_2(self):
        for args, said in [(["--jobs", "x"], "--jobs takes a count"), (["--corpus"], "--corpus takes a folder"),
                           (["--bogus"], "unknown option '--bogus'")]:
            run = vboard("fuzz", "framedump", *args)
            self.assertEqual(run.returncode, 2, args)
            self.assertEqual(len(run.stderr.strip().splitlines()), 1, run.stderr)
            self.assertIn(said, run.stderr)

    def test_the_oss_fuzz_build_runs_where_it_is_copied(self):
        out = os.path.join(self.folder, "out")
        env = dict(os.environ, OUT=out, CC="clang", CXX="clang++", LIB_FUZZING_ENGINE="-fsanitize=fuzzer",
                   CFLAGS="-O1 -fsanitize=address -fsanitize=fuzzer-no-link", WORK=os.path.join(BUILD, "fuzz"))
        build = subprocess.run([os.path.join(ROOT, "tools", "fuzz-build.sh")], env=env, capture_output=True, text=True,
                               timeout=1800)
        self.assertEqual(build.returncode, 0, build.stderr)
        moved = os.path.join(self.folder, "elsewhere")
        shutil.move(out, moved)
        for name in ["cli", "scenario", "framedump", "radiobridge"]:
            target = os.path.join(moved, "fuzz_" + name)
            self.assertTrue(os.access(target, os.X_OK), target)
            with zipfile.ZipFile(target + "_seed_corpus.zip") as z:
                self.assertTrue(z.namelist())
            with open(target + ".options") as f:
                self.assertIn("max_len", f.read())
        # The images are the ones beside the target: without framedump's manifest there, it cannot start.
        seeds = os.path.join(self.folder, "seeds")
        with zipfile.ZipFile(os.path.join(moved, "fuzz_framedump_seed_corpus.zip")) as z:
            z.extractall(seeds)
        target = os.path.join(moved, "fuzz_framedump")
        ran = subprocess.run([target, "-runs=20", "-detect_leaks=0", seeds], capture_output=True, text=True,
                             timeout=600, cwd=self.folder)
        self.assertEqual(ran.returncode, 0, ran.stderr[-2000:])
        os.remove(os.path.join(moved, "programs", "framedump.yaml"))
        broken = subprocess.run([target, "-runs=1", "-detect_leaks=0", seeds], capture_output=True, text=True,
                                timeout=600, cwd=self.folder)
        self.assertNotEqual(broken.returncode, 0)


if __name__ == "__main__":
    unittest.main()
