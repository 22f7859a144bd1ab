// An LED on a port pin, lit while the pin is high.
#pragma once

#include <string>

#include "board/board.hpp"

namespace vb {

class Led : public Device {
 public:
  Led(Board& board, std::string name, PinId pin) : board_(board), name_(std::move(name)), pin_(pin) {}
  const std::string& name() const { return name_; }
  PinId pin() const { return pin_; }
  bool lit() const { return board_.ports.level(pin_); }

 private:
  Board& board_;
  std::string name_;
  PinId pin_;
};

}  // namespace vb
