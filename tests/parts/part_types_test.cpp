// Parts as data: a part type declared in one file reaches --set, scenario steps and ./vboard list with no
// code of its own in the runner; the board's switches and LEDs as the manifests wire them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "cli/scenario.hpp"
#include "cli/session.hpp"
#include "parts/registry.hpp"

namespace {

using vb::PinId;
// The high byte is the port and the low byte the pin, so P404 is 0x0404.
constexpr PinId P005 = 0x0005, P006 = 0x0006, P404 = 0x0404, P405 = 0x0405;

// A part only this test binary has: it drives its pin high or low, and can flip it.
class Probe : public vb::Part {
 public:
  // Construction only stores the ports and the pin. The pin gets its level from drive(), which the
  // parameter and the control declared below both call.
  Probe(vb::PartContext context, std::string id, PinId pin)
      : Part("test-probe", std::move(id)), ports_(context.ports), pin_(pin) {}
  // The level is remembered as well as driven, because flip and status() work from what was last
  // asked and do not read the pin back.
  void drive(bool high) {
    high_ = high;
    ports_.drive(pin_, high ? vb::Drive::High : vb::Drive::Low);
  }
  bool high() const { return high_; }
  std::string status() const override { return high_ ? "driving high" : "driving low"; }

 private:
  // Held by reference and not owned: the board's ports must outlive the part.
  vb::Ports& ports_;
  PinId pin_;
  bool high_ = false;
};

// A constant at namespace scope, so the type is registered before the tests build a Session that
// looks it up by name. The parameter sets an absolute level, while the control inverts the
// remembered one: after high=0, flip drives the pin high.
const vb::PartRegistration<Probe> probe_type{{
    .name = "test-probe",
    .summary = "drives its pin",
    .pins = {"pin"},
    .make = [](const vb::PartSetup& s) { return std::make_unique<Probe>(s.context, s.id, s.wire("pin").pin); },
    .params = {{"high", "", "1", "1 drives the pin high, 0 low",
                [](Probe& p, const vb::Value& v) { p.drive(v.flag()); }}},
    .controls = {{"flip", "", "the other level", [](Probe& p, const vb::Value&) { p.drive(!p.high()); }}},
}};

// A folder made for this process with a copy of `file` in it as `name`, removed at exit.
struct TempFolder {
  // A folder left behind under the same name is no obstacle: creating an existing folder succeeds
  // and the copy overwrites. Any other file error throws, so the test stops here and not later
  // with a confusing load failure.
  TempFolder(std::string where, const std::string& file, const std::string& name) : path(std::move(where)) {
    std::filesystem::create_directories(path);
    std::filesystem::copy_file(file, path + "/" + name, std::filesystem::copy_options::overwrite_existing);
  }
  // The error_code overload keeps a failed removal from throwing, since an exception leaving a
  // destructor would end the process.
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// A program folder of its own: keymirror's image with a manifest that wires the probe to SW1's pin, so
// P005 low lights LED3 (P405). Points the runner at it while the fixture lives.
class ProbeBoard : public testing::Test {
 protected:
  // Runs before every test, so each one starts from the good manifest even after another has
  // overwritten it. The process id in the folder name keeps test processes running side by side
  // out of each other's files.
  void SetUp() override {
    // The image is copied once per process: a loaded image must not be written over.
    static const TempFolder folder(testing::TempDir() + "probe_board_" + std::to_string(getpid()),
                                   vboard::program_image_path("keymirror"), "libfw_probeboard.so");
    dir_ = folder.path;
    write("probeboard.yaml",
          "summary: keymirror with a probe on P005\n"
          "parts:\n"
          "  - { type: test-probe, id: probe, pins: { pin: P005 }, set: { high: 0 } }\n"
          "  - { type: led, id: LED3, at: LED3 }\n");
    // The old value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned. An unset variable is kept as nullopt, distinct from one set to an empty string.
    const char* before = std::getenv("VBOARD_PROGRAM_DIR");
    before_ = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    setenv("VBOARD_PROGRAM_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was not set before is removed again, since leaving it empty would not be the
    // same state for later tests.
    if (before_) {
      setenv("VBOARD_PROGRAM_DIR", before_->c_str(), 1);
    } else {
      unsetenv("VBOARD_PROGRAM_DIR");
    }
  }
  // Replaces a file of that name. The stream is a temporary, so it is flushed and closed at the
  // end of its statement, and whoever opens the returned path finds the whole text.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  std::string dir_;
  std::optional<std::string> before_;
};

TEST_F(ProbeBoard, DeclaredParameterReachesSetAndTheManifestDefault) {
  vboard::Session s("probeboard");
  s.start();
  s.run_for(vb::ms(1));
  // The image drives P405 to the opposite of P005, so the LED level shows whether the probe really
  // moved the pin.
  EXPECT_TRUE(s.board().ports.level(P405)) << "the manifest's high: 0 holds P005 low";
  s.set("probe.high", "1");
  s.run_for(vb::ms(1));
  EXPECT_FALSE(s.board().ports.level(P405));
  EXPECT_EQ(s.part("probe")->status(), "driving high");
  // One LED, because this manifest declares only LED3, although the same image also drives P404.
  ASSERT_EQ(s.leds().size(), 1u);
  EXPECT_EQ(s.leds()[0]->status(), "P405 dark");
}

TEST_F(ProbeBoard, ScenarioStepsReachTheParameterAndTheControl) {
  // The probe goes high, low, then high again by the flip, so P405 must read 0, 1, 0. The waits
  // allow the firmware up to 1 ms to follow, while expect-pin comes after a delay that gives it
  // the same time.
  const std::string path = write("probe.yaml",
                                 "program: probeboard\n"
                                 "set: { probe.high: 1 }\n"
                                 "timeout: 1s\n"
                                 "steps:\n"
                                 "  - delay: 1ms\n"
                                 "  - expect-pin: { pin: P405, value: 0 }\n"
                                 "  - set: { probe.high: 0 }\n"
                                 "  - wait-pin: { pin: P405, value: 1, timeout: 1ms }\n"
                                 "  - set-control: { part-id: probe, control: flip }\n"
                                 "  - wait-pin: { pin: P405, value: 0, timeout: 1ms }\n");
  std::ostringstream log;
  const auto result = vboard::run_scenario(path, log);
  EXPECT_TRUE(result.passed) << result.message << "\n" << log.str();
}

TEST_F(ProbeBoard, BadNamesAndValuesSayWhatThePartTakes) {
  vboard::Session s("probeboard");
  s.start();
  struct Case {
    const char *key, *value, *said;
  };
  // In order: a bad value for a known parameter, an unknown parameter on a part that has one, the
  // same on a part that has none, and a part id the program lacks.
  const Case cases[] = {
      {"probe.high", "maybe", "bad value 'maybe' for probe.high: it takes 1 or 0"},
      {"probe.gain", "2", "probe has no parameter 'gain' (its parameters: high)"},
      {"LED3.colour", "red", "LED3 has no parameter 'colour' (its parameters: none)"},
      {"module.baud", "9600", "unknown parameter 'module.baud' (./vboard list probeboard names them)"},
  };
  for (const auto& c : cases) {
    try {
      s.set(c.key, c.value);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.key << "=" << c.value << " was taken";
    } catch (const vboard::UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.said);
    }
  }
  EXPECT_THROW(s.control("probe", "explode", ""), vboard::UsageError);
}

TEST_F(ProbeBoard, ManifestFaultsAreUsageErrors) {
  struct Case {
    const char *manifest, *said;
  };
  const Case cases[] = {
      {"summary: x\nparts:\n  - { type: kettle, id: k, at: LED1 }\n", "no part type 'kettle'"},
      {"summary: x\nparts:\n  - { type: led, id: L, at: LED9 }\n", "the board has no 'LED9'"},
      {"summary: x\nparts:\n  - { type: led, id: L }\n", "needs its 'pin' pin"},
      {"summary: x\nparts:\n  - { type: led, id: L, at: LED1, set: { colour: red } }\n", "no parameter 'colour'"},
      {"summary: x\nconsole: print\n", "needs a part with id console"},
      {"summary: x\nlegs: 4\n", "unknown key 'legs'"},
  };
  for (const auto& c : cases) {
    // Each faulty manifest replaces the last under the same program name. The fault must show when
    // the Session is constructed, as start() is not called.
    write("probeboard.yaml", c.manifest);
    try {
      vboard::Session s("probeboard");
      ADD_FAILURE() << c.manifest << " was taken";
    } catch (const vboard::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
    }
  }
}

TEST(Switches, NobodyPressingReadsHighAndABouncedPressSettlesLow) {
  vboard::Session s("keymirror");
  s.start();
  s.run_for(vb::ms(1));
  for (PinId pin : {P005, P006}) EXPECT_TRUE(s.board().ports.level(pin)) << vb::pin_name(pin);
  EXPECT_EQ(s.watch("p_port_value_port_005"), "1");
  EXPECT_FALSE(s.board().ports.level(P404));
  EXPECT_FALSE(s.board().ports.level(P405));

  // Taken before the press, so that pin changes from start-up are left out of the edges collected
  // below.
  const vb::Picos t0 = s.board().now();
  s.control("SW1", "bounce", "press");
  s.run_for(vb::ms(5));
  std::vector<vb::PinChange> edges;
  for (const auto& c : s.board().ports.trace()) {
    if (c.when >= t0 && c.pin == P005) edges.push_back(c);
  }
  // An odd count is what lets a bounce that starts high end low: edges 0, 2, 4 and 6 fall. The six
  // gaps of 200 us take 1.2 ms, well inside the 5 ms run. Asserted, because the lines below index
  // into the list.
  ASSERT_EQ(edges.size(), 7u);  // the declared default edge count
  EXPECT_EQ(edges[1].when - edges[0].when, vb::us(200));
  EXPECT_FALSE(edges.back().level);
  EXPECT_TRUE(s.board().ports.level(P405));
  EXPECT_EQ(s.part("SW1")->status(), "P005 pressed");
}

// ---- the command line ----

// Runs the command line; its status and what it said on standard error.
std::pair<int, std::string> vboard_cli(const std::string& args) {
  // The order of the redirections matters: standard error is first pointed at the pipe, then
  // standard output is discarded. The other way round, both would be discarded.
  FILE* p = popen((std::string(VBOARD_CLI) + " " + args + " 2>&1 >/dev/null").c_str(), "r");
  std::string said;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
  // The pipe has been read to its end by now, so the child cannot be stuck writing while pclose
  // waits for it. pclose returns a wait status, from which the exit code is extracted.
  return {WEXITSTATUS(pclose(p)), said};
}

// Captures standard output here and ignores the exit status, so the checks rest on the text alone.
// An empty name asks for the list of all programs.
std::string list_of(const std::string& program) {
  FILE* p = popen((std::string(VBOARD_CLI) + " list " + program).c_str(), "r");
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(PartsOnTheCommandLine, SetAndControlReachTheSwitchesAndTheSummaryShowsTheParts) {
  struct Case {
    const char *args, *said;
  };
  // Runs last 5 ms. Pressed at 1 ms for 2 ms, SW1 is released at 3 ms and the summary shows it so;
  // for 6 ms it would be let go at 7 ms, after the end, so it still shows pressed. In the last
  // case SW1's release must leave SW2 held.
  const Case cases[] = {
      {"--set SW1.pressed=1", "[vboard] P405=1\n[vboard] P404=0\n"
                              "[vboard] SW1 P005 pressed  SW2 P006 released  LED2 P404 dark  LED3 P405 lit\n"},
      {"--control 1ms:SW2.bounce=press",
       "[vboard] P405=0\n[vboard] P404=1\n"
       "[vboard] SW1 P005 released  SW2 P006 pressed  LED2 P404 lit  LED3 P405 dark\n"},
      // A press with a span lets go again after it; one without holds; release lets go.
      {"--control 1ms:SW1.press=2ms", "[vboard] SW1 P005 released  SW2 P006 released  LED2 P404 dark  LED3 P405 dark\n"},
      {"--control 1ms:SW1.press=6ms", "[vboard] SW1 P005 pressed  SW2 P006 released  LED2 P404 dark  LED3 P405 lit\n"},
      {"--control 1ms:SW2.press --control 2ms:SW1.press --control 3ms:SW1.release",
       "[vboard] SW1 P005 released  SW2 P006 pressed  LED2 P404 lit  LED3 P405 dark\n"},
  };
  for (const auto& c : cases) {
    const auto [status, said] = vboard_cli(std::string("run keymirror --for 5ms --watch P405,P404 ") + c.args);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << c.args << ":\n" << said;
  }
}

TEST(PartsOnTheCommandLine, BadValueIsOneLineNamingThePartAndWhatItTakes) {
  struct Case {
    const char *args, *said;
  };
  const Case cases[] = {
      {"run greeter --for 1ms --set console.baud=fast",
       "[vboard] error: bad value 'fast' for console.baud: it takes a whole number from 50 to 10000000 (bit/s)\n"},
      {"run keymirror --for 1ms --set SW2.bounce_spacing=soon",
       "[vboard] error: bad value 'soon' for SW2.bounce_spacing: it takes a time such as 200us, 5ms or 1.5s (time)\n"},
      {"run keymirror --for 5ms --control 1ms:SW1.bounce=sideways",
       "[vboard] error: bad value 'sideways' for SW1 control bounce: it takes press or release\n"},
      {"run keymirror --for 5ms --control 1ms:SW1.press=0ms",
       "[vboard] error: bad value '0ms' for SW1 control press: it takes a time above zero, such as 5ms, or nothing\n"},
      {"run keymirror --for 5ms --control 1ms:SW1.explode",
       "[vboard] error: SW1 has no control 'explode' (its controls: bounce, press, release)\n"},
  };
  for (const auto& c : cases) {
    const auto [status, said] = vboard_cli(c.args);
    EXPECT_EQ(status, 2) << c.args;
    // Compared whole, not searched: any further line on standard error, such as a summary after
    // the message, fails the case.
    EXPECT_EQ(said, c.said);
  }
}

TEST(PartsOnTheCommandLine, ListShowsTheDeclarationsOfKeymirrorsParts) {
  const std::string out = list_of("keymirror");
  // The runs of spaces are part of what is searched for, so the alignment of the columns is
  // checked along with the words.
  for (const char* line : {
           "  SW1  switch on P005 (pulled up by the board): pressed (low) lights LED3\n",
           "      --set SW1.pressed=0                       1 holds the switch down, 0 lets it go\n",
           "      --set SW2.bounce_spacing=200us (time)     time between the edges of a bounce\n",
           "      control bounce press|release              the contact bounces, then settles pressed or released\n",
           "  LED2  led on P404\n",
           "      an LED, lit while its pin is high\n",
           "  p_port_value_port_005   level   last level read from P005\n",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
  }
  // Test fixtures stay out of the list: each program it names is a folder of the suite (voltprobe is one,
  // consoleprobe is not).
  const std::string all = list_of("");
  std::istringstream rows(all);
  for (std::string row; std::getline(rows, row);) {
    if (row.empty()) continue;
    // The name is the text up to the first space. A row without a space is taken whole, since find
    // then gives npos.
    const std::string name = row.substr(0, row.find(' '));
    EXPECT_TRUE(std::filesystem::exists(std::string(VBOARD_SOURCE_DIR) + "/" + name + "/board.yaml"))
        << "test fixtures stay out of the list: " << row;
  }
  EXPECT_EQ(all.find("consoleprobe"), std::string::npos) << "test fixtures stay out of the list";
}

}  // namespace
