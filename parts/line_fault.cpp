/*
 * Parses fault text and plays each fault as level changes scheduled on the part's line. holding_
 * acts as the lock for the whole span: a fault that finds it set, or the encoder busy, tries again
 * one bit time later.
 */
#include "parts/line_fault.hpp"

#include <cstdio>
#include <string>

namespace vb {

std::string_view line_fault_name(LineFault f) {
  switch (f) {
    case LineFault::Framing: return "framing error";
    case LineFault::Break: return "break";
    case LineFault::Noise: return "line noise";
  }
  return "?";
}

LineFault line_fault_kind(const Value& v) {
  // The words must stay in the enumerators' order, since the result is cast straight to LineFault.
  return static_cast<LineFault>(v.choice({"framing", "break", "noise"}));
}

std::pair<Picos, LineFault> timed_line_fault(const Value& v) {
  const auto t = v.text();
  const auto colon = t.find(':');
  if (colon == std::string_view::npos) throw BadValue{"TIME:framing|break|noise, such as 3s:break"};
  return {Value(t.substr(0, colon)).duration(), line_fault_kind(Value(t.substr(colon + 1)))};
}

void LineFaults::inject_at(Picos when, LineFault fault) {
  scheduler_.at(std::max(when, scheduler_.now()), [this, fault] { inject(fault); });
}

void LineFaults::inject(LineFault fault) {
  const Duration bit = encoder_.bit_time();
  if (encoder_.busy() || holding_) {
    scheduler_.after(bit, [this, fault] { inject(fault); });
    return;
  }
  holding_ = true;
  ++fired_;
  tell_at(scheduler_.now(), std::string(line_fault_name(fault)) + " on " + pin_name(line_.pin()));
  auto level = [this](bool high) {
    return [this, high] { line_.set(high ? Drive::High : Drive::Low); };
  };
  // The hold outlasts the last level change, so the line rests high before frames resume: two bits
  // after a framing error, twelve after a break.
  Duration end = bit * 12;
  switch (fault) {
    case LineFault::Framing:  // start bit, 0x55, then a low stop bit and the line back high after it
      line_.set(Drive::Low);
      for (int i = 1; i <= 8; ++i) scheduler_.after(bit * i, level(i % 2 == 1));
      scheduler_.after(bit * 9, level(false));
      scheduler_.after(bit * 10, level(true));
      break;
    case LineFault::Break:  // low for two whole frames
      line_.set(Drive::Low);
      scheduler_.after(bit * 20, level(true));
      end = bit * 32;
      break;
    case LineFault::Noise:  // three glitches of a quarter bit, a bit and a half apart
      for (int i = 0; i < 3; ++i) {
        // With a 100 us bit the line goes low at 0, 150 and 300 us, for 25 us each time.
        scheduler_.after(bit * 3 * i / 2, level(false));
        scheduler_.after(bit * 3 * i / 2 + bit / 4, level(true));
      }
      break;
  }
  scheduler_.after(end, [this] {
    // Cleared before the callback, so that holding() is already false if resume_ sends at once.
    holding_ = false;
    if (resume_) resume_();
  });
}

}  // namespace vb
