// The journal of a run's inputs: whatever reaches the board from outside (keys and bytes typed at a
// terminal, piped bytes, --send, --control) is written by --record-inputs as a scenario file, which
// `run --replay` and `scenario` run again to the same trace and console bytes, byte for byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.hpp"

namespace {

using cli_runner::cli;
using cli_runner::slurp;

// Something typed at the terminal, so long after the run has taken it (put it in raw mode).
struct Keystroke {
  int after_ms;
  std::string bytes;
};

// Runs `vboard ARGS` on a fresh pseudo-terminal (its standard input, output and error), as a person at a
// terminal does, typing `keys` as it runs; what the terminal showed and the exit status.
std::pair<std::string, int> at_terminal(const std::string& args, const std::vector<Keystroke>& keys) {
  int master = -1, terminal = -1;
  if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return {"openpty failed", -1};
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(terminal, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) dup2(terminal, fd);
    const std::string cmd = "exec env TERM=xterm NO_COLOR=1 " + std::string(VBOARD_CLI) + " " + args;
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(terminal);
  std::string seen;
  char buf[4096];
  using clock = std::chrono::steady_clock;
  std::optional<clock::time_point> started;  // the run has the terminal: what is typed reaches it as typed
  std::size_t next = 0;
  int status = -1;
  for (bool ended = false; !ended;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    }
    termios mode{};
    if (!started && tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON) == 0) started = clock::now();
    if (started && next < keys.size() && clock::now() - *started > std::chrono::milliseconds(keys[next].after_ms)) {
      if (write(master, keys[next].bytes.data(), keys[next].bytes.size()) < 0) ADD_FAILURE() << "cannot type";
      ++next;
    }
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  // What it wrote last.
  for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 50) > 0;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  EXPECT_EQ(next, keys.size()) << "the run ended before everything was typed\n" << seen;
  return {seen, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A session at the terminal, paced by the wall clock, replayed unpaced: the same trace and console
// bytes, and the same again as a scenario.
TEST(InputJournal, ASessionAtTheTerminalReplaysToTheSameBytes) {
  struct Case {
    const char* what;
    const char* program;
    const char* span;
    std::vector<Keystroke> keys;
    const char* journalled;  // a step the journal holds for them
  };
  const Case cases[] = {
      // The touch pads' keys, once the pads are tuned (within the first second): pad 0 touched (LED2
      // lights), then pad 1 with it (dark), pad 0 let go (LED3 lights), then pad 1.
      {"pad keys", "padlamp", "3s", {{1300, "0"}, {1900, "1"}, {2200, "0"}, {2500, "1"}}, "set: { 'touch.0': '1' }"},
      // The switches' keys: SW1 pressed and released.
      {"switch keys", "keymirror", "1500ms", {{300, "a"}, {700, "a"}}, "set: { 'SW1.pressed': '1' }"},
      // Console bytes typed, dumped by framedump after a second without input.
      {"console typing", "framedump", "2500ms", {{300, "AB"}, {500, "C\r"}}, "control: 'type', value: 'AB'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = cli_runner::fresh_folder("journal_session");
    const std::string span = c.span;
    const auto [shown, status] =
        at_terminal(std::string("run ") + c.program + " --for " + span + " --realtime --record-inputs " + dir +
                        "s.yaml --vcd " + dir + "live.vcd --serial-log " + dir + "live.log",
                    c.keys);
    ASSERT_EQ(status, 0) << shown;
    const std::string journal = slurp(dir + "s.yaml");
    EXPECT_NE(journal.find(c.journalled), std::string::npos) << journal;
    EXPECT_NE(journal.find("program: " + std::string(c.program)), std::string::npos) << journal;
    // Replayed twice, unpaced, with no terminal: the trace and the console as they were live.
    for (const char* again : {"a", "b"}) {
      const auto r = cli(std::string("run ") + c.program + " --replay " + dir + "s.yaml --for " + span + " --vcd " + dir +
                         again + ".vcd --serial-log " + dir + again + ".log");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(slurp(dir + again + ".vcd"), slurp(dir + "live.vcd")) << again;
      EXPECT_EQ(slurp(dir + again + ".log"), slurp(dir + "live.log")) << again;
    }
    const auto scenario = cli("scenario " + dir + "s.yaml");
    EXPECT_EQ(scenario.status, 0) << scenario.err << journal;
    // What was typed made a difference: without it the trace or the console is another.
    const auto untouched = cli(std::string("run ") + c.program + " --for " + span + " --vcd " + dir + "none.vcd --serial-log " +
                               dir + "none.log");
    ASSERT_EQ(untouched.status, 0) << untouched.err;
    EXPECT_TRUE(slurp(dir + "none.vcd") != slurp(dir + "live.vcd") || slurp(dir + "none.log") != slurp(dir + "live.log"));
  }
}

// Inputs that do not come from a terminal are journalled too: bytes piped in, --send and --control.
TEST(InputJournal, PipedSentAndControlledInputsReplayToTheSameBytes) {
  struct Case {
    const char* what;
    const char* args;
    const char* piped;
    const char* span;
  };
  const Case cases[] = {
      {"piped", "framedump", "printf 'AB\\377'", "2s"},
      {"--send", "framedump --send '100ms:AB' --send '1500ms:CD\\xff'", "", "3s"},
      {"--control", "keytoggle --set SW1.bounce_edges=3 --control 50ms:SW1.bounce=press --control 150ms:SW1.bounce=release",
       "", "300ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = cli_runner::fresh_folder("journal_inputs");
    const auto live = cli(std::string("run ") + c.args + " --for " + c.span + " --record-inputs " + dir + "j.yaml --vcd " +
                              dir + "live.vcd --serial-log " + dir + "live.log",
                          c.piped);
    ASSERT_EQ(live.status, 0) << live.err;
    const std::string journal = slurp(dir + "j.yaml");
    EXPECT_NE(journal.find("set-control"), std::string::npos) << journal;
    // The program named, then its settings: the replay needs nothing of the first command line.
    const std::string program = std::string(c.args).substr(0, std::string(c.args).find(' '));
    const auto again = cli("run " + program + " --replay " + dir + "j.yaml --for " + c.span + " --vcd " + dir +
                           "again.vcd --serial-log " + dir + "again.log");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(slurp(dir + "again.vcd"), slurp(dir + "live.vcd")) << journal;
    EXPECT_EQ(slurp(dir + "again.log"), slurp(dir + "live.log")) << journal;
    EXPECT_EQ(cli("scenario " + dir + "j.yaml").status, 0) << journal;
  }
}

// A run that a signal ends writes its journal whole: it replays as long as the run went.
TEST(InputJournal, ARunEndedBySigtermLeavesAWholeJournal) {
  const std::string dir = cli_runner::fresh_folder("journal_signal");
  const auto r = cli_runner::shell("{ printf 'AB'; sleep 1; } | " + std::string(VBOARD_CLI) +
                                   " run framedump --record-inputs " + dir + "j.yaml & sleep 1.5; kill -TERM $!; wait $!");
  EXPECT_EQ(r.status, 143) << r.err;
  const std::string journal = slurp(dir + "j.yaml");
  EXPECT_NE(journal.find("value: 'AB'"), std::string::npos) << journal;
  EXPECT_NE(journal.find("timeout: "), std::string::npos) << journal;
  const auto replay = cli("scenario " + dir + "j.yaml");
  EXPECT_EQ(replay.status, 0) << replay.err << journal;
}

// A journal that cannot be made, or a run refused, leaves what was there as it was, told in one line.
TEST(InputJournal, BadUsageLeavesAnEarlierJournalAsItWas) {
  const std::string dir = cli_runner::fresh_folder("journal_usage");
  {
    std::ofstream(dir + "kept.yaml") << "earlier\n";
  }
  struct Case {
    std::string args;
    const char* said;
  };
  const Case cases[] = {
      {"run framedump --for 10ms --record-inputs " + dir, "cannot write input journal"},
      {"run framedump --for 10ms --record-inputs " + dir + "kept.yaml --on-break never", "bad --on-break"},
      {"run framedump --for 10ms --record-inputs " + dir + "kept.yaml --vcd " + dir + "kept.yaml", "name the same file"},
      {"run framedump --for 10ms --record-inputs " + dir + "kept.yaml --control 5ms:console.nosuch", "nosuch"},
      {"run framedump --for 10ms --replay " + dir + "kept.yaml", "--replay"},
      {"run keymirror --for 10ms --replay " + dir + "other.yaml", "cannot read --replay file"},
  };
  for (const auto& c : cases) {
    const auto r = cli(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_EQ(count(r.err, "\n"), 1u) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(slurp(dir + "kept.yaml"), "earlier\n") << c.args;
  }
  // A journal of one program is not replayed on another.
  ASSERT_EQ(cli("run framedump --for 10ms --record-inputs " + dir + "f.yaml").status, 0);
  const auto other = cli("run keymirror --for 10ms --replay " + dir + "f.yaml");
  EXPECT_EQ(other.status, 2) << other.err;
  EXPECT_NE(other.err.find("records program 'framedump', not 'keymirror'"), std::string::npos) << other.err;
  // Nor is the journal replayed overwritten by a trace.
  const std::string recorded = slurp(dir + "f.yaml");
  const auto over = cli("run framedump --for 10ms --replay " + dir + "f.yaml --vcd " + dir + "f.yaml");
  EXPECT_EQ(over.status, 2) << over.err;
  EXPECT_NE(over.err.find("--replay and --vcd name the same file"), std::string::npos) << over.err;
  EXPECT_EQ(slurp(dir + "f.yaml"), recorded);
}

}  // namespace
