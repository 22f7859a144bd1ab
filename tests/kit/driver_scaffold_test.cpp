// What the kit's drivers share, seen through the timer driver: a handler reaches the instance that Open
// bound to the slot being served, callback arguments are built in the caller's memory once it gives some,
// and a power-on of the board forgets every binding.
#include <gtest/gtest.h>

#include <vector>

#include "board/gpt.hpp"
#include "r_gpt.h"
#include "stand_in.hpp"

namespace {

using vb::Picos;

constexpr IRQn_Type kSlotA = 3, kSlotB = 8;
const char kContextA[] = "a";
const char kContextB[] = "b";

struct Seen {
  const void* context;
  Picos when;
  bool in_callers_memory;
};
std::vector<Seen>* g_seen = nullptr;
timer_callback_args_t g_memory;

void on_timer(timer_callback_args_t* args) {
  if (args->event != TIMER_EVENT_CYCLE_END) return;
  g_seen->push_back({args->p_context, kit::sim::board().now(), args == &g_memory});
}

gpt_extended_cfg_t g_extend{};
timer_cfg_t make_cfg(std::uint8_t channel, IRQn_Type slot, std::uint32_t period_counts, const void* context) {
  timer_cfg_t cfg{};
  cfg.mode = TIMER_MODE_PERIODIC;
  cfg.period_counts = period_counts;
  cfg.source_div = TIMER_SOURCE_DIV_1;
  cfg.channel = channel;
  cfg.cycle_end_ipl = 2;
  cfg.cycle_end_irq = slot;
  cfg.p_callback = on_timer;
  cfg.p_context = context;
  cfg.p_extend = &g_extend;
  return cfg;
}

void route_both(vb::Board& b) {
  stand_in::route(b, kSlotA, vb::event::gpt_overflow(0), gpt_counter_overflow_isr);
  stand_in::route(b, kSlotB, vb::event::gpt_overflow(1), gpt_counter_overflow_isr);
}

class DriverScaffold : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = &seen; }
  // Each callback seen after its cycle end, by less than a microsecond (the entry, the handler).
  void expect_seen(const std::vector<Seen>& expected) const {
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].context, expected[i].context) << i;
      EXPECT_EQ(seen[i].in_callers_memory, expected[i].in_callers_memory) << i;
      EXPECT_GE(seen[i].when, expected[i].when) << i;
      EXPECT_LT(seen[i].when, expected[i].when + vb::us(1)) << i;
    }
  }
  stand_in::KitBoard kit;
  std::vector<Seen> seen;
};

TEST_F(DriverScaffold, EachSlotReachesTheInstanceOpenBoundToIt) {
  static gpt_instance_ctrl_t a, b;
  static timer_cfg_t cfg_a, cfg_b;
  static Picos started_a, started_b;
  a = {};
  b = {};
  cfg_a = make_cfg(0, kSlotA, 100'000, kContextA);  // 1 ms at PCLKD 100 MHz
  cfg_b = make_cfg(1, kSlotB, 150'000, kContextB);  // 1.5 ms
  kit.power_on(
      [] {
        R_GPT_Open(&a, &cfg_a);
        R_GPT_Open(&b, &cfg_b);
        R_GPT_CallbackSet(&b, on_timer, kContextB, &g_memory);
        auto& board = kit::sim::board();
        R_GPT_Start(&a);
        R_GPT_Start(&b);
        started_a = board.gpt(0).next_wrap_at() - vb::ms(1);
        started_b = board.gpt(1).next_wrap_at() - vb::us(1500);
      },
      route_both);
  kit.run_for(vb::ms(3) + vb::us(500));
  expect_seen({{kContextA, started_a + vb::ms(1), false},
               {kContextB, started_b + vb::us(1500), true},
               {kContextA, started_a + vb::ms(2), false},
               {kContextA, started_a + vb::ms(3), false},
               {kContextB, started_b + vb::ms(3), true}});
}

TEST_F(DriverScaffold, PowerOnForgetsTheInstanceASlotServed) {
  static gpt_instance_ctrl_t ctrl;
  static timer_cfg_t cfg;
  ctrl = {};
  cfg = make_cfg(0, kSlotA, 100'000, kContextA);
  kit.power_on(
      [] {
        R_GPT_Open(&ctrl, &cfg);
        R_GPT_Start(&ctrl);
      },
      route_both);
  kit.run_for(vb::us(1500));
  ASSERT_EQ(seen.size(), 1u);

  // The control block lives outside the program's RAM here, so it still reads as open after the
  // reset; the handler is entered at each wrap, yet no instance answers until one is opened again.
  kit.power_on(
      [] {
        auto& board = kit::sim::board();
        board.irqs.enable(kSlotA, 2);
        board.gpt(0).set_period(99'999);
        board.gpt(0).start();
      },
      route_both);
  kit.run_for(vb::us(2500));
  EXPECT_EQ(kit.board().cpu.interrupts_taken(), 2u);
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
