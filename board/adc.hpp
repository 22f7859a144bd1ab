// ADC unit 0: the 12-bit successive-approximation converter with its analogue input multiplexer.
//
// Scans: a scan converts the channels of its mask (ADANSA) one after another in ascending channel
// order. Each channel takes its sampling and conversion states of ADCLK (PCLKC); its result lands in its
// data register at the end of its conversion, taken from the pin's analogue value at that instant. At the
// end of the scan the start bit (ADST) clears and the scan-end event is raised; a continuous scan starts
// over at once. Only group A is modelled (no group scan, no double trigger, no addition or averaging, no
// sample-and-hold circuits, no window compare).
//
// Quantising, as an ideal converter with VREFH 3.3 V does it: 1 LSB is VREFH / 4096, the code steps up
// half an LSB above each multiple of it, and the code saturates at 0 and at 4095 (VREFH itself gives 4095).
// At 10- or 8-bit resolution the low bits are dropped. Results are right-aligned, or left-aligned in the
// 16-bit register (ADRFMT).
//
// Pins: channel n reads the analogue value of its pin (AN000 on P000, ...) through the net, whatever
// drives it (an analogue source, a digital level, nothing: 0 V). The pin's analogue input is connected
// whatever its configuration says, as on the chip, where the analogue-input bit only turns off the digital
// input buffer.
//
// Registers on the bus at 0x4017'0000 (declared in board/adc_registers.cpp), readable by the transfer
// controller. With clear-after-read (ACE) a data register reads 0 after it has been read once, through
// the bus or the kit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "board/clocks.hpp"
#include "board/device.hpp"
#include "board/event_router.hpp"
#include "board/ports.hpp"
#include "board/scheduler.hpp"
#include "board/bus.hpp"
#include "board/events.hpp"

namespace vb {

inline constexpr Address kAdc0Base = 0x4017'0000;
inline constexpr int kAdcChannels = 29;
// The data register of channel `channel`.
constexpr Address adc0_data_register(int channel) { return kAdc0Base + 0x20 + 2 * static_cast<Address>(channel); }
// The converter's reference, VREFH, on this board.
inline constexpr double kVrefh = 3.3;

// The pin of analogue input `channel` of unit 0; none for a channel this model brings out on no pin.
std::optional<PinId> adc0_channel_pin(int channel);

enum class AdcScan : std::uint8_t { Single = 0, Continuous = 2 };  // the ADCS field

struct AdcSettings {
  AdcScan scan = AdcScan::Single;
  unsigned bits = 12;  // 12, 10 or 8
  bool left_aligned = false;
  bool clear_after_read = false;
};

// Errors of a real converter, all off by default: random noise (standard deviation, in LSB of 12 bits,
// from a seeded generator), an offset (LSB) and a gain error (percent of the reading).
struct AdcErrors {
  double noise_lsb = 0;
  double offset_lsb = 0;
  double gain_percent = 0;
  std::uint64_t seed = 1;
  bool any() const { return noise_lsb != 0 || offset_lsb != 0 || gain_percent != 0; }
};

class Adc : public Device {
 public:
  // ADCLK states: from the start to the first channel's sampling, sampling, and conversion.
  static constexpr unsigned kStartStates = 4;
  static constexpr unsigned kSamplingStates = 13;
  static constexpr unsigned kConversionStates = 39;

  Adc(Scheduler& scheduler, EventRouter& events, const Ports& ports, const ClockDomain& pclkc);

  void configure(const AdcSettings& s) { settings_ = s; }
  const AdcSettings& settings() const { return settings_; }
  // ADANSA: the channels of a scan, bit n for channel n.
  void set_scan_mask(std::uint32_t mask) { mask_ = mask & ((1u << kAdcChannels) - 1); }
  std::uint32_t scan_mask() const { return mask_; }

  // ADST: starts a scan of the masked channels (none: nothing starts); a scan under way goes on.
  void start_scan();
  // Stops a scan at once; results already converted stay.
  void stop_scan();
  bool scanning() const { return scanning_; }

  // The data register of `channel` as a read finds it (clear-after-read applies); 0 out of range.
  std::uint16_t read(int channel);
  // The same without reading it (for people and tests).
  std::uint16_t peek(int channel) const;

  // One channel's time, and a whole scan's, at the current ADCLK.
  Duration channel_time() const;
  Duration scan_time() const;
  // The code the converter gives for `volts` at `bits` of resolution, right-aligned.
  static std::uint16_t quantise(double volts, unsigned bits = 12);
  void set_errors(const AdcErrors& e) {
    errors_ = e;
    noise_state_ = e.seed;
  }
  // Conversions the errors changed, since reset.
  std::uint64_t faults_injected() const { return erred_; }
  // `faults` (as faults_injected).
  void publish(Readings& out) const override { out.add("faults", erred_); }

  void reset() override;

 private:
  Duration states(unsigned n) const;
  void convert_next();
  int next_channel(int after) const;

  // The voltage a conversion takes, with the converter's errors.
  double with_errors(double volts);

  Scheduler& scheduler_;
  EventRouter& events_;
  const Ports& ports_;
  const ClockDomain& pclkc_;
  AdcSettings settings_;
  AdcErrors errors_;
  std::uint64_t noise_state_ = 1;
  std::uint64_t erred_ = 0;
  std::uint32_t mask_ = 0;
  bool scanning_ = false;
  int channel_ = -1;  // the channel being converted
  std::array<std::uint16_t, kAdcChannels> data_{};
  Scheduler::Handle next_;
};

}  // namespace vb
