// An LED on a port pin, lit while the pin is high.
#pragma once

#include <string>

#include "parts/part.hpp"

namespace vb {

class Led : public Part {
 public:
  static constexpr std::string_view kType = "led";
  Led(PartContext context, std::string id, PinId pin) : Part(kType, std::move(id)), ports_(context.ports), pin_(pin) {}
  const std::string& name() const { return id(); }
  PinId pin() const { return pin_; }
  bool lit() const { return ports_.level(pin_); }
  std::string status() const override { return pin_name(pin_) + (lit() ? " lit" : " dark"); }

 private:
  const Ports& ports_;
  PinId pin_;
};

}  // namespace vb
