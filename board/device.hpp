// Anything on the board that holds state across a reset of it: the chip's peripherals and the parts
// wired to its pins. The board resets each one at power-on. Each publishes what it shows through the
// one observable interface (board/observable.hpp).
#pragma once

#include "board/observable.hpp"

namespace vb {

class Device : public Observable {
 public:
  virtual void reset() {}
};

}  // namespace vb
