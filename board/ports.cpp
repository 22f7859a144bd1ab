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

namespace {

const char* drive_name(Drive d) {
  switch (d) {
    case Drive::Float: return "float";
    case Drive::Low: return "low";
    case Drive::High: return "high";
    case Drive::PullDown: return "pull-down";
    case Drive::PullUp: return "pull-up";
  }
  return "?";
}

}  // namespace

Drive PinDriver::effective() const {
  if (analog_) return volts_ >= kVcc / 2 ? Drive::High : Drive::Low;
  return drive_;
}

void PinDriver::set(Drive d) {
  if (d == drive_ && !analog_) return;
  const Drive before = effective();
  const bool was_analog = analog_;
  drive_ = d;
  analog_ = false;
  ports_->driver_changed(*this, before, was_analog);
}

void PinDriver::set_voltage(double volts) {
  const Drive before = effective();
  const bool was_analog = analog_;
  analog_ = true;
  volts_ = volts;
  drive_ = effective();
  ports_->driver_changed(*this, before, was_analog);
}

void Ports::count(PinState& s, Drive d, int delta) {
  const auto step = [delta](std::uint16_t& n) { n = static_cast<std::uint16_t>(n + delta); };
  switch (d) {
    case Drive::Float: break;
    case Drive::Low: step(s.lows); break;
    case Drive::High: step(s.highs); break;
    case Drive::PullDown: step(s.downs); break;
    case Drive::PullUp: step(s.ups); break;
  }
}

int Ports::peripheral_level(const PinState& s) {
  // The output of the selected function that drives (a second model of one channel may sit idle beside it).
  const int fn = pfs::function_of(s.word);
  for (const PinDriver* o = s.outputs; o != nullptr; o = o->next_) {
    if (o->function_ != fn) continue;
    const Drive e = o->effective();
    if (e == Drive::High) return 1;
    if (e == Drive::Low) return 0;
  }
  return -1;
}

inline int Ports::chip_drive(const PinState& s) {
  const std::uint32_t w = s.word;
  if ((w & pfs::kAnalog) != 0) return -1;  // the analogue function: no digital output
  int level = -1;
  if ((w & pfs::kPeripheral) != 0) {
    level = peripheral_level(s);
  } else if ((w & pfs::kOutput) != 0) {
    level = s.latch ? 1 : 0;
  }
  // Open drain: NMOS drives only low, PMOS only high; otherwise the output lets go.
  if (level == 1 && (w & pfs::kNmos) != 0) return -1;
  if (level == 0 && (w & pfs::kPmos) != 0) return -1;
  return level;
}

inline Ports::Resolved Ports::compute(const PinState& s) {
  const int chip = chip_drive(s);
  const unsigned highs = s.highs + (chip == 1 ? 1u : 0u);
  const unsigned lows = s.lows + (chip == 0 ? 1u : 0u);
  if (highs != 0 && lows != 0) [[unlikely]] {
    // Strong drivers fight: the chip's input buffer follows its own output, which has the lowest
    // impedance at the pad; between outside drivers alone the sink wins.
    return {chip == 1, true};
  }
  if (highs != 0) return {true, false};
  if (lows != 0) return {false, false};
  const bool chip_pull = (s.word & pfs::kPullUp) != 0 && (s.word & pfs::kOutput) == 0;
  const unsigned ups = s.ups + (chip_pull ? 1u : 0u);
  // A floating input reads low; so do opposing pulls, which leave the pin in the middle. A pin that
  // carries an analogue value has its source.
  return {ups != 0 && s.downs == 0, false, ups == 0 && s.downs == 0 && !s.analog};
}

inline void Ports::resolve(PinId pin, PinState& s) {
  // The commonest net first: a push-pull port output that nothing outside drives strongly.
  constexpr std::uint32_t kKind = pfs::kOutput | pfs::kNmos | pfs::kPmos | pfs::kAnalog | pfs::kPeripheral;
  const bool alone = (s.word & kKind) == pfs::kOutput && (s.highs | s.lows) == 0;
  const Resolved r = alone ? Resolved{s.latch, false} : compute(s);
  // Most pins carry no analogue value: their level alone says whether anything changed.
  if (r.level == s.level && r.contention == s.contention && r.floating == s.floating && !s.analog) return;
  if (!r.contention && !s.contention && !s.analog && !r.floating && !s.floating) [[likely]] {
    // A plain digital edge.
    s.level = r.level;
    ++changes_;
    if (recording_) [[unlikely]] record({scheduler_.now(), pin, r.level, false, r.level ? static_cast<float>(kVcc) : 0.0f});
    for (auto& l : s.listeners) l(pin, r.level);
    if (s.inputs != nullptr) update_inputs(s);
    if (on_any_change) on_any_change(pin, r.level);
    return;
  }
  settle(pin, s, r);
}

double Ports::volts_of(const PinState& s, bool level) {
  // A peripheral's analogue output (a DAC) reaches the pin while the pin is in its analogue mode.
  const bool connected = s.source != nullptr && (s.source->function_ < 0 || (s.word & pfs::kAnalog) != 0);
  if (connected) return s.source->volts_;
  return level ? kVcc : 0.0;
}

void Ports::configure(PinId pin, std::uint32_t word) {
  auto& s = state(pin);
  s.word = word;
  if (!s.configured) s.configured_at = scheduler_.now();
  s.configured = true;
  // The function register carries the output data bit too.
  s.latch = (word & pfs::kOutputHigh) != 0;
  if (tracing_) config_writes_.emplace_back(pin, word);
  resolve(pin, s);
  if (s.inputs != nullptr) update_inputs(s);  // a peripheral's input may have been connected or cut off
}

void Ports::write(PinId pin, bool level) {
  auto& s = state(pin);
  s.latch = level;
  if (level) {
    s.word |= pfs::kOutputHigh;
  } else {
    s.word &= ~pfs::kOutputHigh;
  }
  resolve(pin, s);
}

void Ports::drive(PinId pin, Drive d) {
  auto& s = state(pin);
  count(s, s.external, -1);
  s.external = d;
  count(s, d, +1);
  resolve(pin, s);
}

PinDriver& Ports::attach(PinId pin, std::string_view who) {
  auto& s = state(pin);
  drivers_.push_back(PinDriver(*this, pin, std::string(who), -1));
  PinDriver& d = drivers_.back();
  d.next_ = s.drivers;
  s.drivers = &d;
  return d;
}

PinDriver& Ports::peripheral_output(PinId pin, int function, std::string_view who) {
  auto& s = state(pin);
  drivers_.push_back(PinDriver(*this, pin, std::string(who), function));
  PinDriver& d = drivers_.back();
  d.next_ = s.outputs;
  s.outputs = &d;
  return d;
}

PinInput& Ports::peripheral_input(PinId pin, int function, bool idle, std::function<void(bool)> listener) {
  auto& s = state(pin);
  inputs_.push_back(PinInput(pin, function, idle, std::move(listener)));
  PinInput& in = inputs_.back();
  in.seen_ = pfs::function_of(s.word) == function ? s.level : idle;
  in.next_ = s.inputs;
  s.inputs = &in;
  return in;
}

void Ports::driver_changed(PinDriver& d, Drive before, bool was_analog) {
  auto& s = state(d.pin_);
  if (d.function_ < 0) {
    count(s, before, -1);
    count(s, d.effective(), +1);
  }
  if (d.analog_ || was_analog) [[unlikely]] analog_changed(s, d);
  resolve(d.pin_, s);
}

void Ports::analog_changed(PinState& s, PinDriver& d) {
  if (d.analog_) {
    if (!s.analog) s.volts = static_cast<float>(volts_of(s, s.level));  // from here on the pin's record carries volts
    s.source = &d;
    s.analog = true;
  } else if (s.source == &d) {
    // Another driver with an analogue value takes over, if there is one.
    s.source = nullptr;
    for (PinDriver* list : {s.drivers, s.outputs}) {
      for (PinDriver* o = list; o != nullptr && s.source == nullptr; o = o->next_) {
        if (o->analog_) s.source = o;
      }
    }
  }
}

double Ports::voltage(PinId pin) const {
  const auto& s = state(pin);
  return volts_of(s, s.level);
}

std::string Ports::describe_drivers(PinId pin) const {
  const auto& s = state(pin);
  std::string out;
  auto add = [&out](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
  const int chip = chip_drive(s);
  if (chip >= 0) {
    // A peripheral's output is named by its peripheral ("SCI9 TXD high").
    std::string source = "chip output";
    for (const PinDriver* o = s.outputs; o != nullptr && (s.word & pfs::kPeripheral) != 0; o = o->next_) {
      if (o->function_ == pfs::function_of(s.word) && o->drive_ != Drive::Float) {
        source = o->who_;
        break;
      }
    }
    add(source + (chip == 1 ? " high" : " low"));
  }
  if ((s.word & pfs::kPullUp) != 0 && (s.word & pfs::kOutput) == 0) add("chip pull-up");
  if (s.external != Drive::Float) add(std::string("outside ") + drive_name(s.external));
  for (const PinDriver* d = s.drivers; d != nullptr; d = d->next_) {
    if (d->analog_) {
      char volts[32];
      std::snprintf(volts, sizeof volts, "%.3f V", d->volts_);
      add(d->who_ + " " + volts);
    } else if (d->drive_ != Drive::Float) {
      add(d->who_ + " " + drive_name(d->drive_));
    }
  }
  return out.empty() ? "nothing" : out;
}

bool Ports::read_by_firmware(PinId pin) {
  auto& s = state(pin);
  if (s.floating && !s.floating_told) [[unlikely]] {
    s.floating_told = true;
    if (on_floating_read) on_floating_read(pin);
  }
  return s.level;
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

void Ports::update_inputs(PinState& s) {
  const int fn = pfs::function_of(s.word);
  for (PinInput* in = s.inputs; in != nullptr; in = in->next_) {
    const bool seen = in->function_ == fn ? s.level : in->idle_;
    if (seen == in->seen_) continue;
    in->seen_ = seen;
    if (in->listener_) in->listener_(seen);
  }
}

void Ports::record(const PinChange& change) {
  if (tracing_) trace_.push_back(change);
  for (PinRecorder* r : recorders_) r->record(change);
}

void Ports::settle(PinId pin, PinState& s, Resolved r) {
  const auto volts = static_cast<float>(volts_of(s, r.level));
  const bool level_changed = r.level != s.level;
  const bool edge = level_changed || r.contention != s.contention || volts != s.volts;
  if (!edge && r.floating == s.floating) return;
  const bool newly_contended = r.contention && !s.contention;
  s.level = r.level;
  s.contention = r.contention;
  s.floating = r.floating;
  s.volts = volts;
  ++changes_;
  if (recording_) record({scheduler_.now(), pin, r.level, r.contention, volts, r.floating, edge});
  if (level_changed) {
    for (auto& l : s.listeners) l(pin, r.level);
    if (s.inputs != nullptr) update_inputs(s);
  }
  if (newly_contended && !s.contention_told) [[unlikely]] {
    s.contention_told = true;
    if (on_contention) on_contention(pin);
  }
  if (on_any_change) on_any_change(pin, r.level);
}

void Ports::reset() {
  // Drivers on the nets stay as they are: parts set them before power-on, and reset themselves.
  for (auto& s : pins_) {
    s.word = 0;
    s.configured = false;
    s.latch = false;
    s.analog = s.source != nullptr;
    const Resolved r = compute(s);
    // A fight between outside drivers set before power-on that still goes on was told already.
    s.contention_told = s.contention_told && r.contention;
    s.level = r.level;
    s.contention = r.contention;
    s.floating = r.floating;
    s.initial_floating = r.floating;
    s.floating_told = false;
    s.volts = static_cast<float>(volts_of(s, r.level));
    s.initial = s.level;
    s.initial_volts = s.volts;
    for (PinInput* in = s.inputs; in != nullptr; in = in->next_) in->seen_ = in->idle_;
  }
  trace_.clear();
  config_writes_.clear();
  ++changes_;  // every level may be new
}

}  // namespace vb
