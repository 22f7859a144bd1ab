/*
 * Runs a multi-channel touch scan as a chain of timed steps on the virtual clock, paced by the
 * firmware's answers. start() fixes the channel order, then each channel goes through
 * request_write(), write_settings(), measure() and read_count(), and the last read leads to
 * finish(), which raises the end event. The chain has two kinds of link: a scheduled step held in
 * step_, or a wait for the firmware marked by waiting_write_ or waiting_read_. An unanswered
 * request therefore holds the scan where it is until stop(), a power-off or reset().
 */
#include "board/ctsu.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "board/events.hpp"
#include "board/model_kinds.hpp"
#include "board/wiring.hpp"

namespace vb {

namespace {

constexpr PinId kNoPin = 0xFFFF;

// `electrodes`: { TSn: pin } for each channel the board brings out; `tscap`: the TSCAP pin.
BuiltModels build_ctsu(const ModelEntry& e, const ModelServices& s) {
  e.only({"electrodes", "tscap"});
  std::vector<std::pair<int, PinId>> electrodes;
  for (const auto& [name, pin] : e.pins("electrodes")) {
    // A name without the TS prefix, or with nothing after it, becomes -1, so the range check below
    // rejects it together with TS36 and up.
    const int n = name.rfind("TS", 0) == 0 && name.size() > 2 ? std::atoi(name.c_str() + 2) : -1;
    if (n < 0 || n >= Ctsu::kChannels) throw DescriptionError(e.where() + ": no channel " + name + " (TS00 to TS35)");
    electrodes.emplace_back(n, pin);
  }
  BuiltModels built;
  built.emplace_back("ctsu", std::make_unique<Ctsu>(s.scheduler, s.events, s.ports, s.clocks.domain(Clock::Pclkb),
                                                    std::move(electrodes), e.pin("tscap")));
  return built;
}
const ModelKindRegistration kCtsu({"ctsu", build_ctsu});

}  // namespace

Ctsu::Ctsu(Scheduler& scheduler, EventRouter& events, const Ports& ports, const ClockDomain& pclkb,
           std::vector<std::pair<int, PinId>> electrodes, PinId tscap)
    : events_(events), ports_(ports), pclkb_(pclkb), scheduler_(scheduler), wired_(std::move(electrodes)), tscap_(tscap) {}

PinId Ctsu::pin_of(int ts) const {
  for (const auto& [channel, pin] : wired_) {
    if (channel == ts) return pin;
  }
  return kNoPin;
}

// One electrode per pin: attaching to a pin again replaces the earlier one. Only the pointer is
// kept, so the electrode must outlive its use by the unit.
void Ctsu::attach(PinId pin, Electrode& electrode) {
  for (auto& [p, e] : electrodes_) {
    if (p == pin) {
      e = &electrode;
      return;
    }
  }
  electrodes_.emplace_back(pin, &electrode);
}

// Channel mask, clock division, current range and last counts survive a power-off; reset() is what
// clears them.
void Ctsu::power(bool on) {
  if (!on) {
    stop();
    overflow_ = false;
    icomp_ = false;
  }
  powered_ = on;
}

std::vector<int> Ctsu::scan_order() const {
  std::vector<int> out;
  for (int ts = 0; ts < kChannels; ++ts) {
    if ((channels_ >> ts) & 1) out.push_back(ts);
  }
  return out;
}

// With PCLKB at 32 MHz, clock_log2_ 1 and sdpa 15, the unit clock is 16 MHz and the drive rate 16
// MHz / 32 = 500 kHz.
double Ctsu::drive_hz(const CtsuChannelSettings& s) const {
  const double unit_hz = static_cast<double>(pclkb_.hz() >> clock_log2_);
  return unit_hz / (2.0 * (s.sdpa + 1));
}

// At 500 kHz and snum 0 this gives 256 pulses / 500 kHz = 512 us. The zero check also keeps the
// division from yielding an infinity that llround cannot convert.
Duration Ctsu::measurement_time(const CtsuChannelSettings& s) const {
  const double hz = drive_hz(s);
  if (hz <= 0) return seconds(1);  // no clock: a measurement that never really ends
  const double pulses = static_cast<double>(kPulsesPerUnit) * (s.snum + 1);
  return Duration::picos(static_cast<std::uint64_t>(std::llround(pulses / hz * static_cast<double>(kPicosPerS))));
}

void Ctsu::start() {
  if (!powered_ || busy_) return;
  count_ = 0;
  // The order is copied, so changing the channel mask during a scan affects only the next one.
  for (int ts : scan_order()) order_[static_cast<std::size_t>(count_++)] = ts;
  busy_ = true;
  index_ = 0;
  // Latched for the whole scan: an overflow injected after this point waits for the next start(),
  // while finish() looks at ICOMP injections only at the end.
  scan_overflow_ = inject_overflow_ != 0;
  if (inject_overflow_ != 0) {
    ++faults_injected_;
    --inject_overflow_;
  }
  // With no channel enabled there is nothing to request, yet the scan still ends, counts and
  // raises its end event.
  if (count_ == 0) {
    step_ = scheduler_.after(kRequestDelay, [this] { finish(); });
    return;
  }
  step_ = scheduler_.after(kRequestDelay, [this] { request_write(); });
}

// Clearing the wait flags makes a late write_settings() do nothing and a late read_count() return
// the old counter without advancing.
void Ctsu::stop() {
  scheduler_.cancel(step_);
  busy_ = false;
  waiting_write_ = false;
  waiting_read_ = false;
}

void Ctsu::request_write() {
  // Set before the event goes out, so that an answer given from inside raise() would be accepted.
  waiting_write_ = true;
  events_.raise(event::kCtsuWrite);
}

void Ctsu::write_settings(const CtsuChannelSettings& s) {
  if (!busy_ || !waiting_write_) return;  // nothing asked for settings: the write changes nothing
  waiting_write_ = false;
  settings_ = s;
  settings_.offset &= 0x3FF;
  step_ = scheduler_.after(kSettle + measurement_time(settings_), [this] { measure(); });
}

// Picofarads x volts x hertz is scaled to microamperes, less the offset current, times
// microseconds. An offset of 100 in the 80 uA range is 7.8125 uA, which takes 4000 counts off a
// 512 us measurement.
std::uint16_t Ctsu::count_of(int ts, const CtsuChannelSettings& s) {
  const PinId pin = pin_of(ts);
  Electrode* electrode = nullptr;
  // An unwired channel, or a pin set to another function, leaves the electrode null: it measures
  // as 0 pF and no electrode is told the count.
  if (pin != kNoPin && ports_.selects(pin, wiring::fn::kCtsu)) {
    for (auto& [p, e] : electrodes_) {
      if (p == pin) electrode = e;
    }
  }
  const double pf = electrode != nullptr ? std::max(0.0, electrode->picofarads(scheduler_.now())) : 0.0;
  const double sensor_ua = pf * 1e-12 * kVcc * drive_hz(s) * 1e6;
  const double offset_ua = s.offset * range_ua_ / 1024.0;
  const double micros = static_cast<double>(measurement_time(s).count()) / static_cast<double>(kPicosPerUs);
  const double counts = (sensor_ua - offset_ua) * micros * kCountsPerMicroampMicrosecond;
  std::uint16_t out = 0;
  // Both limits are handled before the cast, since converting an out-of-range double to 16 bits is
  // undefined. A result of zero or less reads as 0. The overflow flag stays set over later scans
  // until it is cleared.
  if (scan_overflow_ || counts > 65535.0) {
    out = 0xFFFF;
    overflow_ = true;
  } else if (counts > 0) {
    out = static_cast<std::uint16_t>(counts);
  }
  if (electrode != nullptr) electrode->measured(out);
  return out;
}

void Ctsu::measure() {
  const int ts = order_[static_cast<std::size_t>(index_)];
  counter_ = count_of(ts, settings_);
  last_[static_cast<std::size_t>(ts)] = counter_;
  waiting_read_ = true;
  events_.raise(event::kCtsuRead);
}

// Only the first read after a measurement moves the scan on; repeated reads return the same count
// and skip no channel. With three channels, the third read brings index_ to count_ and schedules
// finish().
std::uint16_t Ctsu::read_count() {
  const std::uint16_t value = counter_;
  if (!busy_ || !waiting_read_) return value;
  waiting_read_ = false;
  ++index_;
  if (index_ < count_) {
    step_ = scheduler_.after(kRequestDelay, [this] { request_write(); });
  } else {
    step_ = scheduler_.after(kRequestDelay, [this] { finish(); });
  }
  return value;
}

void Ctsu::finish() {
  // The unit is idle and its error flag settled before the end event is raised, so a handler can
  // check the flag and start the next scan at once.
  busy_ = false;
  ++scans_;
  changed("scans", scheduler_.now());
  // The internal supply needs its capacitor: without TSCAP on the unit it cannot hold its voltage.
  if (inject_icomp_ != 0 || !ports_.selects(tscap_pin(), wiring::fn::kCtsu)) icomp_ = true;
  if (inject_icomp_ != 0) {
    ++faults_injected_;
    --inject_icomp_;
  }
  events_.raise(event::kCtsuEnd);
}

// Attached electrodes and the channel wiring stay, as they belong to the board. settings_ and
// order_ may keep old values because a scan rewrites them before use.
void Ctsu::reset() {
  scheduler_.cancel(step_);
  powered_ = false;
  channels_ = 0;
  clock_log2_ = 1;
  range_ua_ = 80;
  busy_ = false;
  waiting_write_ = false;
  waiting_read_ = false;
  count_ = 0;
  index_ = 0;
  counter_ = 0;
  overflow_ = false;
  icomp_ = false;
  inject_icomp_ = 0;
  inject_overflow_ = 0;
  scan_overflow_ = false;
  faults_injected_ = 0;
  scans_ = 0;
  last_ = {};
}

// No handle is kept for this step, so neither stop() nor reset() cancels it. Scans add up with
// those already injected.
void Ctsu::fault_at(Picos when, bool icomp, unsigned scans) {
  scheduler_.at(when, [this, icomp, scans] {
    if (icomp) {
      inject_icomp(scans);
    } else {
      inject_overflow(scans);
    }
  });
}

const ModelDecl& Ctsu::settings() {
  static const ModelDecl decl{
      .heading = "capacitive sensing unit",
      .kind = "",
      .params = {{"fault", "", "", "the next scan (or SCANS scans) ends with the ICOMP error\nor every counter over",
                  [](Device& d, const Value& v) {
                    // "overflow*3": the next three scans end with the fault.
                    const auto [when, what] = v.timed();
                    const std::string_view text = what.text();
                    const auto star = text.find('*');
                    const std::string_view kind = text.substr(0, star);
                    unsigned scans = 1;
                    if (star != std::string_view::npos) {
                      const auto times = text.substr(star + 1);
                      const auto [end, ec] = std::from_chars(times.data(), times.data() + times.size(), scans);
                      // The whole text after the star must be a number: "overflow*", "overflow*3x"
                      // and "overflow*0" are all rejected. Without a star the count stays 1.
                      if (times.empty() || ec != std::errc{} || end != times.data() + times.size() || scans == 0 ||
                          scans > 100000) {
                        throw SettingError("bad count '" + std::string(times) + "' for " + std::string(v.key()) +
                                           " (scans from 1 to 100000, as overflow*3)");
                      }
                    }
                    if (kind != "icomp" && kind != "overflow") {
                      throw SettingError("bad fault '" + std::string(kind) + "' for " + std::string(v.key()) +
                                         " (icomp or overflow, with *SCANS for several)");
                    }
                    static_cast<Ctsu&>(d).fault_at(when, kind == "icomp", scans);
                  },
                  "[TIME:]icomp|overflow[*SCANS]"}},
  };
  return decl;
}

// The "scans" key matches the name finish() passes to changed().
void Ctsu::publish(Readings& out) const {
  out.add("faults", faults_injected_);
  out.add("scans", scans_);
}

}  // namespace vb
