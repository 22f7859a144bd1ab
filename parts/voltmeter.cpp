#include "parts/voltmeter.hpp"

#include <algorithm>
#include <cstdio>

namespace vb {

namespace {

const PartRegistration<Voltmeter> registration{{
    .name = Voltmeter::kType,
    .summary = "a voltmeter: the analogue value on its pin, and the levels it took over the run",
    .pins = {"pin"},
    .make = [](const PartSetup& s) { return std::make_unique<Voltmeter>(s.context, s.id, s.wire("pin").pin); },
    .params = {},
    .controls = {},
}};

// Levels listed one by one up to this many; beyond it only their range.
constexpr std::size_t kListed = 16;

std::string volts_text(double v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace

std::vector<double> Voltmeter::levels() const {
  std::vector<double> out{ports_.initial_voltage(pin_)};
  for (const auto& c : ports_.trace()) {
    if (c.pin == pin_) out.push_back(c.volts);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::size_t Voltmeter::changes() const {
  std::size_t n = 0;
  double last = ports_.initial_voltage(pin_);
  for (const auto& c : ports_.trace()) {
    if (c.pin != pin_ || c.volts == last) continue;
    last = c.volts;
    ++n;
  }
  return n;
}

std::string Voltmeter::status() const {
  // The record keeps single precision: the value now is shown as the record would hold it.
  std::string out = pin_name(pin_) + " " + volts_text(static_cast<float>(volts())) + " V";
  const auto l = levels();
  if (l.size() > 1) {
    out += "; " + std::to_string(l.size()) + " levels";
    if (l.size() <= kListed) {
      out += ":";
      for (double v : l) out += " " + volts_text(v);
    } else {
      out += " from " + volts_text(l.front()) + " to " + volts_text(l.back());
    }
    out += " V; " + std::to_string(changes()) + " changes";
  }
  return out;
}

}  // namespace vb
