// The real-time clock: calendar carries, the weekday count, the periodic, alarm and carry interrupts at
// their virtual instants, and the kit's driver on it (setting, reading across a carry, the alarm).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/rtc.hpp"
#include "bsp_elc.h"
#include "r_rtc.h"
#include "stand_in.hpp"

namespace {

using vb::Picos;
using vb::RtcCalendar;

// Renders every field, so comparing two strings compares whole calendars and a failed check prints
// them readably: {2021, 12, 20, 5, 12, 30, 0} gives "2021-12-20 12:30:00 w5". The weekday is the
// fourth initializer but comes last in the text.
std::string show(const RtcCalendar& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d w%d", c.year, c.month, c.day, c.hour, c.minute,
                c.second, c.weekday);
  return buf;
}

// ---- the model on a bare board: an idle CPU serving whatever interrupts are routed ----

vb::Board* g_board = nullptr;
// Interrupt handlers here are plain functions that capture nothing, so they reach the running
// test's vectors through these pointers, which SetUp aims at the fixture's members.
std::vector<Picos>* g_instants = nullptr;
std::vector<RtcCalendar>* g_seen = nullptr;

// Pushes to both vectors on each call, so instants[i] and seen[i] describe the same interrupt as
// long as a test clears both or neither. A test that clears only one must not pair them by index.
void note_instant() {
  g_instants->push_back(g_board->now());
  g_seen->push_back(g_board->rtc().calendar());
}

class RtcModel : public ::testing::Test {
 protected:
  // The pointers are set before power-on so that note_instant never runs with a null one. The
  // firmware is an empty function: these tests drive the clock directly from outside.
  void SetUp() override {
    g_board = &board;
    g_instants = &instants;
    g_seen = &seen;
    board.power_on([] {});
  }
  // Runs before the fixture's members are destroyed. The vectors are declared after the board and
  // so are destroyed before it, while the globals still point at them.
  void TearDown() override { board.cpu.power_off(); }

  // Routes one of the RTC's events to slot 0 with a handler that notes when it came.
  void watch(std::uint16_t event) {
    // There is only one watched event at a time: a second call would replace the event in slot 0.
    board.irqs.slot(0).event = event;
    board.irqs.slot(0).handler = note_instant;
    board.irqs.enable(0, 1);
  }
  // The instant an interrupt raised at `t` is seen by its handler.
  // Entering a handler takes 12 cycles of the reset clock (MOCO, 8 MHz): this board's clocks are never set up.
  static Picos entered(Picos t) { return t + vb::ns(1500); }

  vb::Board board;
  // Bound to a part of `board`, so it has to stay declared after it; members are initialized in
  // declaration order.
  vb::Rtc& rtc = board.rtc();
  std::vector<Picos> instants;
  std::vector<RtcCalendar> seen;
};

TEST_F(RtcModel, OneSecondCarriesEveryCounterItShould) {
  struct Case {
    const char* what;
    RtcCalendar before, after;
  };
  // The weekday is a counter of its own, not worked out from the date: 20 December 2021 was a
  // Monday, yet it enters as 5 and must leave midnight as 6. A new case may therefore pair any
  // weekday from 0 to 6 with any date.
  const Case cases[] = {
      {"second", {2021, 12, 20, 5, 12, 30, 0}, {2021, 12, 20, 5, 12, 30, 1}},
      {"hour", {2021, 12, 20, 5, 12, 59, 59}, {2021, 12, 20, 5, 13, 0, 0}},
      {"midnight, 24-hour clock", {2021, 12, 20, 5, 23, 59, 59}, {2021, 12, 21, 6, 0, 0, 0}},
      {"weekday 6 wraps to 0", {2021, 12, 25, 6, 23, 59, 59}, {2021, 12, 26, 0, 0, 0, 0}},
      {"30-day month", {2023, 4, 30, 0, 23, 59, 59}, {2023, 5, 1, 1, 0, 0, 0}},
      {"31-day month", {2023, 1, 31, 2, 23, 59, 59}, {2023, 2, 1, 3, 0, 0, 0}},
      {"28 Feb, leap year", {2024, 2, 28, 3, 23, 59, 59}, {2024, 2, 29, 4, 0, 0, 0}},
      {"29 Feb, leap year", {2024, 2, 29, 4, 23, 59, 59}, {2024, 3, 1, 5, 0, 0, 0}},
      {"28 Feb, common year", {2023, 2, 28, 2, 23, 59, 59}, {2023, 3, 1, 3, 0, 0, 0}},
      {"28 Feb 2000 is a leap day's eve", {2000, 2, 28, 1, 23, 59, 59}, {2000, 2, 29, 2, 0, 0, 0}},
      {"year end", {2021, 12, 31, 5, 23, 59, 59}, {2022, 1, 1, 6, 0, 0, 0}},
      {"end of the counters' century", {2099, 12, 31, 4, 23, 59, 59}, {2000, 1, 1, 5, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Stopping first and starting after the set gives each case a full fresh second, whatever the
    // previous case left behind. Board time is not reset between cases, so deadlines are counted
    // from a new t0.
    rtc.stop();
    rtc.set_calendar(c.before);
    rtc.start();
    const Picos t0 = board.now();
    // Checked on both sides of the boundary: one picosecond short of the second nothing may have
    // moved, and at the second all the carries must have happened together.
    board.run_until(t0 + vb::seconds(1) - 1);
    EXPECT_EQ(show(rtc.calendar()), show(c.before)) << c.what << ": a picosecond before the carry";
    board.run_until(t0 + vb::seconds(1));
    EXPECT_EQ(show(rtc.calendar()), show(c.after)) << c.what;
  }
}

TEST(RtcCalendar, AdvancingAtOnceEqualsSteppingEachSecond) {
  struct Case {
    RtcCalendar from;
    std::uint64_t seconds;
  };
  // The spans are picked to cross boundaries. For example, three days from 27 February end on 1
  // March in 2024 but on 2 March in 2023, and the 2099 case wraps to 2000-01-01 02:02:03 with
  // weekday 3 + 2 = 5.
  const Case cases[] = {
      {{2021, 12, 20, 5, 12, 30, 0}, 59},
      {{2021, 12, 20, 5, 12, 30, 0}, 86'400 * 3 + 7},
      {{2024, 2, 27, 2, 22, 0, 0}, 86'400 * 3},
      {{2023, 2, 27, 1, 22, 0, 0}, 86'400 * 3},
      {{2099, 12, 30, 3, 1, 2, 3}, 86'400 * 2 + 3600},
      {{2023, 2, 30, 0, 12, 0, 0}, 86'400 * 2},  // a date that does not exist carries as the counters do
  };
  for (const auto& c : cases) {
    RtcCalendar stepped = c.from;
    // Single steps serve as the reference for the jump. The longest case here takes 259,207 steps,
    // which is why the year and century spans below are checked against written-out results
    // instead.
    for (std::uint64_t i = 0; i < c.seconds; ++i) stepped = vb::rtc_next_second(stepped);
    EXPECT_EQ(show(vb::rtc_advance(c.from, c.seconds)), show(stepped)) << show(c.from) << " + " << c.seconds;
  }
  // Long spans: a leap year has 366 days (weekday two on), the counters' century 36,525 (weekday six on).
  EXPECT_EQ(show(vb::rtc_advance({2024, 1, 1, 1, 0, 0, 0}, 366 * 86'400ull)), show({2025, 1, 1, 3, 0, 0, 0}));
  // 36,525 is 5217 weeks and 6 days, so weekday 5 becomes 11 - 7 = 4, while the date comes back to
  // itself because the year wraps from 2099 to 2000.
  EXPECT_EQ(show(vb::rtc_advance({2021, 12, 20, 5, 12, 30, 0}, 36'525 * 86'400ull)),
            show({2021, 12, 20, 4, 12, 30, 0}));
}

TEST_F(RtcModel, PeriodicInterruptAtEachRate) {
  watch(ELC_EVENT_RTC_PERIOD);
  for (int code = 6; code <= 15; ++code) {
    const auto rate = static_cast<vb::RtcPeriod>(code);
    // The expected spacing comes from the model's own table, so the loop shows only that the
    // interrupts agree with it. The two checks after the loop tie that table to real lengths at
    // the Div256 and TwoSeconds rates.
    const Picos period = vb::rtc_period_length(rate);
    instants.clear();
    rtc.stop();
    rtc.set_periodic(rate);
    rtc.start();
    const Picos t0 = board.now();
    // Four seconds hold a whole number of periods at both ends of the range: 1024 at Div256 and 2
    // at TwoSeconds.
    board.run_until(t0 + 4 * vb::seconds(1));
    rtc.set_periodic(vb::RtcPeriod::None);
    // The count includes the interrupt raised exactly at t0 + 4 s, although its handler is entered
    // 1.5 us later, so it relies on run_until having served that one before it returns. ASSERT is
    // needed because front() on an empty vector is undefined.
    ASSERT_EQ(instants.size(), 4 * vb::seconds(1) / period) << "rate code " << code;
    EXPECT_EQ(instants.front(), entered(t0 + period)) << "rate code " << code;
    // Every gap is compared exactly, so a drift of one picosecond would fail. ASSERT leaves the
    // test at the first bad gap instead of reporting up to a thousand of them.
    for (std::size_t i = 1; i < instants.size(); ++i) {
      ASSERT_EQ(instants[i] - instants[i - 1], period) << "rate code " << code << ", period " << i;
    }
  }
  EXPECT_EQ(vb::rtc_period_length(vb::RtcPeriod::Div256), vb::seconds(1) / 256);
  EXPECT_EQ(vb::rtc_period_length(vb::RtcPeriod::TwoSeconds), 2 * vb::seconds(1));
}

TEST_F(RtcModel, OneSecondPeriodComesRightAfterEachCarryAndRunsOffTheCounters) {
  watch(ELC_EVENT_RTC_PERIOD);
  rtc.set_calendar({2021, 12, 20, 5, 12, 30, 0});
  rtc.set_periodic(vb::RtcPeriod::Second);
  rtc.start();
  const Picos t0 = board.now();
  // The extra half second stops the clock in mid-second: three ticks have come, and the fourth
  // second is half counted.
  board.run_for(3 * vb::seconds(1) + vb::ms(500));
  rtc.stop();  // the counters hold...
  board.run_for(vb::seconds(10));
  EXPECT_EQ(rtc.calendar().second, 3);
  // Guards the indexing below. The ten stopped seconds must have added no tick, or the size would
  // be above 3.
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[static_cast<std::size_t>(i)].second, i + 1) << "the handler reads the new second";
    EXPECT_EQ(instants[static_cast<std::size_t>(i)], entered(t0 + static_cast<Picos>(i + 1) * vb::seconds(1)));
  }
  rtc.start();  // ...and counting again begins a fresh second
  const Picos t1 = board.now();
  // One second is enough to tell the two behaviours apart by the instant: had the half second been
  // kept, the fourth tick would come 500 ms after t1 rather than 1 s after it.
  board.run_for(vb::seconds(1));
  ASSERT_EQ(instants.size(), 4u);
  EXPECT_EQ(instants.back(), entered(t1 + vb::seconds(1)));
  EXPECT_EQ(seen.back().second, 4);
}

TEST_F(RtcModel, AlarmRaisedAtEveryMatchOfTheEnabledFieldsJustAfterTheCarry) {
  struct Case {
    const char* what;
    RtcCalendar start;
    vb::RtcAlarm alarm;
    bool irq;
    int span_s;
    std::vector<int> at_s;  // seconds after the start
  };
  // Fills in the time alone and leaves the match flags at their defaults. The "no field enabled"
  // case uses the result as it is, so it depends on those defaults being off.
  auto alarm_at = [](RtcCalendar t) {
    vb::RtcAlarm a;
    a.time = t;
    return a;
  };
  vb::RtcAlarm seconds_only = alarm_at({2021, 12, 20, 5, 12, 30, 5});
  seconds_only.match_second = true;
  // With the second not compared, the alarm's second of 0 plays no part: the match holds through
  // the whole of minute 31.
  vb::RtcAlarm minute_only = alarm_at({2021, 12, 20, 5, 12, 31, 0});
  minute_only.match_minute = true;
  vb::RtcAlarm next_midnight = alarm_at({2021, 12, 21, 6, 0, 0, 0});
  next_midnight.match_second = next_midnight.match_minute = next_midnight.match_hour = next_midnight.match_day = true;
  // Same midnight, but found by weekday 6 instead of by day 21; the case that uses it starts on
  // weekday 5, two seconds before.
  vb::RtcAlarm weekday_midnight = next_midnight;
  weekday_midnight.match_day = false;
  weekday_midnight.match_weekday = true;
  // The enabled fields must all match. The second does match at :05, but the year stays 2021
  // during the run, so this alarm must stay silent.
  vb::RtcAlarm wrong_year = seconds_only;
  wrong_year.match_year = true;
  wrong_year.time.year = 2022;
  std::vector<int> each_second_of_minute_31;
  // The case starts at 12:30:00, so minute 31 covers seconds 60 to 119 after the start: sixty
  // alarms, one per carry into or within that minute.
  for (int s = 60; s < 120; ++s) each_second_of_minute_31.push_back(s);

  const Case cases[] = {
      {"seconds only: once a minute", {2021, 12, 20, 5, 12, 30, 0}, seconds_only, true, 185, {5, 65, 125, 185}},
      {"minutes only: each second of the minute", {2021, 12, 20, 5, 12, 30, 0}, minute_only, true, 150,
       each_second_of_minute_31},
      {"day and time across midnight", {2021, 12, 20, 5, 23, 59, 50}, next_midnight, true, 90, {10}},
      {"weekday and time", {2021, 12, 20, 5, 23, 59, 58}, weekday_midnight, true, 30, {2}},
      {"one field never matches", {2021, 12, 20, 5, 12, 30, 0}, wrong_year, true, 130, {}},
      {"no field enabled", {2021, 12, 20, 5, 12, 30, 0}, alarm_at({2021, 12, 20, 5, 12, 30, 5}), true, 70, {}},
      {"interrupt off: the flag alone", {2021, 12, 20, 5, 12, 30, 0}, seconds_only, false, 70, {}},
  };
  watch(ELC_EVENT_RTC_ALARM);
  for (const auto& c : cases) {
    instants.clear();
    seen.clear();
    rtc.stop();
    rtc.set_calendar(c.start);
    rtc.set_alarm(c.alarm);
    rtc.enable_alarm_irq(c.irq);
    // The flag may still be set from the case before. Without this, the "interrupt off" case could
    // pass on a stale flag.
    rtc.clear_alarm_flag();
    rtc.start();
    const Picos t0 = board.now();
    // The extra millisecond lets in an alarm due on the last second of the span, since it follows
    // its carry by a count cycle: the first case expects one at 185 s in a 185 s span.
    board.run_until(t0 + static_cast<Picos>(c.span_s) * vb::seconds(1) + vb::ms(1));
    std::vector<Picos> want;
    // The alarm follows the carry it compared by one count-clock cycle.
    for (int s : c.at_s) {
      want.push_back(entered(t0 + static_cast<Picos>(s) * vb::seconds(1) + vb::Rtc::kCountCycle));
    }
    EXPECT_EQ(instants, want) << c.what;
    // Ties the handler's view to the alarm: when it runs, the calendar must still show the second
    // that matched.
    for (const auto& cal : seen) EXPECT_TRUE(c.alarm.matches(cal)) << c.what << ": " << show(cal);
    // With the interrupt off, the handler never runs and both vectors are empty, so the flag is
    // the only sign that the match took place.
    if (!c.irq) {
      EXPECT_TRUE(rtc.alarm_flag()) << c.what;
    }
  }
}

TEST_F(RtcModel, CarryInterruptEachSecondOnlyWhenEnabledTheFlagAlways) {
  watch(ELC_EVENT_RTC_CARRY);
  rtc.start();
  board.run_for(vb::seconds(3));
  EXPECT_TRUE(instants.empty());
  EXPECT_TRUE(rtc.carry_flag());
  // Cleared so that the last check speaks of the following three seconds; a flag left from the
  // first three would satisfy it by itself.
  rtc.clear_carry_flag();
  rtc.enable_carry_irq(true);
  board.run_for(vb::seconds(3));
  EXPECT_EQ(instants.size(), 3u);
  EXPECT_TRUE(rtc.carry_flag());
}

TEST_F(RtcModel, PowerOnStopsTheClockAndForgetsItsSettings) {
  rtc.set_calendar({2030, 6, 15, 2, 8, 0, 0});
  rtc.set_periodic(vb::RtcPeriod::Div2);
  rtc.enable_carry_irq(true);
  rtc.start();
  // Two and a half seconds leave the clock running in mid-second with a carry pending, so the
  // second power-on has real state to discard.
  board.run_for(vb::ms(2500));
  board.power_on([] {});
  EXPECT_FALSE(rtc.running());
  EXPECT_EQ(rtc.next_second_at(), vb::kNever);
  EXPECT_EQ(rtc.periodic(), vb::RtcPeriod::None);
  EXPECT_FALSE(rtc.carry_irq_enabled());
  EXPECT_EQ(show(rtc.calendar()), show(RtcCalendar{}));
  // Reading the calendar again five seconds later shows that the clock is really stopped, not
  // merely reset to its defaults and counting on.
  board.run_for(vb::seconds(5));
  EXPECT_EQ(show(rtc.calendar()), show(RtcCalendar{}));
}

// ---- the kit's driver, from a stand-in firmware flow ----

constexpr IRQn_Type kAlarmSlot = 4, kPeriodSlot = 5, kCarrySlot = 6;

struct Seen {
  std::string what;
  Picos when;
};
std::vector<Seen>* g_events = nullptr;
// Written in the interrupt callback and polled by the firmware loop, hence volatile. A flag holds
// no count: two ticks before one poll would be seen as one.
volatile bool g_tick = false;
volatile bool g_alarm = false;

// Stamps the event with the board's time at the call, so the times in the log include the handler
// and any calendar read made before it.
void record(const std::string& what) { g_events->push_back({what, kit::sim::board().now()}); }

// The callback notes events as the programs' callbacks do: a flag per event kind.
void rtc_test_callback(rtc_callback_args_t* p_args) {
  if (p_args->event == RTC_EVENT_PERIODIC_IRQ) g_tick = true;
  if (p_args->event == RTC_EVENT_ALARM_IRQ) g_alarm = true;
}

// The fields not named here stay zero. The carry slot is a parameter so that a test can pass
// FSP_INVALID_VECTOR and run the driver without a carry interrupt.
rtc_cfg_t make_cfg(IRQn_Type carry_slot = kCarrySlot) {
  rtc_cfg_t cfg{};
  cfg.clock_source = RTC_CLOCK_SOURCE_SUBCLK;
  cfg.freq_compare_value_loco = 255;
  cfg.alarm_ipl = cfg.periodic_ipl = cfg.carry_ipl = 2;
  cfg.alarm_irq = kAlarmSlot;
  cfg.periodic_irq = kPeriodSlot;
  cfg.carry_irq = carry_slot;
  cfg.p_callback = rtc_test_callback;
  return cfg;
}

void route_rtc(vb::Board& b) {
  // Alarm and periodic events share one service routine but keep separate slots; the carry has its
  // own routine.
  stand_in::route(b, kAlarmSlot, ELC_EVENT_RTC_ALARM, rtc_alarm_periodic_isr);
  stand_in::route(b, kPeriodSlot, ELC_EVENT_RTC_PERIOD, rtc_alarm_periodic_isr);
  stand_in::route(b, kCarrySlot, ELC_EVENT_RTC_CARRY, rtc_carry_isr);
}

// Takes calendar numbers and converts them to the C `tm` convention, years from 1900 and months
// from 0: 2021 and 12 become 121 and 11. Nothing is range-checked, which lets the argument test
// build month 13 or second 60.
rtc_time_t tm_of(int year, int mon, int mday, int wday, int hour, int min, int sec) {
  rtc_time_t t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = mday;
  t.tm_wday = wday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

// Undoes the offsets of tm_of and reuses the calendar's format, so driver reads and model
// calendars print alike.
std::string show(const rtc_time_t& t) {
  return show(RtcCalendar{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec});
}

class RtcKit : public ::testing::Test {
 protected:
  // The flags are globals that outlive a test; one left set would make the next test's loop log a
  // tick that never came.
  void SetUp() override {
    g_events = &events;
    g_tick = false;
    g_alarm = false;
  }
  // The member shares its name with the namespace `kit`. The test bodies can still write
  // kit::sim::board(), because lookup of a name before :: ignores variables.
  stand_in::KitBoard kit;
  std::vector<Seen> events;
};

// The alarmclock's flow: one-second ticks read the calendar; the seconds-only alarm comes at :05.
TEST_F(RtcKit, SecondTicksReadTheCalendarAndTheSecondsAlarmComesAtFive) {
  // The firmware is a lambda without captures, so whatever it shares with the test body must be
  // static. Statics keep their values if the test is repeated in one process, hence the resets
  // below.
  static rtc_instance_ctrl_t ctrl;
  static rtc_cfg_t cfg;
  ctrl = {};
  cfg = make_cfg();
  static Picos set_at;
  kit.power_on(
      [] {
        rtc_time_t start = tm_of(2021, 12, 20, 5, 12, 30, 0);
        rtc_alarm_time_t alarm{};
        alarm.time = tm_of(2021, 12, 20, 5, 12, 30, 5);
        alarm.sec_match = true;
        // A failed open shows up as an extra first line in the log, which the comparison at the
        // end then rejects.
        if (R_RTC_Open(&ctrl, &cfg) != FSP_SUCCESS) record("open failed");
        R_RTC_CalendarTimeSet(&ctrl, &start);
        set_at = kit::sim::board().rtc().next_second_at() - vb::seconds(1);  // the clock started then
        R_RTC_PeriodicIrqRateSet(&ctrl, RTC_PERIODIC_IRQ_SELECT_1_SECOND);
        R_RTC_CalendarAlarmSet(&ctrl, &alarm);
        for (;;) {
          kit::sim::board().cpu.block();
          // The tick is served before the alarm. That fixes the expected order at 12:30:05, where
          // the time is logged first and "alarm" after it.
          if (g_tick) {
            rtc_time_t now{};
            R_RTC_CalendarTimeGet(&ctrl, &now);
            g_tick = false;
            record(show(now));
          }
          if (g_alarm) {
            g_alarm = false;
            record("alarm");
          }
        }
      },
      route_rtc);
  // Half a second past the sixth tick, so the setup time cannot push that tick out of the run and
  // the seventh stays outside it.
  kit.run_for(vb::ms(6500));
  std::vector<std::string> seen;
  for (const auto& e : events) seen.push_back(e.what);
  EXPECT_EQ(seen, (std::vector<std::string>{"2021-12-20 12:30:01 w5", "2021-12-20 12:30:02 w5",
                                            "2021-12-20 12:30:03 w5", "2021-12-20 12:30:04 w5",
                                            "2021-12-20 12:30:05 w5", "alarm", "2021-12-20 12:30:06 w5"}));
  // Each line within a few microseconds of its second (the handlers, the read), counted from the set.
  for (int i = 0; i < 5; ++i) {
    // Entries 0 to 4 are the ticks for seconds 1 to 5. The check stops there because entry 5 is
    // the alarm, which breaks the simple index-to-second relation.
    const Picos second = set_at + static_cast<Picos>(i + 1) * vb::seconds(1);
    EXPECT_GE(events[static_cast<std::size_t>(i)].when, second);
    EXPECT_LT(events[static_cast<std::size_t>(i)].when, second + vb::us(20));
  }
}

// A read that straddles a carry returns one second or the next, never fields of both: checked at each
// start instant across the read's own length, with and without a carry slot.
TEST_F(RtcKit, CalendarReadIsConsistentAcrossACarry) {
  static rtc_instance_ctrl_t ctrl;
  static rtc_cfg_t cfg;
  static std::vector<std::string> got;
  // Chosen because all seven fields change at this carry, the weekday included, so a read that
  // mixes old and new fields matches neither string.
  const std::string before = "2099-12-31 23:59:59 w3", after = "2000-01-01 00:00:00 w4";
  for (IRQn_Type carry_slot : {kCarrySlot, FSP_INVALID_VECTOR}) {
    ctrl = {};
    cfg = make_cfg(carry_slot);
    got.clear();
    kit.power_on(
        [] {
          R_RTC_Open(&ctrl, &cfg);
          auto& b = kit::sim::board();
          // Sweep the start of the read from 3 us before the carry to just after it, 10 ns apart.
          for (std::int64_t lead_ns = 3000; lead_ns >= -100; lead_ns -= 10) {
            // Each pass sets the time again, which begins a new second with its carry one full
            // second ahead, so every start instant meets the same rollover.
            rtc_time_t t = tm_of(2099, 12, 31, 3, 23, 59, 59);
            R_RTC_CalendarTimeSet(&ctrl, &t);
            // Worked out in signed numbers because the lead ends below zero: at -100 the read
            // starts 100 ns after the carry.
            const auto start = static_cast<Picos>(static_cast<std::int64_t>(b.rtc().next_second_at()) -
                                                  lead_ns * static_cast<std::int64_t>(vb::kPicosPerNs));
            b.cpu.spend(start - b.now());
            rtc_time_t read{};
            R_RTC_CalendarTimeGet(&ctrl, &read);
            got.push_back(show(read));
          }
        },
        route_rtc);
    // Each pass lasts about one second, so the 311 passes fit within 400 s with room to spare.
    kit.run_for(vb::seconds(400));
    // From 3000 down to -100 in steps of 10 makes 3100 / 10 + 1 = 311 reads. A smaller number
    // would mean that the sweep was cut short.
    ASSERT_EQ(got.size(), 311u);
    int pre = 0, post = 0;
    for (const auto& g : got) {
      if (g == before) {
        ++pre;
      } else if (g == after) {
        ++post;
      } else {
        ADD_FAILURE() << "mixed read " << g << " (carry slot " << carry_slot << ")";
      }
    }
    // Both outcomes must occur; otherwise the sweep never straddled the carry and the consistency
    // check would prove nothing.
    EXPECT_GT(pre, 0);
    EXPECT_GT(post, 0);
  }
}

// Polls the one-second flag like a program's loop until `until`, reading the calendar at each tick.
void serve_ticks(rtc_instance_ctrl_t* ctrl, Picos until) {
  auto& b = kit::sim::board();
  // The limit is tested only when block() returns, so a limit between two ticks relies on block()
  // coming back without a tick as well. Passing kNever keeps the loop going until the test stops
  // running the board.
  while (b.now() < until) {
    b.cpu.block();
    if (g_tick) {
      rtc_time_t now{};
      R_RTC_CalendarTimeGet(ctrl, &now);
      g_tick = false;
      record(show(now));
    }
  }
}

TEST_F(RtcKit, SettingTheTimeRestartsTheSecondFromTheRecordRunningOrNot) {
  static rtc_instance_ctrl_t ctrl;
  static rtc_cfg_t cfg;
  ctrl = {};
  cfg = make_cfg();
  static Picos restarted_at;
  kit.power_on(
      [] {
        auto& b = kit::sim::board();
        R_RTC_Open(&ctrl, &cfg);
        R_RTC_PeriodicIrqRateSet(&ctrl, RTC_PERIODIC_IRQ_SELECT_1_SECOND);
        rtc_time_t first = tm_of(2021, 12, 20, 5, 12, 30, 0);
        R_RTC_CalendarTimeSet(&ctrl, &first);
        // Serves the tick at 1 s and returns in the middle of the next second, so the second set
        // below finds the clock running with half a second already counted.
        serve_ticks(&ctrl, b.now() + vb::ms(1500));
        rtc_time_t second = tm_of(2022, 7, 30, 0, 12, 8, 8);
        R_RTC_CalendarTimeSet(&ctrl, &second);
        restarted_at = b.rtc().next_second_at() - vb::seconds(1);
        serve_ticks(&ctrl, vb::kNever);
      },
      route_rtc);
  // The restart comes just after 1.5 s and its two ticks near 2.5 and 3.5 s; 3.6 s takes in both
  // and ends well before another.
  kit.run_for(vb::ms(3600));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].what, "2021-12-20 12:30:01 w5");
  // The weekday reads back as the 0 that was set; the driver does not derive it from the date.
  EXPECT_EQ(events[1].what, "2022-07-30 12:08:09 w0");
  EXPECT_EQ(events[2].what, "2022-07-30 12:08:10 w0");
  // The half second counted before the second set is dropped: a full second follows the restart.
  EXPECT_GE(events[1].when, restarted_at + vb::seconds(1));
  EXPECT_LT(events[1].when, restarted_at + vb::seconds(1) + vb::us(20));
  EXPECT_GT(restarted_at, vb::ms(1500));
}

// A whole day with the three interrupts on, the firmware asleep between them: 86,400 ticks, 1440
// seconds-only alarms, and the calendar one day on, weekday counted on by one.
TEST_F(RtcKit, ADayOfTicksAndAlarmsEndsOnTheNextDay) {
  static rtc_instance_ctrl_t ctrl;
  static rtc_cfg_t cfg;
  static int ticks, alarms, carries;
  ctrl = {};
  cfg = make_cfg();
  // Counts in the callback instead of setting flags, so no event is lost however late the loop
  // wakes. Each comparison adds 0 or 1.
  cfg.p_callback = [](rtc_callback_args_t* p_args) {
    ticks += p_args->event == RTC_EVENT_PERIODIC_IRQ;
    alarms += p_args->event == RTC_EVENT_ALARM_IRQ;
    carries += p_args->event == RTC_EVENT_CARRY_IRQ;
  };
  ticks = alarms = carries = 0;
  static rtc_time_t end;
  kit.power_on(
      [] {
        rtc_time_t start = tm_of(2021, 12, 20, 5, 12, 30, 0);
        rtc_alarm_time_t alarm{};
        alarm.time = tm_of(2021, 12, 20, 5, 12, 30, 5);
        alarm.sec_match = true;
        R_RTC_Open(&ctrl, &cfg);
        R_RTC_CalendarTimeSet(&ctrl, &start);
        R_RTC_PeriodicIrqRateSet(&ctrl, RTC_PERIODIC_IRQ_SELECT_1_SECOND);
        R_RTC_CalendarAlarmSet(&ctrl, &alarm);
        while (ticks < 86'400) kit::sim::board().cpu.wait_for_interrupt();
        // Read straight after the last tick wakes the loop, while the calendar still shows the
        // second that tick began.
        R_RTC_CalendarTimeGet(&ctrl, &end);
      },
      route_rtc);
  // The 100 ms cover the setup and the final read, yet end before second 86,401, so the tick and
  // carry counts can be exact.
  kit.run_for(vb::seconds(86'400) + vb::ms(100));
  EXPECT_EQ(ticks, 86'400);
  EXPECT_EQ(carries, 86'400);
  // One alarm a minute for 24 x 60 minutes: the first at 5 s, the last at 5 + 1439 x 60 = 86,345
  // s.
  EXPECT_EQ(alarms, 1440);
  EXPECT_EQ(show(end), "2021-12-21 12:30:00 w6");
}

TEST_F(RtcKit, OperationsCheckTheirArgumentsAndTheInstanceState) {
  static rtc_instance_ctrl_t ctrl;
  static rtc_cfg_t cfg;
  ctrl = {};
  cfg = make_cfg();
  static std::vector<std::string> log;
  log.clear();
  kit.power_on([] {
    // Logs each result as "name=code" so that the whole sequence is compared at once, in order;
    // FSP_SUCCESS prints as 0.
    auto say = [](const std::string& what, int e) { log.push_back(what + "=" + std::to_string(e)); };
    static const rtc_error_adjustment_cfg_t no_correction{RTC_ERROR_ADJUSTMENT_MODE_AUTOMATIC,
                                                          RTC_ERROR_ADJUSTMENT_PERIOD_10_SECOND,
                                                          RTC_ERROR_ADJUSTMENT_NONE, 0};
    rtc_time_t t = tm_of(2021, 12, 20, 5, 12, 30, 0);
    rtc_info_t info{};
    say("get before open", R_RTC_CalendarTimeGet(&ctrl, &t));
    say("open", R_RTC_Open(&ctrl, &cfg));
    say("open again", R_RTC_Open(&ctrl, &cfg));
    R_RTC_InfoGet(&ctrl, &info);
    // Expected to be 0 here and 1 once a valid time has been set: opening the driver does not
    // start the clock, the first accepted set does.
    say("status after open", info.status);
    struct Bad {
      const char* what;
      rtc_time_t t;
    };
    // Each row spoils a single field of an otherwise acceptable time, so a rejection points to
    // that field. The February and April rows need a day limit that depends on the month, and for
    // February on the year.
    const Bad bad[] = {{"second 60", tm_of(2021, 12, 20, 5, 12, 30, 60)},
                       {"hour 24", tm_of(2021, 12, 20, 5, 24, 0, 0)},
                       {"day 0", tm_of(2021, 12, 0, 5, 12, 0, 0)},
                       {"29 Feb 2023", tm_of(2023, 2, 29, 5, 12, 0, 0)},
                       {"31 Apr", tm_of(2023, 4, 31, 5, 12, 0, 0)},
                       {"month 13", tm_of(2021, 13, 1, 5, 12, 0, 0)},
                       {"year 1999", tm_of(1999, 12, 1, 5, 12, 0, 0)},
                       {"year 2100", tm_of(2100, 1, 1, 5, 12, 0, 0)},
                       {"weekday 7", tm_of(2021, 12, 20, 7, 12, 0, 0)}};
    // Copies each row because the driver takes a pointer to a non-const time, while the table is
    // const.
    for (auto b : bad) say(b.what, R_RTC_CalendarTimeSet(&ctrl, &b.t));
    rtc_time_t leap = tm_of(2024, 2, 29, 4, 12, 0, 0);
    say("29 Feb 2024", R_RTC_CalendarTimeSet(&ctrl, &leap));
    R_RTC_InfoGet(&ctrl, &info);
    say("status after set", info.status);
    // Code 5 lies just below 6, the lowest rate code swept in the model's periodic test.
    say("rate 5", R_RTC_PeriodicIrqRateSet(&ctrl, static_cast<rtc_periodic_irq_select_t>(5)));
    say("rate 2 s", R_RTC_PeriodicIrqRateSet(&ctrl, RTC_PERIODIC_IRQ_SELECT_2_SECOND));

    // Only the compared fields must be in range; the alarm reads back as set.
    rtc_alarm_time_t alarm{};
    alarm.time = tm_of(2021, 12, 20, 5, 99, 30, 5);
    alarm.sec_match = true;
    say("alarm, hour 99 not compared", R_RTC_CalendarAlarmSet(&ctrl, &alarm));
    alarm.hour_match = true;
    say("alarm, hour 99 compared", R_RTC_CalendarAlarmSet(&ctrl, &alarm));
    rtc_alarm_time_t back{};
    // Read after the rejected call, so it shows that the refused alarm changed nothing: second 5
    // is still compared and the hour is not.
    R_RTC_CalendarAlarmGet(&ctrl, &back);
    log.push_back("alarm back: sec " + std::to_string(back.time.tm_sec) + (back.sec_match ? " on" : " off") +
                  ", hour" + (back.hour_match ? " on" : " off"));
    say("error adjustment", R_RTC_ErrorAdjustmentSet(&ctrl, &no_correction));
    say("close", R_RTC_Close(&ctrl));
    say("info after close", R_RTC_InfoGet(&ctrl, &info));
  });
  kit.run_for(vb::ms(50));
  const std::string ok = "=0", invalid = "=" + std::to_string(FSP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "get before open=" + std::to_string(FSP_ERR_NOT_OPEN), "open" + ok,
                     "open again=" + std::to_string(FSP_ERR_ALREADY_OPEN), "status after open=0",
                     "second 60" + invalid, "hour 24" + invalid, "day 0" + invalid, "29 Feb 2023" + invalid,
                     "31 Apr" + invalid, "month 13" + invalid, "year 1999" + invalid, "year 2100" + invalid,
                     "weekday 7" + invalid, "29 Feb 2024" + ok, "status after set=1", "rate 5" + invalid,
                     "rate 2 s" + ok, "alarm, hour 99 not compared" + ok, "alarm, hour 99 compared" + invalid,
                     "alarm back: sec 5 on, hour off", "error adjustment" + ok, "close" + ok,
                     "info after close=" + std::to_string(FSP_ERR_NOT_OPEN)}));
  // Closing the driver leaves the clock keeping time.
  EXPECT_TRUE(kit.board().rtc().running());
}

}  // namespace
