/*
 * Each pad computes its capacitance on demand for a given instant, as a sum of base, drift,
 * finger, hum, coupling, burst and noise. The finger is a ramp between 0 and 1 that touch() and
 * tap() start, and that a pad also reads from its neighbour for coupling. Bursts are a pure
 * function of seed and time, whereas noise advances a generator with every sample, so results
 * repeat only for the same sequence of measurements. The outer part owns the pads, links a pair as
 * neighbours, offers them to the sensing unit and forwards their changes.
 */
#include "parts/touch_pad.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vb {

namespace {

// A decimal number from `min` to `max` ("13.9", "-0.5").
double number(const Value& v, double min, double max, std::string_view unit) {
  double out = 0;
  const auto text = v.text();
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be used up, so "13.9pF" fails at the "p". The range test is written as a
  // negation so that a NaN, for which every comparison is false, is refused too.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !(out >= min && out <= max)) {
    char range[96];
    // A string_view need not end in a null, hence the explicit length for the unit.
    std::snprintf(range, sizeof range, "a number of %.*s from %g to %g", static_cast<int>(unit.size()), unit.data(),
                  min, max);
    throw BadValue{range};
  }
  return out;
}

using Decl = PartDeclaration<TouchPads>;

// Names and defaults of pad N's parameters and controls, as data.
template <std::size_t N>
struct PadNames;
// The general template is only declared, so add_pad for an index without a specialisation does not
// compile.
template <>
struct PadNames<0> {
  static constexpr std::string_view touched = "0", base = "0.base", rise = "0.rise", noise = "0.noise",
                                    drift = "0.drift", approach = "0.approach", seed = "0.seed", tap = "0.tap",
                                    burst_rate = "0.burst_rate", burst_length = "0.burst_length",
                                    burst_pf = "0.burst", hum = "0.hum";
  static constexpr std::string_view base_default = "13.9";
};
template <>
struct PadNames<1> {
  static constexpr std::string_view touched = "1", base = "1.base", rise = "1.rise", noise = "1.noise",
                                    drift = "1.drift", approach = "1.approach", seed = "1.seed", tap = "1.tap",
                                    burst_rate = "1.burst_rate", burst_length = "1.burst_length",
                                    burst_pf = "1.burst", hum = "1.hum";
  static constexpr std::string_view base_default = "14.2";
};

// The pad index is a template argument, which lets the setters use it without capturing anything.
template <std::size_t N>
void add_pad(std::vector<Decl::Param>& params, std::vector<Decl::Control>& controls) {
  using P = PadNames<N>;
  params.push_back({P::touched, "", "0", "1: a finger on the pad, 0: none",
                    [](TouchPads& t, const Value& v) { t.pad(N).touch(v.flag()); }});
  params.push_back({P::base, "pF", P::base_default, "capacitance of the electrode alone",
                    [](TouchPads& t, const Value& v) { t.pad(N).base_pf = number(v, 0, 1000, "pF"); }});
  params.push_back({P::rise, "pF", "5", "what a finger on it adds",
                    [](TouchPads& t, const Value& v) { t.pad(N).rise_pf = number(v, 0, 1000, "pF"); }});
  params.push_back({P::noise, "pF", "0.02", "noise of one measurement (standard deviation)",
                    [](TouchPads& t, const Value& v) { t.pad(N).noise_pf = number(v, 0, 100, "pF"); }});
  params.push_back({P::drift, "pF/s", "0", "slow drift of the electrode's capacitance",
                    [](TouchPads& t, const Value& v) { t.pad(N).drift_pf_per_s = number(v, -100, 100, "pF/s"); }});
  params.push_back({P::approach, "time", "0s", "how long a finger takes to arrive or leave",
                    [](TouchPads& t, const Value& v) { t.pad(N).approach = v.duration(); }});
  // These defaults equal the seeds the TouchPads constructor hands out, and differ so that the two
  // pads do not share their noise.
  params.push_back({P::seed, "", N == 0 ? "1" : "2", "seed of the pad's noise",
                    [](TouchPads& t, const Value& v) { t.pad(N).set_seed(v.whole(0, ~std::uint64_t{0})); }});
  params.push_back({P::burst_rate, "1/s", "0", "bursts of interference a second, at seeded instants (0: none)",
                    [](TouchPads& t, const Value& v) { t.pad(N).burst_rate = number(v, 0, 1000, "1/s"); }});
  params.push_back({P::burst_length, "time", "20ms", "how long each burst lasts",
                    [](TouchPads& t, const Value& v) { t.pad(N).burst_length = v.duration(); }});
  params.push_back({P::burst_pf, "pF", "3", "the most a burst adds (each adds from half that to all of it)",
                    [](TouchPads& t, const Value& v) { t.pad(N).burst_pf = number(v, 0, 1000, "pF"); }});
  params.push_back({P::hum, "pF", "0", "amplitude of mains hum on the pad (at touch.hum_hz)",
                    [](TouchPads& t, const Value& v) { t.pad(N).hum_pf = number(v, 0, 1000, "pF"); }});
  controls.push_back({P::tap, "time", "a finger on the pad for this long from now",
                      [](TouchPads& t, const Value& v) { t.pad(N).tap(v.duration()); }});
}

Decl declaration() {
  Decl d{
      .name = TouchPads::kType,
      .summary = "touch electrodes on the capacitive sensing unit: a base capacitance each, the rise a finger "
                 "adds, noise and drift",
      .pins = {"0", "1"},
      .make =
          [](const PartSetup& s) {
            // The order of the pins fixes the pad numbers used in the parameter names.
            return std::make_unique<TouchPads>(s.context, s.id, std::vector<PinId>{s.wire("0").pin, s.wire("1").pin});
          },
      .params = {},
      .controls = {},
  };
  add_pad<0>(d.params, d.controls);
  add_pad<1>(d.params, d.controls);
  d.params.push_back({"hum_hz", "Hz", "50", "mains frequency of the hum: 50 or 60",
                      [](TouchPads& t, const Value& v) {
                        const double hz = v.choice({"50", "60"}) == 0 ? 50 : 60;
                        // Mains frequency is common to the whole part, so it is copied into each
                        // pad.
                        for (auto& p : t.pads()) p->hum_hz = hz;
                      }});
  d.params.push_back({"coupling", "", "0", "share of a finger on one pad that the other pad sees too, 0 to 1",
                      [](TouchPads& t, const Value& v) {
                        const double share = v.number(0, 1);
                        for (auto& p : t.pads()) p->coupling = share;
                      }});
  return d;
}

const PartRegistration<TouchPads> registration{declaration()};

}  // namespace

TouchPad::TouchPad(Scheduler& scheduler, PinId pin, std::uint64_t seed)
    : scheduler_(scheduler), pin_(pin), seed_(seed), state_(seed) {}

// Restarts the noise sequence, and also moves the bursts, whose instants derive from seed_.
void TouchPad::set_seed(std::uint64_t seed) {
  seed_ = seed;
  state_ = seed;
}

// How much of a finger is present at `t`, from 0 to 1, moving linearly from from_ to the target.
// With an approach of 10 ms from 0, the value 4 ms after the touch is 0.4. `t` must not lie before
// since_.
double TouchPad::finger(Picos t) const {
  const double to = touched_ ? 1.0 : 0.0;
  // A zero approach has to return here, as it is the divisor below.
  if (approach.count() == 0 || t >= since_ + approach) return to;
  const double done = static_cast<double>(t - since_) / static_cast<double>(approach.count());
  return from_ + (to - from_) * done;
}

void TouchPad::touch(bool on) {
  // Cancelled even when the state stays the same, so a touch during a tap turns it into a lasting
  // one.
  scheduler_.cancel(release_);
  if (on == touched_) return;
  const Picos now = scheduler_.now();
  // Taken before since_ and touched_ change, because finger() reads both. A finger lifted at 0.4
  // then leaves from 0.4 without a jump, and is at 0.2 halfway through the approach time.
  from_ = finger(now);
  since_ = now;
  touched_ = on;
  if (on_change) on_change("touched");
}

void TouchPad::tap(Duration span) {
  // This call cancels the release of an earlier tap, so it must precede the new schedule;
  // overlapping taps end one span after the latest. With a 10 ms approach, a 5 ms tap peaks at
  // 0.5.
  touch(true);
  release_ = scheduler_.after(span, [this] { touch(false); });
}

// A sample of a standard normal distribution from the pad's own generator (splitmix64, then the sum of
// twelve uniform samples, which is close enough to normal for noise).
double TouchPad::noise() {
  double sum = 0;
  for (int i = 0; i < 12; ++i) {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The top 53 bits fit a double exactly and scale to a value from 0 up to but not including 1.
    sum += static_cast<double>(z >> 11) * 0x1.0p-53;
  }
  // Twelve such samples have mean 6 and variance 12 × 1/12 = 1, so subtracting 6 centres the
  // result. It cannot leave the range -6 to 6.
  return sum - 6.0;
}

namespace {
// splitmix64 of one value: a hash that gives the same bits for the same slot on every machine.
std::uint64_t mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}
double unit_of(std::uint64_t z) { return static_cast<double>(z >> 11) * 0x1.0p-53; }
}  // namespace

// Nothing is stored, so asking twice for the same instant gives the same answer and leaves the
// noise sequence alone.
double TouchPad::burst(Picos now) const {
  if (burst_rate <= 0 || burst_pf <= 0) return 0;
  // Time cut in slots of one burst on average; each slot holds one burst at an instant its hash gives.
  // The burst before may reach into this slot.
  const auto slot_ps = static_cast<Picos>(static_cast<double>(kPicosPerS) / burst_rate);
  // An extremely high rate truncates the slot to zero, which must not reach the division below.
  if (slot_ps == 0) return 0;
  const Picos slot = now / slot_ps;
  // Visits the current slot, then the one before it; at slot 0 the first test ends the loop after
  // one pass. A burst is thus seen in its own slot and the next one only.
  for (Picos k = slot + 1; k-- > 0 && k + 2 > slot;) {
    const std::uint64_t h = mix(seed_ * 0x100000001B3ULL ^ k);
    // At 2 bursts a second a slot is 500 ms. In slot 3, a hash fraction of 0.25 starts the burst
    // at 1.5 s + 0.125 s = 1.625 s, and a 20 ms burst ends at 1.645 s.
    const Picos start = k * slot_ps + static_cast<Picos>(unit_of(h) * static_cast<double>(slot_ps));
    // A second hash sets the strength independently of the instant: 3 pF gives 1.5 to 3 pF. The
    // first match returns, so overlapping bursts do not add up.
    if (now >= start && now - start < burst_length.count()) return burst_pf * (0.5 + 0.5 * unit_of(mix(h)));
  }
  return 0;
}

double TouchPad::picofarads(Picos now) {
  const double elapsed_s = static_cast<double>(now) / static_cast<double>(kPicosPerS);
  // With base 13.9 pF, drift 0.1 pF/s after 10 s and a full 5 pF finger this is 19.9 pF.
  double c = base_pf + drift_pf_per_s * elapsed_s + rise_pf * finger(now);
  if (hum_pf > 0) c += hum_pf * std::sin(2 * M_PI * hum_hz * elapsed_s);
  // Takes the neighbour's finger alone, not its full reading, so two linked pads do not call each
  // other endlessly. A share of 0.2 of a 5 pF finger adds 1 pF.
  if (coupling > 0 && neighbour != nullptr) c += coupling * neighbour->rise_pf * neighbour->finger(now);
  c += burst(now);
  // With noise at zero the generator is not advanced.
  return noise_pf > 0 ? c + noise_pf * noise() : c;
}

void TouchPad::reset() {
  scheduler_.cancel(release_);
  state_ = seed_;
  last_count_ = 0;
  // A finger on the pad stays there, but any ramp is skipped: start and target are now equal.
  // Noise begins again from the seed.
  from_ = touched_ ? 1.0 : 0.0;
  since_ = 0;
}

TouchPads::TouchPads(PartContext context, std::string id, const std::vector<PinId>& pins)
    : Part(kType, std::move(id)) {
  std::uint64_t seed = 1;
  for (PinId pin : pins) pads_.push_back(std::make_unique<TouchPad>(context.scheduler, pin, seed++));
  if (pads_.size() == 2) {
    // Plain pointers suffice: each pad is its own heap object, owned by the same vector as its
    // neighbour.
    pads_[0]->neighbour = pads_[1].get();
    pads_[1]->neighbour = pads_[0].get();
  }
  Scheduler& scheduler = context.scheduler;
  for (std::size_t n = 0; n < pads_.size(); ++n) {
    pads_[n]->on_change = [this, n, &scheduler](std::string_view what) {
      // The name is built only when someone listens, and must match the one publish_state() uses,
      // such as "pads.1.touched".
      if (listened()) changed("pads." + std::to_string(n) + "." + std::string(what), scheduler.now());
    };
    // Wired to the board's sensing unit by the pins the pads are on.
    if (context.attach_electrode) context.attach_electrode(pads_[n]->pin(), *pads_[n]);
  }
}

void TouchPads::publish_state(Readings& out) const {
  out.list("pads");
  for (std::size_t n = 0; n < pads_.size(); ++n) {
    const std::string at = "pads." + std::to_string(n) + ".";
    out.add(at + "pin", pin_name(pads_[n]->pin()));
    out.add(at + "touched", pads_[n]->touched());
    out.add(at + "count", pads_[n]->last_count());
  }
}

std::string TouchPads::status() const {
  std::string out;
  for (const auto& p : pads_) {
    out += (out.empty() ? "" : ", ") + pin_name(p->pin()) + (p->touched() ? " touched" : " released");
  }
  return out;
}

void TouchPads::reset() {
  for (auto& p : pads_) p->reset();
}

}  // namespace vb
