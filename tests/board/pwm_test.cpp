// Saw-wave PWM on the GPT outputs: the model's levels on P114 over time, the kit's driver in PWM mode,
// dutycycle as a user sees it on the pin (in the level record, from the meter, and through sigrok-cli's
// pwm decoder), and the meter itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/gpt.hpp"
#include "board/wiring.hpp"
#include "cli/session.hpp"
#include "cli_runner.hpp"
#include "kit/sim/sim.hpp"
#include "parts/pwm_meter.hpp"
#include "bsp_irq.h"
#include "r_gpt.h"
#include "stand_in.hpp"

namespace {

using vb::Picos;
constexpr vb::PinId kP114 = 0x010E;
constexpr Picos kCount = 10'000;  // one count at PCLKD 100 MHz, in picoseconds

struct Edge {
  Picos when;
  bool level;
};

// The level changes of `pin` in the record, from `from` on.
std::vector<Edge> edges(const vb::Ports& ports, vb::PinId pin, Picos from = 0) {
  std::vector<Edge> out;
  for (const auto& c : ports.trace()) {
    if (c.pin == pin && c.when >= from && c.edge) out.push_back({c.when, c.level});
  }
  return out;
}

std::vector<Picos> rises(const std::vector<Edge>& e) {
  std::vector<Picos> out;
  for (const auto& x : e) {
    if (x.level) out.push_back(x.when);
  }
  return out;
}

// ---- the model on a bare board, P114 handed to the timer's function ----

class PwmModel : public ::testing::Test {
 protected:
  void SetUp() override {
    board.power_on([] {});
    stand_in::set_board_clocks(board);
    board.ports.enable_trace(true);
    board.ports.configure(kP114, vb::pfs::peripheral(vb::wiring::fn::kGpt1));
  }
  void TearDown() override { board.cpu.power_off(); }

  // Channel 2 as dutycycle sets it: output B high at the cycle end, low at the compare match.
  vb::Gpt& pwm(std::uint32_t period_counts, std::uint32_t duty_counts, unsigned log2_div = 0) {
    vb::Gpt& g = board.gpt(2);
    g.set_prescaler(log2_div);
    g.set_period(period_counts - 1);
    g.set_compare(vb::Gpt::Output::B, duty_counts - 1);
    g.set_output(vb::Gpt::Output::B, vb::Gpt::OutputSetup::from_field(0x09, true));
    return g;
  }

  vb::Board board;
};

TEST_F(PwmModel, HighForTheDutyCountsFromEachCycleEndAndLowThroughTheFirstPeriod) {
  struct Case {
    std::uint32_t period, duty;
    unsigned log2_div;
  };
  const Case cases[] = {
      {100'000, 90'000, 0},  // dutycycle at open: 1 kHz, 90 %
      {10'000, 1'000, 0},    // and at the end: 10 kHz, 10 %
      {200, 1, 0},           // the shortest pulse: one count
      {5'000, 2'500, 3},     // a divided count clock: 8 counts of PCLKD each
      {1'000, 1'000, 0},     // duty equal to the period: no compare match, high throughout
  };
  for (const auto& c : cases) {
    SetUp();
    vb::Gpt& g = pwm(c.period, c.duty, c.log2_div);
    const Picos t0 = board.now();
    g.start();
    const Picos count = kCount << c.log2_div;
    board.run_for(4 * c.period * count + count / 2);
    const auto e = edges(board.ports, kP114, t0);
    std::vector<Edge> want;
    for (Picos k = 1; k <= 4; ++k) {
      const Picos cycle_end = t0 + k * c.period * count;
      want.push_back({cycle_end, true});
      want.push_back({cycle_end + c.duty * count, false});
    }
    want.pop_back();  // the fourth period's fall lies after the run
    if (c.duty >= c.period) want.resize(1);  // set at the first cycle end, never cleared
    ASSERT_EQ(e.size(), want.size()) << c.period << "/" << c.duty;
    for (std::size_t i = 0; i < e.size(); ++i) {
      EXPECT_EQ(e[i].when - t0, want[i].when - t0) << c.period << "/" << c.duty << " edge " << i;
      EXPECT_EQ(e[i].level, want[i].level) << c.period << "/" << c.duty << " edge " << i;
    }
    g.stop();
    board.cpu.power_off();
  }
}

TEST_F(PwmModel, BufferedPeriodAndCompareTakeOverAtTheNextCycleEnd) {
  vb::Gpt& g = pwm(100'000, 90'000);
  const Picos t0 = board.now();
  g.start();
  // Half way through the second period: 100 us periods from the next cycle end, the compare unchanged.
  board.run_until(t0 + vb::us(1500));
  g.set_period_buffer(9'999);
  board.run_until(t0 + vb::us(1850));
  EXPECT_TRUE(board.ports.level(kP114)) << "the old period and duty hold until the cycle end";
  board.run_until(t0 + vb::us(1950));
  EXPECT_FALSE(board.ports.level(kP114));
  board.run_until(t0 + vb::ms(5));
  const auto high = edges(board.ports, kP114, t0 + vb::ms(2));
  ASSERT_EQ(high.size(), 1u) << "the old compare value lies beyond the new period: high throughout";
  EXPECT_EQ(high[0].when, t0 + vb::ms(2));
  g.set_compare_buffer(vb::Gpt::Output::B, 999);
  const Picos next_end = g.next_wrap_at();
  board.run_until(next_end + vb::us(250));
  const auto e = edges(board.ports, kP114, t0 + vb::ms(5));
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].when, next_end + vb::us(10));
  EXPECT_FALSE(e[0].level);
  EXPECT_EQ(e[1].when, next_end + vb::us(100));
  EXPECT_EQ(e[2].when, next_end + vb::us(110));
}

TEST_F(PwmModel, ClearIsACycleEndStopGoesToTheInitialLevelAndThePinShowsOnlyItsFunction) {
  vb::Gpt& g = pwm(10'000, 1'000);
  const Picos t0 = board.now();
  g.start();
  // In the low part of the third period: the clear sets the output and the period starts again.
  board.run_until(t0 + vb::us(250));
  ASSERT_FALSE(board.ports.level(kP114));
  g.clear();
  const Picos cleared = board.now();
  EXPECT_TRUE(board.ports.level(kP114));
  board.run_until(cleared + vb::us(150));
  const auto e = edges(board.ports, kP114, cleared);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].when, cleared);
  EXPECT_EQ(e[1].when, cleared + vb::us(10));
  EXPECT_EQ(e[2].when, cleared + vb::us(100));
  // Stopped in the high part: back to the initial level, low.
  g.stop();
  EXPECT_FALSE(board.ports.level(kP114));
  // A pin in another function does not show the output.
  g.start();
  board.ports.configure(kP114, 0);
  board.run_for(vb::us(500));
  EXPECT_TRUE(edges(board.ports, kP114, board.now() - vb::us(500)).empty());
  board.ports.configure(kP114, vb::pfs::peripheral(vb::wiring::fn::kGpt1));
  EXPECT_EQ(board.ports.level(kP114), g.output_level(vb::Gpt::Output::B));
}

// ---- the kit's driver in PWM mode ----

gpt_extended_cfg_t pwm_extend(std::uint32_t own_gtior) {
  gpt_extended_cfg_t ext{};
  ext.gtioca = {0, GPT_PIN_LEVEL_LOW};
  ext.gtiocb = {1, GPT_PIN_LEVEL_LOW};
  ext.capture_a_irq = FSP_INVALID_VECTOR;
  ext.capture_b_irq = FSP_INVALID_VECTOR;
  ext.gtior_setting.gtior = own_gtior;
  return ext;
}

timer_cfg_t pwm_cfg(timer_mode_t mode, const gpt_extended_cfg_t* ext) {
  timer_cfg_t cfg{};
  cfg.mode = mode;
  cfg.period_counts = 1'000;
  cfg.source_div = TIMER_SOURCE_DIV_1;
  cfg.duty_cycle_counts = 250;
  cfg.channel = 2;
  cfg.cycle_end_ipl = BSP_IRQ_DISABLED;
  cfg.cycle_end_irq = FSP_INVALID_VECTOR;
  cfg.p_extend = ext;
  return cfg;
}

TEST(PwmKit, OpenDrivesOutputBAsTheModeOrTheOwnControlWordSays) {
  struct Case {
    const char* what;
    timer_mode_t mode;
    std::uint32_t gtior;  // 0: derived from the mode
    Picos first_high;     // the first rising edge after the start, in counts
    Picos rise_to_rise;   // in counts
  };
  // Own word: output B low at the cycle end, high at the compare match (bits 16-20), enabled.
  const std::uint32_t inverted = (0x06u << 16) | (1u << 24);
  const Case cases[] = {
      {"PWM, derived", TIMER_MODE_PWM, 0, 1'000, 1'000},
      {"PWM, own word", TIMER_MODE_PWM, inverted, 250, 1'000},
      // Periodic counting with the output on: it toggles at each cycle end.
      {"periodic, derived", TIMER_MODE_PERIODIC, 0, 1'000, 2'000},
  };
  for (const auto& c : cases) {
    static gpt_instance_ctrl_t ctrl;
    static gpt_extended_cfg_t ext;
    static timer_cfg_t cfg;
    static fsp_err_t opened;
    static Picos started;
    ctrl = {};
    ext = pwm_extend(c.gtior);
    cfg = pwm_cfg(c.mode, &ext);
    stand_in::KitBoard kit;
    kit.power_on([] {
      kit::sim::board().ports.configure(kP114, vb::pfs::peripheral(vb::wiring::fn::kGpt1));
      opened = R_GPT_Open(&ctrl, &cfg);
      started = kit::sim::board().now();
      R_GPT_Start(&ctrl);
    });
    kit.run_for(vb::us(50));
    ASSERT_EQ(opened, FSP_SUCCESS) << c.what;
    const auto r = rises(edges(kit.board().ports, kP114, started));
    ASSERT_FALSE(r.empty()) << c.what;
    EXPECT_NEAR(static_cast<double>(r[0] - started), static_cast<double>(c.first_high * kCount), 2e6) << c.what;
    EXPECT_EQ(r.size() > 1 ? r[1] - r[0] : 0, c.rise_to_rise * kCount) << c.what;
    EXPECT_FALSE(kit.board().gpt(2).output(vb::Gpt::Output::A).enabled) << c.what;
  }
}

TEST(PwmKit, ZeroDutyHoldsTheOutputLowFromTheNextCycleEndAndAFullDutyHigh) {
  static gpt_instance_ctrl_t ctrl;
  static gpt_extended_cfg_t ext;
  static timer_cfg_t cfg;
  static Picos set_at[3];
  ctrl = {};
  ext = pwm_extend(0);
  cfg = pwm_cfg(TIMER_MODE_PWM, &ext);  // 1,000 counts (10 us), 250 high
  stand_in::KitBoard kit;
  kit.power_on([] {
    auto& b = kit::sim::board();
    b.ports.configure(kP114, vb::pfs::peripheral(vb::wiring::fn::kGpt1));
    R_GPT_Open(&ctrl, &cfg);
    R_GPT_Start(&ctrl);
    b.cpu.spend(vb::us(35));
    set_at[0] = b.now();
    R_GPT_DutyCycleSet(&ctrl, 0, GPT_IO_PIN_GTIOCB);
    b.cpu.spend(vb::us(50));
    set_at[1] = b.now();
    R_GPT_DutyCycleSet(&ctrl, 1'000, GPT_IO_PIN_GTIOCB);
    b.cpu.spend(vb::us(50));
    set_at[2] = b.now();
    R_GPT_DutyCycleSet(&ctrl, 500, GPT_IO_PIN_GTIOCB);
  });
  kit.run_for(vb::us(200));
  const auto& ports = kit.board().ports;
  auto level_changes = [&ports](Picos from, Picos to) {
    std::size_t n = 0;
    for (const auto& e : edges(ports, kP114, from)) n += e.when < to ? 1 : 0;
    return n;
  };
  auto level_at = [&ports](Picos t) {
    bool level = false;
    for (const auto& e : edges(ports, kP114)) level = e.when <= t ? e.level : level;
    return level;
  };
  // 0 %: from the first cycle end after the call, low with no edge at all.
  EXPECT_EQ(level_changes(set_at[0] + vb::us(11), set_at[1]), 0u);
  EXPECT_FALSE(level_at(set_at[1] - vb::us(1)));
  // 100 %: high from the cycle end after the call, no edge.
  EXPECT_EQ(level_changes(set_at[1] + vb::us(11), set_at[2]), 0u);
  EXPECT_TRUE(level_at(set_at[2] - vb::us(1)));
  // 50 %: 5 us high of every 10 us.
  const auto p = rises(edges(ports, kP114, set_at[2] + vb::us(11)));
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p[1] - p[0], vb::us(10));
  const auto e = edges(ports, kP114, p[0]);
  EXPECT_EQ(e[1].when - e[0].when, vb::us(5));
}

TEST(PwmKit, TheModesWithoutAModelAreRefused) {
  static gpt_instance_ctrl_t ctrl;
  static gpt_extended_cfg_t ext;
  static timer_cfg_t cfg;
  static fsp_err_t results[2];
  ext = pwm_extend(0);
  stand_in::KitBoard kit;
  kit.power_on([] {
    cfg = pwm_cfg(TIMER_MODE_ONE_SHOT, &ext);
    results[0] = R_GPT_Open(&ctrl, &cfg);
    cfg = pwm_cfg(TIMER_MODE_TRIANGLE_WAVE_SYMMETRIC_PWM, &ext);
    results[1] = R_GPT_Open(&ctrl, &cfg);
  });
  kit.run_for(vb::us(10));
  EXPECT_EQ(results[0], FSP_ERR_UNSUPPORTED);
  EXPECT_EQ(results[1], FSP_ERR_UNSUPPORTED);
}

// ---- dutycycle ----

// One period of the train on P114: from a rising edge to the next.
struct Period {
  Picos start, length, high;
};

std::vector<Period> periods(const std::vector<Edge>& e) {
  std::vector<Period> out;
  Picos rise = 0, fall = 0;
  bool rose = false;
  for (const auto& x : e) {
    if (!x.level) {
      fall = x.when;
      continue;
    }
    if (rose) out.push_back({rise, x.when - rise, fall > rise ? fall - rise : x.when - rise});
    rise = x.when;
    rose = true;
  }
  return out;
}

TEST(Dutycycle, FirstPeriodLowThen1kHzAt90ThenTwentyMsHighThen10kHzAt10ForGood) {
  vboard::Session s("dutycycle");
  s.start();
  s.run_for(vb::seconds(2));
  const auto& ports = s.board().ports;
  const auto e = edges(ports, kP114);
  ASSERT_GT(e.size(), 4u);
  // The timer starts during start-up's last steps; the first edge is the first cycle end, 1 ms on.
  const Picos started = e[0].when - vb::ms(1);
  EXPECT_TRUE(e[0].level);
  EXPECT_LT(started, vb::ms(1)) << "the timer starts within the first millisecond";
  const auto p = periods(e);
  // 1 kHz at 90 % until the first cycle end after the period change, about 1.02 s after the start.
  std::size_t i = 0;
  while (i < p.size() && p[i].length == vb::ms(1)) {
    EXPECT_EQ(p[i].high, vb::us(900)) << "period " << i;
    ++i;
  }
  ASSERT_LT(i, p.size());
  EXPECT_GE(p[i].start - started, vb::ms(1020));
  EXPECT_LE(p[i].start - started, vb::ms(1022));
  // Then high without a break for about 20 ms (less the wait for the cycle ends), then 90 us low.
  EXPECT_GT(p[i].high, vb::ms(19));
  EXPECT_LE(p[i].high, vb::ms(20));
  EXPECT_EQ(p[i].length - p[i].high, vb::us(90));
  // Then 10 kHz at 10 % to the end of the run, the counter's restart aside (one longer period).
  std::size_t restarts = 0;
  for (++i; i < p.size(); ++i) {
    if (p[i].length == vb::us(100) && p[i].high == vb::us(10)) continue;
    ++restarts;
    EXPECT_GT(p[i].length, vb::us(100)) << "period " << i << " at " << vb::format_duration(p[i].start);
  }
  EXPECT_EQ(restarts, 1u);
  EXPECT_GE(p.back().start, vb::seconds(2) - vb::us(200));
  EXPECT_TRUE(s.board().halted.empty());
  EXPECT_TRUE(s.board().assertions.empty());
}

TEST(Dutycycle, MainReturnsAndTheTimerRunsOnWithoutSoftware) {
  vboard::Session s("dutycycle");
  s.start();
  s.run_for(vb::ms(1200));
  const auto& log = kit::sim::startup_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "main returned");
  s.run_until(vb::seconds(6));
  const auto p = periods(edges(s.board().ports, kP114, vb::ms(5900)));
  ASSERT_GT(p.size(), 900u);
  for (const auto& x : p) {
    EXPECT_EQ(x.length, vb::us(100));
    EXPECT_EQ(x.high, vb::us(10));
  }
  EXPECT_TRUE(s.board().gpt(2).running());
}

TEST(Dutycycle, RunReportsTheTrainsAndTheVcdDecodesWithSigrok) {
  const std::string vcd = testing::TempDir() + "dutycycle.vcd";
  const auto r = cli_runner::cli("run dutycycle --for 2s --vcd " + vcd);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto one = r.err.find("P114 1.000 kHz 90.0 % for 1.020 s");
  const auto high = r.err.find("then high for 19.");
  const auto ten = r.err.find("then 10.00 kHz 10.0 % for 9");
  EXPECT_NE(one, std::string::npos) << r.err;
  EXPECT_LT(one, high) << r.err;
  EXPECT_LT(high, ten) << r.err;
  // With a waveform file, every segment with its instants.
  EXPECT_NE(r.err.find("pwm P114 0.000 ns to 1."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": 1.000 kHz, 90.0 %, high 900.000 us of 1.000 ms (1020 periods)"), std::string::npos)
      << r.err;
  if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) GTEST_SKIP() << "sigrok-cli is not installed";
  // The decoder's duty of each period, one a line: count the runs of equal values.
  FILE* p = popen(("sigrok-cli -I vcd -i " + vcd + " -P pwm:data=P114 -A pwm=duty-cycle 2>&1").c_str(), "r");
  std::vector<std::pair<std::string, int>> runs;
  char line[128];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const std::string l(line);
    if (!runs.empty() && runs.back().first == l) {
      ++runs.back().second;
    } else {
      runs.emplace_back(l, 1);
    }
  }
  pclose(p);
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(runs[0].first, "pwm-1: 90.000000%\n");
  EXPECT_EQ(runs[0].second, 1020);
  EXPECT_EQ(runs[2].first, "pwm-1: 10.000000%\n");
  EXPECT_EQ(runs.back().first, "pwm-1: 10.000000%\n");
  EXPECT_GT(runs.back().second, 9000);
}

// ---- the meter ----

TEST(PwmMeter, SegmentsOfATrainThatChangesAndStops) {
  vb::Board board;
  board.power_on([] {});
  vb::PwmMeter meter(board, "pwm", 0x0005);
  // Driven from outside on P005: five periods of 100 us at 30 %, one odd one, three of 50 us at 50 %, then low.
  Picos t = vb::us(100);
  auto pulse = [&](Picos period, Picos high) {
    board.scheduler.at(t, [&board] { board.ports.drive(0x0005, vb::Drive::High); });
    board.scheduler.at(t + high, [&board] { board.ports.drive(0x0005, vb::Drive::Low); });
    t += period;
  };
  for (int i = 0; i < 5; ++i) pulse(vb::us(100), vb::us(30));
  pulse(vb::us(70), vb::us(60));
  for (int i = 0; i < 4; ++i) pulse(vb::us(50), vb::us(25));
  board.run_until(vb::ms(2));
  const auto segs = meter.segments();
  ASSERT_EQ(segs.size(), 5u);
  EXPECT_EQ(segs[0].periods, 0u);  // low until the first rising edge
  EXPECT_EQ(segs[0].end, vb::us(100));
  EXPECT_EQ(segs[1].periods, 5u);
  EXPECT_NEAR(segs[1].frequency_hz(), 10'000, 1e-6);
  EXPECT_NEAR(segs[1].duty(), 0.3, 1e-9);
  EXPECT_EQ(segs[2].periods, 1u);  // the odd period, left out of the status
  EXPECT_EQ(segs[3].periods, 3u);
  EXPECT_NEAR(segs[3].duty(), 0.5, 1e-9);
  EXPECT_EQ(segs[4].periods, 0u);  // stopped: low since the last fall
  EXPECT_FALSE(segs[4].level);
  EXPECT_EQ(segs[4].start, vb::us(845));
  EXPECT_EQ(meter.status(),
            "P005 10.00 kHz 30.0 % for 500.000 us, then 20.00 kHz 50.0 % for 150.000 us, then low for 1.155 ms");
  EXPECT_EQ(meter.details().size(), 5u);
  board.cpu.power_off();
}

TEST(PwmMeter, APinThatNeverRisesIsOneSteadyLevel) {
  vb::Board board;
  board.power_on([] {});
  vb::PwmMeter meter(board, "pwm", 0x0005);
  board.run_until(vb::ms(3));
  EXPECT_EQ(meter.status(), "P005 low for 3.000 ms");
  board.cpu.power_off();
}

}  // namespace
