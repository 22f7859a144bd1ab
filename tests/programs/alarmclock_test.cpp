// alarmclock on the board: the calendar line it prints at every second, the banner at second 05 of every
// minute, and the dates the RTC carries it through (midnight, month and year ends), as the console shows them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board/rtc.hpp"
#include "cli/session.hpp"
#include "console_times.hpp"

namespace {

using vb::Picos;
using vb::Rtc;

// A slash, 24 asterisks, "Alarm Clock", 32 asterisks, a slash: 69 characters, then puts' newline.
const std::string kBanner = "/************************Alarm Clock********************************/\n";

// The line for one second of 20 December 2021 from 12:30:00 on (the date the program sets), weekday 5.
std::string line_after_start(int seconds) {
  const int total = 12 * 3600 + 30 * 60 + seconds;
  char buf[64];
  std::snprintf(buf, sizeof buf, " 2021 y 12 m 20 d %d h %d m %d s 5 w\n", total / 3600, total / 60 % 60, total % 60);
  return buf;
}

// Everything the console shows in the first `seconds` seconds after the clock was set.
std::string output_of_first(int seconds) {
  std::string out;
  for (int s = 1; s <= seconds; ++s) {
    out += line_after_start(s);
    if (s % 60 == 5) out += kBanner;
  }
  return out;
}

// Number of time lines in `text`: one per second printed.
Picos time_lines(const std::string& text) {
  Picos n = 0;
  for (std::size_t at = text.find(" w\n"); at != std::string::npos; at = text.find(" w\n", at + 1)) ++n;
  return n;
}

// Starts alarmclock and returns the instant its RTC was set (the clock counts whole seconds from there).
Picos start_and_find_set_instant(vboard::Session& s) {
  s.start();
  s.run_for(vb::ms(1));
  const Picos next = s.board().rtc().next_second_at();
  EXPECT_NE(next, vb::kNever) << "the program has not started the RTC";
  return next - Rtc::kSecond;
}

TEST(Alarmclock, FirstSecondsPrintTheirLinesJustAfterEachCarryAndTheBannerAfterFive) {
  vboard::Session s("alarmclock");
  console_times::Recorder times(s);
  const Picos set_at = start_and_find_set_instant(s);
  EXPECT_LT(set_at, vb::ms(1));
  s.run_until(set_at + vb::ms(6500));

  const std::string& out = s.console()->received();
  EXPECT_EQ(out,
            " 2021 y 12 m 20 d 12 h 30 m 1 s 5 w\n"
            " 2021 y 12 m 20 d 12 h 30 m 2 s 5 w\n"
            " 2021 y 12 m 20 d 12 h 30 m 3 s 5 w\n"
            " 2021 y 12 m 20 d 12 h 30 m 4 s 5 w\n"
            " 2021 y 12 m 20 d 12 h 30 m 5 s 5 w\n"
            "/************************Alarm Clock********************************/\n"
            " 2021 y 12 m 20 d 12 h 30 m 6 s 5 w\n");
  ASSERT_EQ(kBanner.size(), 70u);
  ASSERT_EQ(times.size(), out.size());

  // Each time line starts leaving right after its second (the handler, the read, the formatting, then one
  // byte time until the terminal has the first byte) and goes out back to back, 86.4 us a byte.
  const Picos byte = vb::ns(86'400);
  std::size_t first = 0;
  for (int k = 1; k <= 6; ++k) {
    const std::size_t last = out.find('\n', first);
    const Picos second = set_at + static_cast<Picos>(k) * Rtc::kSecond;
    EXPECT_GT(times.at(first), second + byte) << "line " << k;
    EXPECT_LT(times.at(first), second + byte + vb::us(100)) << "line " << k;
    EXPECT_LT(times.at(last) - times.at(first), static_cast<Picos>(last - first) * (byte + vb::us(5))) << "line " << k;
    first = last + 1;
    if (k == 5) {
      // The banner follows the line of second 05 at once: the loop tests the alarm flag right after.
      EXPECT_EQ(out.substr(first, kBanner.size()), kBanner);
      EXPECT_LT(times.at(first) - times.at(first - 1), byte + vb::us(50));
      first += kBanner.size();
    }
  }
}

TEST(Alarmclock, BannerOnceAMinuteAfterTheLineOfSecondFiveAndNothingElse) {
  vboard::Session s("alarmclock");
  const Picos set_at = start_and_find_set_instant(s);
  s.run_until(set_at + vb::seconds(186) + vb::ms(500));
  // Three banners after 12:30:05, 12:31:05, 12:32:05 and one after 12:33:05.
  EXPECT_EQ(s.console()->received(), output_of_first(186));
  EXPECT_EQ(s.numeric("err"), 0);
}

TEST(Alarmclock, CalendarCarriesAsTheConsoleShowsThem) {
  struct Case {
    const char* what;
    vb::RtcCalendar to;         // loaded into the RTC half way through the first second...
    std::uint64_t advance_s;    // ...or, when not zero, the counters moved on by this many seconds
    std::string lines;          // everything printed from then on
  };
  const Case cases[] = {
      {"24-hour clock past noon", {2021, 12, 20, 5, 12, 59, 58}, 0,
       " 2021 y 12 m 20 d 12 h 59 m 59 s 5 w\n"
       " 2021 y 12 m 20 d 13 h 0 m 0 s 5 w\n"},
      {"midnight: hour 0, the next day, the next weekday", {2021, 12, 20, 5, 23, 59, 58}, 0,
       " 2021 y 12 m 20 d 23 h 59 m 59 s 5 w\n"
       " 2021 y 12 m 21 d 0 h 0 m 0 s 6 w\n"
       " 2021 y 12 m 21 d 0 h 0 m 1 s 6 w\n"},
      {"the weekday count wraps from 6 to 0", {2021, 12, 25, 6, 23, 59, 59}, 0,
       " 2021 y 12 m 26 d 0 h 0 m 0 s 0 w\n"},
      {"end of a 30-day month", {2021, 11, 30, 2, 23, 59, 58}, 0,
       " 2021 y 11 m 30 d 23 h 59 m 59 s 2 w\n"
       " 2021 y 12 m 1 d 0 h 0 m 0 s 3 w\n"},
      {"end of a 31-day month", {2022, 1, 31, 1, 23, 59, 58}, 0,
       " 2022 y 1 m 31 d 23 h 59 m 59 s 1 w\n"
       " 2022 y 2 m 1 d 0 h 0 m 0 s 2 w\n"},
      {"end of February in a common year", {2022, 2, 28, 1, 23, 59, 59}, 0,
       " 2022 y 3 m 1 d 0 h 0 m 0 s 2 w\n"},
      {"end of February in a leap year", {2024, 2, 28, 3, 23, 59, 58}, 0,
       " 2024 y 2 m 28 d 23 h 59 m 59 s 3 w\n"
       " 2024 y 2 m 29 d 0 h 0 m 0 s 4 w\n"
       " 2024 y 2 m 29 d 0 h 0 m 1 s 4 w\n"},
      {"year end: December prints 12, January 1, the banner goes on at 05", {2021, 12, 31, 5, 23, 59, 58}, 0,
       " 2021 y 12 m 31 d 23 h 59 m 59 s 5 w\n"
       " 2022 y 1 m 1 d 0 h 0 m 0 s 6 w\n"
       " 2022 y 1 m 1 d 0 h 0 m 1 s 6 w\n"
       " 2022 y 1 m 1 d 0 h 0 m 2 s 6 w\n"
       " 2022 y 1 m 1 d 0 h 0 m 3 s 6 w\n"
       " 2022 y 1 m 1 d 0 h 0 m 4 s 6 w\n"
       " 2022 y 1 m 1 d 0 h 0 m 5 s 6 w\n"
       "/************************Alarm Clock********************************/\n"
       " 2022 y 1 m 1 d 0 h 0 m 6 s 6 w\n"},
      {"end of the counters' century: the year prints as 2000", {2099, 12, 31, 4, 23, 59, 59}, 0,
       " 2000 y 1 m 1 d 0 h 0 m 0 s 5 w\n"},
      // 11 days, 11 h 29 min 58 s on from 12:30:00 on the 20th: the weekday counts on from the 5 the
      // program set, 11 days later 2, whatever day of the week the date really was.
      {"eleven and a half days on, into the new year", {}, 11 * 86'400 + 11 * 3600 + 29 * 60 + 58,
       " 2021 y 12 m 31 d 23 h 59 m 59 s 2 w\n"
       " 2022 y 1 m 1 d 0 h 0 m 0 s 3 w\n"},
  };
  for (const auto& c : cases) {
    vboard::Session s("alarmclock");
    const Picos set_at = start_and_find_set_instant(s);
    s.run_until(set_at + vb::ms(500));
    ASSERT_EQ(s.console()->received(), "") << c.what;
    vb::Rtc& rtc = s.board().rtc();
    if (c.advance_s != 0) {
      ASSERT_EQ(rtc.calendar(), (vb::RtcCalendar{2021, 12, 20, 5, 12, 30, 0})) << c.what;
      rtc.advance(c.advance_s);
    } else {
      rtc.set_calendar(c.to);
    }
    s.run_until(set_at + time_lines(c.lines) * Rtc::kSecond + vb::ms(500));
    EXPECT_EQ(s.console()->received(), c.lines) << c.what;
  }
}

TEST(Alarmclock, ResetStartsAgainFromTheFixedDate) {
  vboard::Session s("alarmclock");
  Picos set_at = start_and_find_set_instant(s);
  s.run_until(set_at + vb::seconds(70) + vb::ms(300));
  ASSERT_EQ(s.console()->received(), output_of_first(70));
  // The board's clock is moved somewhere else before the reset: the program sets its own date again.
  s.board().rtc().set_calendar({2030, 6, 15, 2, 8, 0, 0});
  set_at = start_and_find_set_instant(s);
  s.run_until(set_at + vb::ms(2500));
  EXPECT_EQ(s.console()->received(), output_of_first(2));
}

}  // namespace
