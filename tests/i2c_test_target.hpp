// A device on the I2C bus for tests: it logs every call it gets ("start write", "write 12", "read 3F",
// "ack", "stop") and answers from a script: whether it is there, a data byte it refuses, the bytes it sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parts/i2c_target.hpp"

namespace i2c_test {

class ScriptedTarget : public vb::I2cTarget {
 public:
  explicit ScriptedTarget(std::uint8_t address) : address_(address) {}
  std::uint8_t i2c_address() const override { return address_; }
  bool i2c_start(bool read) override {
    log.push_back(read ? "start read" : "start write");
    return present;
  }
  bool i2c_write(std::uint8_t byte) override {
    log.push_back("write " + hex(byte));
    return byte != refuse;
  }
  std::uint8_t i2c_read() override {
    const std::uint8_t b = next < to_send.size() ? to_send[next] : 0xFF;
    ++next;
    log.push_back("read " + hex(b));
    return b;
  }
  void i2c_read_answered(bool acknowledged) override { log.push_back(acknowledged ? "ack" : "nack"); }
  void i2c_stop() override { log.push_back("stop"); }

  static std::string hex(std::uint8_t b) {
    static const char d[] = "0123456789ABCDEF";
    return {d[b >> 4], d[b & 15]};
  }

  bool present = true;
  int refuse = -1;  // a data byte it does not acknowledge
  std::vector<std::uint8_t> to_send;
  std::size_t next = 0;
  std::vector<std::string> log;

 private:
  std::uint8_t address_;
};

}  // namespace i2c_test
