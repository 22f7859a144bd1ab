// The HS300x sensor as a controller on its bus sees it: a write requests a measurement, a read returns
// status bits and the humidity and temperature counts of the values it measured.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "i2c_by_hand.hpp"
#include "parts/hs300x.hpp"

namespace {

using i2c_test::Bus;
using i2c_test::kScl;
using i2c_test::kSda;

struct SensorOnBus {
  Bus bus;
  vb::Hs300x sensor{vb::PartSetup{vb::PartContext(bus.scheduler, bus.ports), "sensor", {{"sda", kSda, true}, {"scl", kScl, true}}}};

  // The measurement request: the address for a write, then a stop. True if it was acknowledged.
  bool request() {
    bus.start();
    const bool acked = bus.send(0x88);
    bus.stop();
    return acked;
  }
  // A read of the four bytes; empty if the address was not acknowledged.
  std::vector<std::uint8_t> fetch() {
    std::vector<std::uint8_t> got;
    bus.start();
    if (bus.send(0x89)) {
      for (int i = 0; i < 4; ++i) got.push_back(bus.receive(i < 3));
    }
    bus.stop();
    return got;
  }
};

TEST(Hs300x, ReadingCarriesTheFourteenBitCountsOfItsValues) {
  struct Case {
    double rh, temp;
    std::array<std::uint8_t, 4> bytes;
  };
  const Case cases[] = {
      {0, -40, {0x00, 0x00, 0x00, 0x00}},
      {100, 125, {0x3F, 0xFF, 0xFF, 0xFC}},
      {50, 42.5, {0x20, 0x00, 0x80, 0x00}},  // 8191.5 rounds up to 8192 in both
      {45, 21.5, {0x1C, 0xCC, 0x5F, 0x68}},  // 7372 and 6106
      {-5, -60, {0x00, 0x00, 0x00, 0x00}},    // beyond its range it gives its limits
      {130, 200, {0x3F, 0xFF, 0xFF, 0xFC}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vb::Hs300x::reading(c.rh, c.temp, 0), c.bytes) << c.rh << " %RH, " << c.temp << " degC";
  }
  // The status bits go above the humidity count.
  EXPECT_EQ(vb::Hs300x::reading(45, 21.5, 1)[0], 0x5C);
}

TEST(Hs300x, AReadingIsFreshOnceTheMeasurementTimeHasPassedAndStaleWhenReadAgain) {
  SensorOnBus s;
  s.sensor.set_humidity(45);
  s.sensor.set_temperature(21.5);
  ASSERT_TRUE(s.request());
  EXPECT_EQ(s.sensor.requests(), 1u);
  // Still measuring: the status says stale.
  const auto early = s.fetch();
  ASSERT_EQ(early.size(), 4u);
  EXPECT_EQ(early[0] >> 6, 1);
  s.bus.advance(vb::ms(34));  // both quantities at 14 bits
  // Values set after the measurement ended reach the next one only.
  s.sensor.set_humidity(80);
  const auto fresh = s.fetch();
  EXPECT_EQ(fresh, (std::vector<std::uint8_t>{0x1C, 0xCC, 0x5F, 0x68}));
  const auto again = s.fetch();
  EXPECT_EQ(again, (std::vector<std::uint8_t>{0x5C, 0xCC, 0x5F, 0x68}));
  ASSERT_TRUE(s.request());
  s.bus.advance(vb::ms(34));
  EXPECT_EQ(s.fetch()[0] & 0x3F, 0x33) << "80 % of 16383 is 0x3332";
}

TEST(Hs300x, AnAbsentSensorAcknowledgesNothing) {
  SensorOnBus s;
  s.sensor.set("present", "0");
  EXPECT_FALSE(s.request());
  EXPECT_TRUE(s.fetch().empty());
  EXPECT_EQ(s.sensor.requests(), 0u);
  EXPECT_EQ(s.sensor.status(), "absent");
  s.sensor.set("present", "1");
  EXPECT_TRUE(s.request());
}

TEST(Hs300x, ParametersTakeTheirRangeAndSayWhatTheyTake) {
  SensorOnBus s;
  s.sensor.set("rh", "12.5");
  s.sensor.set("temp", "-7.25");
  EXPECT_DOUBLE_EQ(s.sensor.humidity(), 12.5);
  EXPECT_DOUBLE_EQ(s.sensor.temperature(), -7.25);
  struct Case {
    const char* param;
    const char* value;
    const char* says;
  };
  const Case bad[] = {
      {"rh", "101", "a number from 0 to 100"},
      {"rh", "wet", "a number from 0 to 100"},
      {"temp", "-41", "a number from -40 to 125"},
      {"temp", "nan", "a number from -40 to 125"},
      {"measure_time", "soon", "a time"},
  };
  for (const auto& c : bad) {
    try {
      s.sensor.set(c.param, c.value);
      ADD_FAILURE() << c.param << "=" << c.value << " was taken";
    } catch (const vb::PartError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  EXPECT_DOUBLE_EQ(s.sensor.humidity(), 12.5);
}

}  // namespace
