/*
 * Keeps the calendar in step with virtual time by scheduling only the instants where something
 * changes. start() fixes origin_, and schedule() arms a single event for the earlier of
 * next_second_ and next_period_. on_due() then works through each boundary that has come due and
 * arms the next one. A second that matches the alarm gets an event of its own, one count later.
 * The free functions do the calendar arithmetic, both in single steps and in long jumps.
 */
#include "board/rtc.hpp"

#include <algorithm>
#include <cstdio>

#include "board/model_kinds.hpp"

namespace vb {

namespace {

BuiltModels build_rtc(const ModelEntry& e, const ModelServices& s) {
  e.only({});
  BuiltModels built;
  built.emplace_back("rtc", std::make_unique<Rtc>(s.scheduler, s.events, s.clocks.domain(Clock::Subclk)));
  return built;
}
const ModelKindRegistration kRtc({"rtc", build_rtc});

}  // namespace

namespace {

constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2099;
constexpr std::uint64_t kSecondsPerDay = 86'400;
constexpr std::uint64_t kDaysPerCentury = 100 * 365 + 25;  // 2000 to 2099: every fourth year is a leap year

bool valid_date(const RtcCalendar& c) {
  return c.year >= kFirstYear && c.year <= kLastYear && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
         c.day <= rtc_days_in_month(c.year, c.month);
}

// The day counter's carry into the month and the month's into the year.
void next_day(RtcCalendar& c) {
  // The remainder also brings an oversized loaded weekday back into range: 7 steps to 1.
  c.weekday = (c.weekday + 1) % 7;
  // A day past the month's end carries too, so 31 April is followed by 1 May.
  if (++c.day <= rtc_days_in_month(c.year, c.month)) return;
  c.day = 1;
  if (++c.month <= 12) return;
  c.month = 1;
  if (++c.year > kLastYear) c.year = kFirstYear;
}

std::uint64_t day_index(const RtcCalendar& c) {
  const int years = c.year - kFirstYear;
  // The second term counts the leap days of the years before this one: 0 for 2000, 1 for 2001 to
  // 2004, 2 from 2005. For 1 March 2004 the sum is 1460 + 1, then 31 + 29 for the months, giving
  // 1521.
  std::uint64_t days = static_cast<std::uint64_t>(365 * years + (years + 3) / 4);
  for (int m = 1; m < c.month; ++m) days += static_cast<std::uint64_t>(rtc_days_in_month(c.year, m));
  return days + static_cast<std::uint64_t>(c.day - 1);
}

// Inverse of day_index(). The index must be below kDaysPerCentury, or the year would run past
// 2099. Index 1521 loses 366 + 3 * 365 and leaves 60 in 2004; January and February take 31 and 29,
// which leaves 0, so 1 March.
void set_date_from_index(RtcCalendar& c, std::uint64_t days) {
  c.year = kFirstYear;
  for (;;) {
    const std::uint64_t length = rtc_leap_year(c.year) ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++c.year;
  }
  c.month = 1;
  for (;;) {
    const auto length = static_cast<std::uint64_t>(rtc_days_in_month(c.year, c.month));
    if (days < length) break;
    days -= length;
    ++c.month;
  }
  c.day = static_cast<int>(days) + 1;
}

}  // namespace

bool RtcAlarm::matches(const RtcCalendar& now) const {
  const struct {
    bool enabled;
    int want;
    int have;
  } fields[] = {{match_second, time.second, now.second}, {match_minute, time.minute, now.minute},
                {match_hour, time.hour, now.hour},       {match_day, time.day, now.day},
                {match_month, time.month, now.month},    {match_year, time.year, now.year},
                {match_weekday, time.weekday, now.weekday}};
  // With no field enabled the loop finds no mismatch; this keeps that from matching at every
  // second.
  bool any = false;
  for (const auto& f : fields) {
    if (!f.enabled) continue;
    if (f.want != f.have) return false;
    any = true;
  }
  return any;
}

Duration rtc_period_length(RtcPeriod rate) {
  const int code = static_cast<int>(rate);
  // The register's four-bit rate field can deliver codes 1 to 5, which have no period. They get a
  // zero length, which next_period_after() turns into kNever.
  if (code < static_cast<int>(RtcPeriod::Div256) || code > static_cast<int>(RtcPeriod::TwoSeconds)) return {};
  // Code 14 is one second; each step down halves the period. All of them are whole picoseconds.
  return Rtc::kSecond * 2 / (Picos{1} << (static_cast<int>(RtcPeriod::TwoSeconds) - code));
}

// Enough for 2000 to 2099, because 2000 is itself a leap year.
bool rtc_leap_year(int year) { return year % 4 == 0; }

int rtc_days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month loaded as 0 or 13 must still carry and must not index outside the table.
  if (month < 1 || month > 12) return 31;
  return month == 2 && rtc_leap_year(year) ? 29 : days[month - 1];
}

RtcCalendar rtc_next_second(RtcCalendar c) {
  if (++c.second < 60) return c;
  c.second = 0;
  if (++c.minute < 60) return c;
  c.minute = 0;
  if (++c.hour < 24) return c;
  c.hour = 0;
  next_day(c);
  return c;
}

RtcCalendar rtc_advance(RtcCalendar c, std::uint64_t seconds) {
  // Counts from midnight, so that whole days fall out by division: 23:59:50 plus 20 s is 86,410,
  // one day and 10 s.
  const std::uint64_t of_day = static_cast<std::uint64_t>(c.hour) * 3600 + static_cast<std::uint64_t>(c.minute) * 60 +
                               static_cast<std::uint64_t>(c.second) + seconds;
  std::uint64_t days = of_day / kSecondsPerDay;
  const std::uint64_t rest = of_day % kSecondsPerDay;
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  if (days == 0) return c;
  if (!valid_date(c)) {
    // Counters loaded with a date that does not exist carry as the chip's would, a day at a time.
    for (; days > 0; --days) next_day(c);
    return c;
  }
  c.weekday = static_cast<int>((static_cast<std::uint64_t>(c.weekday) + days % 7) % 7);
  // The remainder wraps the century: 31 December 2099 is index 36,524, and one day more gives
  // 36,525, which becomes 0, 1 January 2000.
  set_date_from_index(c, (day_index(c) + days) % kDaysPerCentury);
  return c;
}

void Rtc::start() {
  // Starting a running clock must not move origin_, which would shift the phase of seconds and
  // periods.
  if (running_) return;
  running_ = true;
  origin_ = scheduler_.now();
  next_second_ = origin_ + second_length();
  next_period_ = next_period_after(origin_);
  schedule();
}

const ClockDomain& Rtc::count_clock() const { return subclk_; }

Duration Rtc::second_length() const { return Duration::picos(count_clock().ticks_to_picos(kCountHz)); }

void Rtc::stop() {
  running_ = false;
  // Only event_ is cancelled, so an alarm already matched at the last carry still sets its flag.
  scheduler_.cancel(event_);
}

void Rtc::set_periodic(RtcPeriod rate) {
  rate_ = rate;
  // While stopped only the rate is kept; start() works out the first period from it.
  if (!running_) return;
  next_period_ = next_period_after(scheduler_.now());
  schedule();
}

Picos Rtc::next_period_after(Picos t) const {
  const Duration length = rtc_period_length(rate_);
  if (length == 0) return kNever;
  // Gives the first multiple strictly after t. With half-second periods, 1.25 s after the origin
  // leads to 1.5 s, and exactly 1.0 s also leads to 1.5 s, so a boundary at t is not taken twice.
  return origin_ + ((t - origin_) / length + 1) * length;
}

void Rtc::schedule() {
  // Cancelling first keeps at most one event waiting, whichever caller rearms it.
  scheduler_.cancel(event_);
  if (!running_) return;
  event_ = scheduler_.at(std::min(next_second_, next_period_), [this] {
    event_ = {};
    on_due();
  });
}

void Rtc::on_due() {
  // Work from the instants the counts fall on, not from the time the event happens to run at.
  for (;;) {
    const Picos due = std::min(next_second_, next_period_);
    if (due > scheduler_.now()) break;
    if (next_second_ == due) {
      // next_second_ must still hold this carry's instant here, because second_tick() times the
      // alarm from it. The carry also goes before a period that falls on the same instant.
      second_tick();
      next_second_ += second_length();
    }
    if (next_period_ == due) {
      events_.raise(event::kRtcPeriod);
      next_period_ += rtc_period_length(rate_);
    }
  }
  schedule();
}

void Rtc::second_tick() {
  now_ = rtc_next_second(now_);
  carry_flag_ = true;
  if (carry_irq_) events_.raise(event::kRtcCarry);
  // The handle check keeps a second match from replacing an alarm event that is still waiting, as
  // can happen when several seconds are caught up at once.
  if (alarm_.matches(now_) && !alarm_event_.valid()) {
    alarm_event_ = scheduler_.at(next_second_ + count_clock().ticks_to_picos(1), [this] {
      alarm_event_ = {};
      alarm_match();
    });
  }
}

void Rtc::alarm_match() {
  alarm_flag_ = true;
  // The enable is looked at now, not when the match was found; the flag is set either way.
  if (alarm_irq_) events_.raise(event::kRtcAlarm);
}

void Rtc::reset() {
  // Both events go first, or one left waiting would act on the cleared state.
  scheduler_.cancel(event_);
  scheduler_.cancel(alarm_event_);
  source_ = RtcSource::SubClock;
  running_ = false;
  now_ = {};
  alarm_ = {};
  rate_ = RtcPeriod::None;
  carry_flag_ = alarm_flag_ = carry_irq_ = alarm_irq_ = false;
  origin_ = 0;
  next_second_ = next_period_ = kNever;
}


void Rtc::publish(Readings& out) const {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", now_.year, now_.month, now_.day, now_.hour,
                now_.minute, now_.second);
  out.add("running", running_);
  out.add("calendar", text);
  out.add("alarm_flag", alarm_flag_);
}

}  // namespace vb
