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

Voltmeter::Voltmeter(PartContext context, std::string id, PinId pin)
    : Part(kType, std::move(id)), ports_(context.ports), pin_(pin) {
  ports_.add_recorder(*this);
}

Voltmeter::~Voltmeter() { ports_.remove_recorder(*this); }

void Voltmeter::reset() {
  seen_.clear();
  changes_ = 0;
  changed_ = false;
}

void Voltmeter::record(const PinChange& c) {
  if (c.pin != pin_) return;
  const double v = c.volts;
  const auto at = std::lower_bound(seen_.begin(), seen_.end(), v);
  if (at == seen_.end() || *at != v) seen_.insert(at, v);
  // A change of value from the one before (the value at power-on before the first).
  const double before = changed_ ? last_ : ports_.initial_voltage(pin_);
  if (v != before) {
    ++changes_;
    last_ = v;
    changed_ = true;
  }
}

std::vector<double> Voltmeter::levels() const {
  std::vector<double> out = seen_;
  const double initial = ports_.initial_voltage(pin_);
  const auto at = std::lower_bound(out.begin(), out.end(), initial);
  if (at == out.end() || *at != initial) out.insert(at, initial);
  return out;
}

std::size_t Voltmeter::changes() const { return changes_; }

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
