// humidmeter as built: the bytes a sensor sends turned into RH and TEMP, the values without a sensor, the
// run a user starts from the command line, and the bus traffic as sigrok-cli's I2C decoder reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli/session.hpp"
#include "cli_runner.hpp"
#include "i2c_by_hand.hpp"
#include "parts/hs300x.hpp"
#include "parts/i2c_bus.hpp"

namespace {

using i2c_test::kScl;
using i2c_test::kSda;

// The program's first cycle ends about 110 ms after start; the second one's conversion is 110 ms later.
constexpr vb::Duration kOneCycle = vb::ms(150);

TEST(Humidmeter, ConvertsTheSensorsBytesAsItsFieldsSay) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    double rh, temp;
  };
  const Case cases[] = {
      {"humidity full scale, temperature zero count", {0x3F, 0xFF, 0x00, 0x00}, 100.0, -40.0},
      {"status bits ignored; temperature full scale", {0xFF, 0xFF, 0xFF, 0xFC}, 100.0, 125.0},
      {"a status bit alone is no humidity; the two unused bits are ignored", {0x40, 0x00, 0xFF, 0xFF}, 0.0, 125.0},
      {"temperature count 6553", {0x00, 0x00, 0x66, 0x64}, 0.0, 25.998},
  };
  for (const auto& c : cases) {
    vboard::Session s("humidmeter");
    s.set("sensor.present", "0");
    // A device at the sensor's address that sends exactly these bytes.
    i2c_test::ScriptedTarget raw(vb::Hs300x::kAddress);
    raw.to_send = c.bytes;
    vb::I2cTargetPort port({s.board().scheduler, s.board().ports}, kSda, kScl, raw, "raw");
    s.start();
    s.run_for(kOneCycle);
    EXPECT_NEAR(s.numeric("RH"), c.rh, 0.0005) << c.what;
    EXPECT_NEAR(s.numeric("TEMP"), c.temp, 0.0005) << c.what;
  }
}

TEST(Humidmeter, WithoutASensorTheZerosOfTheRequestAreConverted) {
  vboard::Session s("humidmeter");
  s.set("sensor.present", "0");
  s.start();
  s.run_for(kOneCycle);
  EXPECT_EQ(s.watch("RH"), "0");
  EXPECT_EQ(s.numeric("RH"), 0.0);
  EXPECT_EQ(s.numeric("TEMP"), -40.0);
}

// As a user runs it: the values are within one count of the sensor's 14 bits.
TEST(Humidmeter, RunPrintsTheSensorsValuesWithinOneCount) {
  const auto r = cli_runner::cli("run humidmeter --for 1s --set sensor.rh=45 --set sensor.temp=21.5 --watch RH,TEMP");
  ASSERT_EQ(r.status, 0) << r.err;
  double rh = -1, temp = -100;
  std::istringstream lines(r.err);
  std::string line;
  while (std::getline(lines, line)) {
    std::sscanf(line.c_str(), "[vboard] RH=%lf", &rh);
    std::sscanf(line.c_str(), "[vboard] TEMP=%lf", &temp);
  }
  EXPECT_NEAR(rh, 45.0, 100.0 / 16383) << r.err;
  EXPECT_NEAR(temp, 21.5, 165.0 / 16383) << r.err;
}

// Settings given at the start hold from power-on: a first fetch before the first measurement ends gets
// the power-on reading of the values set, not of the defaults.
TEST(Humidmeter, TheFirstFetchBeforeAnyMeasurementShowsTheValuesSetAtTheStart) {
  const auto r = cli_runner::cli(
      "run humidmeter --for 150ms --set sensor.rh=100 --set sensor.temp=-40 --set sensor.measure_time=50ms "
      "--watch RH,TEMP");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[vboard] RH=100\n[vboard] TEMP=-40\n"), std::string::npos) << r.err;
}

// The program fetches 10 ms after its request; a sensor that needs the 34 ms of two 14-bit conversions
// still holds the last reading then (marked stale, which the program ignores), so a change shows one
// cycle later than with a sensor quicker than the wait.
TEST(Humidmeter, ASensorSlowerThanTheTenMillisecondWaitLagsOneCycle) {
  struct Case {
    const char* measure_time;
    const char* one_cycle_later;
  };
  const Case cases[] = {{"34ms", "44.9978638"}, {"4ms", "79.9975586"}};
  for (const auto& c : cases) {
    vboard::Session s("humidmeter");
    s.set("sensor.measure_time", c.measure_time);
    s.start();
    s.run_until(vb::Picos(vb::ms(500)));
    s.set("sensor.rh", "80");
    s.run_until(vb::Picos(vb::ms(700)));
    EXPECT_EQ(s.watch("RH"), c.one_cycle_later) << c.measure_time;
    s.run_until(vb::Picos(vb::ms(850)));
    EXPECT_EQ(s.watch("RH"), "79.9975586") << c.measure_time;
  }
}

TEST(Humidmeter, SigrokI2cDecoderReadsTheRequestAndTheReadingFromItsTrace) {
  if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) GTEST_SKIP() << "sigrok-cli is not installed";
  const std::string path = testing::TempDir() + "humidmeter_i2c.vcd";
  const auto run = cli_runner::cli("run humidmeter --for 120ms --set sensor.rh=45 --set sensor.temp=21.5 --vcd " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto decoded = cli_runner::shell("sigrok-cli -I vcd -i " + path +
                                         " -P i2c:scl=P408:sda=P409 -A i2c=start:repeat-start:stop:ack:nack:"
                                         "address-read:address-write:data-read:data-write | sed 's/^i2c-1: //'");
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  // One cycle: the request with its four zero bytes, then the reading, every byte acknowledged but the
  // reading's last. The fetch 10 ms after the request finds the measurement still under way: the reading
  // of power-on, marked stale (status bits 01).
  const std::string cycle =
      "Start\nWrite\nAddress write: 44\nACK\nData write: 00\nACK\nData write: 00\nACK\nData write: 00\nACK\n"
      "Data write: 00\nACK\nStop\n"
      "Start\nRead\nAddress read: 44\nACK\nData read: 5C\nACK\nData read: CC\nACK\nData read: 5F\nACK\n"
      "Data read: 68\nNACK\nStop\n";
  EXPECT_EQ(decoded.out.substr(0, cycle.size()), cycle) << decoded.out;
}

}  // namespace
