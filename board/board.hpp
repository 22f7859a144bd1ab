// The virtual RA4M2 board: time, CPU, interrupt controller and event router, bus, clocks and ports, the
// chip's peripherals (created with the board from its wiring), plus the record of what the debugger would
// have seen (breakpoints, failed assertions, faults).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/bus.hpp"
#include "board/clocks.hpp"
#include "board/cpu.hpp"
#include "board/device.hpp"
#include "board/event_router.hpp"
#include "board/events.hpp"
#include "board/interrupts.hpp"
#include "board/ports.hpp"
#include "board/scheduler.hpp"
#include "board/time.hpp"

namespace vb {

// What to do when the firmware executes a breakpoint instruction.
enum class BreakPolicy { Continue, Stop, Trap };

struct BreakpointHit {
  unsigned immediate;
  std::string where;
  Picos when;
};

struct AssertionFailure {
  std::string file;
  int line;
  std::string function;
  std::string expression;
  Picos when;
};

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
  Cpu cpu{scheduler, irqs};

  Picos now() const { return scheduler.now(); }

  // Power-on reset: every device back to its reset state, the CPU starting at `reset_entry`.
  void power_on(std::function<void()> reset_entry);
  // Runs the board for a span of virtual time; returns early if the firmware asked to stop.
  void run_for(Duration span) { run_until(now() + span); }
  template <PicosCount T>
  void run_for(T span_ps) { run_for(Duration::picos(span_ps)); }
  void run_until(Picos t);
  bool stopped_early() const { return cpu.stop_requested(); }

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

  // Bytes of the program's main stack: beyond them the chip's stack limit faults (see Cpu::set_stack).
  std::size_t stack_budget = 1024;
  // Bytes of the program's heap; 0: it has none.
  std::size_t heap_size = 0;

  // Debugger's view.
  BreakPolicy break_policy = BreakPolicy::Continue;
  std::vector<BreakpointHit> breakpoints;
  std::vector<AssertionFailure> assertions;
  std::vector<std::string> faults;
  std::string halted;  // why the CPU is parked, empty while it runs
  // Names a code address for people ("hal_entry+0x1c"); set by whoever knows the program.
  std::function<std::string(const void*)> describe;
  void breakpoint(unsigned immediate, std::string where);
  // The firmware faulted (`what` at `where`): recorded with its instant, and the default fault handler's
  // breakpoint taken under the break policy. The caller then lets the CPU idle for good.
  void fault(const std::string& what, const std::string& where);
  // The firmware stops for good (assertion, fault) in an endless loop; time still passes.
  [[noreturn]] void park(std::string reason);

 private:
  void follow_iclk();

  ClockDomain::Subscription iclk_follow_;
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
