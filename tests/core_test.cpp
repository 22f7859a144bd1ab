// The board core on its own: event order, interrupts, preemption, time.
#include <gtest/gtest.h>

#include "board/board.hpp"

namespace {

TEST(Duration, ParsesUnitsExactly) {
  struct Case {
    const char* text;
    std::optional<vb::Picos> want;
  };
  // 86.4us has to come out as exactly 86400 ns, with nothing lost in the fraction. The last entry
  // is well formed but comes to about 3.6e26 ps, more than 64 bits hold, so it must yield nullopt
  // and not a wrapped value.
  const Case cases[] = {{"500ms", vb::ms(500)}, {"2.5s", vb::ms(2500)}, {"90s", vb::seconds(90)},
                        {"1h", vb::seconds(3600)}, {"86.4us", vb::ns(86400)}, {"100ns", vb::ns(100)},
                        {"1.5min", vb::seconds(90)}, {"banana", std::nullopt}, {"", std::nullopt},
                        {"s", std::nullopt}, {"-1s", std::nullopt}, {"1.2.3s", std::nullopt},
                        {"99999999999h", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(vb::parse_duration(c.text), c.want) << c.text;
}

TEST(Scheduler, EqualTimesRunInSchedulingOrder) {
  vb::Scheduler s;
  std::string order;
  s.at(vb::us(5), [&] { order += 'b'; });
  s.at(vb::us(1), [&] { order += 'a'; });
  s.at(vb::us(5), [&] { order += 'c'; });
  // Queued between c and d for the same instant and cancelled before the pass, so its removal must
  // leave its neighbours' order intact.
  auto h = s.at(vb::us(5), [&] { order += 'x'; });
  s.at(vb::us(5), [&] {
    order += 'd';
    s.at(vb::us(5), [&] { order += 'e'; });  // scheduled now, for now: runs in this pass, last
  });
  s.cancel(h);
  s.set_now(vb::us(5));
  s.run_due();
  EXPECT_EQ(order, "abcde");
}

}  // namespace
