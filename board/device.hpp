// Anything on the board that holds state across a reset of it: the chip's peripherals and the parts
// wired to its pins. The board resets each one at power-on. Each publishes what it shows through the
// one observable interface (board/observable.hpp).
//
// A chip model is built with only what it uses, each piece typed: the scheduler, the event router, the
// bus, the clock domains it counts, its pins through the ports, and the board's warning line; never the
// whole board, and no engine.
#pragma once

#include <functional>
#include <string>

#include "board/observable.hpp"

namespace vb {

class Device : public Observable {
 public:
  virtual void reset() {}
};

// Something a user should know about the run, one line of it (the board's warning line).
using Warn = std::function<void(const std::string& line)>;

}  // namespace vb
