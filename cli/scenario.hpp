// Scripted scenarios: YAML files of steps run against one program, for users' tests and CI.
// A file holds one scenario, or several as YAML documents separated by `---`; each runs on a fresh board.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "board/time.hpp"

namespace vboard {

struct ScenarioResult {
  bool passed = false;
  std::string message;  // the failing step: which, what it expected, what it saw, and when
};

// One scenario of a file, as it ran.
struct ScenarioCase {
  std::string file;
  std::string name;
  bool passed = false;
  std::string message;
  vb::Picos ran = 0;  // virtual time the scenario ran
};

struct ScenarioOptions {
  bool quiet = false;  // only failures and the summary
  std::string junit;   // a JUnit XML report here, when set
  // When set, a signal number put here (SIGINT, SIGTERM, SIGHUP) ends the command: the running scenario
  // fails where it stands, the rest do not run, and the report and summary are still written.
  const std::atomic<int>* ending_signal = nullptr;
  // No scenario runs past this instant, whatever its own timeout says (a fuzzer bounds its inputs so).
  vb::Picos longest = vb::kNever;
};

// Runs every scenario of one file; the result passes only if every one of them did. Throws UsageError,
// naming the file and line, for a file that cannot be read or is not valid scenarios (before any runs).
ScenarioResult run_scenario(const std::string& path, std::ostream& log);

// Every scenario of every file, each reported on `log`, then a summary; 0 if all passed, 1 if one failed
// or the report could not be written, 2 if input proved bad as a scenario ran, 128 + the signal if one
// ended the command. Throws UsageError for bad files or a report that cannot be made (none of them runs).
int run_scenarios(const std::vector<std::string>& files, const ScenarioOptions& options, std::ostream& log);

// A JUnit XML report: one test suite per file, one test case per scenario.
void write_junit(std::ostream& out, const std::vector<ScenarioCase>& cases);

}  // namespace vboard
