// Scenario files that could not fail or could not run: each is an error naming its file and line before
// any scenario runs, and a scenario's timeout bounds everything it does.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "cli_runner.hpp"

namespace {

using cli_runner::cli;

// The stream is a temporary, destroyed at the end of its statement, so the text is flushed and the
// file closed before the path is handed to a command. Binary mode keeps each line end as the one
// byte written. A name used again replaces the earlier file's content.
std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Expected messages carry FILE because the temporary folder is known only at run time. The search
// starts again from the front after each replacement, so the path itself must not contain FILE. A
// message without the marker comes back unchanged.
std::string with_path(std::string said, const std::string& path) {
  for (auto at = said.find("FILE"); at != std::string::npos; at = said.find("FILE")) said.replace(at, 4, path);
  return said;
}

// Each row is written to disk, run through the command line and held to four things: status 2, a
// single line, the error prefix, and the expected fragment in that line.
TEST(ScenarioChecks, ACheckThatCouldNotFailOrANameTheProgramLacksIsAnErrorBeforeAnythingRuns) {
  struct Case {
    const char* text;
    // Only a fragment of the error line, so a row can stop where the rest depends on the machine
    // or on wording it does not pin down, as "cannot read picture '" does.
    const char* said;
  };
  const Case cases[] = {
      {"program: greeter\nprogram: blinkseq\nsteps: [ { delay: 1ms } ]\n",
       "duplicate key 'program' at FILE:2 (first at line 1)"},
      {"program: greeter\nsteps:\n  - expect-var: { name: err, value: 0, value: 1 }\n",
       "duplicate key 'value' at FILE:3"},
      {"program: greeter\nsteps:\n  - expect-var: { name: err, value: 0 but anything }\n",
       "bad number '0 but anything' for value at FILE:3"},
      {"program: greeter\nsteps:\n  - expect-var: { name: err, value: 0, tolerance: inf }\n",
       "bad number 'inf' for tolerance at FILE:3"},
      {"program: greeter\nsteps:\n  - expect-var: { name: err, value: nan }\n", "bad number 'nan' for value at FILE:3"},
      {"program: greeter\nsteps:\n  - expect-var: { name: err, value: 0, tolerance: -0.5 }\n",
       "tolerance at FILE:3 must not be negative"},
      {"program: greeter\nsteps:\n  - wait-serial: \"\"\n", "wait-serial at FILE:3 is empty: it would match anything"},
      {"program: greeter\nsteps:\n  - expect-no-serial: { text: \"\", for: 1s }\n", "text at FILE:3 is empty"},
      {"program: greeter\nsteps:\n  - wait-serial: { regex: \"(x)?\" }\n",
       "regex '(x)?' at FILE:3 matches the empty text: it would match anything"},
      {"program: greeter\nsteps:\n  - delay: 1s\n  - set: { console.nosuch: 1 }\n",
       "step 2 (set) at FILE:4: console has no parameter 'nosuch'"},
      {"program: greeter\nset:\n  pin.P999: high\nsteps: [ { delay: 1ms } ]\n",
       "set of the scenario at FILE:3: no pin 'P999' on this board"},
      {"program: greeter\nsteps:\n  - delay: 1s\n  - set-control: { part-id: console, control: nosuch }\n",
       "step 2 (set-control) at FILE:4: console has no control 'nosuch'"},
      {"program: greeter\nsteps:\n  - delay: 1s\n  - wait-received: { part-id: nobody, text: x }\n",
       "step 2 (wait-received) at FILE:4: no part 'nobody' that receives bytes"},
      {"program: nosuchprogram\nsteps: [ { delay: 1ms } ]\n", "program at FILE:1: "},
      // Found only as the step ran, before: each is now an error before anything runs.
      {"program: greeter\nsteps:\n  - delay: 1ms\n  - take-screenshot: shot.png\n",
       "step 2 (take-screenshot) at FILE:4: program 'greeter' has no part to take a picture of"},
      {"program: panelclock\nsteps:\n  - delay: 1ms\n  - take-screenshot: { compare-with: no-such.png }\n",
       "step 2 (take-screenshot) at FILE:4: cannot read picture '"},
      {"program: panelclock\nsteps:\n  - delay: 1ms\n  - take-screenshot: { save-to: no/such/folder/shot.png }\n",
       "step 2 (take-screenshot) at FILE:4: cannot write screenshot 'no/such/folder/shot.png': No such file or directory"},
      {"program: keytoggle\nsteps:\n  - delay: 1ms\n  - set-control: { part-id: SW1, control: bounce, value: sideways }\n",
       "step 2 (set-control) at FILE:4: bad value 'sideways'"},
  };
  for (const auto& c : cases) {
    // One name serves every row: the command has ended before the next row overwrites the file.
    const std::string path = write_file("check.yaml", c.text);
    const auto r = cli("scenario " + path);
    EXPECT_EQ(r.status, 2) << c.text << "\n" << r.err;
    // A second newline would mean that something else was reported, such as a step's progress or a
    // summary, and so that the check did not stop the run.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.text << "\n" << r.err;
    // Searching backwards from position 0 can match only at position 0, which makes this a "starts
    // with" test.
    EXPECT_EQ(r.err.rfind("[vboard] error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(with_path(c.said, path)), std::string::npos) << c.text << "\n" << r.err;
  }
}

// The valid file comes first among the arguments, so a command that ran files as it read them
// would print its result before reaching the bad ones.
TEST(ScenarioChecks, EveryBadFileIsToldAndNoneRuns) {
  const std::string good = write_file("good_one.yaml", "program: greeter\nsteps: [ { delay: 1ms } ]\n");
  const std::string twice = write_file("twice.yaml", "program: greeter\nsteps: []\nsteps: []\n");
  const std::string folder = testing::TempDir();
  // /dev/zero never reaches an end of file, so the size limit is what brings the reading to a
  // stop.
  const auto r = cli("scenario " + good + " " + twice + " " + folder + " /dev/zero");
  EXPECT_EQ(r.status, 2) << r.err;
  // Comparing the whole output fixes the order of the errors, which is that of the arguments, and
  // shows that the valid file added no line.
  EXPECT_EQ(r.err, "[vboard] error: duplicate key 'steps' at " + twice + ":3 (first at line 2)\n" +
                       "[vboard] error: cannot read scenario " + folder + ": it is a directory\n" +
                       "[vboard] error: cannot read scenario /dev/zero: larger than 16 MiB\n");
}

// A control's value is tried as the file is checked: a bad one stops every scenario before any runs,
// the good one beside it too.
TEST(ScenarioChecks, AValueAControlDoesNotTakeIsToldBeforeAnyScenarioRuns) {
  const std::string path = write_file("control_value.yaml",
                                      "name: bad value\nprogram: greeter\nsteps:\n  - delay: 1ms\n"
                                      "  - set-control: { part-id: console, control: fault, value: bogus }\n"
                                      "---\nname: fine\nprogram: greeter\nsteps:\n  - delay: 1ms\n");
  const auto r = cli("scenario --quiet " + path);
  EXPECT_EQ(r.status, 2) << r.err;
  // The first "bad value" is the scenario's own name, put before the step; the second is the
  // complaint about 'bogus'.
  EXPECT_EQ(r.err.rfind("[vboard] error: bad value: step 2 (set-control) at " + path + ":5: bad value 'bogus'", 0), 0u)
      << r.err;
  // Even with --quiet, a run that takes place ends with a line counting the scenarios passed. A
  // single line therefore shows that the second scenario did not run either.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A report whose write fails fails the command as any failed write of an output does (1), after the
// scenarios ran; one that cannot be made at all is bad usage (2), before any runs.
TEST(ScenarioChecks, AReportThatCannotBeWrittenIsAnErrorWithItsCause) {
  const std::string good = write_file("good_report.yaml", "program: greeter\nsteps: [ { delay: 1ms } ]\n");
  // A folder standing where the report should go makes opening it for writing fail, whatever the
  // scenarios do.
  const std::string folder = cli_runner::fresh_folder("report");
  const auto refused = cli("scenario --junit " + folder + " " + good);
  EXPECT_EQ(refused.status, 2) << refused.err;
  // Exact equality leaves no room for a scenario's result, so the refusal came before the run.
  EXPECT_EQ(refused.err, "[vboard] error: cannot write JUnit report '" + folder + "': Is a directory\n");
  // /dev/full can be opened, but every write to it fails for lack of space, so the error appears
  // only once there is a report to write.
  const auto r = cli("scenario --junit /dev/full " + good);
  EXPECT_EQ(r.status, 1) << r.err;
  // The scenario itself passed; status 1 comes from the report alone.
  EXPECT_NE(r.err.find("[vboard] 1 of 1 scenarios passed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[vboard] error: cannot write JUnit report '/dev/full': No space left on device\n"),
            std::string::npos)
      << r.err;
}

TEST(ScenarioChecks, TheScenarioTimeoutBoundsDelaysAndEndlessLoops) {
  struct Case {
    const char* text;
    const char* said;
  };
  // 990 h is 990 × 3600 = 3564000 s, far past the 4 s allowed, and the step fails at 4.000 s. In
  // the second row the first wait takes "spinning\n" from the output, so the next one has seen
  // nothing, "", when 100 ms are up.
  const Case cases[] = {
      {"program: greeter\ntimeout: 4s\nsteps:\n  - delay: 990h\n",
       "step 1 (delay): the delay of 3564000.000 s would end past the scenario's timeout of 4.000 s at 4.000 s [FILE:4]"},
      {"program: hazardprobe\ntimeout: 100ms\nsteps:\n  - wait-serial: \"spinning\\n\"\n  - wait-serial: never\n",
       "step 2 (wait-serial): expected console \"never\", saw \"\" at 100.000 ms (the scenario's timeout of 100.000 ms "
       "ended the wait) [FILE:5]"},
  };
  for (const auto& c : cases) {
    const std::string path = write_file("bounded.yaml", c.text);
    const auto r = cli("scenario " + path);
    // Status 1, not 2: these files are valid, and it is a step that fails while running.
    EXPECT_EQ(r.status, 1) << c.text << "\n" << r.err;
    EXPECT_NE(r.err.find(with_path(c.said, path)), std::string::npos) << c.text << "\n" << r.err;
  }
}

}  // namespace
