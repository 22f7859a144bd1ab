// The board core on its own: event order, interrupts, preemption, time.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "board/board.hpp"

namespace {

TEST(Duration, ParsesUnitsExactly) {
  struct Case {
    const char* text;
    std::optional<vb::Picos> want;
  };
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

// An action runs where it waited: what it captured must hold while it schedules enough to grow the pool
// under it, cancels itself or an event that already ran, and a large or move-only capture works as a small
// one does. Handles of events that ran, whose entries now serve others, cancel nothing.
TEST(Scheduler, AnActionKeepsWhatItCapturedWhileItSchedulesMoreAndCancels) {
  vb::Scheduler s;
  std::string order;
  vb::Scheduler::Handle self, first;
  first = s.at(vb::us(1), [&] { order += '1'; });
  const std::string tag = "grown";
  std::array<char, 200> big{};
  big[199] = 'B';
  auto owned = std::make_unique<char>('M');
  self = s.at(vb::us(2), [&, tag, big, owned = std::move(owned)] {
    for (int i = 0; i < 1000; ++i) s.at(vb::us(3), [] {});
    s.cancel(self);   // itself, running: nothing
    s.cancel(first);  // one that ran, its entry maybe serving another now: nothing
    order += tag + big[199] + *owned;
    s.at(vb::us(2), [&] { order += 'n'; });  // in the past: at now (4 us), after those already there
  });
  std::vector<vb::Scheduler::Handle> later;
  for (int i = 0; i < 3; ++i) later.push_back(s.at(vb::us(4), [&order, i] { order += char('a' + i); }));
  s.cancel(later[1]);
  s.set_now(vb::us(4));
  s.run_due();
  EXPECT_EQ(order, "1grownBMacn");
  EXPECT_EQ(s.next_due(), vb::kNever);
}

}  // namespace
