// Durations as a type: made by naming a unit, added to instants, scaled by integers; a bare number is
// not taken for picoseconds.
#include <gtest/gtest.h>

#include <type_traits>

#include "board/board.hpp"
#include "board/rtc.hpp"
#include "board/uart_line.hpp"

namespace {

// What a call site may write: a duration, or a count already typed as picoseconds; not a bare literal.
template <class T>
concept Spendable = requires(vb::Cpu& cpu, T t) { cpu.spend(t); };
static_assert(Spendable<vb::Duration>);
static_assert(Spendable<vb::Picos>);
static_assert(!Spendable<int>);
static_assert(!Spendable<unsigned>);
static_assert(!std::is_convertible_v<vb::Picos, vb::Duration>);
static_assert(!std::is_constructible_v<vb::Duration, int>);
// The same holds wherever a span of time is taken: scheduling after a delay, running a board or a
// session for a span, a serial line's bit time; and what the board gives back as a span is a Duration.
template <class T>
concept Schedulable = requires(vb::Scheduler& s, T t) { s.after(t, [] {}); };
template <class T>
concept Runnable = requires(vb::Board& b, T t) { b.run_for(t); };
template <class T>
concept BitTime = requires(vb::FrameEncoder& e, T t) { e.set_bit_time(t); };
static_assert(Schedulable<vb::Duration> && Schedulable<vb::Picos> && !Schedulable<int>);
static_assert(Runnable<vb::Duration> && Runnable<vb::Picos> && !Runnable<int> && !Runnable<long>);
static_assert(BitTime<vb::Duration> && !BitTime<int> && !BitTime<vb::Picos>);
static_assert(std::is_same_v<decltype(vb::bit_time_for(115200)), vb::Duration>);
static_assert(std::is_same_v<decltype(vb::parse_duration("1s")), std::optional<vb::Duration>>);
static_assert(std::is_same_v<decltype(vb::Rtc::kSecond), const vb::Duration>);
// An instant plus a duration is an instant.
static_assert(std::is_same_v<decltype(vb::Picos{} + vb::ms(1)), vb::Picos>);

TEST(Duration, ArithmeticKeepsTheUnit) {
  EXPECT_EQ(vb::ms(1) + vb::us(500), vb::us(1500));
  EXPECT_EQ(vb::ms(2) - vb::us(500), vb::us(1500));
  EXPECT_EQ(vb::ms(3) * 2, vb::ms(6));
  EXPECT_EQ(4u * vb::ns(10), vb::ns(40));
  EXPECT_EQ(vb::ms(6) / 3, vb::ms(2));
  EXPECT_EQ(vb::ms(6) / vb::us(500), 12u);
  EXPECT_EQ(vb::us(1100) % vb::ms(1), vb::us(100));
  EXPECT_LT(vb::us(999), vb::ms(1));
  EXPECT_EQ(vb::Duration::picos(86'400'000), vb::ns(86'400));
  EXPECT_EQ(vb::ms(2).count(), 2'000'000'000u);
  vb::Duration d = vb::ms(1);
  d += vb::ms(1);
  d *= 3;
  EXPECT_EQ(d, vb::ms(6));
}

TEST(Duration, ADelayOfANamedLengthEndsThatMuchLater) {
  vb::Board board;
  vb::Picos started = 0, ended = 0;
  board.power_on([&] {
    started = board.now();
    board.cpu.spend(vb::us(250) + 3 * board.cpu.cycle_time());
    ended = board.now();
    for (;;) board.cpu.block();
  });
  board.run_for(vb::ms(1));
  EXPECT_EQ(ended, started + vb::us(250) + 3 * board.cpu.cycle_time());
  board.cpu.power_off();
}

}  // namespace
