// Idle-loop probing on stand-in firmware that reports its blocks at made-up addresses, as the coverage
// hook reports real ones: a loop that counts keeps failing its probes and is probed less and less often,
// while a loop that waits is still found idle and moved on to exactly the instant it would reach.
#include <gtest/gtest.h>

#include "board/board.hpp"

namespace {

vb::Board* g_board = nullptr;
volatile bool g_flag = false;

constexpr std::uintptr_t kCountingLoop = 0x51000;
constexpr std::uintptr_t kOtherLoop = 0x52040;
constexpr unsigned kCountTo = 100'000;

// One turn of a two-block loop at `at` that compares `value`.
void turn(std::uintptr_t at, std::uint64_t value) {
  g_board->cpu.block(at);
  g_board->cpu.compared(value, kCountTo);
  g_board->cpu.block(at + 0x20);
}

void flag_handler() { g_flag = true; }

struct Outcome {
  vb::Picos left_wait = 0;
  std::uint64_t probes_counting = 0;  // probes started while the loop counted
  unsigned turns_to_idle = 0;         // turns of the wait run before it was found idle
  std::uint64_t turns_skipped = 0;
};

// Counts to kCountTo in a loop at kCountingLoop, then waits for an interrupt in a loop at `wait_at`.
Outcome count_then_wait(std::uintptr_t wait_at, bool skip) {
  vb::Board board;
  g_board = &board;
  g_flag = false;
  Outcome out;
  board.cpu.idle_skip = skip;
  board.power_on([&out, wait_at] {
    for (unsigned i = 0; i < kCountTo; ++i) turn(kCountingLoop, i);
    out.probes_counting = g_board->cpu.idle_probes();
    for (unsigned n = 1; !g_flag; ++n) {
      turn(wait_at, 0);
      if (out.turns_to_idle == 0 && g_board->cpu.idle_turns_skipped() > 0) out.turns_to_idle = n;
    }
    out.left_wait = g_board->now();
    for (;;) g_board->cpu.block();
  });
  // Nothing in RAM changes while the stand-in waits.
  board.cpu.state_fingerprint = [](const void*) -> std::uint64_t { return 0; };
  board.irqs.slot(0).event = 150;
  board.irqs.slot(0).handler = flag_handler;
  board.irqs.enable(0, 1);
  // The count takes 200'000 blocks of 0.5 us at the start-up clock: 100 ms.
  board.scheduler.at(vb::ms(130), [&board] { board.irqs.raise(150); });
  board.run_for(vb::ms(140));
  out.turns_skipped = board.cpu.idle_turns_skipped();
  board.cpu.power_off();
  return out;
}

TEST(IdleLoopProbe, ACountingLoopBacksOffAndAWaitIsStillSkippedToTheExactInstant) {
  using vb::IdleLoop;
  struct Case {
    const char* what;
    std::uintptr_t wait_at;
    unsigned found_within;  // turns of the wait
  };
  const Case cases[] = {
      // The count's failures hold back probes there: at most 2^8 - 1 chances pass, each at most the
      // longest quiet stretch after the last (the count's turned-down chances stretched it).
      {"wait where the count ran", kCountingLoop, (1u << IdleLoop::kMostFailures) * IdleLoop::kLongestQuiet},
      // Failures elsewhere do not: found at the first chance, within the longest quiet stretch.
      {"wait at another address", kOtherLoop, IdleLoop::kLongestQuiet},
  };
  for (const auto& c : cases) {
    const Outcome fast = count_then_wait(c.wait_at, true);
    const Outcome exact = count_then_wait(c.wait_at, false);
    ASSERT_NE(exact.left_wait, 0u) << c.what;
    EXPECT_EQ(fast.left_wait, exact.left_wait) << c.what;
    EXPECT_GT(fast.turns_skipped, 0u) << c.what;
    EXPECT_EQ(exact.turns_skipped, 0u) << c.what;
    EXPECT_NE(fast.turns_to_idle, 0u) << c.what;
    EXPECT_LE(fast.turns_to_idle, c.found_within) << c.what;
    // Probing at every chance would start one every 20 blocks or so, ten thousand over the count.
    EXPECT_LT(fast.probes_counting, 100u) << c.what;
  }
}

}  // namespace
