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

// Noise beyond white, as the unit samples it: mains hum at its frequency, a finger on the neighbour
// through the coupling, and bursts at seeded instants, each as long and as large as asked.
TEST(TouchPad, HumCouplingAndBurstsAddToWhatThePadPresents) {
  vb::Scheduler scheduler;
  vb::TouchPad pad(scheduler, 0x040F, 1), other(scheduler, 0x0708, 2);
  pad.noise_pf = 0;
  pad.hum_pf = 2;
  struct Hum {
    double hz;
    Picos at;
    double adds;
  };
  for (const Hum& h : {Hum{50, vb::ms(5), 2.0}, Hum{50, vb::ms(15), -2.0}, Hum{60, vb::us(12500), -2.0}}) {
    pad.hum_hz = h.hz;
    EXPECT_NEAR(pad.picofarads(h.at) - pad.base_pf, h.adds, 1e-9) << h.hz << " Hz at " << h.at;
  }
  pad.hum_pf = 0;
  pad.neighbour = &other;
  pad.coupling = 0.25;
  other.touch(true);
  EXPECT_DOUBLE_EQ(pad.picofarads(vb::ms(1)), pad.base_pf + 0.25 * other.rise_pf);
  pad.coupling = 0;
  // Two bursts a second of 50 ms: about a tenth of the time covered, each adding half to all of 3 pF.
  pad.burst_rate = 2;
  pad.burst_length = vb::ms(50);
  int covered = 0;
  for (Picos t = 0; t < vb::seconds(10); t += vb::ms(1)) {
    const double adds = pad.picofarads(t) - pad.base_pf;
    if (adds == 0) continue;
    ++covered;
    EXPECT_GE(adds, 1.5) << t;
    EXPECT_LE(adds, 3.0) << t;
  }
  EXPECT_GT(covered, 700);
  EXPECT_LT(covered, 1300);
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
