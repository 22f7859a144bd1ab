// A humidity and temperature sensor of the HS300x family on the I2C bus, at address 0x44.
//
// A write naming the sensor is its measurement request (bytes written after the address are taken and
// ignored). The measurement takes `measure_time` (34 ms by default: humidity and temperature at 14 bits,
// about 17 ms each; a fetch sooner gets the last reading, marked stale); it converts the humidity and temperature the sensor
// sees at its end. A read returns four bytes: two status bits and the 14-bit humidity count, then the
// 14-bit temperature count and two unused bits:
//   byte 0  status (bits 7-6: 00 fresh reading, 01 stale: already read, or still measuring) and
//           humidity bits 13-8; byte 1 humidity bits 7-0
//   byte 2  temperature bits 13-6;  byte 3 temperature bits 5-0 in bits 7-2, bits 1-0 zero
// with humidity = count / 16383 x 100 %RH and temperature = count / 16383 x 165 - 40 degrees C. Before
// the first measurement the reading is the stale one of the values at power-on. Bytes read beyond the
// fourth are 0xFF.
//
// Not present (`present=0`), the sensor acknowledges nothing: the controller sees SDA high at every
// acknowledge clock. A not-acknowledged byte is injected through its port (`fault=TIME:nack`).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "parts/i2c_bus.hpp"
#include "parts/i2c_target.hpp"
#include "parts/part.hpp"

namespace vb {

class Hs300x : public Part, public I2cTarget {
 public:
  static constexpr std::string_view kType = "hs300x";
  static constexpr std::uint8_t kAddress = 0x44;

  Hs300x(const PartSetup& setup);

  void set_humidity(double percent) { rh_ = percent; }
  void set_temperature(double celsius) { temp_ = celsius; }
  void set_present(bool on) { present_ = on; }
  void set_measure_time(Duration d) { measure_time_ = d; }
  double humidity() const { return rh_; }
  double temperature() const { return temp_; }
  bool present() const { return present_; }
  Duration measure_time() const { return measure_time_; }
  // Measurement requests taken since power-on.
  unsigned requests() const { return requests_; }
  // Its side of the bus, where a not-acknowledged byte is injected.
  I2cTargetPort& port() { return port_; }
  // Addresses not answered while absent, since power-on.
  std::uint64_t unanswered() const { return unanswered_; }
  // Those, and the bytes refused by an injected fault.
  std::uint64_t faults_injected() const override { return port_.refused() + unanswered_; }

  // The 14-bit counts the sensor gives for a humidity and a temperature (clamped to its range).
  static std::uint16_t humidity_count(double percent);
  static std::uint16_t temperature_count(double celsius);
  // The four bytes of a reading of `rh` and `temp` with status bits `status`.
  static std::array<std::uint8_t, 4> reading(double rh, double temp, std::uint8_t status);

  // I2C device side.
  std::uint8_t i2c_address() const override { return kAddress; }
  bool i2c_start(bool read) override;
  bool i2c_write(std::uint8_t) override { return present_; }
  std::uint8_t i2c_read() override;
  void i2c_stop() override {}

  std::string status() const override;
  void reset() override;

 private:
  void measured();

  Scheduler& scheduler_;
  I2cTargetPort port_;
  double rh_ = 45.0;
  double temp_ = 25.0;
  bool present_ = true;
  // Both quantities at 14 bits: about 17 ms each, as the makers give it.
  Duration measure_time_ = ms(34);
  Scheduler::Handle measuring_;
  std::array<std::uint8_t, 4> out_{};  // the reading a read returns
  bool fresh_ = false;
  std::size_t next_ = 0;
  unsigned requests_ = 0;
  std::uint64_t unanswered_ = 0;
};

}  // namespace vb
