"""tools/ra-gen: every program's ra_gen files come from its manifest, and the check fails on a file that
does not. Runs on copies of program folders in a temporary folder of its own.

Run: python3 -m unittest discover -s tests/tools
"""
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
RA_GEN = REPO / "tools" / "ra-gen"


def ra_gen(*args):
    return subprocess.run([str(RA_GEN), *map(str, args)], capture_output=True, text=True, timeout=120)


class RaGen(unittest.TestCase):
    def setUp(self):
        self.tree = Path(tempfile.mkdtemp(prefix="ra-gen-"))
        self.addCleanup(shutil.rmtree, self.tree, ignore_errors=True)
        for program in ("greeter", "scanlog", "dutycycle", "blinkseq"):
            shutil.copytree(REPO / program, self.tree / program)

    def files(self):
        return {p.relative_to(self.tree): p.read_bytes() for p in sorted(self.tree.glob("*/ra_gen/*"))}

    def test_the_committed_files_are_what_the_manifests_generate(self):
        result = ra_gen("--check")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("the ra_gen files of 15 programs are as their manifests generate them", result.stderr)

    def test_the_common_files_are_one_template_in_every_program(self):
        for name in ("common_data.c", "common_data.h"):
            texts = {p.read_bytes() for p in REPO.glob(f"*/ra_gen/{name}")}
            self.assertEqual(len(texts), 1, name)
            self.assertEqual(texts.pop(), (REPO / "tools" / "ra_gen" / f"{name}.in").read_bytes())

    def test_an_edited_file_fails_the_check_and_gen_writes_it_back(self):
        original = self.files()
        edits = [
            ("scanlog/ra_gen/hal_data.c", "(1),", "(4),"),                 # a priority changed by hand
            ("greeter/ra_gen/pin_data.c", "PERIPHERAL_DEBUG", "PERIPHERAL_GPT1"),
            ("greeter/ra_gen/vector_data.h", "#endif\n", "#endif\n\n"),    # a blank line at the end
            ("dutycycle/ra_gen/common_data.h", "g_ioport;", "g_ioport_x;"),
        ]
        for path, old, new in edits:
            with self.subTest(path=path):
                target = self.tree / path
                text = target.read_text()
                self.assertIn(old, text)
                target.write_text(text.replace(old, new, 1))
                result = ra_gen("--check", "--root", self.tree)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"{path} differs from what", result.stderr)
                self.assertEqual(result.stderr.count(" differs from what "), 1, result.stderr)
                written = ra_gen("--root", self.tree)
                self.assertEqual(written.returncode, 0, written.stderr)
                self.assertEqual(written.stderr.strip(), f"ra-gen: wrote {path}")
                self.assertEqual(self.files(), original)

    def test_a_file_the_manifest_does_not_generate_fails_the_check(self):
        (self.tree / "blinkseq" / "ra_gen" / "vector_data.c").write_text("/* by hand */\n")
        result = ra_gen("--check", "--root", self.tree, "blinkseq")
        self.assertEqual(result.returncode, 1)
        self.assertIn("blinkseq/ra_gen/vector_data.c is not generated from blinkseq/board.yaml", result.stderr)

    def test_the_description_decides_priorities_pins_and_slots(self):
        manifest = self.tree / "greeter" / "board.yaml"
        text = manifest.read_text()
        text = text.replace("baud: 115200, brr: 53, ipl: 2,", "baud: 115200, brr: 53, ipl: 5,")
        text = text.replace("    P300: [CFG_PERIPHERAL_PIN, PERIPHERAL_DEBUG]\n",
                            "    P300: [CFG_PERIPHERAL_PIN, PERIPHERAL_DEBUG]\n"
                            "    P002: [CFG_PORT_DIRECTION_OUTPUT, CFG_PORT_OUTPUT_HIGH]\n")
        manifest.write_text(text)
        self.assertEqual(ra_gen("--root", self.tree, "greeter").returncode, 0)
        hal = (self.tree / "greeter" / "ra_gen" / "hal_data.c").read_text()
        self.assertEqual(hal.count("_ipl       = (5),"), 4)
        pins = (self.tree / "greeter" / "ra_gen" / "pin_data.c").read_text().splitlines()
        # Sorted by pin: the new P002 comes first.
        self.assertEqual(pins[5], "    { .pin = BSP_IO_PORT_00_PIN_02, .pin_cfg = ((uint32_t) IOPORT_CFG_PORT_DIRECTION_OUTPUT"
                                  " | (uint32_t) IOPORT_CFG_PORT_OUTPUT_HIGH) },")
        # The console channel's declarations follow the manifest's console line.
        manifest.write_text(manifest.read_text().replace("console: print", "console: none"))
        self.assertEqual(ra_gen("--root", self.tree, "greeter").returncode, 0)
        self.assertNotIn("_write", (self.tree / "greeter" / "ra_gen" / "hal_data.h").read_text())

    def test_bad_descriptions_are_one_line_and_change_nothing(self):
        cases = [
            ("kind: sci-uart,", "kind: sci-usb,", "unknown kind 'sci-usb'"),
            ("brr: 53, ", "", "sci-uart needs 'brr'"),
            ("brr: 53, ", "brr: fast, ", "a sci-uart value of the wrong type"),
            ("ipl: 2,", "ipl: 2, colour: red,", "sci-uart has no key 'colour'"),
            ("    P300:", "    Q300:", "pin 'Q300' is not a pin name"),
            ("[SCI9_RXI, sci_uart_rxi_isr]", "[SCI9_RXX, sci_uart_rxi_isr]", "unknown event 'SCI9_RXX'"),
            ("  pins:", "  colours: 3\n  pins:", "config has no key 'colours'"),
            ("config:", "config: [", "not YAML"),
            ("    P300:", "    P109: [CFG_PORT_DIRECTION_INPUT]\n    P300:", "'P109' is given twice"),
        ]
        manifest = self.tree / "greeter" / "board.yaml"
        good = manifest.read_text()
        before = self.files()
        for old, new, message in cases:
            with self.subTest(message=message):
                self.assertIn(old, good)
                manifest.write_text(good.replace(old, new, 1))
                result = ra_gen("--root", self.tree, "greeter")
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(self.files(), before)
        manifest.write_text(good)
        self.assertEqual(ra_gen("--root", self.tree, "nosuch").returncode, 2)


if __name__ == "__main__":
    unittest.main()
