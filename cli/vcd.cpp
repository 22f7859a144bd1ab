#include "cli/vcd.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

namespace vboard {

namespace {
struct Scale {
  const char* text;
  vb::Picos tick;
};
constexpr Scale kScales[] = {{"1ps", 1},          {"10ps", 10},         {"100ps", 100},
                             {"1ns", 1'000},      {"10ns", 10'000},     {"100ns", 100'000},
                             {"1us", 1'000'000},  {"10us", 10'000'000}, {"100us", 100'000'000},
                             {"1ms", 1'000'000'000}};

std::string vcd_unit(vb::Picos tick) {
  for (const auto& s : kScales) {
    if (s.tick == tick) {
      std::string t = s.text;
      // "10us" -> "10 us"
      const auto pos = t.find_first_not_of("0123456789");
      return t.substr(0, pos) + " " + t.substr(pos);
    }
  }
  return "1 us";
}

// Short identifiers from the printable range, as VCD asks.
std::string identifier(std::size_t n) {
  std::string id;
  do {
    id.push_back(static_cast<char>('!' + n % 94));
    n /= 94;
  } while (n != 0);
  return id;
}
}  // namespace

std::optional<vb::Picos> parse_timescale(std::string_view text) {
  for (const auto& s : kScales) {
    if (text == s.text) return s.tick;
  }
  return std::nullopt;
}

namespace {
// A real value as VCD writes it: "r1.65 id".
void real_value(std::ostream& out, double volts, const std::string& id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "r%.6g ", volts);
  out << buf << id << '\n';
}
}  // namespace

void write_vcd(std::ostream& out, const vb::Ports& ports, const std::vector<vb::PinId>& pins, vb::Picos end,
               vb::Picos tick) {
  std::map<vb::PinId, std::string> ids;
  for (std::size_t i = 0; i < pins.size(); ++i) ids[pins[i]] = identifier(i);
  // A pin that has carried an analogue value is a real-valued signal in volts, the others one bit each.
  auto analog = [&ports](vb::PinId pin) { return ports.carries_analog(pin); };

  out << "$version vboard $end\n";
  out << "$timescale " << vcd_unit(tick) << " $end\n";
  out << "$scope module board $end\n";
  for (auto pin : pins) {
    out << (analog(pin) ? "$var real 64 " : "$var wire 1 ") << ids[pin] << ' ' << vb::pin_name(pin) << " $end\n";
  }
  out << "$upscope $end\n$enddefinitions $end\n";
  out << "#0\n$dumpvars\n";
  for (auto pin : pins) {
    if (analog(pin)) {
      real_value(out, ports.initial_voltage(pin), ids[pin]);
    } else {
      out << (ports.initial_level(pin) ? '1' : '0') << ids[pin] << '\n';
    }
  }
  out << "$end\n";

  vb::Picos last = 0;
  for (const auto& c : ports.trace()) {
    auto it = ids.find(c.pin);
    if (it == ids.end()) continue;
    const vb::Picos t = c.when / tick;
    if (t != last) {
      out << '#' << t << '\n';
      last = t;
    }
    if (analog(c.pin)) {
      real_value(out, c.volts, it->second);
    } else {
      // Strong drivers that disagree leave the level undefined: "x".
      out << (c.contention ? 'x' : c.level ? '1' : '0') << it->second << '\n';
    }
  }
  const vb::Picos stop = end / tick;
  if (stop > last) out << '#' << stop << '\n';
}

}  // namespace vboard
