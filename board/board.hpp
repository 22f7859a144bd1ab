// The virtual RA4M2 board: time, interrupt controller and event router, bus, clocks and ports, and the
// chip's peripherals (created with the board from its wiring). It knows no engine: what executes the
// firmware on it (engine/) drives it through its scheduler, interrupt controller and bus.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/bus.hpp"
#include "board/clocks.hpp"
#include "board/device.hpp"
#include "board/event_router.hpp"
#include "board/events.hpp"
#include "board/interrupts.hpp"
#include "board/ports.hpp"
#include "board/scheduler.hpp"
#include "board/time.hpp"

namespace vb {

class Rtc;
class Dtc;
class Adc;
class Gpt;
class Ctsu;
class Sci;
class SciI2cMaster;
class Icu;
class Dac;
inline constexpr int kSciChannels = 10;

class Board {
 public:
  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Scheduler scheduler;
  InterruptController irqs;
  // Models raise their events here: to the linked interrupt slots, the transfer controller, event users.
  EventRouter events{irqs};
  // Register windows of the models in the peripheral region; host memory elsewhere.
  Bus bus{[this](const std::string& line) { warn(line); }};
  Clocks clocks;
  Ports ports{scheduler};

  Picos now() const { return scheduler.now(); }

  // The reset of power-on: the interrupt controller, clocks, pins and every device back to their reset
  // state, and the clock domains' subscribers told of the reset rates.
  void reset();

  // After a write to the clock registers: every clock domain whose rate changed tells its subscribers
  // (the core's cycle follows ICLK, serial channels PCLKA, timers PCLKD).
  void clocks_changed() { clocks.update(); }

  // Something a user should know about the run (a contention on a pin, an access to a register no model
  // implements): through `on_warning` when set, else one `[vboard] warning:` line on standard error.
  std::function<void(const std::string&)> on_warning;
  void warn(const std::string& text);

  // The chip's own peripherals, created with the board.
  Rtc& rtc() { return *rtc_; }
  Dtc& dtc() { return *dtc_; }
  Ctsu& ctsu() { return *ctsu_; }
  Adc& adc() { return *adc_; }
  Gpt& gpt(int channel) { return *gpt_.at(static_cast<std::size_t>(channel)); }
  // External pin interrupts and the D/A converter.
  Icu& icu() { return *icu_; }
  Dac& dac() { return *dac_; }
  // The serial channel `channel`, or null if the board does not bring it out (see board/wiring.hpp).
  Sci* sci(int channel) const {
    return channel >= 0 && channel < kSciChannels ? sci_[static_cast<std::size_t>(channel)] : nullptr;
  }

  // The serial channel `channel` in simple-I2C master mode, or null if the board has no I2C bus on it.
  SciI2cMaster* sci_i2c(int channel) const { return channel == i2c_channel_ ? sci_i2c_ : nullptr; }

  // Devices owned by the board (peripherals, parts); reset with it.
  template <class T, class... Args>
  T& add(Args&&... args) {
    auto d = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *d;
    devices_.push_back(std::move(d));
    return ref;
  }

 private:
  std::vector<std::unique_ptr<Device>> devices_;
  Rtc* rtc_ = nullptr;
  Dtc* dtc_ = nullptr;
  Ctsu* ctsu_ = nullptr;
  Adc* adc_ = nullptr;
  std::array<Gpt*, 10> gpt_{};
  Icu* icu_ = nullptr;
  Dac* dac_ = nullptr;
  std::array<Sci*, kSciChannels> sci_{};
  SciI2cMaster* sci_i2c_ = nullptr;
  int i2c_channel_ = -1;
};

}  // namespace vb
