// An LED on a port pin, lit while the pin is high.
#pragma once

#include <string>

#include "parts/part.hpp"

namespace vb {

class Led : public Part {
 public:
  static constexpr std::string_view kType = "led";
  Led(PartContext context, std::string id, PinId pin)
      : Part(kType, std::move(id)), ports_(context.ports), scheduler_(context.scheduler), pin_(pin) {}
  const std::string& name() const { return id(); }
  PinId pin() const { return pin_; }
  bool lit() const { return ports_.level(pin_); }
  std::string status() const override { return pin_name(pin_) + (lit() ? " lit" : " dark"); }
  // `pin` and `lit`, told at each edge of the pin once someone listens.
  void publish_state(Readings& out) const override {
    out.add("pin", pin_name(pin_));
    out.add("lit", lit());
  }

 private:
  void first_listener() override {
    if (watching_) return;
    watching_ = true;
    ports_.watch(pin_, [this](PinId, bool) { changed("lit", scheduler_.now()); });
  }

  Ports& ports_;
  Scheduler& scheduler_;
  PinId pin_;
  bool watching_ = false;
};

}  // namespace vb
