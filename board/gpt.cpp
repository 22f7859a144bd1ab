/*
 * Builds timer channels from a board description entry and derives their counting from elapsed
 * time. anchor() fixes an instant, a clock rate and a prescaler; ticks_at() and tick_time()
 * convert between instants and counts from there. schedule() places the wrap and the outputs'
 * matches with the scheduler, and wrap() takes in buffered values and schedules again, so a
 * running channel keeps itself going until stop() or reset() cancels it. A change of count, clock
 * or period while running has to end in schedule(), or events already placed would fire at the
 * wrong instants.
 */
#include "board/gpt.hpp"

#include "board/model_kinds.hpp"
#include "board/wiring.hpp"

namespace vb {

namespace {

// `channels` timers at PCLKD; `outputs` lists where the board brings one out ({ channel, output: A or B,
// pin, function }).
BuiltModels build_gpt(const ModelEntry& e, const ModelServices& s) {
  e.only({"channels", "outputs"});
  const auto channels = static_cast<int>(e.number_or("channels", kGptChannels));
  if (channels < 1 || channels > kGptChannels) throw DescriptionError(e.where() + ": channels is 1 to 10");
  std::vector<std::vector<Gpt::OutputPin>> outputs(static_cast<std::size_t>(channels));
  for (const auto& o : e.entries("outputs")) {
    o.only({"channel", "output", "pin", "function"});
    const auto channel = static_cast<int>(o.number("channel"));
    const std::string which = o.text("output");
    if (channel >= channels || (which != "A" && which != "B")) {
      throw DescriptionError(o.where() + ": no output " + which + " on channel " + std::to_string(channel));
    }
    outputs[static_cast<std::size_t>(channel)].push_back(
        {which == "A" ? 0 : 1, o.pin("pin"), static_cast<std::uint8_t>(o.number_or("function", wiring::fn::kGpt1))});
  }
  BuiltModels built;
  for (int ch = 0; ch < channels; ++ch) {
    built.emplace_back("gpt" + std::to_string(ch),
                       std::make_unique<Gpt>(s.scheduler, s.events, s.ports, s.clocks.domain(Clock::Pclkd), ch,
                                             outputs[static_cast<std::size_t>(ch)]));
  }
  return built;
}
const ModelKindRegistration kGpt({"gpt", build_gpt});

}  // namespace

Gpt::Gpt(Scheduler& scheduler, EventRouter& events, Ports& ports, ClockDomain& pclkd, int channel,
         const std::vector<OutputPin>& outputs)
    : scheduler_(scheduler), events_(events), pclkd_(pclkd), channel_(channel) {
  // The pins are connected before reset(), which sets every output's level and so brings the
  // connected pins to their floating state.
  for (const auto& w : outputs) {
    const std::string who = "GPT" + std::to_string(channel) + (w.output == 0 ? " GTIOCA" : " GTIOCB");
    pins_[static_cast<std::size_t>(w.output)] = &ports.peripheral_output(w.pin, w.function, who);
  }
  reset();
  pclkd_follow_ = pclkd_.subscribe([this] {
    // The count so far at the old rate, then on from here at the new one.
    if (running_) anchor(count());
  });
}

std::uint64_t Gpt::count_hz() const { return pclkd_.hz() >> log2_div_; }

void Gpt::set_period(std::uint32_t last_count) {
  period_ = last_count & counter_max();
  if (!running_) return;
  // A count already beyond the new period runs on to the counter's end before it wraps.
  const std::uint32_t now_count = count();
  // count() above used the old cycle_last_, so the cycle length may change only after it. On a
  // 16-bit channel at count 500, a new period of 99 lets this cycle run to 65535; at count 50 it
  // wraps after 99.
  cycle_last_ = now_count > period_ ? counter_max() : period_;
  schedule();
}

void Gpt::set_period_buffer(std::uint32_t last_count) {
  period_buffer_ = last_count & counter_max();
  period_buffered_ = true;
}

void Gpt::set_compare(Output o, std::uint32_t value) {
  compare_[index(o)] = value & counter_max();
  if (running_) schedule_match(index(o));
}

void Gpt::set_output(Output o, const OutputSetup& setup) {
  const std::size_t i = index(o);
  outputs_[i] = setup;
  set_level(i, setup.initial_high);
  if (running_) schedule_match(i);
}

void Gpt::set_level(std::size_t i, bool high) {
  level_[i] = high;
  if (pins_[i] != nullptr) pins_[i]->set(!outputs_[i].enabled ? Drive::Float : high ? Drive::High : Drive::Low);
}

void Gpt::act(std::size_t i, PinAction a) {
  if (!outputs_[i].enabled) return;
  switch (a) {
    case PinAction::Retain: return;
    case PinAction::Low: set_level(i, false); return;
    case PinAction::High: set_level(i, true); return;
    case PinAction::Toggle: set_level(i, !level_[i]); return;
  }
}

void Gpt::cycle_end(std::size_t i) {
  const OutputSetup& o = outputs_[i];
  if (!zero_duty_[i]) {
    // With zero duty no match is scheduled, so the compare-match level is forced here instead.
    // Retain and Toggle name no fixed level, and the output then stays as it is.
    act(i, o.at_cycle_end);
  } else if (o.at_compare != PinAction::Retain && o.at_compare != PinAction::Toggle) {
    set_level(i, o.at_compare == PinAction::High);
  }
}

void Gpt::set_zero_duty_buffer(Output o, bool on) {
  zero_duty_buffer_[index(o)] = on;
  zero_duty_buffered_[index(o)] = true;
}

void Gpt::set_compare_buffer(Output o, std::uint32_t value) {
  compare_buffer_[index(o)] = value & counter_max();
  compare_buffered_[index(o)] = true;
}

void Gpt::start() {
  // Anchoring a running counter again would throw it back to held_, the count from before it
  // started.
  if (running_) return;
  running_ = true;
  anchor(held_);
}

void Gpt::stop() {
  if (!running_) return;
  // Read before running_ goes false, since count() returns held_ for a stopped counter.
  held_ = count();
  running_ = false;
  scheduler_.cancel(event_);
  for (auto& m : match_) scheduler_.cancel(m);
  wrap_at_ = kNever;
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].enabled) set_level(i, outputs_[i].initial_high);
  }
}

void Gpt::clear() {
  set_count(0);
  if (!running_) return;
  // Only the outputs see a cycle end: buffered values stay waiting for the next wrap, and no
  // overflow event is raised.
  for (std::size_t i = 0; i < outputs_.size(); ++i) cycle_end(i);
}

void Gpt::set_count(std::uint32_t value) {
  value &= counter_max();
  if (running_) {
    anchor(value);
  } else {
    held_ = value;
  }
}

std::uint32_t Gpt::count() const {
  if (!running_) return held_;
  const auto in_cycle = static_cast<std::int64_t>(ticks_at(scheduler_.now())) - cycle_start_;
  // The remainder covers a read at the wrap instant before wrap() has run: with a last count of
  // 99, tick 100 reads 0. The sum is 64 bits wide because a last count of 0xFFFFFFFF plus 1 would
  // be 0 in 32.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(in_cycle) % (std::uint64_t{cycle_last_} + 1));
}

std::uint64_t Gpt::ticks_at(Picos t) const {
  if (anchor_hz_ == 0 || t < anchor_at_) return 0;
  return picos_to_ticks(t - anchor_at_, anchor_hz_) >> anchor_div_;  // PCLKD ticks, then the prescaler
}

Picos Gpt::tick_time(std::uint64_t n) const {
  // The first instant at which `n` whole counts have passed.
  const Picos offset = ticks_to_picos(n << anchor_div_, anchor_hz_);
  // Tested by subtraction, so that the sum below cannot pass kNever.
  if (offset == kNever || offset >= kNever - anchor_at_) return kNever;
  return anchor_at_ + offset;
}

void Gpt::anchor(std::uint32_t value) {
  anchor_at_ = scheduler_.now();
  anchor_hz_ = pclkd_.hz();
  anchor_div_ = log2_div_;
  // A start in mid-cycle puts the cycle's beginning before the anchor: at value 30 it is tick -30,
  // and with a period of 99 the wrap falls on tick -30 + 99 + 1 = 70.
  cycle_start_ = -static_cast<std::int64_t>(value);
  cycle_last_ = value > period_ ? counter_max() : period_;
  schedule();
}

void Gpt::schedule() {
  scheduler_.cancel(event_);
  wrap_at_ = tick_time(static_cast<std::uint64_t>(cycle_start_ + static_cast<std::int64_t>(cycle_last_) + 1));
  if (wrap_at_ == kNever) return;
  event_ = scheduler_.at(wrap_at_, [this] {
    event_ = {};
    wrap();
  });
  for (std::size_t i = 0; i < outputs_.size(); ++i) schedule_match(i);
}

void Gpt::schedule_match(std::size_t i) {
  scheduler_.cancel(match_[i]);
  const OutputSetup& o = outputs_[i];
  // A compare value at or beyond the cycle's last count is never passed within the cycle.
  if (!running_ || !o.enabled || o.at_compare == PinAction::Retain || zero_duty_[i] || compare_[i] >= cycle_last_) {
    return;
  }
  // The output changes as the count passes the compare value, at the count after it.
  const std::int64_t tick = cycle_start_ + static_cast<std::int64_t>(compare_[i]) + 1;
  // After a count set to 50 with a compare value of 24, the tick is -50 + 25 = -25; it must stop
  // here, as the unsigned conversion below would make it a huge number.
  if (tick <= static_cast<std::int64_t>(ticks_at(scheduler_.now()))) return;  // already passed in this cycle
  const Picos at = tick_time(static_cast<std::uint64_t>(tick));
  if (at == kNever) return;
  match_[i] = scheduler_.at(at, [this, i] {
    match_[i] = {};
    act(i, outputs_[i].at_compare);
  });
}

void Gpt::wrap() {
  // Advances by the length of the cycle just ended, so it comes before cycle_last_ changes. The
  // anchor stays put, so rounding does not add up from cycle to cycle.
  cycle_start_ += static_cast<std::int64_t>(cycle_last_) + 1;
  if (period_buffered_) {
    period_ = period_buffer_;
    period_buffered_ = false;
  }
  for (std::size_t i = 0; i < compare_.size(); ++i) {
    if (zero_duty_buffered_[i]) {
      zero_duty_[i] = zero_duty_buffer_[i];
      zero_duty_buffered_[i] = false;
    }
    if (!compare_buffered_[i]) continue;
    compare_[i] = compare_buffer_[i];
    compare_buffered_[i] = false;
  }
  cycle_last_ = period_;
  schedule();
  // Follows the buffer moves, so that a zero duty just taken in already governs this cycle end.
  for (std::size_t i = 0; i < outputs_.size(); ++i) cycle_end(i);
  // Raised last: an event user that stops or sets this counter from its action finds the new cycle
  // complete, and nothing here undoes its change.
  events_.raise(overflow_event());
}

void Gpt::reset() {
  scheduler_.cancel(event_);
  for (auto& m : match_) scheduler_.cancel(m);
  // Cleared before set_level() runs, which lets a pin float only once its output is disabled.
  outputs_ = {};
  zero_duty_ = zero_duty_buffer_ = zero_duty_buffered_ = {};
  for (std::size_t i = 0; i < outputs_.size(); ++i) set_level(i, false);
  log2_div_ = 0;
  period_ = period_buffer_ = counter_max();
  period_buffered_ = false;
  compare_ = {};
  compare_buffer_ = {};
  compare_buffered_ = {};
  running_ = false;
  held_ = 0;
  anchor_at_ = 0;
  anchor_hz_ = 0;
  anchor_div_ = 0;
  cycle_start_ = 0;
  cycle_last_ = 0;
  wrap_at_ = kNever;
}


void Gpt::publish(Readings& out) const {
  out.add("running", running_);
  out.add("count", count());
  out.add("period", period_);
}

}  // namespace vb
