"""The target build as a user meets it: tools/target-build on a copy of the tree with blinkseq (and padlamp) in it.

Run: python3 -m unittest discover -s tests/target
"""

import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
TARGET_BUILD = REPO / "tools" / "target-build"


class TargetBuild(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="target-build-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.tree = self.tmp / "tree"
        for part in ("kit/include", "frame", "blinkseq"):
            shutil.copytree(REPO / part, self.tree / part)

    def change_hal_entry(self, head="", body=""):
        """Adds lines at the top of blinkseq's hal_entry.c and at the start of its hal_entry."""
        path = self.tree / "blinkseq" / "src" / "hal_entry.c"
        text, count = re.subn(r"(void\s+hal_entry\s*\(\s*void\s*\)\s*\{)", lambda m: m.group(1) + body,
                              path.read_text(), count=1)
        self.assertEqual(count, 1, "blinkseq's hal_entry not found")
        path.write_text(head + text)

    def run_build(self, *options):
        return subprocess.run([str(TARGET_BUILD), *options, "--source", str(self.tree),
                               "--out", str(self.tmp / "out")],
                              capture_output=True, text=True, timeout=600)

    def test_clean_program_passes_with_arm_objects(self):
        result = self.run_build("--check")
        self.assertEqual(result.returncode, 0, result.stderr)
        row = next(line for line in result.stdout.splitlines() if line.startswith("blinkseq "))
        self.assertTrue(row.endswith(" ok"), row)
        self.assertIn(" 1024 ", row)
        objects = sorted((self.tmp / "out" / "blinkseq").glob("*.o"))
        self.assertIn("hal_entry.o", [o.name for o in objects])
        for obj in objects:
            described = subprocess.run(["file", str(obj)], capture_output=True, text=True).stdout
            self.assertIn("ELF 32-bit LSB relocatable, ARM", described)

    def test_large_local_array_fails_check_naming_program(self):
        self.change_hal_entry(body="\n    volatile uint8_t big[2000];\n    big[0] = 1;\n"
                                   "    big[1999] = big[0];\n")
        result = self.run_build("--check")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertRegex(result.stderr, r"(?m)^target check: blinkseq: stack \d+ bytes is over its "
                                        r"budget of 1024 bytes$")
        # Without --check the same report is printed and the build itself succeeds.
        plain = self.run_build()
        self.assertEqual(plain.returncode, 0, plain.stderr)
        self.assertRegex(plain.stdout, r"(?m)^blinkseq .* FAIL$")

    def test_callback_stack_counts_on_top_of_the_thread(self):
        # Each fits in the budget alone; an interrupt taken in the loop puts both on the one stack.
        self.change_hal_entry(head="void timer_tick_callback(void);\n"
                                   "void timer_tick_callback(void)\n{\n    volatile unsigned char ring[600];\n"
                                   "    ring[0] = 1;\n    ring[599] = ring[0];\n}\n",
                              body="\n    volatile uint8_t line[600];\n    line[0] = 1;\n"
                                   "    line[599] = line[0];\n")
        result = self.run_build("--check")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"(?m)^  timer_tick_callback +6\d\d +callback ", result.stderr)
        self.assertRegex(result.stderr, r"(?m)^target check: blinkseq: stack 1\d\d\d bytes is over its "
                                        r"budget of 1024 bytes$")

    def test_allocation_fails_check_and_assert_names_source_as_vendor_project(self):
        self.change_hal_entry(head="#include <assert.h>\n#include <stdlib.h>\n"
                                   "void * volatile g_block;\n",
                              body="\n    g_block = malloc(16);\n    assert(g_block);\n")
        result = self.run_build("--check")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertRegex(result.stderr, r"(?m)^target check: blinkseq: has no heap but references an "
                                        r"allocator: malloc$")
        # The assertion hands the kit's handler the file name the vendor's project layout gives.
        data = (self.tmp / "out" / "blinkseq" / "hal_entry.o").read_bytes()
        self.assertTrue(b"\0../src/hal_entry.c\0" in data, "assertion file name is not ../src/hal_entry.c")

    def test_padlamp_delivers_its_touch_modules_as_objects_of_their_own(self):
        shutil.copytree(REPO / "padlamp", self.tree / "padlamp")
        result = self.run_build("--check")
        self.assertEqual(result.returncode, 0, result.stderr)
        row = next(line for line in result.stdout.splitlines() if line.startswith("padlamp "))
        self.assertTrue(row.endswith(" ok"), row)
        out = self.tmp / "out" / "padlamp"
        where = {"touch_loop.o": {"qe_touch_main": "T", "button_status": "B"},
                 "touch_tables.o": {"g_qe_touch_flag": "B", "qe_touch_callback": "T"}}
        defined = {}
        for name in where:
            obj = out / name
            described = subprocess.run(["file", str(obj)], capture_output=True, text=True).stdout
            self.assertIn("ELF 32-bit LSB relocatable, ARM", described)
            listed = subprocess.run(["arm-none-eabi-nm", "--defined-only", str(obj)], capture_output=True,
                                    text=True, check=True).stdout
            defined[name] = {parts[2]: parts[1] for parts in map(str.split, listed.splitlines()) if len(parts) == 3}
        for name, expected in where.items():
            for symbol, kind in expected.items():
                self.assertEqual(defined[name].get(symbol), kind, f"{symbol} in {name}: {defined[name]}")
        # Each module holds only its own.
        self.assertNotIn("qe_touch_main", defined["touch_tables.o"])
        self.assertNotIn("qe_touch_callback", defined["touch_loop.o"])

    def test_console_code_follows_the_manifests_console_line(self):
        shutil.copytree(REPO / "greeter", self.tree / "greeter")
        manifest = self.tree / "greeter" / "board.yaml"
        original = manifest.read_text()
        self.assertIn("\nconsole: print\n", original)
        cases = [("print", "console console_callback"), ("print-own-callback", "console"), ("none", "")]
        for word, console_objects in cases:
            with self.subTest(console=word):
                manifest.write_text(original.replace("\nconsole: print\n", f"\nconsole: {word}\n"))
                result = self.run_build()
                if word == "print":
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    # The objects follow the manifest; the ARM engine's image of greeter, whose code calls
                    # the console, then cannot link without it, and only that image fails.
                    failed = [line for line in result.stdout.splitlines() + result.stderr.splitlines()
                              if line.startswith("FAILED: ")]
                    self.assertTrue(result.returncode == 0 or failed, result.stderr)
                    self.assertTrue(all(line.endswith("/arm/greeter.elf ") or line.endswith("/arm/greeter.elf")
                                        for line in failed), result.stderr)
                listed = (self.tmp / "out" / "programs.txt").read_text()
                row = next(line for line in listed.splitlines() if line.startswith("greeter\t"))
                self.assertEqual(row, ("greeter\thal_entry common_data hal_data pin_data vector_data warm_start main "
                                       + console_objects).rstrip())
        manifest.write_text(original.replace("\nconsole: print\n", "\nconsole: loud\n"))
        result = self.run_build()
        self.assertEqual(result.returncode, 1)
        # CMake wraps its message: compare it with its line breaks as spaces.
        self.assertIn("greeter/board.yaml: console is none, print or print-own-callback, not 'loud'",
                      " ".join(result.stderr.split()))

    def test_bad_option_is_one_line_and_status_2(self):
        result = subprocess.run([str(TARGET_BUILD), "--frobnicate"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, "")
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn("--frobnicate", result.stderr)


if __name__ == "__main__":
    unittest.main()
