// Both ends of an I2C bus by hand, for tests: a device that logs every call it gets ("start write",
// "write 12", "read 3F", "ack", "stop") and answers from a script, and a controller that moves SCL and SDA
// itself on a scheduler and ports of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/ports.hpp"
#include "board/scheduler.hpp"
#include "board/wiring.hpp"
#include "parts/i2c_target.hpp"

namespace i2c_test {

constexpr vb::PinId kSda = 0x0409, kScl = 0x0408;  // P409 and P408, the bus of SCI3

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

// A controller driving both lines open-drain against the board's pull-ups, 2.5 us a bit; SDA moves 300 ns
// into the clock's low phase, as the chip's controller moves it.
struct Bus {
  Bus() {
    ports.drive(kSda, vb::Drive::PullUp);
    ports.drive(kScl, vb::Drive::PullUp);
  }
  // Runs the devices' events up to `span` from now.
  void advance(vb::Duration span) {
    const vb::Picos end = scheduler.now() + span;
    while (scheduler.next_due() <= end) {
      scheduler.set_now(scheduler.next_due());
      scheduler.run_due();
    }
    scheduler.set_now(end);
  }
  void set(vb::PinDriver& d, bool high) { d.set(high ? vb::Drive::Float : vb::Drive::Low); }
  void start() {  // from idle or after a byte (a repeated start)
    set(sda, true);
    advance(vb::ns(950));
    set(scl, true);
    advance(vb::ns(1250));
    set(sda, false);
    advance(vb::ns(1250));
    set(scl, false);
  }
  void stop() {
    advance(vb::ns(300));
    set(sda, false);
    advance(vb::ns(950));
    set(scl, true);
    advance(vb::ns(1250));
    set(sda, true);
    advance(vb::ns(1250));
  }
  // One clock with SDA released or pulled by the controller; the level sampled while SCL is high.
  bool clock(bool bit) {
    advance(vb::ns(300));
    set(sda, bit);
    advance(vb::ns(950));
    set(scl, true);
    advance(vb::ns(600));
    const bool seen = ports.level(kSda);
    advance(vb::ns(650));
    set(scl, false);
    return seen;
  }
  // Sends a byte; true if it was acknowledged.
  bool send(std::uint8_t byte) {
    for (int i = 7; i >= 0; --i) clock(((byte >> i) & 1) != 0);
    return !clock(true);
  }
  std::uint8_t receive(bool ack) {
    std::uint8_t b = 0;
    for (int i = 0; i < 8; ++i) b = static_cast<std::uint8_t>((b << 1) | (clock(true) ? 1 : 0));
    clock(!ack);
    return b;
  }

  vb::Scheduler scheduler;
  vb::Ports ports{scheduler};
  vb::PinDriver& sda = ports.attach(kSda, "controller SDA");
  vb::PinDriver& scl = ports.attach(kScl, "controller SCL");
};

}  // namespace i2c_test
