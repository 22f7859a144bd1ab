// Scenario files as CI runs them: through the command line, with what it prints and the status it ends with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cli_runner.hpp"

namespace {

const auto vboard_cli = [](const std::string& args) { return cli_runner::cli(args); };

std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

const char* const kTwoScenarios =
    "name: greeter greets\n"
    "program: greeter\n"
    "timeout: 1s\n"
    "steps:\n"
    "  - wait-serial: \"Hello World!.\\n\"\n"
    "---\n"
    "name: greeter never says goodbye\n"
    "program: greeter\n"
    "timeout: 300ms\n"
    "steps:\n"
    "  - delay: 1ms\n"
    "  - wait-serial: \"Goodbye\"\n";

TEST(ScenarioFile, EveryDocumentRunsAndAFailingSecondOneFailsTheRun) {
  const auto r = vboard_cli("scenario " + write_file("two.yaml", kTwoScenarios));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("[vboard] PASS greeter greets: all 1 steps passed\n"), std::string::npos) << r.err;
  // Each scenario's name heads its steps once; the step lines do not repeat it.
  EXPECT_NE(r.err.find("greeter never says goodbye (" + testing::TempDir() + "two.yaml:7, greeter)\n[vboard]   "
                       "step 1 (delay) passed at 1.000 ms\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("goodbye: step 1"), std::string::npos) << r.err;
  // The failure names the step, its file and line, what it saw, and the timeout that ended it.
  EXPECT_NE(r.err.find("[vboard] FAIL greeter never says goodbye: step 2 (wait-serial): expected console "
                       "\"Goodbye\", saw \"RA E2STUDIO\\nHello World!.\\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("at 300.000 ms (the scenario's timeout of 300.000 ms ended the wait) [" +
                       testing::TempDir() + "two.yaml:12]\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[vboard] 1 of 2 scenarios passed\n"), std::string::npos) << r.err;
}

TEST(ScenarioFile, QuietPrintsOnlyTheFailureAndTheSummary) {
  const auto r = vboard_cli("scenario --quiet " + write_file("two_quiet.yaml", kTwoScenarios));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("PASS"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("passed at"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_EQ(r.err.rfind("[vboard] FAIL greeter never says goodbye: step 2", 0), 0u) << r.err;
  // Nor the parts' notes of what happened when (the phone connecting).
  const auto phone = vboard_cli("scenario --quiet " VBOARD_SOURCE_DIR "/tests/scenarios/radiobridge-phone.yaml");
  EXPECT_EQ(phone.err, "[vboard] 1 of 1 scenarios passed\n");
}

TEST(ScenarioFile, ABadDocumentAnywhereEndsTheRunWithOneLineNamingFileAndLine) {
  struct Case {
    const char* text;
    const char* said;
  };
  const Case cases[] = {
      {"program: greeter\nsteps: [ { delay: 1ms } ]\n---\nprogram: greeter\nsteps:\n  - delay: soon\n",
       "bad time 'soon' for delay at FILE:6 (e.g. 50ms, 2s)"},
      {"program: greeter\nsteps:\n  - wait-serial: { regex: \"(\" }\n", "bad regex '(' at FILE:3"},
      {"program: greeter\nsteps:\n  - expect-no-serial: { text: x, during: 1s }\n",
       "unknown key 'during' in expect-no-serial at FILE:3"},
      {"program: greeter\nstep: []\n", "unknown key 'step' in scenario at FILE:2"},
      {"---\n---\n", "holds no scenario"},
      // A document that starts with a flow indicator: the YAML library alone would never come back.
      {",a\"\n", "FILE:1 is not valid YAML: a value may not start with ','"},
      {"program: greeter\nsteps: []\n---\n# then\n  ,\n", "FILE:5 is not valid YAML: a value may not start with ','"},
      {"\"a\", b\n", "FILE:1 is not valid YAML: a ',' outside [ ] or { }"},
      // Names only the program knows are checked as it runs, and said as precisely.
      {"program: greeter\nsteps:\n  - expect-var: { name: no_such_global, value: 0 }\n",
       "step 1 (expect-var) at FILE:3: no global 'no_such_global' in greeter"},
  };
  for (const auto& c : cases) {
    const std::string path = write_file("bad.yaml", c.text);
    const auto r = vboard_cli("scenario " + path);
    std::string said = c.said;
    if (const auto at = said.find("FILE"); at != std::string::npos) said.replace(at, 4, path);
    EXPECT_EQ(r.status, 2) << c.text;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("[vboard] error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(said), std::string::npos) << c.text << "\n" << r.err;
  }
}

// Console checks as users write them: the bytes they mean, negative checks, patterns.
TEST(ScenarioFile, ConsoleChecksPassAndFailAsWritten) {
  struct Case {
    const char* text;
    int status;
    const char* said;
  };
  const Case cases[] = {
      // Double quotes: "\xff" is the code point U+00FF, sent as the byte 0xFF; framedump dumps at once.
      {"program: framedump\ntimeout: 1s\nsteps:\n  - delay: 10ms\n  - write-serial: \"A\\xff\"\n"
       "  - wait-serial: { text: \"length=2\\r\\ndata:[0] = 0x41\\r\\ndata:[1] = 0xff\\r\\n\", timeout: 10ms }\n",
       0, "all 3 steps passed"},
      {"program: greeter\ntimeout: 2s\nsteps:\n  - wait-serial: { regex: \"float_i=[0-9]+\\\\.[0-9]{2}\\n\" }\n"
       "  - wait-serial: \"char_i='hello e2studio'\"\n",
       0, "all 2 steps passed"},
      {"program: greeter\ntimeout: 2s\nsteps:\n  - wait-serial: { regex: 'int_i=\\d{3}', timeout: 1500ms }\n",
       1, "expected console output matching /int_i=\\d{3}/"},  // the pattern as written, one backslash
      {"program: greeter\ntimeout: 3s\nsteps:\n  - wait-serial: \"Hello\"\n"
       "  - expect-no-serial: { text: \"int_i=55\", for: 2s }\n",
       1, "step 2 (expect-no-serial): expected no console \"int_i=55\", saw \" World!.\\nint_i=55\" at 3.377 ms "
          "[FILE:5]"},
      {"program: greeter\ntimeout: 3s\nsteps:\n  - expect-no-serial: { text: \"Goodbye\", for: 1s }\n",
       0, "all 1 steps passed"},
      {"program: greeter\ntimeout: 3s\nfail-text: [ \"float_i\" ]\nsteps:\n  - delay: 2s\n",
       1, "step 1 (delay): fail-text \"float_i\" appeared on the console at"},
      {"program: greeter\ntimeout: 100ms\nsteps:\n  - delay: 100ms\n  - expect-var: { name: err, value: 0 }\n",
       1, "step 2 (expect-var): the scenario's timeout of 100.000 ms was reached before it ran [FILE:5]"},
  };
  for (const auto& c : cases) {
    const std::string path = write_file("console.yaml", c.text);
    const auto r = vboard_cli("scenario " + path);
    std::string said = c.said;
    if (const auto at = said.find("FILE"); at != std::string::npos) said.replace(at, 4, path);
    EXPECT_EQ(r.status, c.status) << c.text << "\n" << r.err;
    EXPECT_NE(r.err.find(said), std::string::npos) << c.text << "\n" << r.err;
  }
}

TEST(ScenarioFile, JUnitReportHasOneTestCasePerScenarioAndReadsAsXml) {
  const std::string report = testing::TempDir() + "report.xml";
  std::remove(report.c_str());
  const std::string two = write_file("two_junit.yaml", kTwoScenarios);
  const auto r = vboard_cli("scenario --junit " + report + " " + std::string(VBOARD_SOURCE_DIR) +
                            "/tests/scenarios/greeter.yaml " + two);
  EXPECT_EQ(r.status, 1) << r.err;
  // Python's XML parser reads it back: each case with its name, and the failure on the one that failed.
  const std::string script = testing::TempDir() + "read_junit.py";
  write_file("read_junit.py",
             "import sys, xml.etree.ElementTree as ET\n"
             "root = ET.parse(sys.argv[1]).getroot()\n"
             "for case in root.iter('testcase'):\n"
             "    failure = case.find('failure')\n"
             "    print(case.get('name'), '|', 'FAIL' if failure is not None else 'PASS')\n");
  FILE* p = popen(("python3 " + script + " " + report).c_str(), "r");
  std::string out;
  char buf[1024];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(WEXITSTATUS(pclose(p)), 0);
  // Sorted by file as the report names it: the temporary one, outside the repository, by its full path.
  EXPECT_EQ(out,
            "greeter greets | PASS\n"
            "greeter never says goodbye | FAIL\n"
            "greeter greets, then prints its three values once a second | PASS\n");
}

}  // namespace
