// A voltmeter on a pin that carries an analogue value (a converter's output): what the pin carries now,
// and the distinct levels it has taken since power-on and how often it changed, which it records from
// the pin's changes as they come (whether or not the board keeps a record of every pin). It adds nothing
// to the run.
#pragma once

#include <string>
#include <vector>

#include "parts/part.hpp"

namespace vb {

class Voltmeter : public Part, public PinRecorder {
 public:
  static constexpr std::string_view kType = "voltmeter";
  Voltmeter(PartContext context, std::string id, PinId pin);
  ~Voltmeter() override;
  Voltmeter(const Voltmeter&) = delete;
  Voltmeter& operator=(const Voltmeter&) = delete;
  PinId pin() const { return pin_; }
  double volts() const { return ports_.voltage(pin_); }

  // The distinct values the pin has carried since power-on, in ascending order, and how many changes of
  // value the record holds.
  std::vector<double> levels() const;
  std::size_t changes() const;

  // "P014 1.650 V; 8 levels: 0.000 0.412 ... 2.888 V; 97 changes".
  std::string status() const override;
  // `pin`, `volts` now, and how many levels and changes it has seen (the level over time goes to whoever
  // records the pin).
  void publish_state(Readings& out) const override {
    out.add("pin", pin_name(pin_));
    out.add("volts", volts());
    out.add("levels", levels().size());
    out.add("changes", changes());
  }
  void reset() override;
  void record(const PinChange& change) override;

 private:
  Ports& ports_;
  PinId pin_;
  std::vector<double> seen_;  // values carried after power-on, ascending, each once
  std::size_t changes_ = 0;
  bool changed_ = false;      // `last_` holds the value of the last change
  double last_ = 0;
};

}  // namespace vb
