// The I2C bus adaptor: a controller moving SCL and SDA by hand, as on the wire, and devices behind their
// ports that see one call per condition and byte and answer with acknowledges and read bits on SDA.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/session.hpp"
#include "cli_runner.hpp"
#include "board/sci_i2c.hpp"
#include "parts/hs300x.hpp"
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
  ASSERT_TRUE(bus.send(0x89));
  std::vector<std::uint8_t> got;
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
  for (int i = 7; i >= 0; --i) bus.clock(((0x88 >> i) & 1) != 0);
  bus.set(bus.sda, true);  // the controller lets go for the acknowledge clock
  bus.advance(vb::ns(500));
  ASSERT_FALSE(bus.ports.level(kSda)) << "the device holds its acknowledge";
  port.reset();
  EXPECT_TRUE(bus.ports.level(kSda));
  EXPECT_FALSE(port.selected());
}

// The lines as the bus's devices and the board check them: the controller's timing against the mode its
// clock implies (humidmeter's and panelclock's 399 780 bit/s clock SCL with even halves of 1.25 us, under
// Fast-mode's 1.3 us low time: told once, counted every bit), a bus pin left push-pull against a device's
// acknowledge (a contention naming both), and an SDA delay the channel cannot honour.
TEST(I2cLines, TimingIsCheckedAgainstTheModeTheClockImpliesAndEachViolationToldOnce) {
  struct Case {
    const char* program;
    const char* told;
  };
  for (const Case& c : {Case{"humidmeter", "sensor: SCL low of 1.250 us, under Fast-mode's 1.300 us (told once)"},
                        Case{"panelclock", "panel: SCL low of 1.250 us, under Fast-mode's 1.300 us (told once)"}}) {
    const auto r = cli_runner::cli(std::string("run ") + c.program + " --for 500ms");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
    std::size_t told = 0;
    for (auto at = r.err.find(", under "); at != std::string::npos; at = r.err.find(", under ", at + 1)) ++told;
    EXPECT_EQ(told, 1u) << c.program << ": only the low time, and once\n" << r.err;
  }
  vboard::Session s("humidmeter");
  s.start();
  s.run_for(vb::ms(150));
  auto* sensor = dynamic_cast<vb::Hs300x*>(s.part("sensor"));
  ASSERT_NE(sensor, nullptr);
  // Every bit's low time of the first two cycles' four transfers, but the first of each.
  EXPECT_EQ(sensor->port().timing_violations(), 4u * (5 * 9 - 5));
}

TEST(I2cLines, APushPullBusPinAgainstAnAcknowledgeIsAContentionAndAnUnhonouredDelayIsWarned) {
  vboard::Session s("humidmeter");
  std::vector<std::string> warnings;
  s.board().on_warning = [&](const std::string& w) { warnings.push_back(w); };
  s.start();
  // Until the pin table is in (at 426 us), then just before the first transfer.
  ASSERT_TRUE(s.run_until_condition(vb::ms(1), [&] { return s.board().ports.configured(kSda); }));
  ASSERT_TRUE(warnings.empty());
  for (vb::PinId pin : {kSda, kScl}) s.board().ports.configure(pin, s.board().ports.config(pin) & ~vb::pfs::kNmos);
  s.run_for(vb::ms(5));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("contention on P409"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("SCI3 SDA high"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("sensor"), std::string::npos) << warnings[0];
  // An SDA output delay of 200 cycles (2 us) in a 2.5 us bit.
  warnings.clear();
  s.board().sci_i2c(3)->set_rate(true, 0, 3, 131, 200);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("SCI3 simple I2C: an SDA output delay of 200 cycles"), std::string::npos) << warnings[0];
  s.board().sci_i2c(3)->set_rate(true, 0, 3, 131, 30);
  EXPECT_EQ(warnings.size(), 1u) << "a delay that fits says nothing";
}

}  // namespace
