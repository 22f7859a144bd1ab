// padlamp on the board with its two touch pads: the LEDs through tuning and seeding, a touch shown four
// cycles after it starts, both pads touched, the status step from 2 to 1, a halt after a failing scan
// start, and the two touch modules delivered as objects of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "board/ctsu.hpp"
#include "cli/session.hpp"
#include "cli_runner.hpp"

namespace {

using vb::Picos;

constexpr vb::PinId kLed0 = 0x0404;
constexpr vb::PinId kLed1 = 0x0405;

class Padlamp : public ::testing::Test {
 protected:
  // Judged scans so far (the monitor id counts them; it wraps at 256, so it is followed step by step).
  int id() const { return static_cast<int>(s.numeric("g_touch_monitor_id")); }
  bool lit(vb::PinId led) { return s.board().ports.level(led); }
  // Runs to just after the next judged scan and the pin writes that follow it; false if none came within
  // 100 ms.
  bool next_judgement() {
    const int before = id();
    if (!s.run_until_condition(s.board().now() + vb::ms(100), [&] { return id() != before; }, vb::ms(1))) return false;
    s.run_for(vb::us(100));
    return true;
  }
  // Power-on, run through the offset tuning to the scan that seeds the references.
  void start_and_seed() {
    s.start();
    ASSERT_TRUE(s.run_until_condition(vb::seconds(20), [&] { return id() == 1; }, vb::ms(1)))
        << "tuning did not end";
  }
  // Judged scans until `led` shows `level`: the count of them, or -1 after `limit`.
  int cycles_until(vb::PinId led, bool level, int limit = 20) {
    for (int n = 1; n <= limit; ++n) {
      if (!next_judgement()) return -1;
      if (lit(led) == level) return n;
    }
    return -1;
  }
  // A firm press on both pads: the moving average of the sensing unit's driver takes a finger's rise in
  // by a quarter a scan, and this one is over the touch level from its first scan on.
  void firm_fingers() {
    s.set("touch.0.rise", "16");
    s.set("touch.1.rise", "16");
  }
  // Button `n`'s count, reference, threshold and hysteresis in the monitor record of the last judged scan.
  struct Judged {
    int count, reference, threshold, hysteresis;
  };
  Judged judged(int n) {
    const auto* m = static_cast<const volatile std::uint8_t*>(s.image().symbol("g_touch_monitor_buf")->address);
    auto word = [m](int at) { return m[at] | (m[at + 1] << 8); };
    return {word(4 + 2 * n), word(11 + 7 * n), word(13 + 7 * n), word(15 + 7 * n)};
  }
  // Judged scans with button `n`'s count beyond one of its levels (over the touch level for `over`, else
  // under the release level) until `led` shows `level`; -1 after `limit` judged scans.
  int scans_beyond_until(int n, bool over, vb::PinId led, bool level, int limit = 40) {
    int beyond = 0;
    for (int i = 0; i < limit; ++i) {
      if (!next_judgement()) return -1;
      const Judged j = judged(n);
      const int touch_level = j.reference + j.threshold;
      beyond += over ? j.count > touch_level : j.count < touch_level - j.hysteresis;
      if (lit(led) == level) return beyond;
    }
    return -1;
  }
  // Whether `pin` was high at any instant of the trace before `until`.
  bool ever_high(vb::PinId pin, Picos until) {
    for (const auto& c : s.board().ports.trace()) {
      if (c.pin == pin && c.when < until && c.level) return true;
    }
    return false;
  }

  vboard::Session s{"padlamp"};
};

TEST_F(Padlamp, LedsStayLowThroughTuningAndSeedingAndAPadHeldThenLightsOnlyAfterDrift) {
  s.set("touch.0", "1");  // held from power-on: tuned and seeded with the finger on it
  start_and_seed();
  const Picos seeded = s.board().now();
  EXPECT_GT(seeded, vb::seconds(3)) << "tuning with a finger on the pad takes its many steps";
  EXPECT_FALSE(ever_high(kLed0, seeded));
  EXPECT_FALSE(ever_high(kLed1, seeded));
  EXPECT_EQ(s.watch("button_status"), "0");
  // The touched count is the reference: nothing lights while the finger stays, nor at once when it
  // comes back after leaving.
  s.run_for(vb::seconds(1));
  EXPECT_FALSE(lit(kLed0));
  s.set("touch.0", "0");
  s.run_for(vb::ms(200));
  s.set("touch.0", "1");
  EXPECT_EQ(cycles_until(kLed0, true, 10), -1);
  // Released for two drift windows of 255 scans, the reference comes down to the untouched counts; a
  // touch lights again.
  s.set("touch.0", "0");
  s.run_for(vb::seconds(12));
  EXPECT_FALSE(lit(kLed0));
  EXPECT_LT(judged(0).reference, 16000);
  s.set("touch.0", "1");
  EXPECT_EQ(scans_beyond_until(0, true, kLed0, true), 4);
}

TEST_F(Padlamp, ATouchShowsOnTheFourthScanOverTheLevelAndAReleaseOnTheFourthUnder) {
  struct Case {
    const char* pad;
    int button;
    vb::PinId led, other;
  };
  for (const Case& c : {Case{"touch.0", 0, kLed0, kLed1}, Case{"touch.1", 1, kLed1, kLed0}}) {
    start_and_seed();
    s.run_for(vb::ms(500));
    ASSERT_TRUE(next_judgement());
    s.set(c.pad, "1");
    EXPECT_EQ(scans_beyond_until(c.button, true, c.led, true), 4) << c.pad;
    EXPECT_FALSE(lit(c.other)) << c.pad;
    s.run_for(vb::ms(500));
    ASSERT_TRUE(next_judgement());
    s.set(c.pad, "0");
    EXPECT_EQ(scans_beyond_until(c.button, false, c.led, false), 4) << c.pad;
    EXPECT_FALSE(ever_high(c.other, s.board().now())) << c.pad;
  }
}

TEST_F(Padlamp, AFirmTouchLightsItsLedFourCyclesAfterItBegins) {
  firm_fingers();
  start_and_seed();
  s.run_for(vb::ms(300));
  ASSERT_TRUE(next_judgement());
  const Picos touched = s.board().now();
  s.set("touch.0", "1");
  EXPECT_EQ(cycles_until(kLed0, true), 4);
  // Four cycles of one scan, the judgement and the 20 ms pause.
  EXPECT_GT(s.board().now() - touched, vb::ms(82));
  EXPECT_LT(s.board().now() - touched, vb::ms(87));
  EXPECT_FALSE(lit(kLed1));
}

TEST_F(Padlamp, BothTouchedTurnBothLowAndReleasingOneLightsTheOther) {
  firm_fingers();
  start_and_seed();
  s.set("touch.0", "1");
  ASSERT_EQ(cycles_until(kLed0, true), 4);
  s.set("touch.1", "1");
  EXPECT_EQ(cycles_until(kLed0, false), 4);
  EXPECT_EQ(s.watch("button_status"), "3");
  EXPECT_FALSE(lit(kLed1));
  s.set("touch.1", "0");
  EXPECT_EQ(scans_beyond_until(1, false, kLed0, true), 4);
  EXPECT_FALSE(lit(kLed1));
  EXPECT_EQ(s.watch("button_status"), "1");
}

TEST_F(Padlamp, AStatusStepFromTwoToOneLightsP404AndTurnsP405Off) {
  start_and_seed();
  s.set("touch.1", "1");
  ASSERT_EQ(scans_beyond_until(1, true, kLed1, true), 4);
  // Button 1's release and button 0's touch accepted in the same scan, as a finger sliding from one pad
  // to the other does: each LED follows its own button, so P405 goes low as P404 goes high. Pad 0's
  // finger is the firmer one, so that the average of its counts passes the touch level on the second
  // scan, the one on which pad 1's count falls under its release level.
  s.run_for(vb::ms(300));
  ASSERT_TRUE(next_judgement());
  s.set("touch.0.rise", "12");
  s.set("touch.1", "0");
  s.set("touch.0", "1");
  std::string statuses;
  for (int i = 0; i < 15 && !lit(kLed0); ++i) {
    ASSERT_TRUE(next_judgement());
    statuses += s.watch("button_status");
    EXPECT_FALSE(lit(kLed0) && lit(kLed1)) << statuses;
  }
  EXPECT_TRUE(lit(kLed0));
  EXPECT_EQ(statuses.find_first_of("03"), std::string::npos) << statuses;
  EXPECT_EQ(statuses.back(), '1') << statuses;
  s.run_for(vb::seconds(1));
  EXPECT_FALSE(lit(kLed1));
  EXPECT_TRUE(lit(kLed0));
  // And back: pad 1 touched while pad 0 is released turns P404 off as P405 lights.
  s.set("touch.1.rise", "12");
  s.set("touch.0", "0");
  s.set("touch.1", "1");
  ASSERT_NE(scans_beyond_until(1, true, kLed1, true), -1);
  EXPECT_FALSE(lit(kLed0));
  // Status 0 at last writes both low.
  s.set("touch.1", "0");
  ASSERT_NE(scans_beyond_until(1, false, kLed1, false), -1);
  EXPECT_FALSE(lit(kLed0));
}

TEST_F(Padlamp, AFailingScanStartHaltsTheProgramWithTheLedsFrozen) {
  firm_fingers();
  start_and_seed();
  s.set("touch.0", "1");
  ASSERT_EQ(cycles_until(kLed0, true), 4);
  // In the loop's 20 ms pause a scan of the test's own takes the unit: the next ScanStart finds it
  // busy, and the program stops for good.
  s.run_for(vb::ms(5));
  vb::Ctsu& unit = s.board().ctsu();
  unit.start();
  const int judged_before = id();
  const auto scans = unit.scans();
  s.set("touch.0", "0");
  s.set("touch.1", "1");
  s.run_for(vb::seconds(2));
  EXPECT_TRUE(lit(kLed0));
  EXPECT_FALSE(lit(kLed1));
  EXPECT_EQ(id(), judged_before);
  EXPECT_EQ(unit.scans(), scans);
  EXPECT_EQ(s.watch("g_qe_touch_flag"), "0");
}

TEST_F(Padlamp, AScansEventIsRecordedAndTheScanJudgedLikeAnyOther) {
  firm_fingers();
  start_and_seed();
  s.set("ctsu.fault", "icomp");
  s.set("touch.0", "1");
  ASSERT_TRUE(next_judgement());
  EXPECT_EQ(s.watch("g_qe_ctsu_event"), "2");
  EXPECT_EQ(cycles_until(kLed0, true), 3);  // the ICOMP scan was the first of the four
  EXPECT_EQ(s.watch("g_qe_ctsu_event"), "0");
}

// A global the manifest does not describe is shown as the debug information says: an array element by
// element in its type, a structure field by field (a pointer by what it points at); neither is one
// number for a check to compare.
TEST_F(Padlamp, ArraysAndStructuresAreWatchedElementByElementInTheirType) {
  firm_fingers();
  start_and_seed();
  const auto* reference = s.image().find<std::uint16_t>("g_touch_button_reference");
  ASSERT_NE(reference, nullptr);
  ASSERT_GT(reference[1], 0xFF) << "two bytes per element, so a wrong type shows";
  EXPECT_EQ(s.watch("g_touch_button_reference"),
            "[" + std::to_string(reference[0]) + ", " + std::to_string(reference[1]) + "]");
  const auto* ctrl = s.image().find<std::uint32_t>("g_ioport_ctrl");
  ASSERT_NE(ctrl, nullptr);
  EXPECT_EQ(s.watch("g_ioport_ctrl"), "{open=" + std::to_string(ctrl[0]) + ", p_context=NULL}");
  EXPECT_THROW(s.numeric("g_touch_button_reference"), vboard::UsageError);
}

TEST(PadlampCommandLine, TouchesFromTheCommandLineAndBadValuesGiveOneLine) {
  const auto lit =
      cli_runner::cli("run padlamp --for 1800ms --control 1500ms:touch.1.tap=1s --watch button_status,P405");
  EXPECT_EQ(lit.status, 0) << lit.err;
  EXPECT_NE(lit.err.find("[vboard] button_status=2\n[vboard] P405=1\n"), std::string::npos) << lit.err;
  // A finger sliding from pad 1 to pad 0: only P404 stays lit.
  const auto slid = cli_runner::cli(
      "run padlamp --for 4.9s --control 1.5s:touch.1.tap=1.59s --control 3.0s:touch.0.tap=2s "
      "--watch button_status,P404,P405");
  EXPECT_EQ(slid.status, 0) << slid.err;
  EXPECT_NE(slid.err.find("[vboard] button_status=1\n[vboard] P404=1\n[vboard] P405=0\n"), std::string::npos)
      << slid.err;
  for (const char* args :
       {"run padlamp --for 1ms --set touch.0=maybe", "run padlamp --for 1ms --set touch.0.base=-1",
        "run padlamp --for 1ms --set touch.2=1", "run padlamp --for 1ms --set ctsu.fault=smoke",
        "run padlamp --for 1ms --set ctsu.fault=soon:icomp"}) {
    const auto r = cli_runner::cli(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    EXPECT_EQ(r.err.rfind("[vboard] error: ", 0), 0u) << r.err;
  }
}

// The object's external symbols of one kind: "T" code, "B" zero-initialised data, "D" data.
std::string symbols(const std::string& object) {
  std::string out;
  FILE* nm = popen(("nm -g --defined-only " + object).c_str(), "r");
  if (nm == nullptr) return out;
  std::array<char, 256> line{};
  while (std::fgets(line.data(), line.size(), nm) != nullptr) out += line.data();
  pclose(nm);
  return out;
}

TEST(PadlampObjects, TouchLoopAndTouchTablesStandBesideTheImage) {
  const std::string dir = vboard::program_dir() + "/padlamp/";
  const std::string loop = symbols(dir + "touch_loop.o");
  const std::string tables = symbols(dir + "touch_tables.o");
  EXPECT_NE(loop.find(" T qe_touch_main\n"), std::string::npos) << loop;
  EXPECT_NE(loop.find(" B button_status\n"), std::string::npos) << loop;
  EXPECT_NE(tables.find(" B g_qe_touch_flag\n"), std::string::npos) << tables;
  EXPECT_NE(tables.find(" T qe_touch_callback\n"), std::string::npos) << tables;
  EXPECT_EQ(loop.find("qe_touch_callback"), std::string::npos);
  EXPECT_EQ(tables.find("qe_touch_main"), std::string::npos);
}

}  // namespace
