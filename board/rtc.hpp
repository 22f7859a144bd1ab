// The real-time clock: a calendar counted from the 32,768 Hz sub-clock (or the LOCO, the same rate),
// with a periodic interrupt, an alarm that compares chosen fields and a carry interrupt at each second.
// Only the instants where something happens are scheduled: one event per second while counting and one
// per period of the periodic interrupt, never one per count of the 32 kHz clock.
#pragma once

#include <cstdint>

#include "board/clocks.hpp"
#include "board/device.hpp"
#include "board/event_router.hpp"
#include "board/scheduler.hpp"

namespace vb {

// The counters in the chip's terms: year 2000 to 2099, month 1 to 12, day of month from 1, a weekday count
// 0 to 6 that steps with each day but is not derived from the date, hours 0 to 23 (24-hour counting).
struct RtcCalendar {
  int year = 2000;
  int month = 1;
  int day = 1;
  int weekday = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const RtcCalendar&) const = default;
};

// Alarm registers: a value per field and whether that field takes part in the comparison.
struct RtcAlarm {
  RtcCalendar time;
  bool match_second = false;
  bool match_minute = false;
  bool match_hour = false;
  bool match_day = false;
  bool match_month = false;
  bool match_year = false;
  bool match_weekday = false;
  // True if every enabled field equals the counters' and at least one field is enabled.
  bool matches(const RtcCalendar& now) const;
};

// Rate of the periodic interrupt, numbered as the chip's period select field.
enum class RtcPeriod : std::uint8_t {
  None = 0,
  Div256 = 6,  // 1/256 s
  Div128 = 7,
  Div64 = 8,
  Div32 = 9,
  Div16 = 10,
  Div8 = 11,
  Div4 = 12,
  Div2 = 13,
  Second = 14,
  TwoSeconds = 15,
};
// Length of one period; 0 for None or a number outside the table.
Duration rtc_period_length(RtcPeriod rate);

enum class RtcSource : std::uint8_t { SubClock, Loco };

bool rtc_leap_year(int year);
int rtc_days_in_month(int year, int month);
// The counters one second later, with every carry the chip makes (the year wraps from 2099 to 2000).
RtcCalendar rtc_next_second(RtcCalendar c);
// The counters `seconds` later, the same as that many single steps, computed in one go.
RtcCalendar rtc_advance(RtcCalendar c, std::uint64_t seconds);

class Rtc : public Device {
 public:
  static constexpr std::uint64_t kCountHz = 32'768;
  static constexpr Duration kSecond = seconds(1);
  // One cycle of the count clock, rounded up to whole picoseconds.
  static constexpr Duration kCountCycle = Duration::picos((kPicosPerS + kCountHz - 1) / kCountHz);

  Rtc(Scheduler& scheduler, EventRouter& events, const ClockDomain& subclk)
      : scheduler_(scheduler), events_(events), subclk_(subclk) {}

  void set_source(RtcSource s) { source_ = s; }
  RtcSource source() const { return source_; }

  // Counting on or off. Starting begins a fresh second (the prescaler counts from zero), so the first
  // carry comes one second after the start; stopping holds the counters.
  void start();
  void stop();
  bool running() const { return running_; }

  const RtcCalendar& calendar() const { return now_; }
  // Loads the counters; while counting, the current second goes on at its phase.
  void set_calendar(const RtcCalendar& c) { now_ = c; }
  // Moves the counters `seconds` ahead at once, without the interrupts those seconds would raise; for
  // crossing long spans of the calendar quickly.
  void advance(std::uint64_t seconds) { now_ = rtc_advance(now_, seconds); }

  // Carry flag: set at every carry into the seconds counter, cleared by software. A reader that clears it,
  // reads the counters and finds it still clear has a consistent set.
  bool carry_flag() const { return carry_flag_; }
  void clear_carry_flag() { carry_flag_ = false; }
  void enable_carry_irq(bool on) { carry_irq_ = on; }
  bool carry_irq_enabled() const { return carry_irq_; }
  bool alarm_irq_enabled() const { return alarm_irq_; }

  // The alarm is compared with the counters at every change of the seconds counter; a match sets the
  // alarm flag and, when enabled, raises the alarm interrupt one count-clock cycle after the carry, once
  // the comparison has seen the new counters. So at a second that matches, the carry and one-second
  // periodic interrupts come first and the alarm 30.5 us later.
  void set_alarm(const RtcAlarm& a) { alarm_ = a; }
  const RtcAlarm& alarm() const { return alarm_; }
  void enable_alarm_irq(bool on) { alarm_irq_ = on; }
  bool alarm_flag() const { return alarm_flag_; }
  void clear_alarm_flag() { alarm_flag_ = false; }

  // The periodic interrupt, in step with the seconds: at a rate of one second it comes right after each
  // carry. None turns it off.
  void set_periodic(RtcPeriod rate);
  RtcPeriod periodic() const { return rate_; }

  // When the next carry into the seconds counter is due; kNever while stopped.
  Picos next_second_at() const { return running_ ? next_second_ : kNever; }

  void reset() override;
  // `running`, `calendar` ("2026-12-19 14:12:00"), `alarm_flag`.
  void publish(Readings& out) const override;

 private:
  // The count clock is the sub-clock domain; a second is 32,768 of its counts.
  const ClockDomain& count_clock() const;
  Duration second_length() const;
  void schedule();
  void on_due();
  void second_tick();
  void alarm_match();
  Picos next_period_after(Picos t) const;

  Scheduler& scheduler_;
  EventRouter& events_;
  const ClockDomain& subclk_;
  RtcSource source_ = RtcSource::SubClock;
  bool running_ = false;
  RtcCalendar now_;
  RtcAlarm alarm_;
  RtcPeriod rate_ = RtcPeriod::None;
  bool carry_flag_ = false;
  bool alarm_flag_ = false;
  bool carry_irq_ = false;
  bool alarm_irq_ = false;
  Picos origin_ = 0;  // start of counting: seconds and periods fall on whole multiples after it
  Picos next_second_ = kNever;
  Picos next_period_ = kNever;
  Scheduler::Handle event_;
  Scheduler::Handle alarm_event_;
};

}  // namespace vb
