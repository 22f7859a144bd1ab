// JUnit XML reports of scenario runs, as CI servers read them, and merging the reports of shards.
// A report lists its cases in one order whatever order they ran in: by repository-relative file, then by
// document. So the reports of the shards of a run, merged, equal the report of the whole run case for case.
#pragma once

#include <string>
#include <vector>

#include "board/time.hpp"

namespace vboard {

// The most console bytes a case keeps for its report: a scenario that prints for hours stays readable and
// a report stays a size CI servers take. The end of the output is kept, where a failure shows.
constexpr std::size_t kConsoleKept = std::size_t{1} << 20;

// One scenario of a file, as it ran.
struct ScenarioCase {
  std::string file;  // repository-relative, as the report names it
  int document = 1;  // its place among the file's documents, from 1
  std::string name;
  bool passed = false;
  std::string message;
  vb::Picos ran = 0;    // virtual time the scenario ran
  double wall = 0;      // seconds of wall time it took
  std::string console;  // the bytes the program's console showed (the last kConsoleKept of them)
};

// A JUnit class name for a file: its path with '/' and '.' replaced, as CI servers split class names at
// dots into packages.
std::string junit_class_name(const std::string& file);

// The report's text: one test suite per file, one test case per scenario, sorted as said above.
std::string junit_text(std::vector<ScenarioCase> cases);

// Reads back a report written by junit_text; throws UsageError naming the file and what is wrong.
std::vector<ScenarioCase> read_junit_file(const std::string& path);

// `junit-merge OUT IN...`: the cases of every input in one report; a case found in two inputs, or an
// input that is no report, is refused (UsageError, OUT left as it was). Returns the failure of the write
// of OUT ("cannot write ..."), or an empty string.
std::string merge_junit_files(const std::string& out, const std::vector<std::string>& inputs);

}  // namespace vboard
