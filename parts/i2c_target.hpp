// A device on an I2C bus as its controller logic sees the bus: one call per condition and per byte.
// The pin-level side (watching SCL and SDA, holding SDA low for an acknowledge, driving read bits) is done
// once, by the bus adaptor that a part wires its target to; the device model only decides what to
// acknowledge and what to send, so a panel or a sensor is written as a plain state machine.
#pragma once

#include <cstdint>

namespace vb {

class I2cTarget {
 public:
  virtual ~I2cTarget() = default;

  // The 7-bit address the device answers to.
  virtual std::uint8_t i2c_address() const = 0;
  // A start or repeated start named this device, for a read or a write. True acknowledges the address;
  // false leaves SDA high (an absent or busy device).
  virtual bool i2c_start(bool read) = 0;
  // A data byte written to the device; true acknowledges it.
  virtual bool i2c_write(std::uint8_t byte) = 0;
  // The next byte the device sends in a read.
  virtual std::uint8_t i2c_read() = 0;
  // The controller's answer to the byte just read: true for an acknowledge (it wants another).
  virtual void i2c_read_answered(bool acknowledged) { (void)acknowledged; }
  // A stop condition ended the transaction this device took part in.
  virtual void i2c_stop() = 0;
};

}  // namespace vb
