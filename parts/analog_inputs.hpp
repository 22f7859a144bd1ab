// Voltage sources on analogue input pins (the converter's channels AN000, AN001, ...): each channel a
// strong source that puts a voltage on its pin's net, which the converter samples.
//
// A channel's signal, as `ID.chN=` takes it:
//   1.65, 1.65V, 500mV                a constant voltage
//   sine:1.65,1.5,10Hz               a waveform: its centre, amplitude and frequency (also triangle,
//                                    square, saw), clipped to the pin's range
//   0,3.3@1s,1.65@2.5s               a sequence: each voltage from its instant on (the first from the
//                                    start), the instants counted from when the signal is set
// Voltages lie from 0 to 3.6 V (the pin's range at a 3.3 V supply). A signal starts when it is set, and
// again from the beginning at each power-on of the board.
//
// A waveform is put on the pin in steps, 64 to a period and at most one per 10 us, so the pin's record
// (and a VCD of it) shows it as a staircase; each step holds the waveform's value at the step's start.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/adc.hpp"
#include "parts/part.hpp"

namespace vb {

// What a channel puts on its pin over time.
struct AnalogSignal {
  enum class Shape : std::uint8_t { Constant, Sine, Triangle, Square, Saw, Steps };
  struct Step {
    Duration from;
    double volts;
  };
  Shape shape = Shape::Constant;
  double centre = 0;     // a constant's voltage, a waveform's centre
  double amplitude = 0;  // waveforms
  double hz = 0;         // waveforms
  std::vector<Step> steps;

  // Parses the text a parameter takes; BadValue saying what it takes if it is not one.
  static AnalogSignal parse(std::string_view text);
  // The voltage `since` after the signal started.
  double at(Duration since) const;
  // How long after `since` the voltage next changes; nullopt if never.
  std::optional<Duration> next_change(Duration since) const;
};

class AnalogInputs : public Part {
 public:
  static constexpr std::string_view kType = "analog-inputs";
  static constexpr int kChannels = 3;
  static constexpr double kMaxVolts = 3.6;

  // `pins[n]` is channel n's pin, if it is wired.
  AnalogInputs(PartContext context, std::string id, std::array<std::optional<PinId>, kChannels> pins);

  // Channel `channel` follows `signal` from now; PartError for a channel that is not wired.
  void set_signal(int channel, AnalogSignal signal);
  // The voltage the channel puts on its pin now.
  double volts(int channel) const;
  // The errors of the converter these inputs feed, as its parameters set them; `converter` hears each
  // change (the context's converter_errors, which the runner wires to the board's converter).
  AdcErrors& errors() { return errors_; }
  void errors_changed() {
    if (converter) converter(errors_);
  }
  std::function<void(const AdcErrors&)> converter;

  std::string status() const override;
  // `volts.N` for each channel, and `max`, the most a channel takes.
  void publish_state(Readings& out) const override;
  void reset() override;

 private:
  struct Channel {
    PinDriver* driver = nullptr;
    AnalogSignal signal;
    Picos started = 0;
    Scheduler::Handle next;
  };
  void start(int channel);
  void update(int channel);

  Scheduler& scheduler_;
  std::array<Channel, kChannels> channels_{};
  AdcErrors errors_;
};

}  // namespace vb
