#include "board/icu.hpp"

#include "board/model_kinds.hpp"

namespace vb {

namespace {
constexpr int kFilterSamples = 3;

// `inputs`: { IRQn: pin } for each external interrupt input the board brings out.
BuiltModels build_icu(const ModelEntry& e, const ModelServices& s) {
  e.only({"inputs"});
  std::vector<std::pair<int, PinId>> inputs;
  for (const auto& [name, pin] : e.pins("inputs")) {
    const int n = name.rfind("IRQ", 0) == 0 ? std::atoi(name.c_str() + 3) : -1;
    if (n < 0 || n >= event::kIcuIrqs || name.size() < 4) throw DescriptionError(e.where() + ": no input " + name);
    inputs.emplace_back(n, pin);
  }
  BuiltModels built;
  built.emplace_back("icu", std::make_unique<Icu>(s.scheduler, s.events, s.ports, s.clocks.domain(Clock::Pclkb), inputs));
  return built;
}
const ModelKindRegistration kIcu({"icu", build_icu});
}

Icu::Icu(Scheduler& scheduler, EventRouter& events, Ports& ports, const ClockDomain& pclkb,
         const std::vector<std::pair<int, PinId>>& inputs)
    : scheduler_(scheduler), events_(events), ports_(ports), pclkb_(pclkb) {
  for (const auto& [channel, pin] : inputs) {
    Channel& c = at(channel);
    c.pin = pin;
    c.wired = true;
  }
  reset();
}

bool Icu::input(const Channel& c) const {
  if (!c.wired || (ports_.config(c.pin) & pfs::kIrq) == 0) return true;
  return ports_.level(c.pin);
}

void Icu::configure(int channel, const Detection& d) {
  Channel& c = at(channel);
  if (c.wired && !c.watching) {
    // The pin is listened to from the first use of its channel on, so a program without external
    // interrupts adds nothing to its pins' changes.
    c.watching = true;
    ports_.watch(c.pin, [this, channel](PinId, bool) { pin_changed(channel); });
  }
  scheduler_.cancel(c.settle);
  c.detection = d;
  c.active = true;
  c.filtered = c.sampled = input(c);
  if (d.trigger == Trigger::LowLevel && !c.filtered) events_.raise(event::icu_irq(channel));
}

void Icu::disable(int channel) {
  Channel& c = at(channel);
  scheduler_.cancel(c.settle);
  c.active = false;
}

void Icu::clear_request(int channel) {
  const Channel& c = at(channel);
  if (c.active && c.detection.trigger == Trigger::LowLevel && !c.filtered) events_.raise(event::icu_irq(channel));
}

void Icu::pin_changed(int channel) {
  Channel& c = at(channel);
  if (!c.active) return;
  const bool level = input(c);
  if (!c.detection.filter) {
    take(channel, level);
    return;
  }
  if (level == c.sampled) return;
  c.sampled = level;
  scheduler_.cancel(c.settle);
  // Back to the level the detector already has before the filter took the other: nothing happened.
  if (level == c.filtered) return;
  c.settle = scheduler_.at(filter_settles(c), [this, channel] {
    Channel& ch = at(channel);
    ch.settle = {};
    take(channel, ch.sampled);
  });
}

Picos Icu::filter_settles(const Channel& c) const {
  const std::uint64_t hz = pclkb_.hz() >> c.detection.filter_log2_div;
  const Picos sample = hz == 0 ? kPicosPerUs : kPicosPerS / hz;
  return (scheduler_.now() / sample + kFilterSamples) * sample;
}

void Icu::take(int channel, bool level) {
  Channel& c = at(channel);
  if (level == c.filtered) return;
  c.filtered = level;
  bool raise = false;
  switch (c.detection.trigger) {
    case Trigger::Falling: raise = !level; break;
    case Trigger::Rising: raise = level; break;
    case Trigger::BothEdges: raise = true; break;
    case Trigger::LowLevel: raise = !level; break;
  }
  if (raise) events_.raise(event::icu_irq(channel));
}

void Icu::reset() {
  for (auto& c : channels_) {
    scheduler_.cancel(c.settle);
    c.active = false;
    c.detection = {};
    c.filtered = c.sampled = true;
  }
}

}  // namespace vb
