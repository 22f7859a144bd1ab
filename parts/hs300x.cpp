/*
 * A sensor driven by bus callbacks and one scheduler timer. A write address starts the timer, its
 * end encodes the values set at that moment into out_, and reads step through out_ by next_.
 * fresh_ and the status bits of out_[0] say the same thing, so they must change together. Setting
 * a humidity or temperature leaves out_ alone until the next measurement or reset.
 */
#include "parts/hs300x.hpp"

#include <cmath>
#include <cstdio>

namespace vb {

namespace {

constexpr std::uint8_t kFresh = 0, kStale = 1;

const PartRegistration<Hs300x> registration{{
    .name = Hs300x::kType,
    .summary = "HS300x humidity and temperature sensor at I2C address 0x44: a write requests a measurement, a "
               "read returns status, humidity and temperature",
    .pins = {"sda", "scl"},
    .make = [](const PartSetup& s) { return std::make_unique<Hs300x>(s); },
    .params =
        {
            {"rh", "%RH", "45", "relative humidity the sensor measures, 0 to 100",
             [](Hs300x& p, const Value& v) { p.set_humidity(v.number(0, 100)); }},
            {"temp", "degC", "25", "temperature the sensor measures, -40 to 125",
             [](Hs300x& p, const Value& v) { p.set_temperature(v.number(-40, 125)); }},
            {"present", "", "1", "0 takes the sensor off the bus: it acknowledges nothing",
             [](Hs300x& p, const Value& v) { p.set_present(v.flag()); }},
            {"measure_time", "time", "34ms", "time from a measurement request to a fresh reading (both at 14 bits)",
             [](Hs300x& p, const Value& v) { p.set_measure_time(v.duration()); }},
            {"fault", "time", "", kNackFaultMeaning,
             [](Hs300x& p, const Value& v) { set_nack_fault(p.port(), v); }},
        },
    .controls =
        {
            {"fault", "nack", "the next byte for the sensor is not acknowledged",
             [](Hs300x& p, const Value& v) { nack_now(p.port(), v); }},
        },
}};

// Scales 0..1 to a 14-bit count, so 0.45 gives 7372.35 and returns 7372. The range is checked
// before the cast because converting an out-of-range double to an integer is undefined.
std::uint16_t count_of(double fraction) {
  const double c = std::round(fraction * 16383.0);
  if (!(c > 0)) return 0;  // NaN too
  return c >= 16383.0 ? 16383 : static_cast<std::uint16_t>(c);
}

}  // namespace

Hs300x::Hs300x(const PartSetup& setup)
    : Part(kType, setup.id), scheduler_(setup.context.scheduler), port_(setup, *this) {
  out_ = reading(rh_, temp_, kStale);
}

std::uint16_t Hs300x::humidity_count(double percent) { return count_of(percent / 100.0); }
std::uint16_t Hs300x::temperature_count(double celsius) { return count_of((celsius + 40.0) / 165.0); }

std::array<std::uint8_t, 4> Hs300x::reading(double rh, double temp, std::uint8_t status) {
  const std::uint16_t h = humidity_count(rh);
  const std::uint16_t t = temperature_count(temp);
  // At 45 %RH and 25 degC the counts are 7372 (0x1CCC) and 6454 (0x1936), so a stale reading is 5C
  // CC 64 D8. The counts must stay within 14 bits, or humidity would spill into the status bits.
  return {static_cast<std::uint8_t>((status << 6) | (h >> 8)), static_cast<std::uint8_t>(h & 0xFF),
          static_cast<std::uint8_t>(t >> 6), static_cast<std::uint8_t>((t & 0x3F) << 2)};
}

bool Hs300x::i2c_start(bool read) {
  if (!present_) {
    ++unanswered_;
    return false;
  }
  // Each acknowledged start rewinds to byte 0, a repeated start included.
  next_ = 0;
  if (!read) {
    // The measurement request: the reading goes stale until the new one is done.
    ++requests_;
    fresh_ = false;
    out_[0] = static_cast<std::uint8_t>((out_[0] & 0x3F) | (kStale << 6));
    // A request during a measurement restarts the wait: with 34 ms, requests at 0 and 20 ms give
    // one reading at 54 ms. Without the cancel the first timer would mark a reading fresh too
    // early.
    scheduler_.cancel(measuring_);
    measuring_ = scheduler_.after(measure_time_, [this] { measured(); });
  }
  return true;
}

void Hs300x::measured() {
  measuring_ = {};
  out_ = reading(rh_, temp_, kFresh);
  fresh_ = true;
}

std::uint8_t Hs300x::i2c_read() {
  if (next_ >= out_.size()) return 0xFF;
  const std::uint8_t b = out_[next_++];
  // Only the fourth byte uses the reading up, so a read cut short leaves it fresh.
  if (next_ == out_.size() && fresh_) {
    // Read once: the next read of the same reading says it is stale.
    fresh_ = false;
    out_[0] = static_cast<std::uint8_t>((out_[0] & 0x3F) | (kStale << 6));
  }
  return b;
}

std::string Hs300x::status() const {
  if (!present_) return "absent";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %%RH, %.2f degC, %u requests", rh_, temp_, requests_);
  return buf;
}

void Hs300x::reset() {
  port_.reset();
  // Otherwise a measurement requested before the reset would finish after it.
  scheduler_.cancel(measuring_);
  out_ = reading(rh_, temp_, kStale);
  fresh_ = false;
  next_ = 0;
  requests_ = 0;
  unanswered_ = 0;
}

}  // namespace vb
