"""Firmware coverage through ./vboard: the report of one scenario names the lines of the program that it
ran and not those it did not, and workers add their counts as one process does."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GREETER = os.path.join(ROOT, "tests", "scenarios", "greeter.yaml")
HAL_ENTRY = os.path.join(ROOT, "greeter", "src", "hal_entry.c")


def line_counts(info, source):
    """The DA (line, count) records of one source file in lcov data."""
    counts, inside = {}, False
    with open(info) as f:
        for line in f:
            line = line.strip()
            if line.startswith("SF:"):
                inside = line[3:] == source
            elif inside and line.startswith("DA:"):
                number, count = line[3:].split(",")[:2]
                counts[int(number)] = int(count)
    return counts


def source_line(text):
    """The number of the line of greeter's hal_entry.c that holds `text`."""
    with open(HAL_ENTRY) as f:
        for n, line in enumerate(f, 1):
            if text in line:
                return n
    raise AssertionError(f"no line with {text!r}")


class Coverage(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vboard_coverage_")
        self.addCleanup(shutil.rmtree, self.folder)

    def coverage(self, name, *args):
        out = os.path.join(self.folder, name)
        run = subprocess.run([os.path.join(ROOT, "vboard"), "scenario", *args, "--coverage", out],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=900)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("coverage of the firmware: lines ", run.stderr)
        return out

    def test_one_scenario_names_the_lines_it_ran_and_not_the_others(self):
        out = self.coverage("one", GREETER)
        counts = line_counts(os.path.join(out, "coverage.info"), HAL_ENTRY)
        self.assertGreater(counts[source_line("err = R_SCI_UART_Write(")], 0)
        self.assertGreater(counts[source_line('printf("int_i=%d\\n"')], 0)
        # The driver never fails here: the breakpoint and the way on after it never ran.
        self.assertEqual(counts[source_line("__BKPT(0);")], 0)
        self.assertEqual(counts[source_line("        return;")], 0)
        # Only the firmware's own code, and a page a person opens.
        with open(os.path.join(out, "coverage.info")) as f:
            sources = set(re.findall(r"^SF:(.*)$", f.read(), re.M))
        self.assertTrue(all(s.startswith(os.path.join(ROOT, "")) for s in sources), sources)
        self.assertFalse([s for s in sources if "/board/" in s or "/kit/sim/" in s or "/cli/" in s], sources)
        with open(os.path.join(out, "html", "index.html")) as f:
            self.assertIn("greeter", f.read())

    def test_workers_count_what_one_process_counts(self):
        twice = os.path.join(self.folder, "again.yaml")
        shutil.copy(GREETER, twice)
        one = self.coverage("jobs1", GREETER, twice)
        two = self.coverage("jobs2", GREETER, twice, "--jobs", "2")
        self.assertEqual(line_counts(os.path.join(two, "coverage.info"), HAL_ENTRY),
                         line_counts(os.path.join(one, "coverage.info"), HAL_ENTRY))

    def test_a_folder_that_cannot_be_written_is_one_line_and_status_2(self):
        blocker = os.path.join(self.folder, "file")
        open(blocker, "w").close()
        run = subprocess.run([os.path.join(ROOT, "vboard"), "scenario", GREETER, "--coverage", os.path.join(blocker, "x")],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=900)
        self.assertEqual(run.returncode, 2)
        self.assertIn("cannot write coverage folder", run.stderr.strip().splitlines()[-1])


if __name__ == "__main__":
    unittest.main()
