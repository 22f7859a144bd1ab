#include "board/board.hpp"

#include <csignal>
#include <cstdio>

#include "board/adc.hpp"
#include "board/dac.hpp"
#include "board/dtc.hpp"
#include "board/ctsu.hpp"
#include "board/gpt.hpp"
#include "board/icu.hpp"
#include "board/register_windows.hpp"
#include "board/rtc.hpp"
#include "board/sci.hpp"
#include "board/sci_i2c.hpp"
#include "board/wiring.hpp"

namespace vb {

Board::Board() {
  follow_iclk();
  cpu.count_pin_changes_from(ports.changes());
  iclk_follow_ = clocks.domain(Clock::Iclk).subscribe([this] { follow_iclk(); });
  ports.on_contention = [this](PinId pin) {
    warn("contention on " + pin_name(pin) + " at " + format_duration(now()) + ": " + ports.describe_drivers(pin));
  };
  ports.on_floating_read = [this](PinId pin) {
    warn("the firmware reads " + pin_name(pin) + " at " + format_duration(now()) +
         " while nothing drives or pulls it: it floats (read as low)");
  };
  rtc_ = &add<Rtc>(*this);
  dtc_ = &add<Dtc>(*this);
  ctsu_ = &add<Ctsu>(*this);
  adc_ = &add<Adc>(*this);
  for (int ch = 0; ch < kGptChannels; ++ch) gpt_[static_cast<std::size_t>(ch)] = &add<Gpt>(*this, ch);
  icu_ = &add<Icu>(*this);
  dac_ = &add<Dac>(*this);
  for (const auto& w : wiring::kSci) {
    Sci& s = add<Sci>(*this, w.channel, SciPins{w.txd, w.rxd, w.sck});
    sci_[static_cast<std::size_t>(w.channel)] = &s;
  }
  sci_i2c_ = &add<SciI2cMaster>(*this, wiring::kI2c.channel, wiring::kI2c.sda, wiring::kI2c.scl);
  i2c_channel_ = wiring::kI2c.channel;
  map_register_windows(*this);
  cpu.on_missing_handler = [this](int slot) {
    faults.push_back("interrupt slot " + std::to_string(slot) + " entered without a handler");
    halted = "fault: interrupt slot " + std::to_string(slot) + " has no handler";
    breakpoint(0, "the default handler, for interrupt slot " + std::to_string(slot));
    cpu.idle_forever();
  };
  cpu.on_fault = [this](const std::string& what, std::uintptr_t pc) {
    fault(what, describe ? describe(reinterpret_cast<const void*>(pc)) : std::to_string(pc));
  };
}

Board::~Board() { cpu.power_off(); }

void Board::power_on(std::function<void()> reset_entry) {
  cpu.power_off();
  irqs.reset();
  clocks.reset();
  ports.reset();
  for (auto& d : devices_) d->reset();
  breakpoints.clear();
  assertions.clear();
  faults.clear();
  halted.clear();
  clocks_changed();
  cpu.power_on(std::move(reset_entry));
}

void Board::run_until(Picos t) {
  if (t < now()) return;
  cpu.run_until(t);
}

void Board::follow_iclk() {
  const std::uint64_t hz = clocks.iclk();
  cpu.set_cycle_time(hz == 0 ? kPicosPerUs : kPicosPerS / hz);
}

void Board::warn(const std::string& text) {
  if (on_warning) {
    on_warning(text);
  } else {
    std::fprintf(stderr, "[vboard] warning: %s\n", text.c_str());
  }
}

void Board::breakpoint(unsigned immediate, std::string where) {
  breakpoints.push_back({immediate, std::move(where), now()});
  switch (break_policy) {
    case BreakPolicy::Continue: break;
    case BreakPolicy::Stop: cpu.request_stop(); break;
    case BreakPolicy::Trap: std::raise(SIGTRAP); break;
  }
}

void Board::fault(const std::string& what, const std::string& where) {
  faults.push_back(what + " in " + where);
  halted = "fault: " + what + " in " + where + " at " + format_duration(now());
  breakpoint(0, where);  // the default handler's
}

void Board::park(std::string reason) {
  // The chip spins in an endless loop: time passes and more urgent interrupts are still taken.
  halted = std::move(reason);
  cpu.idle_forever();
}

}  // namespace vb
