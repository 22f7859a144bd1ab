// The I2C bus adaptor: a controller moving SCL and SDA by hand, as on the wire, and devices behind their
// ports that see one call per condition and byte and answer with acknowledges and read bits on SDA.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i2c_by_hand.hpp"
#include "parts/i2c_bus.hpp"

namespace {

using i2c_test::kScl;
using i2c_test::kSda;

using i2c_test::Bus;
using i2c_test::ScriptedTarget;

TEST(I2cBus, AWriteReachesTheAddressedDeviceByteByByteWithAcknowledges) {
  Bus bus;
  ScriptedTarget target(0x44);
  vb::I2cTargetPort port({bus.scheduler, bus.ports}, kSda, kScl, target, "sensor");
  bus.start();
  // The address byte is the 7-bit address shifted left, with the direction in bit 0: 0x44 << 1 =
  // 0x88, a write.
  EXPECT_TRUE(bus.send(0x88));
  EXPECT_TRUE(port.selected());
  EXPECT_TRUE(bus.send(0x12));
  EXPECT_TRUE(bus.send(0xA5));
  bus.stop();
  EXPECT_FALSE(port.selected());
  EXPECT_EQ(target.log, (std::vector<std::string>{"start write", "write 12", "write A5", "stop"}));
  EXPECT_TRUE(bus.ports.level(kSda)) << "the device lets go of SDA";
}

TEST(I2cBus, AReadTakesTheDevicesBytesAndItsLastOneIsNotAcknowledged) {
  Bus bus;
  ScriptedTarget target(0x44);
  target.to_send = {0x3F, 0xC0, 0x66, 0x64};
  vb::I2cTargetPort port({bus.scheduler, bus.ports}, kSda, kScl, target, "sensor");
  bus.start();
  // 0x88 with bit 0 set asks for a read. The test ends here if that is refused, since the bytes
  // read afterwards would mean nothing.
  ASSERT_TRUE(bus.send(0x89));
  std::vector<std::uint8_t> got;
  // The argument is the controller's acknowledge: true for bytes 0 to 2, false for byte 3. That
  // final refusal tells the device to send no more, which leaves SDA free for the stop condition.
  for (int i = 0; i < 4; ++i) got.push_back(bus.receive(i < 3));
  bus.stop();
  EXPECT_EQ(got, target.to_send);
  EXPECT_EQ(target.log, (std::vector<std::string>{"start read", "read 3F", "ack", "read C0", "ack", "read 66", "ack",
                                                  "read 64", "nack", "stop"}));
  EXPECT_TRUE(bus.ports.level(kSda));
}

TEST(I2cBus, RepeatedStartsBeginNewTransfersWithoutAStop) {
  Bus bus;
  ScriptedTarget target(0x3C);
  vb::I2cTargetPort port({bus.scheduler, bus.ports}, kSda, kScl, target, "panel");
  // No stop comes between the rounds, so the second start has to make the port match an address
  // again. Otherwise 0x78 (0x3C << 1) would show up in the log as a data byte.
  for (std::uint8_t b : {0xAE, 0xAF}) {
    bus.start();
    EXPECT_TRUE(bus.send(0x78));
    EXPECT_TRUE(bus.send(0x00));
    EXPECT_TRUE(bus.send(b));
  }
  EXPECT_EQ(target.log, (std::vector<std::string>{"start write", "write 00", "write AE", "start write", "write 00",
                                                  "write AF"}));
}

TEST(I2cBus, OnlyTheAddressedDeviceAnswersAndARefusalLeavesSdaHigh) {
  struct Case {
    const char* what;
    std::uint8_t address_byte;
    bool sensor_present;
    bool acknowledged;
    std::vector<std::string> sensor_log, panel_log;
  };
  // 0x20 carries address 0x10, which neither device has. In the last case the sensor is asked and
  // declines, so its log has the start but no stop: a transfer it did not accept is not reported
  // as ending.
  const Case cases[] = {
      {"the sensor named", 0x88, true, true, {"start write", "stop"}, {}},
      {"the panel named", 0x78, true, true, {}, {"start write", "stop"}},
      {"nobody at that address", 0x20, true, false, {}, {}},
      {"the sensor refuses", 0x88, false, false, {"start write"}, {}},
  };
  for (const auto& c : cases) {
    Bus bus;
    ScriptedTarget sensor(0x44), panel(0x3C);
    sensor.present = c.sensor_present;
    // Both ports sit on the same two wires, so an acknowledge from either one would pull SDA low
    // and make send return true.
    vb::I2cTargetPort sensor_port({bus.scheduler, bus.ports}, kSda, kScl, sensor, "sensor");
    vb::I2cTargetPort panel_port({bus.scheduler, bus.ports}, kSda, kScl, panel, "panel");
    bus.start();
    EXPECT_EQ(bus.send(c.address_byte), c.acknowledged) << c.what;
    bus.stop();
    EXPECT_EQ(sensor.log, c.sensor_log) << c.what;
    EXPECT_EQ(panel.log, c.panel_log) << c.what;
  }
}

TEST(I2cBus, ARefusedDataByteIsNotAcknowledgedAndTheNextOneStillReachesTheDevice) {
  Bus bus;
  ScriptedTarget target(0x3C);
  target.refuse = 0x55;
  vb::I2cTargetPort port({bus.scheduler, bus.ports}, kSda, kScl, target, "panel");
  bus.start();
  EXPECT_TRUE(bus.send(0x78));
  // The log still shows "write 55": the device is handed the byte first and its answer decides the
  // acknowledge. The refusal does not deselect it, so 0x56 arrives without a new start or address.
  EXPECT_FALSE(bus.send(0x55));
  EXPECT_TRUE(bus.send(0x56));
  bus.stop();
  EXPECT_EQ(target.log, (std::vector<std::string>{"start write", "write 55", "write 56", "stop"}));
}

TEST(I2cBus, ResetLetsGoOfSdaInTheMiddleOfAnAcknowledge) {
  Bus bus;
  ScriptedTarget target(0x44);
  vb::I2cTargetPort port({bus.scheduler, bus.ports}, kSda, kScl, target, "sensor");
  bus.start();
  // The eight address bits are clocked by hand, highest first, and the ninth clock is held back,
  // so the bus stays in the acknowledge where the reset has to strike.
  for (int i = 7; i >= 0; --i) bus.clock(((0x88 >> i) & 1) != 0);
  bus.set(bus.sda, true);  // the controller lets go for the acknowledge clock
  bus.advance(vb::ns(500));
  ASSERT_FALSE(bus.ports.level(kSda)) << "the device holds its acknowledge";
  // No further clock edge follows, so the release seen below can come from the reset alone.
  port.reset();
  EXPECT_TRUE(bus.ports.level(kSda));
  EXPECT_FALSE(port.selected());
}

}  // namespace
