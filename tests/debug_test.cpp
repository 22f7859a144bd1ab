// Debugging a program: reports that point at its source, and gdb on a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/command_line.hpp"

namespace {

TEST(Debugging, BreakpointAndFaultReportsNameTheSourceLine) {
  const auto r = cmdline::cli("run faultprobe --for 10ms");
  // The store through the bad pointer is line 10 of the probe; the fault handler's breakpoint is there too.
  for (const char* said : {"[vboard] breakpoint #0 at hal_entry+0x", "faultprobe/src/hal_entry.c:10), 1.4",
                           "halted: fault: memory fault at address 0x10 in hal_entry+0x"}) {
    EXPECT_NE(r.err.find(said), std::string::npos) << said << " in\n" << r.err;
  }
  EXPECT_EQ(r.err.find("0x7f"), std::string::npos) << "no raw host address: " << r.err;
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
