// The 12-bit D/A converter, channels 0 and 1 (outputs DA0 on P014 and DA1 on P015, see board/wiring.hpp).
// A channel converts the 12-bit code of its 16-bit data register: bits 0-11 right-aligned (the reset
// format), bits 4-15 left-aligned. While its output is enabled it drives its pin with code / 4096 of
// the reference, 3.3 V (the analogue supply), through the output amplifier where that is on; the pin
// carries the value while its configuration puts it in the analogue mode, and the level record holds it
// as a real value. With the output off the channel lets go of the pin. A new code reaches the pin at the
// instant of the write, or, with a settling time set (`dac.settling`, 0 by default), over that time in
// eight equal steps from the voltage the pin held, as the output amplifier slews and settles.
//
// Registers: window "DAC12" at 0x4005E000, declared in board/dac_registers.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "board/device.hpp"
#include "board/scheduler.hpp"
#include "board/bus.hpp"
#include "board/ports.hpp"
#include "board/settings.hpp"

namespace vb {

inline constexpr int kDacChannels = 2;
inline constexpr Address kDacBase = 0x4005'E000;
inline constexpr double kDacReference = 3.3;

class Dac : public Device {
 public:
  // `outputs`: the channels the board brings out, each with its pin (driven while the pin is analogue).
  Dac(Scheduler& scheduler, Ports& ports, const std::vector<std::pair<int, PinId>>& outputs);

  // Data register and format (DADPR.DPSEL): the code is in bits 0-11, or in bits 4-15 when left-aligned.
  void write(int channel, std::uint16_t data);
  std::uint16_t data(int channel) const { return at(channel).data; }
  void set_left_aligned(bool left) { left_aligned_ = left; }
  bool left_aligned() const { return left_aligned_; }
  // The format register written: the outputs take their codes in the new format at once.
  void set_format(bool left_aligned);
  std::uint16_t code(int channel) const;

  // Output enable (DACR.DAOEn) and output amplifier (DAAMPCR.DAAMPn).
  void enable_output(int channel, bool on);
  bool output_enabled(int channel) const { return at(channel).output; }
  void set_amplifier(int channel, bool on) { at(channel).amplifier = on; }
  bool amplifier(int channel) const { return at(channel).amplifier; }
  // What the channel puts out now, in volts (0 with the output off): where the pin settles.
  double volts(int channel) const;
  // Time from a code change to the output at its new value; zero for at once.
  void set_settling(Duration d) { settling_ = d; }
  Duration settling() const { return settling_; }
  // What `--set dac.settling=` takes.
  static const ModelDecl& settings();
  // `volts.N`: what each channel puts out now.
  void publish(Readings& out) const override;

  void reset() override;

 private:
  struct Channel {
    std::uint16_t data = 0;
    bool output = false;
    bool amplifier = false;
    PinDriver* pin = nullptr;
    Scheduler::Handle step;  // the next settling step
  };
  Channel& at(int channel) { return channels_.at(static_cast<std::size_t>(channel)); }
  const Channel& at(int channel) const { return channels_.at(static_cast<std::size_t>(channel)); }
  void drive(int channel);

  // Moves the pin one step of `steps_left` towards `target`.
  void settle(int channel, double from, double target, int step);

  Scheduler& scheduler_;
  std::array<Channel, kDacChannels> channels_{};
  bool left_aligned_ = false;
  Duration settling_{};
};

}  // namespace vb
