// Scripted scenarios: YAML files of steps run against one program, for users' tests and CI.
// A file holds one scenario, or several as YAML documents separated by `---`; each runs on a fresh board.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "board/time.hpp"
#include "cli/junit.hpp"

namespace vboard {

struct ScenarioResult {
  bool passed = false;
  std::string message;  // the failing step: which, what it expected, what it saw, and when
};

class Session;
class InputQueue;

// What watches scenarios as they run (the board page of `scenario --web`): each case's board, its steps as
// they are applied, and how it ended. It gets the turn between slices of every wait, and may pace them.
class ScenarioWatch {
 public:
  virtual ~ScenarioWatch() = default;
  // A case begins on `session` (powered on, nothing run), with the labels of its steps.
  virtual void begin(Session& session, InputQueue& inputs, const std::string& name, const std::string& where,
                     const std::vector<std::string>& steps) = 0;
  // Step `index` is being applied ("running"), or it "passed" or "failed" (with what it saw).
  virtual void step(std::size_t index, const std::string& state, const std::string& message) = 0;
  // The case ended (passed or failed; a case stopped by bad input ends without it).
  virtual void end(bool passed, const std::string& message) = 0;
  // The case's board is about to go, however the case ended.
  virtual void leave() = 0;
  // The end of the next slice of a wait, at most `wanted`; then the turn between slices.
  virtual vb::Picos limit(vb::Picos wanted) = 0;
  virtual void between_slices() = 0;
};

struct ScenarioOptions {
  bool quiet = false;  // only failures and the summary
  std::string junit;   // a JUnit XML report here, when set
  // Only one shard of the cases: "K/N" (from 1), or, when empty, the shard CI's environment names
  // (TEST_TOTAL_SHARDS and TEST_SHARD_INDEX, or GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX, from 0).
  std::string shard;
  // An earlier JUnit report whose wall times pack the shards (longest first) instead of taking turns.
  std::string shard_balance;
  // Cases run at once, each in a worker process of its own (1: one after the other in this process).
  unsigned jobs = 1;
  // When set, a signal number put here (SIGINT, SIGTERM, SIGHUP) ends the command: the running scenario
  // fails where it stands, the rest do not run, and the report and summary are still written.
  const std::atomic<int>* ending_signal = nullptr;
  // No scenario runs past this instant, whatever its own timeout says (a fuzzer bounds its inputs so).
  vb::Picos longest = vb::kNever;
  // Watches the cases as they run, one after the other in this process; null for none.
  ScenarioWatch* watch = nullptr;
};

// Runs every scenario of one file; the result passes only if every one of them did. Throws UsageError,
// naming the file and line, for a file that cannot be read or is not valid scenarios (before any runs).
ScenarioResult run_scenario(const std::string& path, std::ostream& log);

// Every scenario of every file, each reported on `log`, then a summary; 0 if all passed, 1 if one failed
// or the report could not be written, 2 if input proved bad as a scenario ran, 128 + the signal if one
// ended the command. Throws UsageError for bad files or a report that cannot be made (none of them runs).
int run_scenarios(const std::vector<std::string>& files, const ScenarioOptions& options, std::ostream& log);

// The programs the scenarios of these files run, each once, in the order first named; files that are
// not valid scenarios are passed over (running them says what is wrong). Reads no program.
std::vector<std::string> scenario_programs(const std::vector<std::string>& files);

// The path of a file from the top of the git work tree that holds it (from the working folder, or as
// given, for a file in none): the same on every machine that has the repository checked out.
std::string repository_path(const std::string& file);

// Which cases of `count`, in their sorted order, shard `index` (from 0) of `total` runs: every case is
// in exactly one shard. Without `wall` they take turns; with it (a case's seconds, or a negative number
// where unknown) the longest goes first to the shard with the least so far.
std::vector<std::size_t> shard_cases(std::size_t count, unsigned index, unsigned total,
                                     const std::vector<double>& wall = {});

}  // namespace vboard
