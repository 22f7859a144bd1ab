// Debugging a program: reports that point at its source, and gdb on a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli_runner.hpp"

namespace {

TEST(Debugging, BreakpointAndFaultReportsNameTheSourceLine) {
  struct Case {
    const char* run;
    const char* said;
  };
  const Case cases[] = {
      // The breakpoint instruction is line 11 of the break probe; the failed assertion's breakpoint, 14.
      {"run breakprobe --for 5ms", "[vboard] breakpoint #1 at hal_entry+0x"},
      {"run breakprobe --for 5ms", "breakprobe/src/hal_entry.c:11), 1.426 ms\n"},
      {"run breakprobe --for 5ms", "breakprobe/src/hal_entry.c:14), 2.427 ms\n"},
      // The store through the bad pointer is line 10 of the fault probe.
      {"run faultprobe --for 10ms", "halted: fault: memory fault at address 0x10 in hal_entry+0x"},
      {"run faultprobe --for 10ms", "faultprobe/src/hal_entry.c:10)"},
  };
  for (const auto& c : cases) {
    const auto r = cli_runner::cli(c.run);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.said << " in\n" << r.err;
    EXPECT_EQ(r.err.find(" at 0x7f"), std::string::npos) << "no raw host address: " << r.err;
  }
}

TEST(Debugging, GdbStopsAtHalEntryWithTheProgramsSourceAndGlobals) {
  if (std::system("command -v gdb >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdb is not installed";
  // What `./vboard gdb greeter --for 10ms` starts, driven by a short batch of commands.
  const std::string cmd = "gdb -q -batch -ex 'set breakpoint pending on' -ex 'break hal_entry' -ex run -ex next "
                          "-ex 'print err' -ex kill --args " +
                          std::string(VBOARD_CLI) + " run greeter --for 10ms 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  for (const char* said : {"hit Breakpoint 1, hal_entry () at ", "greeter/src/hal_entry.c:",
                           "unsigned char buff[12] = \"RA E2STUDIO\";", "$1 = FSP_SUCCESS"}) {
    EXPECT_NE(out.find(said), std::string::npos) << said << " in\n" << out;
  }
}

}  // namespace
