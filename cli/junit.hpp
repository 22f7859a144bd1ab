// JUnit XML reports of scenario runs, as CI servers read them, and merging the reports of shards.
// A report lists its cases in one order whatever order they ran in: by repository-relative file, then by
// document. So the reports of the shards of a run, merged, equal the report of the whole run case for case.
#pragma once

#include <string>
#include <vector>

#include "board/time.hpp"

namespace vboard {

// One scenario of a file, as it ran.
struct ScenarioCase {
  std::string file;  // repository-relative, as the report names it
  int document = 1;  // its place among the file's documents, from 1
  std::string name;
  bool passed = false;
  std::string message;
  vb::Picos ran = 0;    // virtual time the scenario ran
  double wall = 0;      // seconds of wall time it took
  std::string console;  // the bytes the program's console showed
};

// A JUnit class name for a file: its path with '/' and '.' replaced, as CI servers split class names at
// dots into packages.
std::string junit_class_name(const std::string& file);

// The report's text: one test suite per file, one test case per scenario, sorted as said above.
std::string junit_text(std::vector<ScenarioCase> cases);

// A report file to be written once a run is over. It is opened when the run starts, so a path that cannot
// be written fails before anything runs, as a file beside the report that is renamed into place when
// written: a run that fails or is cut short leaves what was there before. A path that is not a regular
// file (/dev/stdout, a pipe) is written directly. Throws UsageError naming the file and the cause.
class ReportFile {
 public:
  explicit ReportFile(std::string path);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  void commit(const std::string& text);

 private:
  std::string path_, final_, temp_;  // as given, the file replaced, the file written first
  int fd_ = -1;
};

// Reads back a report written by junit_text; throws UsageError naming the file and what is wrong.
std::vector<ScenarioCase> read_junit_file(const std::string& path);

// `junit-merge OUT IN...`: the cases of every input in one report; a case found in two inputs is refused.
void merge_junit_files(const std::string& out, const std::vector<std::string>& inputs);

}  // namespace vboard
