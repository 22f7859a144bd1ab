// `vboard run PROGRAM`: its options as given; run() parses them into a plan, sets the session up from
// it, runs the slice loop and says the summary (cli/run.cpp, a function each).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "cli/web/run_hook.hpp"

namespace vboard {

struct RunOptions {
  std::string program;
  std::string for_time;
  bool for_given = false;
  std::vector<std::string> timeouts;
  bool realtime = false;
  std::vector<std::string> sets;
  std::string vcd;
  std::string vcd_timescale;  // empty: the coarsest that resolves the fastest edge
  std::string vcd_debug_pins = "changed";
  std::string screenshot;
  std::vector<std::string> watch;
  std::string on_break = "continue";
  std::string console = "stdio";
  bool wait_client = false;
  bool local_echo = false;
  std::string serial_log;
  bool exact = false;
  std::vector<std::string> sends;
  std::vector<std::string> controls;
  std::vector<std::string> expect_texts;
  std::vector<std::string> expect_regexes;
  std::vector<std::string> fail_texts;
  std::string record_inputs;  // the journal of the run's inputs, as a scenario file
  std::string replay;         // a journal whose inputs the run applies at their instants
  WebRunOptions web;
};

// A signal that ends the run as Ctrl-C does, as the command's handlers note it: the run stops at the
// next slice, writes its trace, journal and summary, removes its pty link and gives the terminal back.
struct EndingSignal {
  const std::atomic<bool>& interrupted;
  const std::atomic<int>& signal;  // which (SIGINT, SIGTERM, SIGHUP), once one came
};

// The run's exit status (see the README); UsageError for bad usage, told before anything runs.
int run(const RunOptions& options, const EndingSignal& ending);

}  // namespace vboard
