#include "board/board.hpp"

#include <cstdio>

#include "board/adc.hpp"
#include "board/dac.hpp"
#include "board/dtc.hpp"
#include "board/ctsu.hpp"
#include "board/gpt.hpp"
#include "board/icu.hpp"
#include "board/rtc.hpp"
#include "board/sci.hpp"
#include "board/sci_i2c.hpp"
#include "board/wiring.hpp"

namespace vb {

Board::Board() {
  ports.on_contention = [this](PinId pin) {
    warn("contention on " + pin_name(pin) + " at " + format_duration(now()) + ": " + ports.describe_drivers(pin));
  };
  ports.on_floating_read = [this](PinId pin) {
    warn("the firmware reads " + pin_name(pin) + " at " + format_duration(now()) +
         " while nothing drives or pulls it: it floats (read as low)");
  };
  const Warn warning = [this](const std::string& line) { warn(line); };
  rtc_ = &add<Rtc>(scheduler, events, clocks.domain(Clock::Subclk));
  dtc_ = &add<Dtc>(scheduler, events, bus, clocks.domain(Clock::Iclk), warning);
  ctsu_ = &add<Ctsu>(scheduler, events, ports, clocks.domain(Clock::Pclkb));
  adc_ = &add<Adc>(scheduler, events, ports, clocks.domain(Clock::Pclkc));
  bus.map(kAdc0Base, "ADC0", adc_->registers());
  for (int ch = 0; ch < kGptChannels; ++ch) {
    gpt_[static_cast<std::size_t>(ch)] = &add<Gpt>(scheduler, events, ports, clocks.domain(Clock::Pclkd), ch);
  }
  icu_ = &add<Icu>(scheduler, events, ports, clocks.domain(Clock::Pclkb));
  dac_ = &add<Dac>(scheduler, ports);
  bus.map(kDacBase, "DAC12", dac_->registers());
  for (const auto& w : wiring::kSci) {
    Sci& s = add<Sci>(scheduler, events, ports, clocks.domain(Clock::Pclka), w.channel, SciPins{w.txd, w.rxd, w.sck});
    sci_[static_cast<std::size_t>(w.channel)] = &s;
    bus.map(sci_base(w.channel), "SCI" + std::to_string(w.channel), s.registers());
  }
  sci_i2c_ = &add<SciI2cMaster>(scheduler, events, ports, clocks.domain(Clock::Pclka), warning, wiring::kI2c.channel,
                                wiring::kI2c.sda, wiring::kI2c.scl);
  i2c_channel_ = wiring::kI2c.channel;
}

Board::~Board() = default;

void Board::reset() {
  irqs.reset();
  clocks.reset();
  ports.reset();
  for (auto& d : devices_) d->reset();
  clocks_changed();
}

void Board::warn(const std::string& text) {
  if (on_warning) {
    on_warning(text);
  } else {
    std::fprintf(stderr, "[vboard] warning: %s\n", text.c_str());
  }
}

}  // namespace vb
