#include "board/ports.hpp"

#include <cstdio>
#include <stdexcept>

namespace vb {


std::optional<PinId> parse_pin(std::string_view name) {
  if (name.size() != 4 || (name[0] != 'P' && name[0] != 'p')) return std::nullopt;
  int port = -1;
  const char p = name[1];
  if (p >= '0' && p <= '9') port = p - '0';
  if (p == 'A' || p == 'a') port = 10;
  if (p == 'B' || p == 'b') port = 11;
  if (port < 0 || name[2] < '0' || name[2] > '9' || name[3] < '0' || name[3] > '9') return std::nullopt;
  const int pin = (name[2] - '0') * 10 + (name[3] - '0');
  const auto id = static_cast<PinId>(port * 256 + pin);
  if (!valid_pin(id)) return std::nullopt;
  return id;
}

std::string pin_name(PinId id) {
  static const char digits[] = "0123456789AB";
  char buf[8];
  std::snprintf(buf, sizeof buf, "P%c%02d", digits[(id >> 8) % kPorts], id & 0xFF);
  return buf;
}

void Ports::no_such_pin(PinId pin) { throw std::out_of_range("no such pin " + pin_name(pin)); }

bool Ports::is_output(PinId pin) const {
  const auto& s = state(pin);
  return (s.word & pfs::kOutput) != 0 && (s.word & (pfs::kPeripheral | pfs::kAnalog)) == 0;
}

void Ports::configure(PinId pin, std::uint32_t word) {
  auto& s = state(pin);
  s.word = word;
  s.configured = true;
  // The function register carries the output data bit too.
  s.latch = (word & pfs::kOutputHigh) != 0;
  if (tracing_) config_writes_.emplace_back(pin, word);
  resolve(pin);
}

void Ports::write(PinId pin, bool level) {
  auto& s = state(pin);
  s.latch = level;
  if (level) {
    s.word |= pfs::kOutputHigh;
  } else {
    s.word &= ~pfs::kOutputHigh;
  }
  resolve(pin);
}

void Ports::drive(PinId pin, Drive d) {
  state(pin).external = d;
  resolve(pin);
}

void Ports::peripheral_drive(PinId pin, std::optional<bool> level) {
  state(pin).peripheral = level;
  resolve(pin);
}

void Ports::watch(PinId pin, Listener listener) { state(pin).listeners.push_back(std::move(listener)); }

std::vector<PinId> Ports::configured_pins() const {
  std::vector<PinId> out;
  for (int port = 0; port < kPorts; ++port) {
    for (int n = 0; n < kPinsPerPort; ++n) {
      const auto id = static_cast<PinId>(port * 256 + n);
      if (state(id).configured) out.push_back(id);
    }
  }
  return out;
}

void Ports::resolve(PinId pin) {
  auto& s = state(pin);
  // What the outside world alone would make of the pin.
  const bool pulled = (s.word & pfs::kPullUp) != 0 && (s.word & pfs::kOutput) == 0;
  bool outside = false;
  switch (s.external) {
    case Drive::High: outside = true; break;
    case Drive::Low: outside = false; break;
    case Drive::Float: outside = pulled; break;  // a floating input reads low, high with its pull-up
  }

  bool level = outside;
  if ((s.word & pfs::kAnalog) != 0) {
    level = outside;
  } else if ((s.word & pfs::kPeripheral) != 0) {
    if (s.peripheral) level = *s.peripheral;
  } else if ((s.word & pfs::kOutput) != 0) {
    if ((s.word & pfs::kNmos) != 0) {
      level = s.latch ? outside : false;  // drives low only; released it reads what is outside
    } else if ((s.word & pfs::kPmos) != 0) {
      level = s.latch ? true : outside;  // drives high only
    } else {
      level = s.latch;
    }
  }
  if (level == s.level) return;
  s.level = level;
  if (tracing_) trace_.push_back({scheduler_.now(), pin, level});
  for (auto& l : s.listeners) l(pin, level);
  if (on_any_change) on_any_change(pin, level);
}

void Ports::reset() {
  for (auto& s : pins_) {
    auto listeners = std::move(s.listeners);
    const Drive ext = s.external;
    s = PinState{};
    s.external = ext;
    s.listeners = std::move(listeners);
    s.level = ext == Drive::High;
    s.initial = s.level;
  }
  trace_.clear();
  config_writes_.clear();
}

}  // namespace vb
