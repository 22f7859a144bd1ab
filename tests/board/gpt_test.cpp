// The GPT channels in periodic mode: wraps at period over the count clock, clearing, stopping, the
// period buffer, and the kit's timer driver on them (cycle-end callbacks, reset, period changes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/gpt.hpp"
#include "r_gpt.h"
#include "stand_in.hpp"

namespace {

using vb::Picos;

// ---- the model on a bare board: an idle CPU at the programs' clocks, PCLKD 100 MHz ----

vb::Board* g_board = nullptr;
// Plain pointers, because note_wrap is routed as a handler without arguments and can't carry a
// fixture. SetUp aims both at the running test's own members, so they are valid only while that
// fixture lives.
std::vector<Picos>* g_wraps = nullptr;

// Records the time at which the handler runs, not the wrap itself; expectations therefore pass
// through entered().
void note_wrap() { g_wraps->push_back(g_board->now()); }

class GptModel : public ::testing::Test {
 protected:
  void SetUp() override {
    g_board = &board;
    g_wraps = &wraps;
    board.power_on([] {});
    stand_in::set_board_clocks(board);
  }
  // Runs while the fixture's members still exist, so the CPU is powered off before `wraps` and
  // `board` are destroyed.
  void TearDown() override { board.cpu.power_off(); }

  // Slot 0 is reused on every call, so a test watches one channel at a time; a later call points
  // the slot at the new channel's overflow event.
  vb::Gpt& watch(int channel) {
    vb::Gpt& g = board.gpt(channel);
    stand_in::route(board, 0, g.overflow_event(), note_wrap);
    board.irqs.enable(0, 1);
    return g;
  }
  // The instant an interrupt raised at `t` is seen by its handler.
  // Entering a handler takes 12 cycles of the 100 MHz core clock.
  static Picos entered(Picos t) { return t + vb::ns(120); }
  // Turns wrap instants, given relative to `t0`, into the times note_wrap should have recorded. An
  // offset of 10 us becomes t0 + 10.12 us.
  std::vector<Picos> wraps_from(Picos t0, std::initializer_list<Picos> offsets) const {
    std::vector<Picos> out;
    for (Picos o : offsets) out.push_back(entered(t0 + o));
    return out;
  }

  vb::Board board;
  std::vector<Picos> wraps;
};

TEST_F(GptModel, WrapsComeEveryPeriodOfTheDividedPclkd) {
  // `counts` is the whole cycle length, while the period register takes one less because the count
  // includes 0. `interval` is counts times 10 ns, shifted left by log2_div: 50,000 counts at
  // divider 4 are 50,000 * 40 ns = 2 ms.
  struct Case {
    int channel;
    std::uint32_t counts;
    unsigned log2_div;
    Picos interval;
  };
  const Case cases[] = {
      {0, 100'000'000, 0, vb::seconds(1)},    // framedump's idle timer: 1.000 s at 100 MHz
      {2, 100'000, 0, vb::ms(1)},             // 1 kHz
      {3, 4'294'967'295u, 0, vb::ns(42'949'672'950)},  // the 32-bit counter's longest cycle less one count
      {5, 50'000, 2, vb::ms(2)},              // 16-bit channel, 25 MHz count clock
      {9, 65'536, 10, vb::ns(671'088'640)},   // 16-bit channel's longest cycle at the largest divider
      {7, 100, 0, vb::us(1)},
  };
  for (const auto& c : cases) {
    vb::Gpt& g = watch(c.channel);
    wraps.clear();
    g.set_prescaler(c.log2_div);
    g.set_period(c.counts - 1);
    g.set_count(0);
    g.start();
    const Picos t0 = board.now();
    // One and a half cycles in, the counter has wrapped once and stands at half its range. For the
    // odd count 4,294,967,295 both the half interval and the integer division round down to
    // 2,147,483,647.
    board.run_until(t0 + c.interval + c.interval / 2);
    EXPECT_EQ(g.count(), c.counts / 2) << "channel " << c.channel << " half way through its second cycle";
    // Half a cycle past the third wrap leaves time for the third handler entry, even in the 1 us
    // case, and stops before a fourth wrap is due.
    board.run_until(t0 + 3 * c.interval + c.interval / 2);
    g.stop();
    EXPECT_EQ(wraps, wraps_from(t0, {c.interval, 2 * c.interval, 3 * c.interval})) << "channel " << c.channel;
    EXPECT_EQ(g.count_hz(), 100'000'000u >> c.log2_div);
  }
}

TEST_F(GptModel, ClearingPutsTheNextWrapAFullPeriodLater) {
  vb::Gpt& g = watch(0);
  g.set_period(100'000'000 - 1);  // 1 s
  // One count after the start, mid-cycle, one count before the first wrap, and in the middle of
  // the second cycle.
  const Picos offsets[] = {vb::ns(10), vb::ms(400), vb::seconds(1) - vb::ns(10), vb::ms(1500)};
  for (Picos offset : offsets) {
    wraps.clear();
    g.stop();
    g.set_count(0);
    g.start();
    const Picos t0 = board.now();
    // Starts at 1 so that the check for 0 below also fails if the scheduled clear did not run.
    std::uint32_t after_clear = 1;
    // The clear is a scheduler event, so it lands at the exact instant. The lambda holds
    // references to locals, which is fine because run_until below passes that instant before they
    // go out of scope.
    board.scheduler.at(t0 + offset, [&] {
      g.clear();
      after_clear = g.count();
    });
    board.run_until(t0 + offset + vb::ms(2500));
    EXPECT_EQ(after_clear, 0u);
    std::vector<Picos> want;
    // Only the 1.5 s offset lets a wrap happen before the clear, giving wraps at 1 s, 2.5 s and
    // 3.5 s. With the clear 10 ns before the first second is up, the wrap at 1 s must not appear
    // and the first comes at 2 s less 10 ns.
    if (offset > vb::seconds(1)) want.push_back(entered(t0 + vb::seconds(1)));
    want.push_back(entered(t0 + offset + vb::seconds(1)));
    want.push_back(entered(t0 + offset + vb::seconds(2)));
    EXPECT_EQ(wraps, want) << "cleared " << vb::format_duration(offset) << " after the start";
  }
}

TEST_F(GptModel, StoppingHoldsTheCountAndStartingGoesOnFromIt) {
  vb::Gpt& g = watch(1);
  g.set_period(1000 - 1);  // 10 us
  g.start();
  const Picos t0 = board.now();
  // 3500 ns are 350 counts of 10 ns, leaving 650 of the 1000 counts for after the restart. That
  // puts the first wrap 6.5 us after t1 and the second a full 10 us later.
  board.run_for(vb::ns(3500));
  g.stop();
  EXPECT_EQ(g.count(), 350u);
  EXPECT_EQ(g.next_wrap_at(), vb::kNever);
  board.run_for(vb::us(100));
  EXPECT_EQ(g.count(), 350u);
  EXPECT_TRUE(wraps.empty());
  g.start();
  const Picos t1 = board.now();
  board.run_for(vb::us(17));
  EXPECT_EQ(wraps, wraps_from(t1, {vb::ns(6500), vb::ns(16'500)}));
  EXPECT_GT(t1, t0);
}

TEST_F(GptModel, BufferedPeriodTakesOverAtTheNextWrapADirectOneAtOnce) {
  vb::Gpt& g = watch(5);
  g.set_period(1000 - 1);
  g.start();
  const Picos t0 = board.now();
  board.run_for(vb::ns(2500));
  // Written at 2.5 us, the shorter period is taken over at the 10 us wrap, so the following wraps
  // are 5 us apart.
  g.set_period_buffer(500 - 1);  // the cycle under way still lasts 1000 counts
  board.run_until(t0 + vb::us(21));
  EXPECT_EQ(g.period(), 499u);
  EXPECT_EQ(wraps, wraps_from(t0, {vb::us(10), vb::us(15), vb::us(20)}));

  // A direct write below the current count: the count runs on to the 16-bit counter's end first.
  wraps.clear();
  g.stop();
  g.set_count(0);
  g.set_period(1000 - 1);
  g.start();
  const Picos t1 = board.now();
  board.run_for(vb::us(6));
  // After 6 us the count is 600, already past the new end of 499. It runs on to 65,535 and wraps
  // 655.36 us after t1; only the cycle after that is 5 us long.
  g.set_period(500 - 1);
  board.run_until(t1 + vb::ns(10) * 65'536 + vb::us(6));
  EXPECT_EQ(wraps, wraps_from(t1, {vb::ns(10) * 65'536, vb::ns(10) * 65'536 + vb::us(5)}));
}

TEST_F(GptModel, PowerOnStopsEveryChannel) {
  vb::Gpt& g = watch(4);
  g.set_period(99);
  g.start();
  board.run_for(vb::us(5));
  // Powering on again while channel 4 is counting must bring back the reset state: stopped, count
  // 0, and the period at the counter's maximum instead of the 99 set above.
  board.power_on([] {});
  for (int ch = 0; ch < vb::kGptChannels; ++ch) {
    EXPECT_FALSE(board.gpt(ch).running()) << ch;
    EXPECT_EQ(board.gpt(ch).count(), 0u) << ch;
    EXPECT_EQ(board.gpt(ch).period(), board.gpt(ch).counter_max()) << ch;
  }
  EXPECT_TRUE(board.gpt(3).wide());
  EXPECT_FALSE(board.gpt(4).wide());
}

// ---- the kit's driver, from a stand-in firmware flow ----

constexpr IRQn_Type kCycleEndSlot = 4;

std::vector<Picos>* g_callbacks = nullptr;

// The driver calls this from its overflow handler, so the recorded time includes that handler's
// latency.
void timer_test_callback(timer_callback_args_t* p_args) {
  if (p_args->event == TIMER_EVENT_CYCLE_END) g_callbacks->push_back(kit::sim::board().now());
}

// Has static storage because the configurations hold a pointer to it.
gpt_extended_cfg_t g_extend{};

// A valid periodic configuration with half duty, from which tests change single fields.
// cycle_end_irq must name the slot that route_gpt0 fills, or the driver's handler would not be
// reached through it.
timer_cfg_t make_cfg(std::uint8_t channel, std::uint32_t period_counts) {
  timer_cfg_t cfg{};
  cfg.mode = TIMER_MODE_PERIODIC;
  cfg.period_counts = period_counts;
  cfg.source_div = TIMER_SOURCE_DIV_1;
  cfg.duty_cycle_counts = period_counts / 2;
  cfg.channel = channel;
  cfg.cycle_end_ipl = 2;
  cfg.cycle_end_irq = kCycleEndSlot;
  cfg.p_callback = timer_test_callback;
  cfg.p_extend = &g_extend;
  return cfg;
}

void route_gpt0(vb::Board& b) {
  stand_in::route(b, kCycleEndSlot, b.gpt(0).overflow_event(), gpt_counter_overflow_isr);
}

class GptKit : public ::testing::Test {
 protected:
  void SetUp() override { g_callbacks = &callbacks; }
  // The latency from a wrap to its callback: the entry to the slot and the handler's own prologue.
  static void expect_callbacks_at(const std::vector<Picos>& got, const std::vector<Picos>& wraps, const std::string& what) {
    // The assertion only leaves this helper, but that is enough to keep the loop from indexing
    // past the shorter vector.
    ASSERT_EQ(got.size(), wraps.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_GE(got[i], wraps[i]) << what << ", cycle end " << i;
      EXPECT_LT(got[i], wraps[i] + vb::us(1)) << what << ", cycle end " << i;
      // Equal gaps on both sides mean the latency is constant, a stricter demand than the 1 us
      // bound alone.
      if (i > 0) {
        EXPECT_EQ(got[i] - got[i - 1], wraps[i] - wraps[i - 1]) << what << ": the same latency each time";
      }
    }
  }
  stand_in::KitBoard kit;
  std::vector<Picos> callbacks;
};

// framedump's timer: 100,000,000 counts of PCLKD are one second; a reset restarts the second.
TEST_F(GptKit, CycleEndEverySecondAndResetPushesTheNextAFullPeriodOn) {
  // Static because the firmware entry is a lambda without captures. The control block is cleared
  // on each pass, since R_GPT_Open refuses one that is still open.
  static gpt_instance_ctrl_t ctrl;
  static timer_cfg_t cfg;
  static Picos started, reset_at;
  static Picos reset_offset;
  // Mid-cycle, just before the third cycle end, which the reset must then suppress, and just after
  // it.
  const Picos offsets[] = {vb::ms(2400), vb::seconds(3) - vb::us(1), vb::seconds(3) + vb::us(5)};
  for (Picos offset : offsets) {
    ctrl = {};
    cfg = make_cfg(0, 100'000'000);
    reset_offset = offset;
    callbacks.clear();
    kit.power_on(
        [] {
          auto& b = kit::sim::board();
          if (R_GPT_Open(&ctrl, &cfg) != FSP_SUCCESS) return;
          b.cpu.spend(vb::ms(3));  // opened, not counting yet
          R_GPT_Start(&ctrl);
          // Worked back from the next wrap, this is the instant counting began, without the
          // driver's own run time in it. `reset_at` is found the same way.
          started = b.gpt(0).next_wrap_at() - vb::seconds(1);
          // Busy-waits last longer by the handlers inside them: approach the instant by polling instead.
          const Picos target = started + reset_offset;
          b.cpu.spend(target - vb::us(10) - b.now());
          while (b.now() < target) b.cpu.block();
          R_GPT_Reset(&ctrl);
          reset_at = b.gpt(0).next_wrap_at() - vb::seconds(1);
        },
        route_gpt0);
    kit.run_for(vb::seconds(6));
    // Opening must not start the counter: 3 ms were spent between the open and the start.
    ASSERT_GT(started, vb::ms(3));
    ASSERT_GE(reset_at, started + offset);
    std::vector<Picos> wraps;
    // Cycle ends count from the start up to the reset, and from the reset after it. For a reset at
    // 2.4 s they fall 1 s and 2 s after the start, then at about 3.4 s, 4.4 s and so on to the end
    // of the run.
    for (Picos k = 1; started + k * vb::seconds(1) <= reset_at; ++k) wraps.push_back(started + k * vb::seconds(1));
    for (Picos k = 1; reset_at + k * vb::seconds(1) <= kit.board().now(); ++k) {
      wraps.push_back(reset_at + k * vb::seconds(1));
    }
    expect_callbacks_at(callbacks, wraps, "reset " + vb::format_duration(offset) + " after the start");
  }
}

TEST_F(GptKit, PeriodSetWhileCountingEndsTheCurrentCycleFirst) {
  static gpt_instance_ctrl_t ctrl;
  static timer_cfg_t cfg;
  static Picos started;
  ctrl = {};
  cfg = make_cfg(0, 100'000'000);
  kit.power_on(
      [] {
        auto& b = kit::sim::board();
        R_GPT_Open(&ctrl, &cfg);
        R_GPT_Start(&ctrl);
        started = b.gpt(0).next_wrap_at() - vb::seconds(1);
        b.cpu.spend(vb::ms(500));
        // 25,000,000 counts are 250 ms. Set half way through the first second, they apply after
        // the cycle end at 1000 ms, so the next ones come at 1250, 1500 and 1750 ms.
        R_GPT_PeriodSet(&ctrl, 25'000'000);
      },
      route_gpt0);
  kit.run_for(vb::ms(1800));
  expect_callbacks_at(callbacks,
                      {started + vb::ms(1000), started + vb::ms(1250), started + vb::ms(1500), started + vb::ms(1750)},
                      "period 250 ms from the first cycle end");
}

TEST_F(GptKit, OperationsCheckTheirArgumentsAndReportTheChannel) {
  static gpt_instance_ctrl_t ctrl;
  // Collects each result as text inside the firmware flow, so that one comparison after the run
  // checks the values and their order.
  static std::vector<std::string> log;
  log.clear();
  ctrl = {};
  kit.power_on([] {
    auto& b = kit::sim::board();
    auto say = [](const std::string& what, long long v) { log.push_back(what + "=" + std::to_string(v)); };
    struct Bad {
      const char* what;
      timer_cfg_t cfg;
    };
    Bad bad[] = {{"channel 10", make_cfg(10, 1000)},       {"period 0", make_cfg(0, 0)},
                 {"16-bit period 65537", make_cfg(4, 65'537)}, {"one-shot mode", make_cfg(2, 1000)},
                 {"divider 2048", make_cfg(0, 1000)}};
    // make_cfg can't express these two cases, so they are patched by index; the indices depend on
    // the order of the array above.
    bad[3].cfg.mode = TIMER_MODE_ONE_SHOT;
    // The field holds the divider's power of two: 11 stands for 2048, one step past the largest
    // divider, 1024.
    bad[4].cfg.source_div = static_cast<timer_source_div_t>(11);
    // These opens must all fail and leave `ctrl` unopened, which the "start before open" step
    // relies on.
    for (auto& c : bad) say(c.what, R_GPT_Open(&ctrl, &c.cfg));
    say("start before open", R_GPT_Start(&ctrl));

    // 65,536 counts is the most a 16-bit channel can hold, as the register then contains 65,535;
    // one more is refused above and again by R_GPT_PeriodSet below.
    static timer_cfg_t cfg = make_cfg(4, 65'536);
    cfg.source_div = TIMER_SOURCE_DIV_16;
    say("open 16-bit longest period", R_GPT_Open(&ctrl, &cfg));
    say("open again", R_GPT_Open(&ctrl, &cfg));
    say("variant", ctrl.variant);
    timer_info_t info{};
    R_GPT_InfoGet(&ctrl, &info);
    say("count clock", info.clock_frequency);
    say("period", info.period_counts);
    timer_status_t st{};
    R_GPT_StatusGet(&ctrl, &st);
    say("state after open", st.state);
    say("counter set 1000", R_GPT_CounterSet(&ctrl, 1000));
    R_GPT_Start(&ctrl);
    b.cpu.spend(vb::us(100));  // 625 counts at 6.25 MHz, give or take the driver's own few cycles
    R_GPT_StatusGet(&ctrl, &st);
    say("state", st.state);
    // Counting from 1000, 625 counts give 1625. Rounding down to tens accepts 1620 to 1629, so up
    // to four extra counts, 640 ns at 160 ns each, don't matter.
    say("counter after 100 us", st.counter / 10 * 10);
    R_GPT_Stop(&ctrl);
    R_GPT_StatusGet(&ctrl, &st);
    const auto held = st.counter;
    // A running counter would advance 6250 counts in this time, so an unchanged value shows that
    // it is held.
    b.cpu.spend(vb::ms(1));
    R_GPT_StatusGet(&ctrl, &st);
    say("held while stopped", st.counter == held);
    say("period 65537", R_GPT_PeriodSet(&ctrl, 65'537));
    say("period 1000", R_GPT_PeriodSet(&ctrl, 1000));
    R_GPT_InfoGet(&ctrl, &info);
    say("period now", info.period_counts);
    say("duty on pin 3", R_GPT_DutyCycleSet(&ctrl, 100, 3));
    say("duty 300 on B", R_GPT_DutyCycleSet(&ctrl, 300, GPT_IO_PIN_GTIOCB));
    // Compare registers hold the duty less one: 300 gives 299. Output A still has the value from
    // the open, 65,536 / 2 - 1 = 32,767, untouched by the change to B.
    say("compare B", b.gpt(4).compare(vb::Gpt::Output::B));
    say("compare A from open", b.gpt(4).compare(vb::Gpt::Output::A));
    say("close", R_GPT_Close(&ctrl));
    say("status after close", R_GPT_StatusGet(&ctrl, &st));
  });
  kit.run_for(vb::ms(5));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "channel 10=" + std::to_string(FSP_ERR_INVALID_CHANNEL),
                     "period 0=" + std::to_string(FSP_ERR_INVALID_ARGUMENT),
                     "16-bit period 65537=" + std::to_string(FSP_ERR_INVALID_ARGUMENT),
                     "one-shot mode=" + std::to_string(FSP_ERR_UNSUPPORTED),
                     "divider 2048=" + std::to_string(FSP_ERR_INVALID_ARGUMENT),
                     "start before open=" + std::to_string(FSP_ERR_NOT_OPEN),
                     "open 16-bit longest period=0",
                     "open again=" + std::to_string(FSP_ERR_ALREADY_OPEN),
                     "variant=" + std::to_string(TIMER_VARIANT_16_BIT),
                     "count clock=6250000",
                     "period=65536",
                     "state after open=" + std::to_string(TIMER_STATE_STOPPED),
                     "counter set 1000=0",
                     "state=" + std::to_string(TIMER_STATE_COUNTING),
                     "counter after 100 us=1620",
                     "held while stopped=1",
                     "period 65537=" + std::to_string(FSP_ERR_INVALID_ARGUMENT),
                     "period 1000=0",
                     "period now=1000",
                     "duty on pin 3=" + std::to_string(FSP_ERR_INVALID_ARGUMENT),
                     "duty 300 on B=0",
                     "compare B=299",
                     "compare A from open=32767",
                     "close=0",
                     "status after close=" + std::to_string(FSP_ERR_NOT_OPEN),
                 }));
  EXPECT_FALSE(kit.board().gpt(4).running());
}

}  // namespace
