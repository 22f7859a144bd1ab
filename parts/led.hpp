// An LED on a port pin, lit while the pin is high.
#pragma once

#include <cstdint>
#include <string>

#include "board/board.hpp"

namespace vb {

class Led : public Device {
 public:
  Led(Board& board, std::string name, PinId pin) : board_(board), name_(std::move(name)), pin_(pin) {
    board_.ports.watch(pin_, [this](PinId, bool) { ++changes_; });
  }
  const std::string& name() const { return name_; }
  PinId pin() const { return pin_; }
  bool lit() const { return board_.ports.level(pin_); }
  // Level changes seen since power-on; a display redraws when this moves.
  std::uint64_t changes() const { return changes_; }
  void reset() override { changes_ = 0; }

 private:
  Board& board_;
  std::string name_;
  PinId pin_;
  std::uint64_t changes_ = 0;
};

}  // namespace vb
