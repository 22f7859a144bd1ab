// `vboard run` as CI and people use it: the exit status of each outcome, expectations on the console,
// the serial log, input piped in, warnings for bytes that cannot arrive, and manners on a terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "cli_runner.hpp"

namespace {

using cli_runner::cli;
using cli_runner::slurp;

std::size_t lines_with(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) count += line.find(what) != std::string::npos ? 1 : 0;
  return count;
}

TEST(RunExitStatus, EachOutcomeHasItsStatusAndTheSummarySaysWhich) {
  struct Case {
    const char* args;
    int status;
    const char* summary;  // in the last line on standard error
  };
  const Case cases[] = {
      {"run greeter --for 3s", 0, "; passed"},
      {"run faultprobe --for 10ms", 1, "FAILED: fault: memory fault at address 0x10 in hal_entry+"},
      {"run breakprobe --for 10ms", 1, "FAILED: assertion failed: probe_stage == 3 in hal_entry"},
      {"run breakprobe --for 10ms --on-break stop", 1, "FAILED: stopped at breakpoint #1 (--on-break stop)"},
      {"run greeter --for 3s --expect-text float_i=66.20", 0, "passed: every expected text seen"},
      {"run greeter --for 3s --expect-text Hello --expect-text \"e2studio'\\nint_i\"", 0,
       "passed: every expected text seen"},
      {"run greeter --for 3s --fail-text int_i", 1, "FAILED: fail-text 'int_i' seen at "},
      {"run greeter --for 3s --expect-text float_i --fail-text 'no such line'", 0, "passed"},
      // Time running out with nothing else wrong has a status of its own; a failure beside it is a failure.
      {"run greeter --timeout 2ms --expect-text float_i", 124,
       "TIMED OUT at the timeout 2.000 ms: expected text 'float_i' not seen"},
      {"run greeter --timeout 3s --timeout 2ms --expect-text float_i", 124, "ran 2.000 ms of virtual time"},
      {"run greeter --for 3s --expect-text 'hello e2studio\\nint_i=56'", 124, "TIMED OUT at the end of the run"},
      {"run greeter --for 3s --expect-text NEVER --fail-text int_i", 1, "FAILED: fail-text 'int_i' seen at "},
      // Expectations without a limit: the default timeout ends the run, unpaced, and the summary says so.
      {"run greeter --console none --expect-text NEVER", 124,
       "TIMED OUT at the default timeout 30.000 s (no --for or --timeout given)"},
      {"run greeter --console none --expect-text float_i", 0, "(within the default timeout 30.000 s)"},
      // `^` is the start of the output, not of every line.
      {"run greeter --for 3s --expect-regex '^Hello'", 124, "expected output matching /^Hello/ not seen"},
      {"run greeter --for 3s --expect-regex 'float_i=\\d+\\.\\d{2}\\n' --expect-regex '^RA E2'", 0,
       "passed: every expected text seen"},
  };
  for (const auto& c : cases) {
    const auto r = cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    const auto last = r.err.substr(r.err.rfind("[vboard] ", r.err.size() - 2));
    EXPECT_NE(last.find(c.summary), std::string::npos) << c.args << "\n" << r.err;
  }
}

TEST(RunExitStatus, AnInterruptWithNoHandlerFailsTheRun) {
  const auto r = cli("run handlerprobe --for 10ms");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "R");  // the first byte goes out; the interrupt for the next one has nothing to take it
  const auto last = r.err.substr(r.err.rfind("[vboard] ", r.err.size() - 2));
  EXPECT_NE(last.find("halted: fault: interrupt slot 1 has no handler; FAILED: fault: interrupt slot 1 has no handler"),
            std::string::npos)
      << r.err;
}

TEST(RunExitStatus, BadUsageIsStatus2WithOneLine) {
  for (const char* args : {"run greeter --timeout soon", "run greeter --bogus", "run faultprobe --for 1ms --expect-text x",
                           "run greeter --for 1ms --wait-client", "run greeter --for 1ms --expect-text ''",
                           "run greeter --for 1ms --serial-log /nonexistent/dir/log",
                           "run greeter --expect-regex 'int_i=(\\d+'", "run greeter --expect-regex 'x*'"}) {
    const auto r = cli(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    EXPECT_EQ(r.err.rfind("[vboard] error: ", 0), 0u) << r.err;
  }
}

TEST(RunExitStatus, CtrlCEndsAnUnboundedRunWithStatus130) {
  // Interrupts until the run has taken it (a signal before vboard listens for it is ignored, as in any
  // background job of a script).
  const std::string cmd = std::string(VBOARD_CLI) + " run blinkseq --console none 2>/dev/null & pid=$!; " +
                          "while kill -INT $pid 2>/dev/null; do sleep 0.1; done; wait $pid; exit $?";
  const int status = std::system(("sh -c '" + cmd + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
}

TEST(RunExpectations, TheRunEndsAtTheInstantTheTextIsSeen) {
  const auto r = cli("run greeter --for 3s --expect-text float_i=66.20");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "RA E2STUDIO\nHello World!.\nint_i=55\nfloat_i=66.20");
  // The instant depends on the build's code; the run ends at it, whichever it is.
  const std::string said = "[vboard] expected text 'float_i=66.20' seen at ";
  const auto at = r.err.find(said);
  ASSERT_NE(at, std::string::npos) << r.err;
  const auto instant = r.err.substr(at + said.size(), r.err.find('\n', at) - at - said.size());
  EXPECT_NE(instant.find(" ms"), std::string::npos) << instant;  // milliseconds in, not the 3 s bound
  EXPECT_NE(r.err.find("ran " + instant + " of virtual time"), std::string::npos) << r.err;
}

TEST(RunConsole, PipedInputReachesFramedump) {
  const auto r = cli("run framedump --for 3s", "printf 'AB'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "length=2\r\ndata:[0] = 0x41\r\ndata:[1] = 0x42\r\n");
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

TEST(RunConsole, SerialLogHoldsExactlyTheConsoleBytesInEveryMode) {
  const auto plain = cli("run greeter --for 3s");
  ASSERT_EQ(plain.status, 0);
  for (const char* mode : {"stdio", "none", "pty"}) {
    const std::string log = testing::TempDir() + "serial_" + mode + std::to_string(getpid()) + ".log";
    const auto r = cli(std::string("run greeter --for 3s --console ") + mode + " --serial-log " + log);
    EXPECT_EQ(r.status, 0) << mode << ": " << r.err;
    EXPECT_EQ(slurp(log), plain.out) << mode;
  }
}

TEST(RunConsole, PtyWithoutRealtimeSaysItRunsUnpaced) {
  EXPECT_EQ(lines_with(cli("run greeter --for 10ms --console pty").err, "the console runs unpaced"), 1u);
  EXPECT_EQ(lines_with(cli("run greeter --for 10ms --console pty --realtime").err, "unpaced"), 0u);
  EXPECT_EQ(lines_with(cli("run greeter --for 10ms").err, "unpaced"), 0u);
}

TEST(RunConsole, WaitClientStartsTheBoardOnceATerminalOpensIt) {
  const std::string link = testing::TempDir() + "ttyWAITING" + std::to_string(getpid());
  const std::string out = testing::TempDir() + "waiting_pty" + std::to_string(getpid()) + ".txt";
  // Without waiting, the banner (printed a few milliseconds in) would be gone before the terminal came.
  // The run is paced, so the terminal still has the line open to read from when a loaded machine is
  // slow to start it. The terminal here opens the line raw and reads the first two lines.
  const std::string terminal =
      "import os,sys,termios,tty; fd=os.open(sys.argv[1], os.O_RDWR|os.O_NOCTTY); tty.setraw(fd); b=b''\n"
      "while len(b) < 26: b += os.read(fd, 26 - len(b))\n"
      "sys.stdout.buffer.write(b)";
  const std::string cmd = std::string(VBOARD_CLI) + " run greeter --for 1s --realtime --console pty:" + link +
                          " --wait-client 2>/dev/null & for i in $(seq 100); do [ -e " + link +
                          " ] && break; sleep 0.05; done; python3 -c \"" + terminal + "\" " + link + " > " + out +
                          "; wait";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(slurp(out), "RA E2STUDIO\nHello World!.\n");
}

TEST(RunConsole, BytesThatCannotArriveAreToldWithTheirInstant) {
  struct Case {
    const char* send;
    const char* warning;
  };
  const Case cases[] = {
      {"--send 0ms:AB", "--send at 0.000 ns (2 bytes): the program has not opened the console's receiver"},
      {"--send 5s:AB", "--send at 5.000 s (2 bytes) is past the end of the run at 2.000 s; not sent"},
      {"--send 1999.99ms:ABCDEF", "the run ended at 2.000 s before all console input reached the program"},
  };
  for (const auto& c : cases) {
    const auto r = cli(std::string("run framedump --for 2s ") + c.send);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_with(r.err, "[vboard] warning: "), 1u) << c.send << "\n" << r.err;
    EXPECT_EQ(lines_with(r.err, c.warning), 1u) << c.send << "\n" << r.err;
  }
  // Once the receiver is open, nothing is said.
  EXPECT_EQ(lines_with(cli("run framedump --for 2s --send 100ms:AB").err, "warning"), 0u);
}

TEST(RunConsole, WriteSerialAsAFirstStepWaitsForTheReceiver) {
  const std::string file = testing::TempDir() + "first_write" + std::to_string(getpid()) + ".yaml";
  std::ofstream(file) << "name: typed at power-on\nprogram: framedump\ntimeout: 3s\nsteps:\n"
                         "  - write-serial: 'AB\\xFF'\n"
                         "  - wait-serial: { text: 'length=3\\r\\ndata:[0] = 0x41\\r\\n', timeout: 100ms }\n";
  const auto r = cli("scenario " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_with(r.err, "warning"), 0u) << r.err;
}

TEST(RunConsole, BytesStillOnTheLineWhenAScenarioEndsAreTold) {
  struct Case {
    const char* last_steps;
    std::size_t warnings;
  };
  const Case cases[] = {
      // Ten bytes take 868 us at 115200 bit/s; the scenario ends with the write.
      {"  - write-serial: 'ABCDEFGHIJ'\n", 1},
      {"  - write-serial: 'ABCDEFGHIJ'\n  - delay: 1ms\n", 0},
  };
  const std::string file = testing::TempDir() + "last_write" + std::to_string(getpid()) + ".yaml";
  for (const auto& c : cases) {
    std::ofstream(file) << "name: typed last\nprogram: framedump\ntimeout: 3s\nsteps:\n  - delay: 100ms\n"
                        << c.last_steps;
    const auto r = cli("scenario " + file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_with(r.err, "warning"), c.warnings) << c.last_steps << r.err;
    EXPECT_EQ(lines_with(r.err, "[vboard] warning: the scenario ended at 100.000 ms before all console input "
                                "reached the program"),
              c.warnings)
        << r.err;
  }
}

TEST(RunManners, DrivingAnOutputPinFromOutsideIsToldOnce) {
  // Against the program's level (a contention, at its instant) or with it.
  for (const char* sets : {"--set SW2.pressed=1 --set pin.P404=low", "--set SW2.pressed=0 --set pin.P404=low"}) {
    const auto r = cli(std::string("run keymirror --for 300ms ") + sets);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_with(r.err, "warning"), 1u) << sets << "\n" << r.err;
    EXPECT_EQ(lines_with(r.err, "P404"), 2u) << sets << "\n" << r.err;  // the warning and the LED line
  }
}

TEST(RunManners, ListPutsEverySummaryInOneColumn) {
  const auto r = cli("list");
  std::istringstream in(r.out);
  std::set<std::size_t> columns;
  for (std::string line; std::getline(in, line);) {
    columns.insert(line.find_first_not_of(' ', line.find(' ')));
  }
  EXPECT_NE(r.out.find("radiobridge "), std::string::npos);  // longer than the others
  EXPECT_EQ(columns.size(), 1u) << r.out;
}

TEST(RunManners, ListSaysHowUnsetInputsBehaveAndNamesTheConsoleRate) {
  const auto r = cli("list greeter");
  EXPECT_NE(r.out.find("--set console.baud=115200 (bit/s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("inputs left unset: a pin nothing drives reads low"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the console receives nothing"), std::string::npos) << r.out;
}

// What a run writes to a terminal that holds both standard output and standard error. The test keeps
// the terminal's other side open too, so nothing written just before the run ends is lost.
std::string on_terminal(const std::string& env, const std::string& args) {
  termios raw{};
  cfmakeraw(&raw);  // the bytes as written, without the terminal's own line-end translation
  int master = -1, terminal = -1;
  if (openpty(&master, &terminal, nullptr, &raw, nullptr) != 0) return "openpty failed";
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    for (int fd = 0; fd < 3; ++fd) dup2(terminal, fd);
    const std::string cmd = "exec env " + env + " " + std::string(VBOARD_CLI) + " " + args;
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  bool ended = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (ended) break;  // the run is over and everything it wrote has been read
    ended = waitpid(pid, nullptr, WNOHANG) == pid;
  }
  close(terminal);
  close(master);
  return seen;
}

TEST(RunManners, TerminalLinesFollowNoColorAndDumbTerminals) {
  struct Case {
    const char* env;
    const char* args;
    bool colour;   // escape sequences for colour
    bool redraw;   // a line redrawn in place
  };
  const Case cases[] = {
      {"TERM=xterm NO_COLOR=", "run keymirror --for 300ms", true, true},
      {"TERM=xterm NO_COLOR=1", "run keymirror --for 300ms", false, true},
      {"TERM=dumb NO_COLOR=", "run keymirror --for 300ms", false, false},
      // The console writes to this terminal: nothing of vboard's is redrawn over its lines.
      {"TERM=xterm NO_COLOR=", "run greeter --for 3s", false, false},
  };
  for (const auto& c : cases) {
    const auto seen = on_terminal(c.env, c.args);
    EXPECT_EQ(seen.find("\x1b[1;33m") != std::string::npos || seen.find("\x1b[2m") != std::string::npos, c.colour)
        << c.env << " " << c.args << "\n" << seen;
    EXPECT_EQ(seen.find("\r[vboard]") != std::string::npos, c.redraw) << c.env << " " << c.args << "\n" << seen;
    EXPECT_NE(seen.find("[vboard] "), std::string::npos) << seen;
  }
  // The console's last line is finished before vboard's summary begins.
  const auto greeter = on_terminal("TERM=xterm", "run greeter --for 3s --expect-text float_i=66.20");
  const auto last = greeter.find("float_i=66.20");
  ASSERT_NE(last, std::string::npos) << greeter;
  EXPECT_EQ(greeter.find("\n[vboard] ", last), last + 13 + (greeter[last + 13] == '\r' ? 1 : 0)) << greeter;
}

TEST(RunManners, APanelIsDrawnLiveUnderTheLedLineAndRedrawnInPlace) {
  const auto seen = on_terminal("TERM=xterm NO_COLOR=1", "run panelclock --for 400ms");
  EXPECT_NE(seen.find("\r[vboard] panel:"), std::string::npos) << seen;
  // The screen as braille cells, some with dots lit (U+2801 to U+28FF).
  bool dots = false;
  for (std::size_t at = seen.find("\xe2"); at != std::string::npos && at + 2 < seen.size(); at = seen.find("\xe2", at + 1)) {
    const auto second = static_cast<unsigned char>(seen[at + 1]), third = static_cast<unsigned char>(seen[at + 2]);
    dots = dots || (second >= 0xA0 && second <= 0xA3 && !(second == 0xA0 && third == 0x80));
  }
  EXPECT_TRUE(dots) << seen;
  // Each new frame goes back up to the first line of the last one (its name line, then 16 lines of the
  // panel between two lines of frame) and ends each line with an erase.
  EXPECT_NE(seen.find("\x1b[18A"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\x1b[K\n\r[vboard] "), std::string::npos) << seen;
}

}  // namespace
