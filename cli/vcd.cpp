#include "cli/vcd.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>

#include "board/wiring.hpp"
#include "cli/session.hpp"
#include "cli/usage.hpp"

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
// The default is never coarser than this: it keeps the phases of a run readable in microseconds.
constexpr vb::Picos kCoarsestDefault = 1'000'000;

std::string scale_text(vb::Picos tick) {
  for (const auto& s : kScales) {
    if (s.tick == tick) return s.text;
  }
  return "1us";
}

std::string vcd_unit(vb::Picos tick) {
  const std::string t = scale_text(tick);
  // "10us" -> "10 us"
  const auto pos = t.find_first_not_of("0123456789");
  return t.substr(0, pos) + " " + t.substr(pos);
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

// A real value as VCD writes it before the identifier: "r1.65 ".
std::string real_text(double volts) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "r%.6g ", volts);
  return buf;
}

// High-impedance from power-on until the first configuration (or all along, for a pin none writes):
// nothing drives the pin, neither the chip (no configuration yet) nor anything outside (it would hold a
// level, or a pull-up would show high).
bool floating_at_power_on(const vb::Ports& ports, vb::PinId pin) {
  return (!ports.configured(pin) || ports.configured_at(pin) > 0) && !ports.initial_level(pin) &&
         ports.external(pin) == vb::Drive::Float && !ports.carries_analog(pin);
}

// Whether some pin changes twice within one step of `tick` (changes at one instant aside).
std::optional<vb::PinId> unresolved(const std::vector<vb::PinChange>& trace,
                                    const std::map<vb::PinId, std::size_t>& listed, vb::Picos tick) {
  std::map<vb::PinId, vb::Picos> last;
  for (const auto& c : trace) {
    if (!listed.count(c.pin)) continue;
    auto [it, fresh] = last.try_emplace(c.pin, c.when);
    if (!fresh) {
      if (it->second != c.when && it->second / tick == c.when / tick) return c.pin;
      it->second = c.when;
    }
  }
  return std::nullopt;
}
}  // namespace

std::optional<vb::Picos> parse_timescale(std::string_view text) {
  for (const auto& s : kScales) {
    if (text == s.text) return s.tick;
  }
  return std::nullopt;
}

vb::Picos default_timescale(const vb::Ports& ports, const std::vector<vb::PinId>& pins) {
  std::map<vb::PinId, std::size_t> listed;
  for (std::size_t i = 0; i < pins.size(); ++i) listed[pins[i]] = i;
  for (auto s = std::rbegin(kScales); s != std::rend(kScales); ++s) {
    if (s->tick > kCoarsestDefault) continue;
    if (!unresolved(ports.trace(), listed, s->tick)) return s->tick;
  }
  return 1;
}

std::optional<vb::PinId> write_vcd(std::ostream& out, const vb::Ports& ports, const std::vector<vb::PinId>& pins,
                                   vb::Picos end, vb::Picos tick, const std::map<vb::PinId, std::string>& uses) {
  return write_vcd(out, ports, pins, end, tick, uses, [&ports](const ChangeVisitor& visit) {
    for (const auto& c : ports.trace()) visit(c);
  });
}

std::optional<vb::PinId> write_vcd(std::ostream& out, const vb::Ports& ports, const std::vector<vb::PinId>& pins,
                                   vb::Picos end, vb::Picos tick, const std::map<vb::PinId, std::string>& uses,
                                   const ChangeSource& changes) {
  std::map<vb::PinId, std::size_t> index;
  for (std::size_t i = 0; i < pins.size(); ++i) index[pins[i]] = i;
  const auto ids = [&](vb::PinId pin) { return identifier(index.at(pin)); };
  // A board use is a signal of its own (sigrok's VCD reader feeds only the first name of an identifier),
  // with the same changes as its pin.
  std::map<vb::PinId, std::string> use_ids;
  for (auto pin : pins) {
    if (uses.count(pin)) use_ids[pin] = identifier(pins.size() + use_ids.size());
  }
  // Writes a value of `pin` ("1", "z", "r1.65 ") to its signals.
  auto value = [&](const std::string& v, vb::PinId pin) {
    out << v << ids(pin) << '\n';
    if (const auto u = use_ids.find(pin); u != use_ids.end()) out << v << u->second << '\n';
  };
  // A pin that has carried an analogue value is a real-valued signal in volts, the others one bit each.
  auto analog = [&ports](vb::PinId pin) { return ports.carries_analog(pin); };

  out << "$version vboard $end\n";
  out << "$timescale " << vcd_unit(tick) << " $end\n";
  out << "$scope module board $end\n";
  for (auto pin : pins) {
    const char* kind = analog(pin) ? "$var real 64 " : "$var wire 1 ";
    out << kind << ids(pin) << ' ' << vb::pin_name(pin) << " $end\n";
  }
  out << "$upscope $end\n";
  // The same signals by their use on the board.
  if (!use_ids.empty()) {
    out << "$scope module uses $end\n";
    for (const auto& [pin, id] : use_ids) {
      out << (analog(pin) ? "$var real 64 " : "$var wire 1 ") << id << ' ' << uses.at(pin) << " $end\n";
    }
    out << "$upscope $end\n";
  }
  out << "$enddefinitions $end\n";
  out << "#0\n$dumpvars\n";
  // Pins shown `z` until their first configuration, by that instant.
  std::multimap<vb::Picos, vb::PinId> configured;
  std::map<vb::PinId, char> level;
  for (auto pin : pins) {
    if (analog(pin)) {
      value(real_text(ports.initial_voltage(pin)), pin);
    } else if (floating_at_power_on(ports, pin)) {
      value("z", pin);
      // From its first configuration the pin has the level it resolves to; a pin none writes stays `z`
      // until something outside changes it.
      if (ports.configured(pin)) configured.emplace(ports.configured_at(pin), pin);
      level[pin] = '0';
    } else {
      level[pin] = ports.initial_level(pin) ? '1' : '0';
      value(std::string(1, level[pin]), pin);
    }
  }
  out << "$end\n";

  // One step at a time: every pin's last value in the step, written once.
  std::optional<vb::PinId> merged;
  vb::Picos step = 0;
  std::map<vb::PinId, std::string> pending;  // pin -> value text ("1", "x", "r1.65 ")
  std::map<vb::PinId, vb::Picos> changed_at;
  vb::Picos written = 0;  // "#0" opens the record already
  auto flush = [&] {
    if (pending.empty()) return;
    if (step != written) out << '#' << step << '\n';
    written = step;
    for (const auto& [pin, v] : pending) value(v, pin);
    pending.clear();
  };
  auto note = [&](vb::Picos when, vb::PinId pin, std::string value) {
    const vb::Picos t = when / tick;
    if (t != step) {
      flush();
      step = t;
    }
    auto [it, fresh] = changed_at.try_emplace(pin, when);
    if (!fresh) {
      if (it->second != when && it->second / tick == t && !merged) merged = pin;
      it->second = when;
    }
    pending[pin] = std::move(value);
  };
  auto configure_until = [&](vb::Picos when) {
    while (!configured.empty() && configured.begin()->first <= when) {
      const auto pin = configured.begin()->second;
      note(configured.begin()->first, pin, std::string(1, level[pin]));
      configured.erase(configured.begin());
    }
  };
  changes([&](const vb::PinChange& c) {
    if (!index.count(c.pin)) return;
    configure_until(c.when);
    if (analog(c.pin)) {
      note(c.when, c.pin, real_text(c.volts));
    } else {
      // Strong drivers that disagree leave the level undefined: "x".
      const char v = c.contention ? 'x' : c.level ? '1' : '0';
      level[c.pin] = v;
      note(c.when, c.pin, std::string(1, v));
    }
  });
  configure_until(end);
  flush();
  const vb::Picos stop = end / tick;
  if (stop > written) out << '#' << stop << '\n';
  return merged;
}

std::vector<vb::PinId> traced_pins(const Session& session, bool debug_pins) {
  const auto& trace = const_cast<Session&>(session).board().ports.trace();
  return traced_pins(session, debug_pins, [&trace](vb::PinId pin) {
    return std::any_of(trace.begin(), trace.end(), [pin](const vb::PinChange& c) { return c.pin == pin; });
  });
}

std::vector<vb::PinId> traced_pins(const Session& session, bool debug_pins,
                                   const std::function<bool(vb::PinId)>& changed) {
  auto& ports = const_cast<Session&>(session).board().ports;
  auto pins = ports.configured_pins();
  for (const auto* led : session.leds()) {
    if (std::find(pins.begin(), pins.end(), led->pin()) == pins.end()) pins.push_back(led->pin());
  }
  if (!debug_pins) {
    constexpr vb::PinId kSwdio = 0x0108, kSwclk = 0x0300;
    std::erase_if(pins, [&](vb::PinId p) { return (p == kSwdio || p == kSwclk) && !changed(p); });
  }
  std::sort(pins.begin(), pins.end());
  return pins;
}

std::map<vb::PinId, std::string> board_uses(const Session& session) {
  namespace w = vb::wiring;
  std::map<vb::PinId, std::string> uses;
  for (const auto& l : w::kLeds) uses.emplace(l.pin, std::string(l.name));
  for (const auto& s : w::kSwitches) uses.emplace(s.pin, std::string(s.name));
  // A channel's pins carry its name where the program gives them to it (P207 is SCI4's transmit pin in
  // pixelchain, the touch unit's capacitor pin in padlamp).
  const auto& ports = const_cast<Session&>(session).board().ports;
  for (const auto& s : w::kSci) {
    const int fn = w::sci_function(s.channel);
    if (ports.selects(s.txd, fn)) uses.emplace(s.txd, "SCI" + std::to_string(s.channel) + "_TXD");
    if (ports.selects(s.rxd, fn)) uses.emplace(s.rxd, "SCI" + std::to_string(s.channel) + "_RXD");
  }
  for (const auto& part : session.manifest().parts) {
    for (const auto& p : part.pins) {
      std::string role = p.role;
      for (auto& ch : role) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      uses.emplace(p.pin, part.pins.size() == 1 ? part.id : part.id + "_" + role);
    }
  }
  return uses;
}

namespace {
// The coarsest default timescale under which none of `pins` changed twice in one step, from the steps at
// which each pin was found unresolved (bit n: at kScales[n]).
vb::Picos default_from(const std::array<std::uint16_t, vb::kPorts * vb::kPinsPerPort>& unresolved_at,
                       const std::vector<vb::PinId>& pins) {
  std::uint16_t any = 0;
  for (auto pin : pins) any |= unresolved_at[VcdStream::slot(pin)];
  for (std::size_t n = std::size(kScales); n-- > 0;) {
    if (kScales[n].tick <= kCoarsestDefault && (any & (1u << n)) == 0) return kScales[n].tick;
  }
  return 1;
}

void put_varint(std::FILE* f, std::uint64_t v) {
  while (v >= 0x80) {
    std::fputc(static_cast<int>((v & 0x7F) | 0x80), f);
    v >>= 7;
  }
  std::fputc(static_cast<int>(v), f);
}

bool get_varint(std::FILE* f, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const int c = std::fgetc(f);
    if (c == EOF) return false;
    v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

constexpr int kLevel = 1, kContention = 2, kVolts = 4;
float digital_volts(bool level) { return level ? static_cast<float>(vb::kVcc) : 0.0f; }
}  // namespace

VcdStream::VcdStream(std::string path, Session& session, std::string timescale, bool debug_pins)
    : path_(std::move(path)), session_(session), timescale_(std::move(timescale)), debug_pins_(debug_pins) {
  out_.open(path_, std::ios::binary | std::ios::trunc);
  if (!out_) throw UsageError("cannot write VCD file '" + path_ + "'");
  spool_ = std::tmpfile();
  if (spool_ == nullptr) throw UsageError("cannot make a temporary file for the VCD file '" + path_ + "'");
  session_.board().ports.set_recorder(this);
}

VcdStream::~VcdStream() { finish(); }

void VcdStream::record(const vb::PinChange& c) {
  const std::size_t n = slot(c.pin);
  // Whether this change falls in the same step as the pin's last one, at each timescale offered.
  if (changed_[n] && last_[n] != c.when) {
    for (std::size_t k = 0; k < std::size(kScales); ++k) {
      if (last_[n] / kScales[k].tick == c.when / kScales[k].tick) unresolved_at_[n] |= static_cast<std::uint16_t>(1u << k);
    }
  }
  changed_[n] = true;
  last_[n] = c.when;
  const bool volts = c.volts != digital_volts(c.level);
  put_varint(spool_, c.when - spooled_until_);
  spooled_until_ = c.when;
  std::fputc(static_cast<int>(n), spool_);
  std::fputc((c.level ? kLevel : 0) | (c.contention ? kContention : 0) | (volts ? kVolts : 0), spool_);
  if (volts) std::fwrite(&c.volts, sizeof c.volts, 1, spool_);
}

void VcdStream::finish(std::ostream& log) {
  if (finished_) return;
  finished_ = true;
  auto& b = session_.board();
  b.ports.set_recorder(nullptr);
  const auto pins = traced_pins(session_, debug_pins_, [this](vb::PinId pin) { return changed_[slot(pin)]; });
  const vb::Picos fastest = default_from(unresolved_at_, pins);
  const vb::Picos tick = timescale_.empty() ? fastest : *parse_timescale(timescale_);
  std::fflush(spool_);
  std::rewind(spool_);
  const auto merged = write_vcd(out_, b.ports, pins, b.now(), tick, board_uses(session_),
                                [this](const ChangeVisitor& visit) {
    vb::PinChange c{};
    vb::Picos when = 0;
    std::uint64_t delta = 0;
    while (get_varint(spool_, delta)) {
      when += delta;
      const int n = std::fgetc(spool_);
      const int flags = std::fgetc(spool_);
      if (n == EOF || flags == EOF) break;
      c.when = when;
      c.pin = static_cast<vb::PinId>((n / vb::kPinsPerPort) * 256 + n % vb::kPinsPerPort);
      c.level = (flags & kLevel) != 0;
      c.contention = (flags & kContention) != 0;
      c.volts = digital_volts(c.level);
      if ((flags & kVolts) != 0 && std::fread(&c.volts, sizeof c.volts, 1, spool_) != 1) break;
      visit(c);
    }
  });
  std::fclose(spool_);
  spool_ = nullptr;
  out_.close();
  log << "[vboard] wrote " << path_ << " (" << pins.size() << " pins, timescale " << scale_text(tick) << ")\n";
  if (merged) {
    log << "[vboard] warning: at " << scale_text(tick) << " a step holds two changes of " << vb::pin_name(*merged)
        << "; the VCD keeps the later level (" << scale_text(fastest)
        << " resolves the fastest edge, or leave --vcd-timescale out)\n";
  }
}

}  // namespace vboard
