// Touch pads: copper electrodes under a cover, each on a pin of the capacitive sensing unit. An
// electrode presents its base capacitance to ground, plus what a finger adds while it touches, plus a
// little noise (a new sample at every measurement) and a slow drift (the board warming, say). Noise
// beyond that, each off by default: bursts (a settable number a second, each of a settable length and
// size, at seeded instants), mains hum (a sine at 50 or 60 Hz), and coupling between neighbouring pads
// (a share of the other pad's finger). A finger
// arrives and leaves at virtual instants: at once, or over an approach time in which its share rises or
// falls in a straight line. Every pad also keeps the last count the unit measured on it, to be shown.
//
// The part `touch` is the board's set of pads, one TouchPad per electrode pin it is wired to ("0" on
// TS11, "1" on TS12), so its parameters read `touch.0=1` (pad 0 touched), `touch.1.rise=5`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/ctsu.hpp"
#include "parts/part.hpp"

namespace vb {

class TouchPad : public Electrode {
 public:
  TouchPad(Scheduler& scheduler, PinId pin, std::uint64_t seed);
  PinId pin() const { return pin_; }

  // Capacitance of the electrode alone, in picofarads.
  double base_pf = 13.9;
  // What a finger on the pad adds.
  double rise_pf = 5.0;
  // Standard deviation of the noise of one measurement.
  double noise_pf = 0.02;
  // Drift per second of virtual time since power-on (positive or negative).
  double drift_pf_per_s = 0.0;
  // How long a finger takes to arrive or leave; zero for at once.
  Duration approach{};
  // Bursts of interference: this many a second on average, each this long and this large.
  double burst_rate = 0;
  Duration burst_length = ms(20);
  double burst_pf = 3.0;
  // Mains hum: amplitude and frequency.
  double hum_pf = 0;
  double hum_hz = 50;
  // The share of the neighbour's finger this pad sees.
  double coupling = 0;
  const TouchPad* neighbour = nullptr;

  // The finger on (true) or off the pad from now.
  void touch(bool on);
  bool touched() const { return touched_; }
  // Touched now, released after `span`.
  void tap(Duration span);
  // The share of the finger's rise present at `t`, 0 to 1.
  double finger(Picos t) const;
  void set_seed(std::uint64_t seed);

  double picofarads(Picos now) override;
  void measured(std::uint16_t count) override {
    last_count_ = count;
    if (on_change) on_change("count");
  }
  // Told the name of what changed: "touched", "count".
  std::function<void(std::string_view)> on_change;
  std::uint16_t last_count() const { return last_count_; }

  // Power-on: the finger stays as it is (a pad held from the start), noise starts from its seed again.
  void reset();

 private:
  double noise();
  // What a burst adds at `now` (0 outside one).
  double burst(Picos now) const;

  Scheduler& scheduler_;
  PinId pin_;
  std::uint64_t seed_;
  std::uint64_t state_;
  bool touched_ = false;
  // The finger's share moves from `from_` at `since_` towards the touched state.
  double from_ = 0;
  Picos since_ = 0;
  std::uint16_t last_count_ = 0;
  Scheduler::Handle release_;
};

class TouchPads : public Part {
 public:
  static constexpr std::string_view kType = "touch-pads";
  // One pad per wire, in the order of `pins`.
  TouchPads(PartContext context, std::string id, const std::vector<PinId>& pins);

  std::vector<std::unique_ptr<TouchPad>>& pads() { return pads_; }
  const std::vector<std::unique_ptr<TouchPad>>& pads() const { return pads_; }
  TouchPad& pad(std::size_t n) { return *pads_.at(n); }

  // "P415 touched, P708 released".
  std::string status() const override;
  // `pads.N.pin`, `pads.N.touched` and `pads.N.count` (the last count the unit measured on it), each
  // told as it changes.
  void publish_state(Readings& out) const override;
  void reset() override;

 private:
  std::vector<std::unique_ptr<TouchPad>> pads_;
};

}  // namespace vb
