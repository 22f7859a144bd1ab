// Firmware that does what the chip survives or stops at (the hazard probe fixture): endless loops with no
// block of their own, abort, heap corruption, division by zero, runaway recursion. Each run ends in a
// report of what happened, where and when, and the status says whether the firmware failed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "cli/session.hpp"
#include "kit/sim/heap.hpp"
#include "cli_runner.hpp"

namespace {

using cli_runner::cli;
using cli_runner::last_line;

TEST(FirmwareHazards, AnEmptyEndlessLoopLetsTimePassTakingInterruptsUnlessMasked) {
  struct Case {
    const char* set;
    const char* console;  // the write started before the loop goes on from its interrupts, or stops
  };
  const Case cases[] = {
      {"", "spinning\n"},
      {"--set pin.P000=high", "s"},
  };
  for (const auto& c : cases) {
    // A loop that stopped the clock would never end: the command is bounded so that it fails instead.
    const auto r = cli_runner::shell("timeout 120 " + std::string(VBOARD_CLI) + " run hazardprobe --for 50ms " + c.set);
    EXPECT_EQ(r.status, 0) << c.set << "\n" << r.err;
    EXPECT_EQ(r.out, c.console) << c.set;
    EXPECT_NE(last_line(r.err).find("ran 50.000 ms of virtual time"), std::string::npos) << r.err;
  }
}

TEST(FirmwareHazards, DivisionGivesTheChipsResultsAndTheProgramGoesOn) {
  const auto r = cli("run hazardprobe --for 10ms --set pin.P002=high --watch quotient_by_zero,remainder_by_zero,"
                     "quotient_overflow,remainder_overflow,unsigned_by_zero,wide_by_zero");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* said : {"[vboard] quotient_by_zero=0\n", "[vboard] remainder_by_zero=7\n",
                           "[vboard] quotient_overflow=-2147483648\n", "[vboard] remainder_overflow=0\n",
                           "[vboard] unsigned_by_zero=0\n",
                           // the C library's 64-bit division by zero saturates: 7LL / 0 is LLONG_MAX
                           "[vboard] wide_by_zero=2147483647\n"}) {
    EXPECT_NE(r.err.find(said), std::string::npos) << said << " in\n" << r.err;
  }
  EXPECT_NE(last_line(r.err).find("running; passed"), std::string::npos) << r.err;
}

// The line of the probe's source that holds `statement`.
int probe_line(const std::string& statement) {
  std::ifstream source(std::string(VBOARD_SOURCE_DIR) + "/tests/fixtures/hazardprobe/src/hal_entry.c");
  int n = 0;
  for (std::string line; std::getline(source, line);) {
    ++n;
    if (line.find(statement) != std::string::npos) return n;
  }
  return 0;
}

TEST(FirmwareHazards, AbortHeapCorruptionStackOverflowExitAndCrashesStopTheProgramSaidWithWhereAndWhen) {
  struct Case {
    const char* set;
    const char* halted;
    const char* statement;  // where in the probe's source
  };
  const Case cases[] = {
      // Optimised code may place the call in a cold part of the function: named from debug information.
      {"--set pin.P001=high", "fault: abort() called in hal_entry", "abort();"},
      {"--set pin.P000=high --set pin.P001=high", "fault: heap corruption: free() of a block written past its end in hal_entry+0x",
       "free(p_block);"},
      // A static function: named from the image's debug information.
      {"--set pin.P000=high --set pin.P002=high", "fault: stack overflow (beyond its 1024-byte stack) in descend (",
       "frame[0] = p_above[0];"},
      {"--set pin.P001=high --set pin.P002=high", "fault: abort in the C library in hal_entry+0x", "raise(SIGABRT);"},
      {"--set pin.P000=high --set pin.P001=high --set pin.P002=high", "exit(3) called in hal_entry+0x", "exit(3);"},
      // A crash inside a library call: told at the program's call, not at a host address.
      {"--set pin.P003=high", "fault: memory fault at address 0x10 inside a library call in hal_entry+0x",
       "memset(p_nowhere, 0, nowhere_size);"},
  };
  const std::string vcd = testing::TempDir() + "hazard_" + std::to_string(getpid()) + ".vcd";
  for (const auto& c : cases) {
    const auto r = cli(std::string("run hazardprobe --for 10ms --vcd-timescale 1us --vcd ") + vcd + " " + c.set);
    EXPECT_EQ(r.status, 1) << c.set << "\n" << r.err;
    const auto summary = last_line(r.err);
    EXPECT_NE(summary.find(std::string("halted: ") + c.halted), std::string::npos) << summary;
    // The trace runs to the end of the run: its last line is the closing instant, 10 ms in 1 us steps.
    const std::string trace = cli_runner::slurp(vcd);
    EXPECT_TRUE(trace.ends_with("\n#10000\n")) << c.set << ": " << trace.substr(trace.size() > 80 ? trace.size() - 80 : 0);
    const int line = probe_line(c.statement);
    ASSERT_GT(line, 0) << c.statement;
    EXPECT_NE(summary.find("hazardprobe/src/hal_entry.c:" + std::to_string(line) + ") at "), std::string::npos)
        << c.statement << ": " << summary;
    EXPECT_NE(summary.find("ran 10.000 ms"), std::string::npos) << "time goes on after the program stops: " << summary;
  }
}

TEST(FirmwareHazards, StackAndHeapAreTheOnesTheProgramReserves) {
  struct Case {
    const char* program;
    std::size_t stack, heap;
  };
  const Case cases[] = {{"greeter", 1024, 8192}, {"radiobridge", 8192, 8192}, {"blinkseq", 1024, 0}};
  for (const auto& c : cases) {
    vboard::Session s(c.program);
    EXPECT_EQ(s.board().stack_budget, c.stack) << c.program;
    s.start();
    s.run_for(vb::ms(1));
    // The program's malloc, after its reset: a program without a heap gets none, as from the C library.
    void* block = __wrap_malloc(16);
    EXPECT_EQ(block != nullptr, c.heap != 0) << c.program;
    void* all = __wrap_malloc(c.heap == 0 ? 1 : c.heap - 32);
    EXPECT_EQ(all, nullptr) << c.program << ": the heap holds less than its size once a block is taken";
    __wrap_free(block);
  }
}

TEST(FirmwareHazards, TheBreakPolicyAppliesToFaults) {
  struct Case {
    const char* program;
    const char* set;
    const char* summary;
  };
  const Case cases[] = {
      {"hazardprobe", "--set pin.P001=high", "FAILED: fault: abort() called in "},
      {"faultprobe", "", "FAILED: fault: memory fault at address 0x10 in hal_entry+"},
      {"handlerprobe", "", "FAILED: fault: interrupt slot 1 has no handler"},
  };
  for (const auto& c : cases) {
    const std::string args = std::string("run ") + c.program + " --for 10ms " + c.set;
    const auto going_on = cli(args);
    const auto stopped = cli(args + " --on-break stop");
    EXPECT_EQ(stopped.status, 1) << stopped.err;
    const auto summary = last_line(stopped.err);
    EXPECT_NE(summary.find(c.summary), std::string::npos) << summary;
    EXPECT_NE(summary.find("; stopped at breakpoint #0 (--on-break stop)"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("ran 10.000 ms"), std::string::npos) << "the run ends at the fault: " << summary;
    EXPECT_NE(last_line(going_on.err).find("ran 10.000 ms"), std::string::npos) << going_on.err;
  }
}

}  // namespace
