// Waveforms as users open them: the VCD file a run writes, read back as text and by sigrok-cli.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cli_runner.hpp"

namespace {

using cli_runner::slurp;
// Each test runs the vboard binary through a shell with `--vcd` pointing into the test's temporary
// folder, then examines the trace that run wrote. The exit status is asserted before the trace is
// used, because `slurp` gives an empty string for a file it cannot open. Most checks are plain
// text searches for header lines. `first_value` goes further and follows a pin name to its
// identifier and then to its initial value, while one test hands the file to sigrok-cli and
// compares the decoded bytes with the run's own standard output.
const auto vboard_cli = [](const std::string& args) { return cli_runner::cli(args); };

TEST(Vcd, GreeterTraceNamesTheConsolePinsAndStartsUndriven) {
  const std::string path = testing::TempDir() + "greeter_names.vcd";
  ASSERT_EQ(vboard_cli("run greeter --for 10ms --vcd-debug-pins changed --vcd " + path).status, 0);
  const auto vcd = slurp(path);
  // The last string spans the whole `$dumpvars` block, so it also fixes the order of the entries
  // and fails if a fifth signal appears.
  for (const char* line : {"$var wire 1 ! P109 $end", "$var wire 1 \" P110 $end", "$var wire 1 # SCI9_TXD $end",
                           "$var wire 1 $ SCI9_RXD $end",
                           // TXD floats until the pin table writes it; the terminal holds RXD high.
                           "$dumpvars\nz!\nz#\n1\"\n1$\n$end\n"}) {
    EXPECT_NE(vcd.find(line), std::string::npos) << line << " in\n" << vcd.substr(0, 400);
  }
}

// The first value of `pin` in a trace (its $dumpvars entry): "0", "1", "z" or "r3.3".
std::string first_value(const std::string& vcd, const std::string& pin) {
  // The space before the name and ` $end` after it make this match a whole name, not the tail of a
  // longer one.
  const auto var = vcd.find(" " + pin + " $end");
  if (var == std::string::npos) return "no " + pin;
  // In `$var wire 1 ! P109 $end`, `var` is the space before P109. Searching back from just before
  // it finds the space ahead of `!`, so the identifier is what lies between the two.
  const auto id_at = vcd.rfind(' ', var - 1) + 1;
  const std::string id = vcd.substr(id_at, var - id_at);
  const auto dump = vcd.find("$dumpvars\n");
  std::istringstream lines(vcd.substr(dump, vcd.find("$end", dump) - dump));
  for (std::string line; std::getline(lines, line);) {
    // A dump line ends with its identifier; the size check demands at least one character of value
    // before it.
    if (line.size() > id.size() && line.compare(line.size() - id.size(), id.size(), id) == 0) {
      std::string value = line.substr(0, line.size() - id.size());
      // Scalars are written as `z!`, but reals have a space before the identifier: `r3.3 !` is cut
      // to `r3.3 ` and then to `r3.3`.
      if (!value.empty() && value.back() == ' ') value.pop_back();
      return value;
    }
  }
  return "no value for " + pin;
}

TEST(Vcd, FirstValuesAreTheLevelsTheFirmwareSeesAtItsFirstInstruction) {
  struct Case {
    const char* run;
    const char* pin;
    const char* first;
  };
  const Case cases[] = {
      {"keytoggle --set SW1.pressed=1", "P005", "0"},
      {"keytoggle --set pin.P005=low", "P005", "0"},
      {"keytoggle", "P005", "1"},
      {"voltprobe --set adc.ch0=3.3", "P000", "r3.3"},
  };
  for (const auto& c : cases) {
    const std::string path = testing::TempDir() + "first_values.vcd";
    const auto r = vboard_cli(std::string("run ") + c.run + " --for 30ms --vcd " + path);
    ASSERT_EQ(r.status, 0) << c.run << ": " << r.err;
    EXPECT_EQ(first_value(slurp(path), c.pin), c.first) << c.run;
  }
}

TEST(Vcd, SigrokUartDecoderReadsGreetersWholeOutputFromTheDefaultTrace) {
  if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) GTEST_SKIP() << "sigrok-cli is not installed";
  const std::string path = testing::TempDir() + "greeter_uart.vcd";
  const auto run = vboard_cli("run greeter --for 2.5s --vcd " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  // Without this, a silent run and an empty decode would compare equal.
  ASSERT_FALSE(run.out.empty());
  // Decoded bytes as hex, one annotation a line ("uart-1: 52"), turned back into bytes.
  FILE* p = popen(("sigrok-cli -I vcd -i " + path +
                   " -P uart:rx=SCI9_TXD:baudrate=115200 -A uart=rx-data 2>&1 | sed 's/^uart-1: //'")
                      .c_str(),
                  "r");
  std::string decoded;
  // `%x` skips the newlines between values, so `52` becomes the byte 0x52, 'R'. Reading stops at
  // the first text that is not hex, including an error message merged in by `2>&1`, and the
  // comparison below then fails.
  unsigned byte = 0;
  while (std::fscanf(p, "%x", &byte) == 1) decoded.push_back(static_cast<char>(byte));
  pclose(p);
  EXPECT_EQ(decoded, run.out);
}

TEST(Vcd, TimescaleResolvesTheFastestEdgeOrWarns) {
  struct Case {
    const char* args;
    const char* timescale;
    bool warned;
  };
  const Case cases[] = {
      {"run blinkseq --for 1s", "$timescale 1 us $end", false},
      // The console pin's first edges after set-up are under a microsecond apart.
      {"run greeter --for 10ms", "$timescale 100 ns $end", false},
      {"run greeter --for 10ms --vcd-timescale 10us", "$timescale 10 us $end", true},
  };
  for (const auto& c : cases) {
    const std::string path = testing::TempDir() + "scale.vcd";
    const auto r = vboard_cli(std::string(c.args) + " --vcd " + path);
    ASSERT_EQ(r.status, 0) << c.args << r.err;
    const auto vcd = slurp(path);
    EXPECT_NE(vcd.find(c.timescale), std::string::npos) << c.args;
    const bool warned = r.err.find("[vboard] warning: at 10us a step holds two changes of P109; the VCD keeps the "
                                   "later level (100ns resolves the fastest edge") != std::string::npos;
    EXPECT_EQ(warned, c.warned) << c.args << "\n" << r.err;
    // Never two values of one signal in one step.
    std::istringstream lines(vcd);
    // `seen` holds the identifiers already given a value in the current step, each followed by a
    // space. After `#` and `1!` it is ` ! `, so a second `0!` is found, while an identifier that
    // merely contains `!` is not.
    std::string line, seen;
    while (std::getline(lines, line)) {
      if (line.empty() || line[0] == '$') continue;
      if (line[0] == '#') {
        seen = " ";
      } else {
        const std::string id = " " + line.substr(1) + " ";
        EXPECT_EQ(seen.find(id), std::string::npos) << c.args << ": " << line;
        seen += id.substr(1);
      }
    }
  }
}

TEST(Vcd, DebugPortPinsThatNeverChangeAreLeftOutWhenAsked) {
  const std::string path = testing::TempDir() + "debug.vcd";
  ASSERT_EQ(vboard_cli("run blinkseq --for 600ms --vcd-debug-pins changed --vcd " + path).status, 0);
  const auto vcd = slurp(path);
  EXPECT_EQ(vcd.find(" P108 $end"), std::string::npos);
  EXPECT_EQ(vcd.find(" P300 $end"), std::string::npos);
  for (const char* name : {" P002 $end", " LED1 $end", " LED2 $end", " LED3 $end"}) {
    EXPECT_NE(vcd.find(name), std::string::npos) << name;
  }
  // A value the option does not know is refused with exit status 2.
  EXPECT_EQ(vboard_cli("run blinkseq --for 1ms --vcd-debug-pins some --vcd " + path).status, 2);
}

}  // namespace
