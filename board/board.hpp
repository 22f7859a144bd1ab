// The virtual RA4M2 board: time, interrupt controller and event router, bus, clocks and ports, and the
// chip's peripherals, made from the board description (board/description.hpp). It knows no engine: what
// executes the firmware on it (engine/) drives it through its scheduler, interrupt controller and bus.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "board/bus.hpp"
#include "board/clocks.hpp"
#include "board/description.hpp"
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
  // The board `description` describes (the evaluation board's by default); DescriptionError if it names
  // a kind of model there is none of or a model's settings are wrong.
  explicit Board(const BoardDescription& description = BoardDescription::standard());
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

  // The model named `name` in the description ("sci9", "gpt2", "dac"), or null if the board has none of
  // that name and type.
  template <class T>
  T* model(std::string_view name) const {
    for (const auto& [n, d] : named_) {
      if (n == name) return dynamic_cast<T*>(d);
    }
    return nullptr;
  }
  // The names of the board's models, in the order the description makes them.
  std::vector<std::string> model_names() const;

  // The chip's own peripherals that the kit drives; std::logic_error if the description left one out.
  Rtc& rtc() { return must(rtc_, "rtc"); }
  Dtc& dtc() { return must(dtc_, "dtc"); }
  Ctsu& ctsu() { return must(ctsu_, "ctsu"); }
  Adc& adc() { return must(adc_, "adc0"); }
  Gpt& gpt(int channel) { return must(gpt_.at(static_cast<std::size_t>(channel)), "gpt"); }
  // External pin interrupts and the D/A converter.
  Icu& icu() { return must(icu_, "icu"); }
  Dac& dac() { return must(dac_, "dac"); }
  // The serial channel `channel`, or null if the board does not bring it out.
  Sci* sci(int channel) const {
    return channel >= 0 && channel < kSciChannels ? sci_[static_cast<std::size_t>(channel)] : nullptr;
  }

  // The serial channel `channel` in simple-I2C master mode, or null if the board has no I2C bus on it.
  SciI2cMaster* sci_i2c(int channel) const {
    return channel >= 0 && channel < kSciChannels ? sci_i2c_[static_cast<std::size_t>(channel)] : nullptr;
  }

  // Devices owned by the board (peripherals, parts); reset with it.
  template <class T, class... Args>
  T& add(Args&&... args) {
    auto d = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *d;
    devices_.push_back(std::move(d));
    return ref;
  }

 private:
  template <class T>
  static T& must(T* model, const char* name) {
    if (model == nullptr) throw std::logic_error(std::string("the board has no ") + name);
    return *model;
  }

  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::pair<std::string, Device*>> named_;
  Rtc* rtc_ = nullptr;
  Dtc* dtc_ = nullptr;
  Ctsu* ctsu_ = nullptr;
  Adc* adc_ = nullptr;
  std::array<Gpt*, 10> gpt_{};
  Icu* icu_ = nullptr;
  Dac* dac_ = nullptr;
  std::array<Sci*, kSciChannels> sci_{};
  std::array<SciI2cMaster*, kSciChannels> sci_i2c_{};
};

}  // namespace vb
