// Touch pads as the sensing unit sees them: a finger's share arriving over the approach time, a tap that
// ends by itself, noise that is the same for the same seed, and padlamp's runs the same however they are
// cut into spans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "board/scheduler.hpp"
#include "cli/session.hpp"
#include "parts/touch_pad.hpp"

namespace {

using vb::Picos;

TEST(TouchPad, AFingerArrivesAndLeavesInAStraightLineOverTheApproachTime) {
  vb::Scheduler scheduler;
  vb::TouchPad pad(scheduler, 0x040F, 1);
  pad.noise_pf = 0;
  pad.approach = vb::ms(100);
  pad.touch(true);
  struct Case {
    Picos at;
    double share;
  };
  for (const Case& c : {Case{0, 0.0}, Case{vb::ms(25), 0.25}, Case{vb::ms(100), 1.0}, Case{vb::ms(300), 1.0}}) {
    EXPECT_DOUBLE_EQ(pad.finger(c.at), c.share) << c.at;
    EXPECT_DOUBLE_EQ(pad.picofarads(c.at), pad.base_pf + pad.rise_pf * c.share) << c.at;
  }
  // Let go halfway in: it leaves from where it had got to.
  vb::Scheduler later;
  vb::TouchPad half(later, 0x040F, 1);
  half.approach = vb::ms(100);
  half.touch(true);
  later.set_now(vb::ms(50));
  half.touch(false);
  EXPECT_DOUBLE_EQ(half.finger(vb::ms(50)), 0.5);
  EXPECT_DOUBLE_EQ(half.finger(vb::ms(100)), 0.25);
  EXPECT_DOUBLE_EQ(half.finger(vb::ms(150)), 0.0);
}

TEST(TouchPad, ATapEndsByItselfAndDriftAddsUp) {
  vb::Scheduler scheduler;
  vb::TouchPad pad(scheduler, 0x040F, 1);
  pad.noise_pf = 0;
  pad.drift_pf_per_s = 0.5;
  pad.tap(vb::ms(30));
  scheduler.set_now(vb::ms(29));
  scheduler.run_due();
  EXPECT_TRUE(pad.touched());
  scheduler.set_now(vb::ms(30));
  scheduler.run_due();
  EXPECT_FALSE(pad.touched());
  EXPECT_DOUBLE_EQ(pad.picofarads(vb::seconds(2)), pad.base_pf + 1.0);
}

TEST(TouchPad, NoiseIsTheSameForTheSameSeedAndStartsAgainAtPowerOn) {
  vb::Scheduler scheduler;
  vb::TouchPad a(scheduler, 0x040F, 7), b(scheduler, 0x0708, 7), c(scheduler, 0x0708, 8);
  std::vector<double> first;
  double sum = 0, squares = 0;
  for (int i = 0; i < 2000; ++i) {
    const double v = a.picofarads(0);
    first.push_back(v);
    EXPECT_EQ(v, b.picofarads(0));
    sum += v - a.base_pf;
    squares += (v - a.base_pf) * (v - a.base_pf);
  }
  EXPECT_NE(first[0], c.picofarads(0));
  EXPECT_NEAR(sum / 2000, 0.0, 0.002);
  EXPECT_NEAR(std::sqrt(squares / 2000), a.noise_pf, 0.002);
  a.reset();
  EXPECT_EQ(a.picofarads(0), first[0]);
}

// Everything a run of padlamp shows: every pin change, and last the number of judged scans.
std::vector<vb::PinChange> padlamp_run(vb::Duration span) {
  vboard::Session s("padlamp");
  s.start();
  s.board().scheduler.at(vb::ms(1200), [&s] { s.control("touch", "0.tap", "300ms"); });
  s.board().scheduler.at(vb::ms(1300), [&s] { s.set("touch.1", "1"); });
  const Picos end = vb::seconds(2);
  while (s.board().now() < end) s.run_until(std::min<Picos>(s.board().now() + span, end));
  auto trace = s.board().ports.trace();
  const auto judged = static_cast<Picos>(s.numeric("g_touch_monitor_id"));
  trace.push_back({judged, 0, false, false, 0});
  return trace;
}

TEST(TouchPad, PadlampRunsTheSameCutIntoSpans) {
  const auto whole = padlamp_run(vb::seconds(2));
  const auto cut = padlamp_run(vb::us(3700));
  ASSERT_EQ(whole.size(), cut.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(whole[i].when, cut[i].when) << i;
    EXPECT_EQ(whole[i].pin, cut[i].pin) << i;
    EXPECT_EQ(whole[i].level, cut[i].level) << i;
  }
  bool lit = false;
  for (const auto& c : whole) lit |= c.pin == 0x0404 && c.level;
  EXPECT_TRUE(lit) << "the tap shows on P404";
}

}  // namespace
