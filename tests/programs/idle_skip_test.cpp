// Idle polling loops are moved on to the next event instead of run block by block: the pins and the
// console must come out exactly as when every block runs.
#include <gtest/gtest.h>

#include "cli/session.hpp"

namespace {

struct Outcome {
  std::vector<vb::PinChange> pins;
  std::string console;
  std::uint64_t skipped;
};

Outcome run(const char* program, bool skip, vb::Picos span, const char* typed = nullptr) {
  vboard::Session s(program);
  s.board().cpu.idle_skip = skip;
  s.start();
  if (typed != nullptr) {
    s.board().scheduler.at(vb::ms(100), [&s, typed] { s.console()->send(typed); });
  }
  s.run_for(span);
  return {s.board().ports.trace(), s.console() ? s.console()->received() : "", s.board().cpu.idle_turns_skipped()};
}

TEST(IdleSkip, SameInstantsAsRunningEveryBlock) {
  struct Case {
    const char* program;
    vb::Picos span;
    const char* typed;
  };
  const Case cases[] = {{"alarmclock", vb::ms(6500), nullptr}, {"greeter", vb::ms(2100), nullptr},
                        {"framedump", vb::ms(1500), "AB\xff"}};
  for (const auto& c : cases) {
    const auto fast = run(c.program, true, c.span, c.typed);
    const auto exact = run(c.program, false, c.span, c.typed);
    EXPECT_GT(fast.skipped, 0u) << c.program;
    EXPECT_EQ(exact.skipped, 0u) << c.program;
    EXPECT_EQ(fast.console, exact.console) << c.program;
    ASSERT_EQ(fast.pins.size(), exact.pins.size()) << c.program;
    for (std::size_t i = 0; i < fast.pins.size(); ++i) {
      EXPECT_EQ(fast.pins[i].when, exact.pins[i].when) << c.program << " change " << i;
      EXPECT_EQ(fast.pins[i].pin, exact.pins[i].pin) << c.program << " change " << i;
      EXPECT_EQ(fast.pins[i].level, exact.pins[i].level) << c.program << " change " << i;
    }
  }
}

}  // namespace

namespace {

// However the host cuts a run into spans, the firmware's timing is the same.
TEST(Spans, CuttingARunIntoSpansChangesNothing) {
  struct Case {
    const char* program;
    vb::Picos span, step;  // steps that are not a multiple of a block
  };
  const Case cases[] = {{"blinkseq", vb::ms(1600), vb::ns(1'370'010)}, {"greeter", vb::ms(8), vb::ns(3'710)}};
  for (const auto& [program, span, step] : cases) {
    auto run = [program = program, span = span](vb::Picos step) {
      vboard::Session s(program);
      s.start();
      for (vb::Picos t = step; t < span; t += step) s.run_until(t);
      s.run_until(span);
      return std::make_pair(s.board().ports.trace(), s.console() ? s.console()->received() : "");
    };
    const auto whole = run(span);
    const auto cut = run(step);
    EXPECT_EQ(whole.second, cut.second) << program;
    ASSERT_EQ(whole.first.size(), cut.first.size()) << program;
    for (std::size_t i = 0; i < whole.first.size(); ++i) {
      EXPECT_EQ(whole.first[i].when, cut.first[i].when) << program << " change " << i;
    }
  }
}

}  // namespace
