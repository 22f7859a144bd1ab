// One channel of the general-purpose PWM timer: an up-counter clocked by PCLKD through a prescaler,
// wrapping after the period register and raising its overflow event at each wrap. The count is worked out
// from the time since the counter last started, so only the wraps are scheduled, one event per period.
// At a change of PCLKD a running counter keeps the count it has reached and goes on at the new rate.
//
// Each channel has two outputs (GTIOCnA, GTIOCnB) with a compare register and its buffer. An enabled
// output changes its level at two instants of every cycle, as the I/O control register's field for it
// says: at the cycle end (the wrap, or a clear of the count) and at the compare match (the count passing
// its compare value). Saw-wave PWM is the setting "high at the cycle end, low at the compare match": high
// for compare + 1 counts of each cycle, and high throughout when the compare value lies at or beyond the
// period. An output starts from its initial level and goes back to it when the counter stops. Only an
// enabled output's match is scheduled, so a channel without outputs still costs one event per cycle.
// The board brings an output to a pin where its wiring says (GTIOC2B on P114); the pin shows it while its
// configuration selects the timer's function. Compare-match interrupts are not raised.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "board/clocks.hpp"
#include "board/device.hpp"
#include "board/event_router.hpp"
#include "board/scheduler.hpp"
#include "board/events.hpp"
#include "board/ports.hpp"

namespace vb {

inline constexpr int kGptChannels = 10;

class Gpt : public Device {
 public:
  enum class Output : std::uint8_t { A = 0, B = 1 };
  // What an output does at a counter event: its level kept, set low, set high, or inverted.
  enum class PinAction : std::uint8_t { Retain = 0, Low = 1, High = 2, Toggle = 3 };
  // One output's settings (its field of the I/O control register and its enable bit).
  struct OutputSetup {
    bool enabled = false;       // the channel drives the output
    bool initial_high = false;  // level when counting starts, and while the counter is stopped
    PinAction at_cycle_end = PinAction::Retain;
    PinAction at_compare = PinAction::Retain;
    // From the register's five-bit field: bit 4 the initial level, bits 3-2 the action at the cycle end,
    // bits 1-0 the action at the compare match.
    static OutputSetup from_field(std::uint8_t field, bool enabled) {
      return {enabled, (field & 0x10u) != 0, static_cast<PinAction>((field >> 2) & 3u),
              static_cast<PinAction>(field & 3u)};
    }
  };

  // Where the board brings an output out: the output (0 GTIOCnA, 1 GTIOCnB), its pin and the pin function
  // that connects it.
  struct OutputPin {
    int output;
    PinId pin;
    std::uint8_t function;
  };
  Gpt(Scheduler& scheduler, EventRouter& events, Ports& ports, ClockDomain& pclkd, int channel,
      const std::vector<OutputPin>& outputs);

  int channel() const { return channel_; }
  // Channels 0 to 3 have 32-bit counters, the others 16-bit.
  bool wide() const { return channel_ < 4; }
  std::uint32_t counter_max() const { return wide() ? 0xFFFF'FFFFu : 0xFFFFu; }
  // The event this channel raises at each wrap.
  EventId overflow_event() const { return event::gpt_overflow(channel_); }

  // Count clock: PCLKD divided by 2^log2_div (the prescaler field). Takes effect at the next start.
  void set_prescaler(unsigned log2_div) { log2_div_ = log2_div; }
  unsigned prescaler() const { return log2_div_; }
  // Counts per second at the current PCLKD.
  std::uint64_t count_hz() const;

  // Period register: the last count of a cycle, so a cycle lasts period() + 1 counts. Written directly it
  // takes effect at once; a value written to the buffer is moved in at the next wrap.
  void set_period(std::uint32_t last_count);
  void set_period_buffer(std::uint32_t last_count);
  std::uint32_t period() const { return period_; }
  std::uint32_t period_buffer() const { return period_buffer_; }

  // Compare registers and their buffers (a buffered value is moved in at the next wrap), for the PWM outputs.
  void set_compare(Output o, std::uint32_t value);
  void set_compare_buffer(Output o, std::uint32_t value);
  std::uint32_t compare(Output o) const { return compare_[index(o)]; }
  std::uint32_t compare_buffer(Output o) const { return compare_buffer_[index(o)]; }

  // A duty of 0 %, which no compare value gives: the output holds its compare-match level through the
  // whole cycle (the duty control's forced output). Written directly it holds from the next cycle end; a
  // buffered value is moved in at the next wrap with the compare value.
  void set_zero_duty(Output o, bool on) {
    zero_duty_[index(o)] = on;
    if (running_) schedule_match(index(o));
  }
  void set_zero_duty_buffer(Output o, bool on);
  bool zero_duty(Output o) const { return zero_duty_[index(o)]; }

  // An output's settings; it takes its initial level now.
  void set_output(Output o, const OutputSetup& setup);
  const OutputSetup& output(Output o) const { return outputs_[index(o)]; }
  // The output's level now (its initial level while it is not enabled).
  bool output_level(Output o) const { return level_[index(o)]; }

  void start();
  void stop();
  bool running() const { return running_; }
  // The count back to 0; a running counter goes on counting, so the next wrap is a full period later.
  // For the outputs a clear while counting is a cycle end.
  void clear();
  void set_count(std::uint32_t value);
  std::uint32_t count() const;

  // When the next wrap is due; kNever while stopped.
  Picos next_wrap_at() const { return running_ ? wrap_at_ : kNever; }

  void reset() override;
  // `running`, `count`, `period`.
  void publish(Readings& out) const override;

 private:
  static std::size_t index(Output o) { return static_cast<std::size_t>(o); }
  // Count-clock ticks since the anchor at instant `t`, and the instant of tick `n`.
  std::uint64_t ticks_at(Picos t) const;
  Picos tick_time(std::uint64_t n) const;
  // Restarts the time reckoning from now with the counter at `value`.
  void anchor(std::uint32_t value);
  void schedule();
  void schedule_match(std::size_t i);
  void wrap();
  void set_level(std::size_t i, bool high);
  void act(std::size_t i, PinAction a);
  void cycle_end(std::size_t i);

  Scheduler& scheduler_;
  EventRouter& events_;
  ClockDomain& pclkd_;
  int channel_;
  unsigned log2_div_ = 0;
  std::uint32_t period_ = 0;
  std::uint32_t period_buffer_ = 0;
  bool period_buffered_ = false;
  std::array<std::uint32_t, 2> compare_{};
  std::array<std::uint32_t, 2> compare_buffer_{};
  std::array<bool, 2> compare_buffered_{};
  bool running_ = false;
  std::uint32_t held_ = 0;  // the count while stopped
  // While running, count-clock ticks are reckoned from the anchor instant with the clock and prescaler
  // taken then. The current cycle's count is the ticks since `cycle_start_`, negative when counting began
  // in the middle of a cycle.
  Picos anchor_at_ = 0;
  std::uint64_t anchor_hz_ = 0;
  unsigned anchor_div_ = 0;
  std::int64_t cycle_start_ = 0;
  std::uint32_t cycle_last_ = 0;  // count after which the current cycle wraps
  Picos wrap_at_ = kNever;
  Scheduler::Handle event_;
  std::array<OutputSetup, 2> outputs_{};
  std::array<bool, 2> level_{};
  std::array<bool, 2> zero_duty_{};
  std::array<bool, 2> zero_duty_buffer_{};
  std::array<bool, 2> zero_duty_buffered_{};
  std::array<Scheduler::Handle, 2> match_{};
  std::array<PinDriver*, 2> pins_{};  // where the board brings the output out, else null
  ClockDomain::Subscription pclkd_follow_;
};

}  // namespace vb
