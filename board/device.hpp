// Anything on the board that holds state across a reset of it: the chip's peripherals and the parts
// wired to its pins. The board resets each one at power-on.
#pragma once

namespace vb {

class Device {
 public:
  virtual ~Device() = default;
  virtual void reset() {}
};

}  // namespace vb
