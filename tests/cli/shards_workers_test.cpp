// Scenario runs spread over shards and worker processes, and their JUnit reports: a shard runs each case
// once, shards merged give the report of the whole run, workers give what one process gives, and the
// report is what CI servers and JUnit readers take.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cli/junit.hpp"
#include "cli/scenario.hpp"
#include "cli_runner.hpp"

namespace {

using cli_runner::cli;
using cli_runner::shell;
using cli_runner::slurp;

// A folder of the test's own, removed at the end.
struct Folder {
  std::string path;
  // mkdtemp writes the unique suffix over the six X's in place, so it needs a buffer it may
  // change. The resulting path has no trailing slash; users of the folder add one.
  Folder() {
    std::string pattern = testing::TempDir() + "vboard_scale_XXXXXX";
    path = mkdtemp(pattern.data());
  }
  // Runs also when an ASSERT leaves the test early, so the files go away with the test either way.
  ~Folder() { std::filesystem::remove_all(path); }
  // Returns the full path, ready for a command line. The temporary stream has closed the file by
  // then, and binary mode keeps the bytes as given.
  std::string file(const std::string& name, const std::string& text) const {
    std::ofstream(path + "/" + name, std::ios::binary) << text;
    return path + "/" + name;
  }
};

// The steps must be indented list items ending in a newline, because callers append "---" right
// behind them. The 200 ms timeout is what ends a wait for text that never comes.
std::string scenario(const std::string& name, const std::string& steps) {
  return "name: " + name + "\nprogram: greeter\ntimeout: 200ms\nsteps:\n" + steps;
}

// Seven cases in three files, given out of their sorted order: passes, a failure, documents without
// a name of their own.
struct Suite {
  Folder folder;
  std::string files;
  // Sorted by file, the cases are 0 "a greets", 1 "a never says goodbye", 2 the nameless one of
  // b.yaml and 3 to 6 those of c.yaml. The wait for Goodbye is the one that fails, so a run of the
  // whole suite exits with 1. The paths are joined by spaces so that they can be appended to a
  // command line.
  Suite() {
    const std::string delay = "  - delay: 1ms\n";
    files = folder.file("c.yaml", scenario("c one", delay) + "---\n" + scenario("c two", delay) + "---\n" +
                                      scenario("c three", delay) + "---\n" + scenario("c four", delay)) +
            " " + folder.file("a.yaml", scenario("a greets", "  - wait-serial: \"Hello World!.\\n\"\n") + "---\n" +
                                            scenario("a never says goodbye", "  - wait-serial: Goodbye\n")) +
            " " + folder.file("b.yaml", "program: greeter\nsteps:\n  - delay: 2ms\n");
  }
};

// The report without its wall times, which differ from run to run.
std::string without_wall_times(std::string report) {
  const std::string mark = "<property name=\"wall-time-s\" value=\"";
  for (auto at = report.find(mark); at != std::string::npos; at = report.find(mark, at)) {
    // The 2 takes the closing "/>" along. After the erase, the position holds the text that
    // followed the property, so the search goes on from there without skipping anything.
    report.erase(at, report.find("/>", at) + 2 - at);
  }
  return report;
}

std::vector<std::string> case_names(const std::string& report) {
  std::vector<std::string> names;
  // The mark opens with the closing quote of the attribute before it, so it finds the name that
  // follows another attribute and not the tail of classname. Names come back in report order and
  // as they stand in the XML, escapes included.
  const std::string mark = "\" name=\"";
  for (auto at = report.find("<testcase "); at != std::string::npos; at = report.find("<testcase ", at + 1)) {
    const auto from = report.find(mark, at) + mark.size();
    names.push_back(report.substr(from, report.find('"', from) - from));
  }
  return names;
}

TEST(Shards, EveryCaseIsInExactlyOneShardForEveryCountOfShards) {
  // The split itself, by turns and packed by earlier wall times (one unknown).
  const std::vector<double> wall = {0.5, 3.0, -1, 0.1, 2.0, 0.2, 0.9, 1.5, 0.4};
  // Covers no cases at all, fewer cases than shards, and counts that do not divide evenly. No
  // count may exceed the nine entries of wall, since that many are copied from it below.
  for (std::size_t count : {0u, 1u, 7u, 9u}) {
    for (unsigned total = 1; total <= 7; ++total) {
      for (bool balanced : {false, true}) {
        std::vector<int> seen(count, 0);
        for (unsigned k = 0; k < total; ++k) {
          // Shards count from 0 here and from 1 on the command line. Without wall times case i
          // goes to shard i % total, so shard 1 of 3 gets cases 1 and 4 of seven. With times 1, 5,
          // 4, 1 over two shards, shard 0 gets cases 1 and 3 (5 + 1), which leaves 4 + 1 for the
          // other.
          const auto mine = vboard::shard_cases(count, k, total,
                                                balanced ? std::vector<double>(wall.begin(), wall.begin() + count)
                                                         : std::vector<double>{});
          EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
          for (auto i : mine) ++seen[i];
        }
        // A lost case leaves a 0 and a doubled one a 2, so either makes the number of ones fall
        // short of the count.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(count))
            << count << " cases, " << total << " shards" << (balanced ? ", balanced" : "");
      }
    }
  }
  // Packed longest first: the two longest go to different shards of two.
  EXPECT_EQ(vboard::shard_cases(4, 0, 2, {1, 5, 4, 1}), (std::vector<std::size_t>{1, 3}));
  // By turns, over the sorted cases.
  EXPECT_EQ(vboard::shard_cases(7, 1, 3), (std::vector<std::size_t>{1, 4}));

  // Through the command line: every case of the suite once, over the shards of every count.
  Suite suite;
  for (unsigned total = 1; total <= 7; ++total) {
    std::multiset<std::string> union_of_shards;
    for (unsigned k = 1; k <= total; ++k) {
      const std::string report = suite.folder.path + "/shard.xml";
      const auto r = cli("scenario --quiet --shard " + std::to_string(k) + "/" + std::to_string(total) + " --junit " +
                         report + " " + suite.files);
      // Only the shard that holds the failing case exits with 1; a 2 would mean that the command
      // was refused.
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
      // A multiset keeps a name that turns up twice. The next shard writes to the same report
      // file, so the names are taken out here.
      for (const auto& name : case_names(slurp(report))) union_of_shards.insert(name);
    }
    // Seven entries alone could hide one case lost and another run twice; seven different names as
    // well rule that out.
    EXPECT_EQ(union_of_shards.size(), 7u) << total << " shards";
    EXPECT_EQ(std::set<std::string>(union_of_shards.begin(), union_of_shards.end()).size(), 7u) << total << " shards";
  }
}

TEST(Shards, MergedShardReportsEqualTheReportOfTheWholeRun) {
  Suite suite;
  const std::string all = suite.folder.path + "/all.xml";
  EXPECT_EQ(cli("scenario --quiet --junit " + all + " " + suite.files).status, 1);
  std::string shards;
  for (int k = 1; k <= 3; ++k) {
    const std::string report = suite.folder.path + "/s" + std::to_string(k) + ".xml";
    // The status is not checked, since it depends on whether this shard holds the failing case.
    cli("scenario --quiet --shard " + std::to_string(k) + "/3 --junit " + report + " " + suite.files);
    // The space in front lets the list be appended directly to the command.
    shards += " " + report;
  }
  const std::string merged = suite.folder.path + "/merged.xml";
  const auto r = cli("junit-merge " + merged + shards);
  // The merge exits with 0 although one of the merged cases failed: the status tells how the
  // merging went, not the cases.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_wall_times(slurp(merged)), without_wall_times(slurp(all)));
  // Sorted by file, then document, whatever order the files were given in.
  // A document without a name is named by its file: outside any repository, the file's whole path.
  EXPECT_EQ(case_names(slurp(all)), (std::vector<std::string>{"a greets", "a never says goodbye",
                                                              suite.folder.path + "/b.yaml", "c one", "c two",
                                                              "c three", "c four"}));

  // Merging a shard twice, or what is no report, is refused in one line and writes nothing.
  const struct {
    std::string inputs, said;
  } refused[] = {
      {shards + " " + suite.folder.path + "/s2.xml", "is in both"},
      {" " + suite.folder.path + "/c.yaml", "is not XML"},
      {" " + suite.folder.path + "/none.xml", "cannot be read (no such file)"},
      {"", "junit-merge takes OUT IN..."},
  };
  for (const auto& c : refused) {
    // Nothing else in the test uses this name, so its absence shows that the refused merge created
    // no file.
    const std::string out = suite.folder.path + "/refused.xml";
    const auto bad = cli("junit-merge " + out + c.inputs);
    EXPECT_EQ(bad.status, 2) << c.inputs;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
    EXPECT_NE(bad.err.find(c.said), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.inputs;
  }
}

TEST(Shards, CiEnvironmentPicksTheShardThatTheOptionNames) {
  Suite suite;
  const std::string by_option = suite.folder.path + "/option.xml";
  // The option counts shards from 1 and the environment from 0, so 2/3 and index 1 of 3 are the
  // same shard: cases 1 and 4 of the sorted suite, "a never says goodbye" and "c two".
  cli("scenario --quiet --shard 2/3 --junit " + by_option + " " + suite.files);
  const std::string status_file = suite.folder.path + "/shard_status";
  const struct {
    std::string environment;
  } ways[] = {{"TEST_TOTAL_SHARDS=3 TEST_SHARD_INDEX=1 TEST_SHARD_STATUS_FILE=" + status_file},
              {"GTEST_TOTAL_SHARDS=3 GTEST_SHARD_INDEX=1"}};
  for (const auto& way : ways) {
    const std::string report = suite.folder.path + "/env.xml";
    // Assignments in front of a command hold for that one process only, so neither way of naming
    // the shard reaches the next run.
    shell(way.environment + " " + VBOARD_CLI + " scenario --quiet --junit " + report + " " + suite.files);
    EXPECT_EQ(case_names(slurp(report)), case_names(slurp(by_option))) << way.environment;
  }
  EXPECT_TRUE(std::filesystem::exists(status_file)) << "Bazel's shard status file is touched";

  // A shard named wrongly is one line, exit 2, and the report that was there stays as it was.
  const struct {
    std::string environment, options, said;
  } bad[] = {
      {"", "--shard 0/3", "bad --shard '0/3'"},
      {"", "--shard 4/3", "bad --shard '4/3'"},
      {"", "--shard 2", "bad --shard '2'"},
      {"", "--shard-balance " + by_option, "--shard-balance needs --shard"},
      {"TEST_TOTAL_SHARDS=3 TEST_SHARD_INDEX=3", "", "bad TEST_SHARD_INDEX '3' (from 0 to 2"},
      {"GTEST_TOTAL_SHARDS=x GTEST_SHARD_INDEX=0", "", "bad GTEST_TOTAL_SHARDS 'x'"},
      {"TEST_SHARD_INDEX=0", "", "TEST_SHARD_INDEX is set but TEST_TOTAL_SHARDS is not"},
      {"", "--jobs -1", "bad --jobs '-1'"},
  };
  // Every refused run below names this existing report as its --junit output, so a run that
  // emptied or rewrote it before checking its options would show as a change.
  const std::string kept = slurp(by_option);
  for (const auto& c : bad) {
    const auto r = shell(c.environment + " " + VBOARD_CLI + " scenario " + c.options + " --junit " + by_option + " " +
                         suite.files);
    EXPECT_EQ(r.status, 2) << c.options << c.environment;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(slurp(by_option), kept);
  }
}

TEST(Shards, BalancedShardsStillHoldEveryCaseOnce) {
  Suite suite;
  const std::string earlier = suite.folder.path + "/earlier.xml";
  // The report of a whole run supplies the wall times. Both shards are given the same one, because
  // they can only agree on the split if they start from the same times.
  cli("scenario --quiet --junit " + earlier + " " + suite.files);
  std::multiset<std::string> names;
  for (int k = 1; k <= 2; ++k) {
    const std::string report = suite.folder.path + "/b" + std::to_string(k) + ".xml";
    cli("scenario --quiet --shard " + std::to_string(k) + "/2 --shard-balance " + earlier + " --junit " + report + " " +
        suite.files);
    for (const auto& n : case_names(slurp(report))) names.insert(n);
  }
  // Which case lands in which shard depends on times measured during the test, so only the union
  // of both is checked.
  EXPECT_EQ(names.size(), 7u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 7u);
}

TEST(Workers, FourWorkersGiveTheReportAndSummaryOfOneProcess) {
  Suite suite;
  const std::string one = suite.folder.path + "/one.xml", four = suite.folder.path + "/four.xml";
  // Run without --quiet, so that stderr carries the summary, which is compared exactly below. In
  // the reports only the wall times are left out of the comparison.
  const auto a = cli("scenario --jobs 1 --junit " + one + " " + suite.files);
  const auto b = cli("scenario --jobs 4 --junit " + four + " " + suite.files);
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(b.status, a.status);
  EXPECT_EQ(b.err, a.err);
  EXPECT_EQ(without_wall_times(slurp(four)), without_wall_times(slurp(one)));
}

TEST(Workers, ASignalStopsEveryWorkerAndTheReportAndSummaryAreWritten) {
  Folder folder;
  std::string files;
  for (int i = 0; i < 4; ++i) {
    // The first step is short, and the second is far too long to finish, with a timeout that lies
    // beyond it. That leaves the signal as what ends the case, during step 2.
    files += " " + folder.file("long" + std::to_string(i) + ".yaml",
                               "name: long " + std::to_string(i) +
                                   "\nprogram: greeter\ntimeout: 1000h\nsteps:\n  - delay: 1ms\n  - delay: 999h\n");
  }
  const struct {
    const char* signal;
    // The status is 128 plus the signal's number: 143 for SIGTERM (15) and 130 for SIGINT (2).
    const char* status;
    const char* said;
  } ways[] = {{"TERM", "status 143\n", "SIGTERM"}, {"INT", "status 130\n", "Ctrl-C (SIGINT)"}};
  for (const auto& way : ways) {
    const std::string report = folder.path + "/report.xml", err = folder.path + "/err";
    // The shell starts the run in the background and polls the Linux /proc list of its children,
    // up to 200 * 0.05 s = 10 s, until two are there; another 0.3 s lets them get into their
    // steps. The worker ids are noted before the kill, because the list goes away with the
    // process. wait passes on the run's exit status, kill -0 only asks whether a worker still
    // exists, and the final true keeps the script's own status at 0.
    const auto r = shell(std::string(VBOARD_CLI) + " scenario --jobs 2 --junit " + report + files + " 2>" + err +
                         " & pid=$!; kids=/proc/$pid/task/$pid/children;"
                         " for i in $(seq 200); do [ $(wc -w < $kids) -ge 2 ] && break; sleep 0.05; done;"
                         " sleep 0.3; workers=$(cat $kids); [ -n \"$workers\" ] || echo 'no workers';"
                         " kill -" + std::string(way.signal) + " $pid; wait $pid; echo \"status $?\";"
                         " for w in $workers; do kill -0 $w 2>/dev/null && echo \"worker $w left\"; done; true");
    // The status line must be the whole output; "no workers" or a worker reported as left would
    // add to it.
    EXPECT_EQ(r.out, way.status);  // and no worker is left behind
    const std::string said = slurp(err);
    EXPECT_NE(said.find("[vboard] FAIL long 0: step 2 (delay): ended by " + std::string(way.said) + " at "),
              std::string::npos)
        << said;
    // The two workers had one case each in hand, and both count as failed. The other two cases
    // were never started, so they appear here as not run and are absent from the report.
    EXPECT_NE(said.find("[vboard] 0 of 4 scenarios passed (from 4 files); ended by " + std::string(way.said) +
                        ", 2 not run\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(case_names(slurp(report)), (std::vector<std::string>{"long 0", "long 1"}));
  }
}

TEST(JUnitReport, CiServersAndJUnitReadersTakeItAsWritten) {
  // Console bytes that XML cannot carry as they are, and text it can.
  vboard::ScenarioCase c;
  c.file = "tests/scenarios/odd.name.yaml";
  c.document = 2;
  c.name = "bytes <&> \"quoted\"";
  c.passed = false;
  c.message = "odd: saw \x01 here";
  // 1'500'000'000'000 ps are 1.5 s, which the reader below sees as the time of the case. The wall
  // time appears only as a property.
  c.ran = 1'500'000'000'000;
  c.wall = 0.25;
  // The length 19 takes in every byte of the literal. XML 1.0 has no way to carry 0x01 or 0x1B,
  // and 0xFF is not valid UTF-8, while 0xC3 0xA9 is a valid é and has to stay as it is.
  c.console = std::string("line\r\n\x01\x1b[0m\xff caf\xc3\xa9\n", 19);
  Folder folder;
  const std::string path = folder.path + "/report.xml";
  std::ofstream(path, std::ios::binary) << vboard::junit_text({c});
  // The script reads the same file with two independent readers, junitparser and ElementTree. XML
  // parsers turn a plain CR LF into LF, so the \r that repr prints shows that the carriage return
  // was written in a form that survives parsing.
  const std::string script = folder.file("read.py",
                                         "import sys, xml.etree.ElementTree as ET\n"
                                         "from junitparser import JUnitXml, Failure\n"
                                         "for suite in JUnitXml.fromfile(sys.argv[1]):\n"
                                         "    for case in suite:\n"
                                         "        print(suite.name, case.classname, case.name, case.time, sep='|')\n"
                                         "        print([type(r).__name__ for r in case.result], repr(case.system_out))\n"
                                         "case = ET.parse(sys.argv[1]).getroot().find('testsuite/testcase')\n"
                                         "print({p.get('name'): p.get('value') for p in case.iter('property')})\n");
  const auto r = shell("/usr/bin/python3 " + script + " " + path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "tests/scenarios/odd.name.yaml|tests_scenarios_odd_name_yaml|bytes <&> \"quoted\"|1.5\n"
            "['Failure'] 'line\\r\\n\\\\x01\\\\x1B[0m\\\\xFF café\\n'\n"
            "{'file': 'tests/scenarios/odd.name.yaml', 'document': '2', 'virtual-time-ps': '1500000000000', "
            "'wall-time-s': '0.250000'}\n");
  // Read back, the case is the one written, with its bytes as the report shows them.
  const auto back = vboard::read_junit_file(path);
  // An ASSERT, because the lines below index the first element.
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].file, c.file);
  EXPECT_EQ(back[0].document, 2);
  EXPECT_EQ(back[0].name, c.name);
  EXPECT_FALSE(back[0].passed);
  EXPECT_EQ(back[0].ran, c.ran);
  // The escaping is not undone on reading: byte 0x01 comes back as the four characters \x01. The
  // console is therefore compared with its escaped form and not with c.console.
  EXPECT_EQ(back[0].console, "line\r\n\\x01\\x1B[0m\\xFF caf\xc3\xa9\n");
}

TEST(JUnitReport, EachCaseCarriesItsConsoleAndItsRepositoryRelativeFile) {
  // The scenario is given by its absolute path, while the report has to name it relative to the
  // repository. The class name is that relative path with slashes and dots turned into
  // underscores.
  const std::string greeter = std::string(VBOARD_SOURCE_DIR) + "/tests/scenarios/greeter.yaml";
  Folder folder;
  const std::string report = folder.path + "/greeter.xml";
  ASSERT_EQ(cli("scenario --quiet --junit " + report + " " + greeter).status, 0);
  const std::string text = slurp(report);
  EXPECT_NE(text.find("<testsuite name=\"tests/scenarios/greeter.yaml\""), std::string::npos) << text;
  EXPECT_NE(text.find("classname=\"tests_scenarios_greeter_yaml\""), std::string::npos) << text;
  EXPECT_NE(text.find("<system-out>RA E2STUDIO\nHello World!.\n"), std::string::npos) << text;
}

}  // namespace
