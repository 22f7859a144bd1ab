// A meter on a digital pin that measures a pulse train as a logic analyser's PWM decoder does: each period
// runs from one rising edge to the next, its high time up to the falling edge between them. Consecutive
// periods of the same length and high time (within a thousandth of the period) form one segment; the
// stretch before the first rising edge, and one after the train stops, are segments of a steady level.
// It listens to the pin's edges only, so a run costs it one call per edge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parts/part.hpp"

namespace vb {

class PwmMeter : public Part {
 public:
  static constexpr std::string_view kType = "pwm-meter";
  PwmMeter(PartContext context, std::string id, PinId pin);
  PinId pin() const { return pin_; }

  struct Segment {
    Picos start = 0;  // the segment's first rising edge (a steady level: its first instant)
    Picos end = 0;    // the rising edge that closes its last period (a steady level: its last instant)
    std::uint64_t periods = 0;  // 0 for a steady level
    bool level = false;         // a steady level's level
    // Mean period and high time of the segment's periods.
    double period_s() const { return periods == 0 ? 0 : seconds(end - start) / static_cast<double>(periods); }
    double high_s() const { return periods == 0 ? 0 : seconds(high_sum) / static_cast<double>(periods); }
    double frequency_hz() const { return periods == 0 ? 0 : 1.0 / period_s(); }
    double duty() const { return periods == 0 ? (level ? 1.0 : 0.0) : high_s() / period_s(); }
    Picos high_sum = 0;
    Picos last_period = 0;  // length and high time of the last period, for matching the next
    Picos last_high = 0;
    static double seconds(Picos t) { return static_cast<double>(t) / static_cast<double>(kPicosPerS); }
  };
  // The segments from power-on to now, in order.
  std::vector<Segment> segments() const;

  // The run in a few words: each steady train and each long stretch at one level, in order, with the
  // short transitions between them left out ("P114 1.000 kHz 90.0 % for 1.020 s, then high ...").
  std::string status() const override;
  // Every segment with its instants, one a line.
  std::vector<std::string> details() const override;
  // The train being measured now (the last segment, a steady level once the train has stopped): `pin`,
  // `frequency`, `duty`, `periods`, `since`, and how many `segments` there have been.
  void publish_state(Readings& out) const override;
  void reset() override;

  // "1.000 kHz", "10.00 kHz", "50.00 Hz".
  static std::string frequency_text(double hz);

 private:
  void edge(bool level);

  Scheduler& scheduler_;
  const Ports& ports_;
  PinId pin_;
  std::vector<Segment> done_;
  bool rose_ = false;  // a rising edge has been seen
  Picos last_rise_ = 0;
  Picos last_fall_ = 0;
  Picos last_edge_ = 0;
};

}  // namespace vb
