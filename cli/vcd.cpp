#include "cli/vcd.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <map>

#include "board/sci.hpp"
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
  // A net that nothing drives and nothing pulls is `z` (high impedance), whenever it is so: before the
  // pin table configures it, an input nothing outside holds, a line a peripheral lets go between frames.
  std::map<vb::PinId, char> level;
  for (auto pin : pins) {
    if (analog(pin)) {
      value(real_text(ports.initial_voltage(pin)), pin);
    } else if (ports.initial_floating(pin)) {
      value("z", pin);
      level[pin] = 'z';
    } else {
      level[pin] = ports.initial_level(pin) ? '1' : '0';
      value(std::string(1, level[pin]), pin);
    }
  }
  out << "$end\n";

  // The changes, the bulk of a long run's file: by pin slot, into a buffer written out in large pieces.
  constexpr std::size_t kSlots = vb::kPorts * vb::kPinsPerPort;
  const auto slot = [](vb::PinId pin) { return static_cast<std::size_t>((pin >> 8) * vb::kPinsPerPort + (pin & 0xFF)); };
  struct Signal {
    bool listed = false;
    bool analog = false;
    std::string id, use_id;  // use_id empty: no board use
    char level = '0';
    bool changed = false;    // `changed_at` holds its last change
    vb::Picos changed_at = 0;
    bool pending = false;    // a value waits for the step to be written
    char value = 0;          // the waiting value: a level, or 'r' for `volts`
    float volts = 0;
  };
  std::vector<Signal> signals(kSlots);
  for (auto pin : pins) {
    Signal& sig = signals[slot(pin)];
    sig.listed = true;
    sig.analog = analog(pin);
    sig.id = ids(pin);
    if (const auto u = use_ids.find(pin); u != use_ids.end()) sig.use_id = u->second;
    if (const auto l = level.find(pin); l != level.end()) sig.level = l->second;
  }
  std::string buf;
  buf.reserve(1 << 17);
  const auto spill = [&] {
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    buf.clear();
  };
  const auto put_value = [&](const Signal& sig) {
    const std::string v = sig.value == 'r' ? real_text(sig.volts) : std::string(1, sig.value);
    buf += v;
    buf += sig.id;
    buf += '\n';
    if (!sig.use_id.empty()) {
      buf += v;
      buf += sig.use_id;
      buf += '\n';
    }
  };
  std::array<std::uint64_t, (kSlots + 63) / 64> waiting{};  // slots with a pending value

  // One step at a time: every pin's last value in the step, written once, in pin order.
  std::optional<vb::PinId> merged;
  vb::Picos step = 0;
  bool any_pending = false;
  vb::Picos written = 0;  // "#0" opens the record already
  auto flush = [&] {
    if (!any_pending) return;
    if (step != written) {
      buf += '#';
      buf += std::to_string(step);
      buf += '\n';
    }
    written = step;
    for (std::size_t w = 0; w < waiting.size(); ++w) {
      for (std::uint64_t bits = waiting[w]; bits != 0; bits &= bits - 1) {
        Signal& sig = signals[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))];
        put_value(sig);
        sig.pending = false;
      }
      waiting[w] = 0;
    }
    any_pending = false;
    if (buf.size() > (1 << 16)) spill();
  };
  auto note = [&](vb::Picos when, vb::PinId pin, char value, float volts) {
    const vb::Picos t = when / tick;
    if (t != step) {
      flush();
      step = t;
    }
    const std::size_t n = slot(pin);
    Signal& sig = signals[n];
    if (sig.changed) {
      if (sig.changed_at != when && sig.changed_at / tick == t && !merged) merged = pin;
    }
    sig.changed = true;
    sig.changed_at = when;
    sig.value = value;
    sig.volts = volts;
    sig.pending = true;
    waiting[n / 64] |= std::uint64_t{1} << (n % 64);
    any_pending = true;
  };
  changes([&](const vb::PinChange& c) {
    if (!vb::valid_pin(c.pin)) return;
    Signal& sig = signals[slot(c.pin)];
    if (!sig.listed) return;
    if (sig.analog) {
      note(c.when, c.pin, 'r', c.volts);
    } else {
      // Strong drivers that disagree leave the level undefined: "x".
      sig.level = c.contention ? 'x' : c.floating ? 'z' : c.level ? '1' : '0';
      note(c.when, c.pin, sig.level, 0);
    }
  });
  flush();
  const vb::Picos stop = end / tick;
  if (stop > written) {
    buf += '#';
    buf += std::to_string(stop);
    buf += '\n';
  }
  spill();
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
  // The lamps' pins (parts that publish `lit`), traced even before the program configures them.
  for (const auto* part : session.parts()) {
    const vb::Readings r = part->readings();
    const vb::Reading* pin = r.find("pin");
    const auto lamp = pin != nullptr && r.find("lit") != nullptr ? vb::parse_pin(vb::reading_text(*pin)) : std::nullopt;
    if (lamp && std::find(pins.begin(), pins.end(), *lamp) == pins.end()) pins.push_back(*lamp);
  }
  if (!debug_pins) {
    constexpr vb::PinId kSwdio = 0x0108, kSwclk = 0x0300;
    std::erase_if(pins, [&](vb::PinId p) { return (p == kSwdio || p == kSwclk) && !changed(p); });
  }
  std::sort(pins.begin(), pins.end());
  return pins;
}

std::map<vb::PinId, std::string> board_uses(const Session& session) {
  std::map<vb::PinId, std::string> uses;
  // The board's LEDs and switches: its places of a single pin.
  for (const auto& place : vb::BoardDescription::standard().places()) {
    if (place.pins.size() == 1 && place.pins[0].role == "pin") uses.emplace(place.pins[0].pin, place.name);
  }
  // A channel's pins carry its name where the program gives them to it (P207 is SCI4's transmit pin in
  // pixelchain, the touch unit's capacitor pin in padlamp).
  auto& board = const_cast<Session&>(session).board();
  for (int ch = 0; ch < vb::kSciChannels; ++ch) {
    const vb::Sci* s = board.sci(ch);
    if (s == nullptr) continue;
    const int fn = s->pin_function();
    if (board.ports.selects(s->pins().txd, fn)) uses.emplace(s->pins().txd, "SCI" + std::to_string(ch) + "_TXD");
    if (board.ports.selects(s->pins().rxd, fn)) uses.emplace(s->pins().rxd, "SCI" + std::to_string(ch) + "_RXD");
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

void put_varint(std::vector<std::uint8_t>& to, std::uint64_t v) {
  while (v >= 0x80) {
    to.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  to.push_back(static_cast<std::uint8_t>(v));
}

// Reads the spool back in large pieces.
class SpoolReader {
 public:
  explicit SpoolReader(std::FILE* f) : f_(f), buf_(1 << 16) {}
  // The next byte; -1 at the end.
  int get() {
    if (at_ == size_) {
      size_ = std::fread(buf_.data(), 1, buf_.size(), f_);
      at_ = 0;
      if (size_ == 0) return -1;
    }
    return buf_[at_++];
  }
  bool varint(std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const int c = get();
      if (c < 0) return false;
      v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
      if ((c & 0x80) == 0) return true;
    }
    return false;
  }

 private:
  std::FILE* f_;
  std::vector<std::uint8_t> buf_;
  std::size_t at_ = 0, size_ = 0;
};

constexpr int kLevel = 1, kContention = 2, kVolts = 4, kFloating = 8;
float digital_volts(bool level) { return level ? static_cast<float>(vb::kVcc) : 0.0f; }
}  // namespace

namespace {
std::vector<VcdStream*>& open_streams() {
  static std::vector<VcdStream*> streams;
  return streams;
}
}  // namespace

void VcdStream::finish_open_streams(std::ostream& log) {
  // finish() takes a stream off the list.
  while (!open_streams().empty()) {
    VcdStream& stream = *open_streams().back();
    if (const int error = stream.finish(log); error != 0) {
      log << "[vboard] error: " << one_line(stream.out_.failure(error)) << '\n';
    }
  }
}

VcdStream::VcdStream(std::string path, Session& session, std::string timescale, bool debug_pins)
    : path_(std::move(path)),
      session_(session),
      timescale_(std::move(timescale)),
      debug_pins_(debug_pins),
      out_("VCD file", path_) {
  spool_ = std::tmpfile();
  if (spool_ == nullptr) {
    throw UsageError("cannot make a temporary file for the VCD file '" + path_ + "': " + std::strerror(errno));
  }
  session_.board().ports.add_recorder(*this);
  open_streams().push_back(this);
}

VcdStream::~VcdStream() { finish(); }

void VcdStream::record(const vb::PinChange& c) {
  const std::size_t n = slot(c.pin);
  // Whether this change falls in the same step as the pin's last one, at each timescale offered. Steps
  // no longer than the gap cannot hold both; the scales nest, so from the finest that does, every
  // coarser one does too.
  if (changed_[n] && last_[n] != c.when) {
    const vb::Picos gap = c.when - last_[n];
    for (std::size_t k = 0; k < std::size(kScales); ++k) {
      const vb::Picos tick = kScales[k].tick;
      if (tick <= gap) continue;
      if (((unresolved_at_[n] >> k) & 1u) != 0) break;  // and every coarser one, found before
      if (last_[n] / tick != c.when / tick) continue;
      unresolved_at_[n] |= static_cast<std::uint16_t>(~0u << k);
      break;
    }
  }
  changed_[n] = true;
  last_[n] = c.when;
  const bool volts = c.volts != digital_volts(c.level);
  put_varint(pending_, c.when - spooled_until_);
  spooled_until_ = c.when;
  pending_.push_back(static_cast<std::uint8_t>(n));
  pending_.push_back(static_cast<std::uint8_t>((c.level ? kLevel : 0) | (c.contention ? kContention : 0) |
                                               (c.floating ? kFloating : 0) |
                                               (volts ? kVolts : 0)));
  if (volts) {
    std::uint8_t bytes[sizeof c.volts];
    std::memcpy(bytes, &c.volts, sizeof bytes);
    pending_.insert(pending_.end(), bytes, bytes + sizeof bytes);
  }
  if (pending_.size() >= kSpoolPiece) spill();
}

void VcdStream::spill() {
  if (!pending_.empty() && std::fwrite(pending_.data(), 1, pending_.size(), spool_) != pending_.size() &&
      spool_error_ == 0) {
    spool_error_ = errno != 0 ? errno : EIO;
  }
  pending_.clear();
}

void VcdStream::discard() {
  if (finished_) return;
  finished_ = true;
  std::erase(open_streams(), this);
  session_.board().ports.remove_recorder(*this);
  std::fclose(spool_);
  spool_ = nullptr;
  out_.discard();
}

int VcdStream::finish(std::ostream& log) {
  if (finished_) return 0;
  finished_ = true;
  std::erase(open_streams(), this);
  auto& b = session_.board();
  b.ports.remove_recorder(*this);
  const auto pins = traced_pins(session_, debug_pins_, [this](vb::PinId pin) { return changed_[slot(pin)]; });
  const vb::Picos fastest = default_from(unresolved_at_, pins);
  const vb::Picos tick = timescale_.empty() ? fastest : *parse_timescale(timescale_);
  spill();
  std::fflush(spool_);
  errno = 0;
  std::rewind(spool_);
  SpoolReader spool(spool_);
  const auto merged = write_vcd(out_.stream(), b.ports, pins, b.now(), tick, board_uses(session_),
                                [&spool](const ChangeVisitor& visit) {
    vb::PinChange c{};
    vb::Picos when = 0;
    std::uint64_t delta = 0;
    while (spool.varint(delta)) {
      when += delta;
      const int n = spool.get();
      const int flags = spool.get();
      if (n < 0 || flags < 0) break;
      c.when = when;
      c.pin = static_cast<vb::PinId>((n / vb::kPinsPerPort) * 256 + n % vb::kPinsPerPort);
      c.level = (flags & kLevel) != 0;
      c.contention = (flags & kContention) != 0;
      c.floating = (flags & kFloating) != 0;
      c.volts = digital_volts(c.level);
      if ((flags & kVolts) != 0) {
        std::uint8_t bytes[sizeof c.volts];
        for (auto& b : bytes) {
          const int v = spool.get();
          if (v < 0) return;
          b = static_cast<std::uint8_t>(v);
        }
        std::memcpy(&c.volts, bytes, sizeof bytes);
      }
      visit(c);
    }
  });
  std::fclose(spool_);
  spool_ = nullptr;
  // A spool that could not take every change leaves the file short of the run's end: as good as unwritten.
  if (spool_error_ != 0) {
    out_.discard();
    return spool_error_;
  }
  if (const int error = out_.commit(); error != 0) return error;
  log << "[vboard] wrote " << path_ << " (" << pins.size() << " pins, timescale " << scale_text(tick) << ")\n";
  if (merged) {
    log << "[vboard] warning: at " << scale_text(tick) << " a step holds two changes of " << vb::pin_name(*merged)
        << "; the VCD keeps the later level (" << scale_text(fastest)
        << " resolves the fastest edge, or leave --vcd-timescale out)\n";
  }
  return 0;
}

}  // namespace vboard
