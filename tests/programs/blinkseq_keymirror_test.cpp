// blinkseq and keymirror on the board: start-up, pins over time, and what the command line shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli/session.hpp"
#include "cli_runner.hpp"
#include "kit/sim/sim.hpp"

namespace {

using vb::PinId;
constexpr PinId P002 = 0x0002, P005 = 0x0005, P006 = 0x0006, P109 = 0x0109, P404 = 0x0404, P405 = 0x0405;

// Level of `pin` at instant `t` from the board's record.
bool level_at(const vb::Ports& ports, PinId pin, vb::Picos t) {
  bool level = ports.initial_level(pin);
  for (const auto& c : ports.trace()) {
    if (c.when > t) break;
    if (c.pin == pin) level = c.level;
  }
  return level;
}

std::vector<vb::PinChange> changes_of(const vb::Ports& ports, PinId pin) {
  std::vector<vb::PinChange> out;
  for (const auto& c : ports.trace()) {
    if (c.pin == pin && c.edge) out.push_back(c);  // a pin only taken from floating is no edge
  }
  return out;
}

TEST(Startup, WarmStartEventsInOrderAndPinTableOnlyAtTheThird) {
  vboard::Session s("blinkseq");
  s.start();
  s.run_for(vb::ms(1));
  EXPECT_EQ(kit::sim::startup_log(),
            (std::vector<std::string>{"warm-start 0", "clocks", "warm-start 1", "ram", "warm-start 2", "ioport open",
                                      "event links (default, all zero)", "main"}));
  EXPECT_EQ(s.board().cpu.cycle_time(), vb::ns(10));  // 100 MHz once the clocks are set up
}

TEST(Startup, ProgramWithoutInterruptsGetsAllZeroTables) {
  vboard::Session s("keymirror");
  s.start();
  s.run_for(vb::ms(1));
  for (int n = 0; n < vb::kIrqSlots; ++n) {
    EXPECT_EQ(s.board().irqs.slot(n).event, 0) << n;
    EXPECT_EQ(s.board().irqs.slot(n).handler, nullptr) << n;
  }
}

TEST(Startup, PeripheralPinTakesLevelAndDirectionBeforeTheFunction) {
  vboard::Session s("keymirror");
  s.start();
  s.run_for(vb::ms(1));
  std::vector<std::uint32_t> p109, p404;
  for (auto [pin, word] : s.board().ports.config_writes()) {
    if (pin == P109) p109.push_back(word);
    if (pin == P404) p404.push_back(word);
  }
  EXPECT_EQ(p109, (std::vector<std::uint32_t>{0x00000000, 0x00010000}));
  EXPECT_EQ(p404, (std::vector<std::uint32_t>{0x00000004}));
  // Pins outside the table keep their reset state.
  EXPECT_FALSE(s.board().ports.configured(0x040F)  /* P415 */);
}

TEST(Blinkseq, FourPhasesOf500msFromTheTableLevels) {
  vboard::Session s("blinkseq");
  s.start();
  s.run_for(vb::ms(4100));
  const auto& ports = s.board().ports;
  // The pin table leaves the pins as phase 1 has them, so the first phase changes nothing.
  const auto p405 = changes_of(ports, P405);
  ASSERT_FALSE(p405.empty());
  const vb::Picos start = p405.front().when;  // the table drives P405 high
  EXPECT_LT(start, vb::ms(1));
  struct Phase {
    bool p002, p404, p405;
  };
  const Phase phases[] = {{false, false, true}, {false, true, false}, {true, false, false}, {true, true, true}};
  for (int i = 0; i < 8; ++i) {
    const vb::Picos middle = start + vb::ms(250) + vb::ms(500) * static_cast<vb::Picos>(i);
    const auto& want = phases[i % 4];
    EXPECT_EQ(level_at(ports, P002, middle), want.p002) << "phase " << i % 4 + 1 << " pass " << i / 4;
    EXPECT_EQ(level_at(ports, P404, middle), want.p404) << "phase " << i % 4 + 1;
    EXPECT_EQ(level_at(ports, P405, middle), want.p405) << "phase " << i % 4 + 1;
  }
  // Each phase lasts 500 ms: the edges of P404 (it changes at every phase after the first) are 500 ms
  // apart, plus the few cycles of the phase's own writes.
  const auto p404 = changes_of(ports, P404);
  ASSERT_GE(p404.size(), 6u);
  for (std::size_t i = 1; i < p404.size(); ++i) {
    const vb::Picos gap = p404[i].when - p404[i - 1].when;
    EXPECT_GE(gap, vb::ms(500));
    EXPECT_LT(gap, vb::ms(500) + vb::us(2));
  }
}

TEST(Blinkseq, WritesWithinAPhaseComeInOrder) {
  vboard::Session s("blinkseq");
  s.start();
  s.run_for(vb::ms(2100));
  const auto& ports = s.board().ports;
  const auto p404 = changes_of(ports, P404);
  const auto p405 = changes_of(ports, P405);
  const auto p002 = changes_of(ports, P002);
  // Phase 1 -> 2: P404 rises while P405 is still high; P405 falls a moment later.
  ASSERT_GE(p404.size(), 1u);
  ASSERT_GE(p405.size(), 2u);
  EXPECT_TRUE(p404[0].level);
  EXPECT_FALSE(p405[1].level);
  EXPECT_LT(p404[0].when, p405[1].when);
  EXPECT_TRUE(level_at(ports, P405, p404[0].when));
  // Phase 4 -> 1: P002 falls first, then P404; P405 stays high.
  const vb::Picos wrap = p002.back().when;
  EXPECT_FALSE(p002.back().level);
  EXPECT_FALSE(p404.back().level);
  EXPECT_LT(wrap, p404.back().when);
  EXPECT_LT(p404.back().when - wrap, vb::us(1));
  EXPECT_TRUE(level_at(ports, P405, wrap + vb::us(1)));
  for (const auto& c : p405) EXPECT_FALSE(c.when > wrap - vb::ms(1) && !c.level);
}

TEST(Keymirror, InputsMirroredInvertedAndCrossed) {
  struct Case {
    const char *p005, *p006;
    bool p405, p404;
  };
  const Case cases[] = {{"low", "low", true, true},
                        {"low", "high", true, false},
                        {"high", "low", false, true},
                        {"high", "high", false, false},
                        {"float", "float", true, true}};  // no pull-ups: floating inputs read low
  for (const auto& c : cases) {
    vboard::Session s("keymirror");
    s.start();
    s.set("pin.P005", c.p005);
    s.set("pin.P006", c.p006);
    s.run_for(vb::ms(1));
    EXPECT_EQ(s.board().ports.level(P405), c.p405) << c.p005 << "/" << c.p006;
    EXPECT_EQ(s.board().ports.level(P404), c.p404) << c.p005 << "/" << c.p006;
    EXPECT_EQ(s.watch("p_port_value_port_005"), std::string(c.p005) == "high" ? "1" : "0");
  }
}

TEST(Keymirror, FollowsAChangeWithinOnePass) {
  vboard::Session s("keymirror");
  s.start();
  s.set("pin.P005", "high");
  s.run_for(vb::ms(1));
  ASSERT_FALSE(s.board().ports.level(P405));
  // One pass is two reads and two writes: well under a microsecond at 100 MHz.
  const vb::Picos change = s.board().now();
  s.set("pin.P005", "low");
  const bool followed = s.run_until_condition(change + vb::ms(1), [&] { return s.board().ports.level(P405); });
  ASSERT_TRUE(followed);
  const auto edges = changes_of(s.board().ports, P405);
  EXPECT_LE(edges.back().when - change, vb::ns(800));
}

TEST(Keymirror, BouncingInputMirroredBounceForBounce) {
  vboard::Session s("keymirror");
  s.start();
  s.set("pin.P006", "high");
  s.run_for(vb::ms(1));
  const vb::Picos t0 = s.board().now();
  s.input(P006).bounce(vb::Drive::Low, 7, vb::us(20));
  s.run_for(vb::ms(1));
  std::vector<vb::PinChange> in, out;
  for (const auto& c : s.board().ports.trace()) {
    if (c.when < t0) continue;
    if (c.pin == P006) in.push_back(c);
    if (c.pin == P404) out.push_back(c);
  }
  ASSERT_EQ(in.size(), 7u);
  ASSERT_EQ(out.size(), 7u);
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i].level, !in[i].level);
    EXPECT_LE(out[i].when - in[i].when, vb::ns(800));
  }
}

TEST(Faults, CrashInFirmwareStopsTheProgramAsTheFaultHandlerWould) {
  vboard::Session s("faultprobe");
  s.start();
  s.run_for(vb::ms(10));
  auto& b = s.board();
  EXPECT_EQ(b.now(), vb::ms(10));  // time goes on; the program does not
  EXPECT_TRUE(b.ports.level(P404));  // the write after the bad store never happened
  ASSERT_EQ(b.faults.size(), 1u);
  EXPECT_NE(b.halted.find("memory fault at address 0x10 in hal_entry+"), std::string::npos) << b.halted;
  ASSERT_EQ(b.breakpoints.size(), 1u);
  EXPECT_GT(b.breakpoints[0].when, vb::ms(1));
}

TEST(Session, BadNamesAreUsageErrors) {
  EXPECT_THROW(vboard::Session("nosuchprogram"), vboard::UsageError);
  vboard::Session s("keymirror");
  EXPECT_THROW(s.set("pin.P999", "low"), vboard::UsageError);
  EXPECT_THROW(s.set("pin.P005", "sideways"), vboard::UsageError);
  EXPECT_THROW(s.set("module.baud", "9600"), vboard::UsageError);
  EXPECT_THROW(s.watch("no_such_global"), vboard::UsageError);
}

// ---- the command line, as users run it ----

using cli_runner::cli;
using cli_runner::slurp;

TEST(CommandLine, BadInputGivesOneLineAndStatus2) {
  for (const char* args : {"run nosuchprogram", "run blinkseq --for banana", "run blinkseq --bogus",
                           "run keymirror --for 1ms --set pin.P999=low", "run keymirror --for 1ms --watch nope",
                           "run blinkseq --for 1s --vcd /nonexistent/dir/x.vcd", "scenario /nonexistent.yaml"}) {
    const auto r = cli(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    EXPECT_EQ(r.err.rfind("[vboard] error: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << args;
  }
}

TEST(CommandLine, KeymirrorWatchSaysWhichLedIsLit) {
  const auto r = cli("run keymirror --for 10ms --set pin.P005=low --set pin.P006=high --watch P405,P404");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("[vboard] P405=1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[vboard] P404=0\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ran 10.000 ms of virtual time"), std::string::npos) << r.err;
}

TEST(CommandLine, VcdShowsThePhasesAndIsTheSameEveryRun) {
  const std::string a = testing::TempDir() + "blink_a.vcd", b = testing::TempDir() + "blink_b.vcd";
  ASSERT_EQ(cli("run blinkseq --for 2.5s --vcd " + a).status, 0);
  ASSERT_EQ(cli("run blinkseq --for 2.5s --vcd " + b).status, 0);
  const auto vcd = slurp(a);
  EXPECT_EQ(vcd, slurp(b));
  EXPECT_NE(vcd.find("$timescale 1 us $end"), std::string::npos);
  for (const char* name : {" P002 $end", " P404 $end", " P405 $end"}) {
    EXPECT_NE(vcd.find(name), std::string::npos) << name;
  }
  // The debug port's pins never change here: left out unless asked for.
  for (const char* name : {" P108 $end", " P300 $end"}) EXPECT_EQ(vcd.find(name), std::string::npos) << name;
  const std::string all = testing::TempDir() + "blink_all.vcd";
  ASSERT_EQ(cli("run blinkseq --for 100ms --vcd-debug-pins all --vcd " + all).status, 0);
  for (const char* name : {" P108 $end", " P300 $end"}) EXPECT_NE(slurp(all).find(name), std::string::npos) << name;
  // Phase changes near 0.5 s, 1.0 s, 1.5 s and 2.0 s (in microseconds, after start-up's fraction).
  for (const char* t : {"\n#5004", "\n#10004", "\n#15004", "\n#20004"}) EXPECT_NE(vcd.find(t), std::string::npos) << t;
}

}  // namespace
