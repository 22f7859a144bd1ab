// A voltmeter on a pin that carries an analogue value (a converter's output): what the pin carries now,
// and, from the board's level record, the distinct levels it has taken since power-on and how often it
// changed. It adds nothing to the run; it reads the record when asked.
#pragma once

#include <string>
#include <vector>

#include "parts/part.hpp"

namespace vb {

class Voltmeter : public Part {
 public:
  static constexpr std::string_view kType = "voltmeter";
  Voltmeter(PartContext context, std::string id, PinId pin) : Part(kType, std::move(id)), ports_(context.ports), pin_(pin) {}
  PinId pin() const { return pin_; }
  double volts() const { return ports_.voltage(pin_); }

  // The distinct values the pin has carried since power-on, in ascending order, and how many changes of
  // value the record holds.
  std::vector<double> levels() const;
  std::size_t changes() const;

  // "P014 1.650 V; 8 levels: 0.000 0.412 ... 2.888 V; 97 changes".
  std::string status() const override;

 private:
  const Ports& ports_;
  PinId pin_;
};

}  // namespace vb
