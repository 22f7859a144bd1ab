// `vboard run` against what its environment does to it: signals that end it, a reader that goes away,
// files that cannot be written, closed standard descriptors and options that are wrong. The trace and the
// summary survive every way out; a write that failed is an error with its cause.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli_runner.hpp"

namespace {

using cli_runner::cli;
using cli_runner::last_line;
using cli_runner::shell;
using cli_runner::slurp;

std::string temp(const std::string& name) { return testing::TempDir() + name + "_" + std::to_string(getpid()); }

// A VCD that ends as a whole record does: its definitions, its initial values, and a closing timestamp
// as the last line; and one that sigrok-cli reads, where sigrok-cli is installed.
void expect_complete_vcd(const std::string& path, const std::string& context) {
  const std::string vcd = slurp(path);
  EXPECT_NE(vcd.find("$enddefinitions $end\n#0\n$dumpvars\n"), std::string::npos) << context << ":\n" << vcd;
  ASSERT_GE(vcd.size(), 2u) << context;
  const auto last = vcd.substr(vcd.rfind('\n', vcd.size() - 2) + 1);
  EXPECT_EQ(last[0], '#') << context << ": last line " << last;
  if (std::system("command -v sigrok-cli >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("sigrok-cli -i '" + path + "' -I vcd --show >/dev/null 2>&1").c_str()), 0) << context;
  }
}

TEST(RunEnvironment, TermAndHangUpEndTheRunAsCtrlCDoesWithTraceAndSummary) {
  struct Case {
    const char* signal;
    int status;
    const char* summary;
  };
  const Case cases[] = {
      {"TERM", 143, "; ended by SIGTERM"},
      {"HUP", 129, "; ended by SIGHUP"},
      {"INT", 130, "; interrupted"},
  };
  for (const auto& c : cases) {
    const std::string vcd = temp(std::string("signal_") + c.signal) + ".vcd";
    const std::string err = temp(std::string("signal_") + c.signal) + ".err";
    // The signal comes once the run has its console, so once it listens for the signal.
    const std::string cmd = std::string(VBOARD_CLI) + " run greeter --console pty --vcd " + vcd + " 2>" + err +
                            " & pid=$!; for i in $(seq 200); do grep -q 'console on' " + err +
                            " && break; sleep 0.05; done; sleep 0.3; kill -" +
                            c.signal + " $pid; wait $pid";
    const auto r = shell(cmd);
    EXPECT_EQ(r.status, c.status) << c.signal;
    const std::string said = slurp(err);
    EXPECT_NE(last_line(said).find(c.summary), std::string::npos) << said;
    EXPECT_NE(said.find("[vboard] wrote " + vcd), std::string::npos) << said;
    expect_complete_vcd(vcd, c.signal);
  }
}

TEST(RunEnvironment, ASignalGivesTheTerminalBackAsItWas) {
  // The run's standard input, output and error are a terminal, which it puts in raw mode for the console.
  int master = -1, terminal = -1;
  ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(terminal, &before), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    for (int fd = 0; fd <= 2; ++fd) dup2(terminal, fd);
    execl(VBOARD_CLI, VBOARD_CLI, "run", "greeter", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Once the greeting is on the terminal, the console is in raw mode.
  std::string seen;
  for (int i = 0; i < 200 && seen.find("Hello World") == std::string::npos; ++i) {
    pollfd p{master, POLLIN, 50};
    if (poll(&p, 1, 50) > 0) {
      char buf[256];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    }
  }
  ASSERT_NE(seen.find("Hello World"), std::string::npos) << seen;
  termios raw{};
  tcgetattr(terminal, &raw);
  EXPECT_EQ(raw.c_lflag & ICANON, 0u) << "raw while it runs";
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
  termios after{};
  tcgetattr(terminal, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(master);
  close(terminal);
}

TEST(RunEnvironment, ASignalEndsScenariosWithTheReportAndSummaryWritten) {
  const std::string file = temp("long_scenario") + ".yaml";
  const std::string report = temp("long_scenario") + ".xml";
  const std::string err = temp("long_scenario") + ".err";
  std::ofstream(file) << "name: long\nprogram: greeter\ntimeout: 1000h\nsteps:\n  - delay: 1ms\n  - delay: 999h\n"
                         "---\nname: next\nprogram: greeter\nsteps:\n  - delay: 1ms\n";
  const auto r = shell(std::string(VBOARD_CLI) + " scenario --junit " + report + " " + file + " 2>" + err +
                       " & pid=$!; for i in $(seq 200); do grep -q 'step 1 (delay) passed' " + err +
                       " && break; sleep 0.05; done; kill -TERM $pid; wait $pid");
  EXPECT_EQ(r.status, 143);
  const std::string said = slurp(err);
  EXPECT_NE(said.find("[vboard] FAIL long: step 2 (delay): ended by SIGTERM at "), std::string::npos) << said;
  EXPECT_NE(said.find("[vboard] 0 of 2 scenarios passed; ended by SIGTERM, 1 not run\n"), std::string::npos) << said;
  EXPECT_NE(slurp(report).find("<failure message=\"long: step 2 (delay): ended by SIGTERM at "), std::string::npos)
      << slurp(report);
}

TEST(RunEnvironment, AReaderThatGoesAwayEndsTheRunWithTheTraceComplete) {
  const std::string vcd = temp("broken_pipe") + ".vcd";
  const std::string status = temp("broken_pipe") + ".status";
  const auto r = shell("{ " + std::string(VBOARD_CLI) + " run greeter --for 60s --vcd " + vcd + "; echo $? > " + status +
                       "; } | head -c 20 >/dev/null");
  EXPECT_EQ(slurp(status), "141\n") << r.err;
  EXPECT_NE(last_line(r.err).find("ended: the reader of standard output went away (broken pipe)"), std::string::npos)
      << r.err;
  expect_complete_vcd(vcd, "broken pipe");
}

TEST(RunEnvironment, AFailedWriteIsOneErrorWithItsCauseAndFailsTheRun) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"run greeter --for 1ms --vcd /dev/full", "[vboard] error: cannot write VCD file '/dev/full': No space left on device\n"},
      {"run greeter --for 3s --serial-log /dev/full",
       "[vboard] error: cannot write serial log '/dev/full': No space left on device\n"},
      {"run greeter --for 3s >/dev/full",
       "[vboard] error: cannot write the console output to standard output: No space left on device\n"},
  };
  for (const auto& c : cases) {
    const auto r = cli(c.args);
    EXPECT_EQ(r.status, 1) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n') - 2, 1) << "one error line, the parts and the summary: " << r.err;
    EXPECT_EQ(r.err.find("wrote"), std::string::npos) << r.err;
    EXPECT_NE(last_line(r.err).find("FAILED: cannot write "), std::string::npos) << r.err;
  }
}

// A mistake in an option, or an output refused (a folder, a path through a file), is one line before
// anything runs; an earlier run's file at KEPT is left as it was, and nothing of the run beside it.
TEST(RunEnvironment, AMistakeInAnyOptionLeavesEarlierFilesAsTheyWere) {
  struct Case {
    const char* args;  // KEPT: the earlier file; HERE: its folder
    const char* said;
  };
  const Case cases[] = {
      {"greeter --vcd KEPT --set console.nosuch=1", "console has no parameter 'nosuch'"},
      {"greeter --serial-log KEPT --set console.nosuch=1", "console has no parameter 'nosuch'"},
      // The trace was opened, then the log refused: nothing may outlive the board it watches.
      {"greeter --vcd KEPT --serial-log HERE", "cannot write serial log 'HERE': Is a directory"},
      {"greeter --serial-log KEPT --vcd KEPT/log", "cannot write VCD file 'KEPT/log': Not a directory"},
      {"panelclock --vcd KEPT --screenshot HERE", "cannot write screenshot 'HERE': Is a directory"},
      {"panelclock --screenshot KEPT --vcd HERE/no/such.vcd", "cannot write VCD file 'HERE/no/such.vcd': No such file"},
      {"greeter --vcd KEPT --screenshot HERE/s.png", "program 'greeter' has no part to take a picture of"},
  };
  for (const auto& c : cases) {
    const std::string folder = cli_runner::fresh_folder("kept");
    const std::string kept = folder + "kept.txt";
    std::ofstream(kept) << "an earlier run's file\n";
    std::string args = std::string("run ") + c.args + " --for 1ms";
    std::string said = c.said;
    for (std::string* text : {&args, &said}) {
      for (auto at = text->find("KEPT"); at != std::string::npos; at = text->find("KEPT")) text->replace(at, 4, kept);
      for (auto at = text->find("HERE"); at != std::string::npos; at = text->find("HERE")) text->replace(at, 4, folder);
    }
    const auto r = cli(args);
    EXPECT_EQ(r.status, 2) << args << ": " << r.err;
    EXPECT_EQ(r.err.rfind("[vboard] error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(said), std::string::npos) << args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(slurp(kept), "an earlier run's file\n") << args;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1u) << args << ": nothing of the run left beside it";
  }
}

// A run whose files were written puts each in place whole; one whose write fails leaves the file that
// was there as it was.
TEST(RunEnvironment, AWrittenFileReplacesTheEarlierOneWhole) {
  const std::string folder = cli_runner::fresh_folder("replaced");
  const std::string log = folder + "log.txt";
  std::ofstream(log) << std::string(100000, 'e');  // longer than the new one: nothing of it may remain
  ASSERT_EQ(symlink("log.txt", (folder + "link").c_str()), 0);
  const auto r = cli("run greeter --for 2500ms --serial-log " + folder + "link");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(log), r.out) << "the file the link points at holds the run's bytes alone";
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "link")) << "the link stays a link";
}

TEST(RunEnvironment, TheTraceAndTheLogCannotShareAFile) {
  const std::string path = temp("shared_file") + ".txt";
  const auto r = cli("run greeter --for 1ms --vcd " + path + " --serial-log " + path);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "[vboard] error: --vcd and --serial-log name the same file '" + path + "'\n");
}

// The console's bytes cannot reach a closed standard output: the run says so once and fails, and the
// trace gets none of them.
TEST(RunEnvironment, WithStandardOutputClosedTheTraceGetsNoConsoleText) {
  const std::string vcd = temp("closed_stdout") + ".vcd";
  const auto r = cli("run greeter --for 3s --vcd " + vcd + " >&-");
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string error = "[vboard] error: cannot write the console output to standard output: Bad file descriptor\n";
  ASSERT_NE(r.err.find(error), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(error, r.err.find(error) + 1), std::string::npos) << "said once: " << r.err;
  EXPECT_NE(last_line(r.err).find("FAILED: cannot write the console output"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(vcd).rfind("$version vboard $end\n", 0), 0u);
  EXPECT_EQ(slurp(vcd).find("Hello"), std::string::npos);
  expect_complete_vcd(vcd, "closed standard output");
}

// Bad input is one line naming it, whatever it holds: an empty or too long span, line breaks and
// other control bytes (shown as C escapes).
TEST(RunEnvironment, BadInputIsOneLineThatNamesIt) {
  struct Case {
    const char* args;
    const char* said;
  };
  const Case cases[] = {
      {"run greeter --for ''", "[vboard] error: bad time '' for --for (e.g. 500ms, 2.5s, 90s, 1h)\n"},
      {"run greeter --timeout ''", "[vboard] error: bad time '' for --timeout (e.g. 500ms, 2.5s, 90s, 1h)\n"},
      {"run greeter --for 1ms --timeout ''", "[vboard] error: bad time '' for --timeout (e.g. 500ms, 2.5s, 90s, 1h)\n"},
      {"run greeter --for 100000h", "[vboard] error: time '100000h' for --for is out of range (the longest is 5124h)\n"},
      {"run greeter --timeout 99999999999999999999999s",
       "[vboard] error: time '99999999999999999999999s' for --timeout is out of range (the longest is 5124h)\n"},
      {"run greeter --for 5124h --timeout 1ms", nullptr},  // the longest is accepted
      {"run $'key\\ntoggle' --for 1s",
       "[vboard] error: unknown program 'key\\ntoggle' (./vboard list shows the programs)\n"},
      {"run greeter --for 1ms --set $'console.baud=9\\r\\n600'", "[vboard] error: bad value '9\\r\\n600'"},
      {"run greeter --for $'1\\ts'", "[vboard] error: bad time '1\\ts' for --for"},
  };
  for (const auto& c : cases) {
    // $'...' is bash's: the line break reaches vboard as a byte.
    const auto r = shell("bash -c \"" + std::string(VBOARD_CLI) + " " + c.args + "\"");
    if (c.said == nullptr) {
      EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << c.args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// Every text option takes its value verbatim: one wrapped in [ ] is not read as a list of values.
TEST(RunEnvironment, TextOptionsKeepTheirBrackets) {
  struct Case {
    const char* args;
    int status;
    const char* said;  // in what the run said
  };
  const Case cases[] = {
      {"--for 3s --expect-text '[Hello World]'", 124, "expected text '[Hello World]' not seen"},
      {"--for 3s --fail-text '[Hello World]'", 0, "fail-text '[Hello World]' not seen"},
      {"--for 3s --send '[100ms:AB]'", 2, "--send takes TIME:TEXT (e.g. 100ms:AB\\r\\n), not '[100ms:AB]'"},
      {"--for 3s --set '[console.baud=9600]'", 2, "unknown parameter '[console.baud'"},
      {"--for 3s --watch '[P109]'", 2, "no global '[P109]' in greeter"},
      {"--for 3s --timeout '[1ms]'", 2, "bad time '[1ms]' for --timeout"},
      {"--for 3s --control '[5ms:console.type=x]'", 2, "--control takes TIME:ID.CONTROL[=VALUE]"},
  };
  for (const auto& c : cases) {
    const auto r = cli(std::string("run greeter ") + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << ": " << r.err;
  }
}

TEST(RunEnvironment, APtyLinkReplacesOnlyALinkAVboardLeftBehind) {
  const std::string link = temp("console_link");
  const std::string plain = temp("plain_file");
  struct Case {
    const char* what;
    std::string make;  // a shell command that puts something at the link's path
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"a file", "echo mine > " + link, 2, "something else exists there (not a link); not replaced"},
      {"a link elsewhere", "echo mine > " + plain + " && ln -sfn " + plain + " " + link, 2,
       "it points at " + plain + ", not at a console vboard left; not replaced"},
      {"a link to a terminal gone", "ln -sfn /dev/pts/99999 " + link, 0, "(link " + link + ")"},
  };
  for (const auto& c : cases) {
    std::remove(link.c_str());
    ASSERT_EQ(std::system(c.make.c_str()), 0) << c.make;
    const std::string before = slurp(link);
    const auto r = cli("run greeter --for 1ms --console pty:" + link);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.what << ": " << r.err;
    if (c.status == 2) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(slurp(link), before) << c.what << ": left as it was";
    } else {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "removed at the end";
    }
  }
}

TEST(RunEnvironment, ASecondRunCannotTakeTheLinkOfARunningOne) {
  const std::string link = temp("shared_link");
  const std::string err = temp("shared_link") + ".err";
  std::remove(link.c_str());
  const std::string first = std::string(VBOARD_CLI) + " run greeter --for 1500ms --realtime --console pty:" + link +
                            " 2>" + err + " >/dev/null & pid=$!; for i in $(seq 200); do grep -q 'console on' " + err +
                            " && break; sleep 0.05; done; ";
  const auto r = shell(first + std::string(VBOARD_CLI) + " run greeter --for 1ms --console pty:" + link +
                       "; echo second=$?; test -L " + link + " && echo held; wait $pid; echo first=$?");
  EXPECT_NE(r.out.find("second=2\nheld\nfirst=0\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("[vboard] error: cannot make the link '" + link + "': it is the console of a running vboard"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "the first run removed its link";
}

}  // namespace
