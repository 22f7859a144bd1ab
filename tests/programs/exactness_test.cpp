// What makes the board fast must never move an instant: every program's waveform at 1 ns is the same with
// idle loops moved on or run block by block, and with the run handed back to the host in one span or in
// many odd ones, inputs bouncing and toggling included.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "cli/manifest.hpp"
#include "cli/session.hpp"
#include "cli/vcd.hpp"

namespace {

// A program with what goes on around it: parameters, and inputs scheduled from power-on.
struct Setting {
  std::string program;
  vb::Picos span;
  std::function<void(vboard::Session&)> inputs;
  bool skips = false;  // the program waits in loops that are moved on
};

// How the board runs it.
struct Way {
  const char* what;
  bool idle_skip;
  vb::Picos step;  // the spans the host runs, the last one short; 0: one span
};

constexpr Way kWays[] = {
    {"block by block", false, 0},
    {"idle loops skipped, odd spans", true, vb::ns(1'370'010)},
    {"idle loops skipped, short odd spans", true, vb::ns(93'710)},
};

std::string waveform(const Setting& setting, bool idle_skip, vb::Picos step, std::uint64_t* skipped = nullptr) {
  vboard::Session s(setting.program);
  s.board().cpu.idle_skip = idle_skip;
  s.start();
  if (setting.inputs) setting.inputs(s);
  if (step == 0) {
    s.run_until(setting.span);
  } else {
    for (vb::Picos t = step; t < setting.span; t += step) s.run_until(t);
    s.run_until(setting.span);
  }
  if (skipped != nullptr) *skipped = s.board().cpu.idle_turns_skipped();
  std::ostringstream out;
  vboard::write_vcd(out, s.board().ports, vboard::traced_pins(s, true), s.board().now(), vb::ns(1),
                    vboard::board_uses(s));
  return out.str();
}

void expect_exact(const Setting& setting) {
  std::uint64_t skipped = 0;
  const std::string fast = waveform(setting, true, 0, &skipped);
  ASSERT_NE(fast.find("#"), std::string::npos) << setting.program;
  if (setting.skips) {
    EXPECT_GT(skipped, 0u) << setting.program;
  }
  for (const auto& way : kWays) {
    // A mismatch shows where the two part: the common prefix ends there.
    const std::string other = waveform(setting, way.idle_skip, way.step);
    std::size_t same = 0;
    while (same < fast.size() && same < other.size() && fast[same] == other[same]) ++same;
    EXPECT_EQ(fast, other) << setting.program << ", " << way.what << ": first difference at byte " << same
                           << " after\n" << fast.substr(same > 200 ? same - 200 : 0, 200);
  }
}

// Drives `pin` from outside to alternate levels every `every`, from `from` for `count` changes.
void toggle(vboard::Session& s, const char* pin, vb::Picos from, vb::Picos every, int count) {
  for (int i = 0; i < count; ++i) {
    s.board().scheduler.at(from + every * static_cast<vb::Picos>(i), [&s, pin, i] {
      s.set(std::string("pin.") + pin, i % 2 == 0 ? "low" : "high");
    });
  }
}

TEST(Exactness, EveryProgramsWaveformIsTheSameHoweverTheBoardRunsIt) {
  for (const auto& m : vboard::load_manifests()) {
    if (m.hidden) continue;
    SCOPED_TRACE(m.name);
    expect_exact({m.name, vb::ms(1'200), nullptr});
  }
}

TEST(Exactness, InputsThatBounceToggleOrArriveKeepTheirInstants) {
  const Setting settings[] = {
      // Both switches bouncing, then one input toggling every 100 us while the other stays put.
      {"keymirror", vb::ms(24),
       [](vboard::Session& s) {
         s.board().scheduler.at(vb::ms(2), [&s] { s.set("pin.P005", "bounce:low"); });
         s.board().scheduler.at(vb::ms(3), [&s] { s.set("pin.P006", "bounce:high"); });
         toggle(s, "P005", vb::ms(8), vb::us(100), 120);
       },
       true},
      // Bytes typed while the loop waits, and a dump that follows them.
      {"framedump", vb::ms(1'600),
       [](vboard::Session& s) {
         s.board().scheduler.at(vb::ms(100), [&s] { s.console()->send("AB\xff"); });
         s.board().scheduler.at(vb::ms(1'210), [&s] { s.console()->send(std::string(40, 'x')); });
       },
       true},
      // Its first second boundaries: the time lines.
      {"alarmclock", vb::ms(3'100), nullptr, true},
  };
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting.program);
    expect_exact(setting);
  }
}

}  // namespace
