// The CPU and interrupt controller driven by a stand-in for instrumented firmware: preemption, nesting,
// spin loops ended by interrupts, and busy-wait delays with interrupts inside them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.hpp"

namespace {

// Handlers are plain functions, as in a vector table; they reach the test through these.
vb::Board* g_board = nullptr;
std::vector<std::string>* g_log = nullptr;

void firmware_blocks(int n) {
  for (int i = 0; i < n; ++i) g_board->cpu.block();
}

void log(const std::string& what) { g_log->push_back(what + "@" + std::to_string(g_board->now() / vb::kPicosPerNs)); }

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_board = &board;
    g_log = &events;
  }
  void TearDown() override { board.cpu.power_off(); }

  // Power-on resets the interrupt controller, so slots are linked after it (as start-up does).
  void link(int slot, std::uint16_t event, vb::Handler h, std::uint8_t priority) {
    board.irqs.slot(slot).event = event;
    board.irqs.slot(slot).handler = h;
    board.irqs.enable(slot, priority);
  }

  vb::Board board;
  std::vector<std::string> events;
};

// Slot 0 (priority 2) runs long; slot 1 (priority 1) preempts it; slot 2 (priority 2) must wait.
void low_handler() {
  log("low+");
  g_board->irqs.set_pending(2);
  g_board->irqs.set_pending(1);
  firmware_blocks(100);
  log("low-");
}
void high_handler() {
  log("high+");
  firmware_blocks(10);
  log("high-");
}
void peer_handler() { log("peer"); }

TEST_F(BoardTest, MoreUrgentPreemptsAndEqualPriorityWaits) {
  board.power_on([] {
    for (;;) g_board->cpu.block();
  });
  link(0, 101, low_handler, 2);
  link(1, 102, high_handler, 1);
  link(2, 103, peer_handler, 2);

  board.scheduler.at(vb::us(10), [this] { board.irqs.raise(101); });
  board.run_for(vb::ms(1));
  std::vector<std::string> order;
  for (auto& e : events) order.push_back(e.substr(0, e.find('@')));
  EXPECT_EQ(order, (std::vector<std::string>{"low+", "high+", "high-", "low-", "peer"}));
}

TEST_F(BoardTest, EqualPriorityRaisedTogetherGoesByLowerSlot) {
  board.power_on([] {
    g_board->irqs.set_pending(5);
    g_board->irqs.set_pending(4);
    for (;;) g_board->cpu.block();
  });
  link(5, 110, peer_handler, 3);
  link(4, 111, high_handler, 3);

  board.run_for(vb::us(100));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].substr(0, 5), "high+");
  EXPECT_EQ(events[2].substr(0, 4), "peer");
}

volatile bool g_flag = false;
void flag_handler() { g_flag = true; }

TEST_F(BoardTest, InterruptEndsABareSpinLoop) {
  g_flag = false;
  vb::Picos left_loop = 0;
  board.power_on([&left_loop] {
    while (!g_flag) g_board->cpu.block();
    left_loop = g_board->now();
    for (;;) g_board->cpu.block();
  });
  link(0, 120, flag_handler, 5);

  board.scheduler.at(vb::us(250), [this] { board.irqs.raise(120); });
  board.run_for(vb::ms(1));
  ASSERT_NE(left_loop, 0u);
  EXPECT_GE(left_loop, vb::us(250));
  // Entry, the handler's block, return and the loop's next test: a handful of cycles, no more.
  // (12 + 10 + 3 x 4 cycles of the reset clock's 125 ns: this board's clocks are never set up.)
  EXPECT_LE(left_loop, vb::us(250) + vb::ns(4250));
}

void slow_handler() { g_board->cpu.spend(vb::us(300)); }

TEST_F(BoardTest, DelayLastsItsLengthPlusTheInterruptsInsideIt) {
  vb::Picos delay_end = 0;
  board.power_on([&delay_end] {
    g_board->cpu.spend(vb::ms(2));
    delay_end = g_board->now();
    for (;;) g_board->cpu.block();
  });
  link(0, 130, slow_handler, 1);

  board.scheduler.at(vb::ms(1), [this] { board.irqs.raise(130); });
  board.run_for(vb::ms(5));
  // The handler's 300 us, and entering and leaving it: 12 and 10 cycles of the reset clock's 125 ns.
  EXPECT_EQ(delay_end, vb::ms(2) + vb::us(300) + vb::ns(2750));
}

TEST_F(BoardTest, MaskedInterruptsWaitAndNothingRunsWithoutEnable) {
  g_flag = false;
  board.power_on([] {
    g_board->irqs.raise(140);
    for (int i = 0; i < 1000; ++i) g_board->cpu.block();
    log(g_flag ? "taken-while-disabled" : "waited");
    g_board->cpu.set_irq_masked(true);
    g_board->irqs.enable(0, 1);
    for (int i = 0; i < 1000; ++i) g_board->cpu.block();
    log(g_flag ? "taken-while-masked" : "waited");
    g_board->cpu.set_irq_masked(false);
    g_board->cpu.block();
    log(g_flag ? "taken" : "lost");
    for (;;) g_board->cpu.block();
  });
  link(0, 140, flag_handler, 1);
  board.irqs.disable(0);

  board.run_for(vb::ms(2));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].substr(0, 6), "waited");
  EXPECT_EQ(events[1].substr(0, 6), "waited");
  EXPECT_EQ(events[2].substr(0, 5), "taken");
}

TEST_F(BoardTest, RunsResumeWhereTheyStoppedAndPowerOffUnwinds) {
  int blocks = 0;
  board.power_on([&blocks] {
    for (;;) {
      g_board->cpu.block();
      ++blocks;
    }
  });
  board.run_for(vb::us(100));
  const int first = blocks;
  EXPECT_EQ(board.now(), vb::us(100));
  board.run_for(vb::us(100));
  EXPECT_EQ(board.now(), vb::us(200));
  EXPECT_NEAR(blocks, 2 * first, 2);
  board.cpu.power_off();  // the firmware thread, parked in a block, unwinds and ends
}

TEST(Clocks, BoardConfigurationGivesTheDocumentedRates) {
  vb::Clocks c;
  c.main_osc_running = true;
  c.pll_running = true;
  c.pllccr = 0x3102;
  c.sckscr = 5;
  c.sckdivcr = 0x21021221;
  EXPECT_EQ(c.pll_hz(), 200'000'000u);
  EXPECT_EQ(c.iclk(), 100'000'000u);
  EXPECT_EQ(c.pclka(), 100'000'000u);
  EXPECT_EQ(c.pclkb(), 50'000'000u);
  EXPECT_EQ(c.pclkc(), 50'000'000u);
  EXPECT_EQ(c.pclkd(), 100'000'000u);
  EXPECT_EQ(c.bclk(), 50'000'000u);
  EXPECT_EQ(c.fclk(), 50'000'000u);
}

TEST(Ports, LevelsFollowDirectionPullUpAndOpenDrain) {
  vb::Scheduler s;
  vb::Ports p(s);
  const vb::PinId pin = 0x0005;
  p.configure(pin, 0);  // input, no pull-up, floating
  EXPECT_FALSE(p.level(pin));
  p.configure(pin, vb::pfs::kPullUp);
  EXPECT_TRUE(p.level(pin));
  p.drive(pin, vb::Drive::Low);
  EXPECT_FALSE(p.level(pin));
  p.configure(pin, vb::pfs::kOutput | vb::pfs::kOutputHigh);  // push-pull wins over the outside
  EXPECT_TRUE(p.level(pin));
  p.configure(pin, vb::pfs::kOutput | vb::pfs::kNmos | vb::pfs::kOutputHigh);  // released open drain
  p.drive(pin, vb::Drive::High);
  EXPECT_TRUE(p.level(pin));
  p.write(pin, false);
  EXPECT_FALSE(p.level(pin));
  EXPECT_FALSE(vb::parse_pin("P999"));
  EXPECT_EQ(vb::parse_pin("P414"), vb::PinId{0x040E});
  EXPECT_EQ(vb::pin_name(0x040E), "P414");
}

}  // namespace
