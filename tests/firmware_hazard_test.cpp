// Firmware that does what the chip survives or stops at (the hazard probe fixture): endless loops with no
// block of their own, abort, heap corruption, division by zero, runaway recursion. Each run ends in a
// report of what happened, where and when, and the status says whether the firmware failed.
#include <gtest/gtest.h>

#include <string>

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
    const auto r = cli(std::string("run hazardprobe --for 50ms ") + c.set);
    EXPECT_EQ(r.status, 0) << c.set << "\n" << r.err;
    EXPECT_EQ(r.out, c.console) << c.set;
    EXPECT_NE(last_line(r.err).find("ran 50.000 ms of virtual time"), std::string::npos) << r.err;
  }
}

}  // namespace
