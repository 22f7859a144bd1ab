// framedump on the board: bursts typed at the console terminal, dumped one second after their last byte
// (from the timer's interrupt) or within a millisecond of a 0xFF (from the main loop), the buffer and its
// counters in firmware memory around each dump, and long bursts at full line rate against the 5000-byte
// buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/gpt.hpp"
#include "cli/session.hpp"
#include "console_times.hpp"

namespace {

using vb::Picos;

constexpr std::size_t kBuffer = 5000;
// What the terminal needs for one byte: 10 bits at 115200 bit/s, 86.8 us.
constexpr Picos kByte = console_times::byte_time(115200);

// Bytes that never contain 0xFF, so that only the idle second ends the burst.
std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 255);
  return out;
}

// The dump of `stored` with `dropped` bytes not kept, as the console shows it.
std::string dump_of(const std::string& stored, std::size_t dropped = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "length=%zu\r\n", stored.size());
  std::string out = buf;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    std::snprintf(buf, sizeof buf, "data:[%zu] = 0x%x\r\n", i, static_cast<unsigned>(static_cast<unsigned char>(stored[i])));
    out += buf;
  }
  if (dropped != 0) {
    std::snprintf(buf, sizeof buf, "dropped=%zu\r\n", dropped);
    out += buf;
  }
  return out;
}

// DataBuff as the firmware holds it now.
std::string data_buff(vboard::Session& s) {
  const auto sym = s.image().symbol("DataBuff");
  EXPECT_TRUE(sym.has_value());
  if (!sym) return {};
  EXPECT_EQ(sym->size, kBuffer);
  return std::string(static_cast<const char*>(sym->address), sym->size);
}

// Where DataBuff differs from `bytes` followed by zeros up to the end of the buffer; empty if nowhere.
std::string unlike_buffer_holding(vboard::Session& s, const std::string& bytes) {
  const std::string now = data_buff(s);
  const std::string want = bytes + std::string(kBuffer - std::min(bytes.size(), kBuffer), '\0');
  if (now.size() != want.size()) return "DataBuff is " + std::to_string(now.size()) + " bytes";
  const auto at = std::mismatch(now.begin(), now.end(), want.begin());
  if (at.first == now.end()) return "";
  const auto i = static_cast<std::size_t>(at.first - now.begin());
  char buf[96];
  std::snprintf(buf, sizeof buf, "DataBuff[%zu] = 0x%x, expected 0x%x", i, static_cast<unsigned>(static_cast<unsigned char>(*at.first)),
                static_cast<unsigned>(static_cast<unsigned char>(*at.second)));
  return buf;
}

int global(vboard::Session& s, const char* name) { return static_cast<int>(s.numeric(name)); }

// Idle: nothing pending, nothing counted, the buffer all zero.
void expect_idle(vboard::Session& s, const std::string& what) {
  EXPECT_EQ(global(s, "RxLine"), 0) << what;
  EXPECT_EQ(global(s, "Rx_flag"), 0) << what;
  EXPECT_EQ(global(s, "Rx_flag_finish"), 0) << what;
  EXPECT_EQ(global(s, "rx_dropped"), 0) << what;
  EXPECT_EQ(unlike_buffer_holding(s, ""), "") << what;
}

// The session started and past its set-up; the instant is a round 100 ms.
void start(vboard::Session& s) {
  s.start();
  s.run_for(vb::ms(100));
}

// Lets the dump whose last byte the terminal has just received finish: the sender waits for that byte's
// transmit end, then the dump clears the burst.
void finish_dump(vboard::Session& s) { s.run_for(vb::ms(1)); }

// Sends `bytes` now and returns the instant the stop bit of the last one has left the terminal.
Picos send(vboard::Session& s, const std::string& bytes) {
  const Picos now = s.board().now();
  s.console()->send(bytes);
  return now + static_cast<Picos>(bytes.size()) * kByte;
}

TEST(Framedump, BurstsInTurnEachDumpedAtItsEndFromIndexZero) {
  enum End { IdleSecond, ByteFF };
  struct Case {
    const char* what;
    std::string bytes;
    End end;
    std::string dump;
  };
  const Case cases[] = {
      {"two bytes, then an idle second", "AB", IdleSecond, "length=2\r\ndata:[0] = 0x41\r\ndata:[1] = 0x42\r\n"},
      {"values in lower case without leading zeros", std::string("\x00\x05\x7f\x80\xfe", 5), IdleSecond,
       "length=5\r\ndata:[0] = 0x0\r\ndata:[1] = 0x5\r\ndata:[2] = 0x7f\r\ndata:[3] = 0x80\r\ndata:[4] = 0xfe\r\n"},
      {"a burst ending in 0xFF", "hi\xFF", ByteFF, "length=3\r\ndata:[0] = 0x68\r\ndata:[1] = 0x69\r\ndata:[2] = 0xff\r\n"},
      {"after a 0xFF dump", "Z", IdleSecond, "length=1\r\ndata:[0] = 0x5a\r\n"},
      {"0xFF alone", "\xFF", ByteFF, "length=1\r\ndata:[0] = 0xff\r\n"},
      {"zero alone", std::string(1, '\0'), IdleSecond, "length=1\r\ndata:[0] = 0x0\r\n"},
  };
  vboard::Session s("framedump");
  console_times::Recorder times(s);
  start(s);
  const std::string& out = s.console()->received();
  expect_idle(s, "at start");
  for (const auto& c : cases) {
    const std::size_t before = out.size();
    const Picos last_stop = send(s, c.bytes);

    // Collected: the burst from index 0, zeros beyond, nothing printed yet.
    s.run_until(last_stop + vb::us(100));
    EXPECT_EQ(global(s, "RxLine"), static_cast<int>(c.bytes.size())) << c.what;
    EXPECT_EQ(global(s, "Rx_flag"), 1) << c.what;
    EXPECT_EQ(global(s, "Rx_flag_finish"), c.end == ByteFF ? 1 : 0) << c.what;
    EXPECT_EQ(unlike_buffer_holding(s, c.bytes), "") << c.what;
    EXPECT_EQ(out.size(), before) << c.what;

    ASSERT_TRUE(s.run_until_condition(last_stop + vb::ms(1100), [&] { return out.size() >= before + c.dump.size(); }))
        << c.what << ": no dump; console has \"" << out.substr(before) << "\"";
    EXPECT_EQ(out.substr(before), c.dump) << c.what;
    // The dump's first byte reaches the terminal one byte time after the dump began.
    const Picos first = times.at(before);
    if (c.end == IdleSecond) {
      EXPECT_GE(first, last_stop + vb::seconds(1) + kByte - vb::us(10)) << c.what << ": dumped before the idle second";
      EXPECT_LT(first, last_stop + vb::seconds(1) + kByte + vb::us(100)) << c.what;
    } else {
      EXPECT_LT(first, last_stop + vb::ms(1) + kByte + vb::us(100)) << c.what << ": 0xFF dump later than the main loop's 1 ms";
    }
    finish_dump(s);
    expect_idle(s, std::string(c.what) + ", after its dump");

    // Nothing more: no second dump when the idle second after a 0xFF burst ends, and silence afterwards.
    s.run_for(vb::seconds(2));
    EXPECT_EQ(out.size(), before + c.dump.size()) << c.what << ": then \"" << out.substr(before + c.dump.size()) << "\"";
  }
}

TEST(Framedump, SilentWhileNothingArrivesThoughTheTimerWrapsEverySecond) {
  vboard::Session s("framedump");
  start(s);
  const vb::Gpt& timer = s.board().gpt(0);
  const Picos wrap = timer.next_wrap_at();
  ASSERT_NE(wrap, vb::kNever) << "the idle timer is not running";
  EXPECT_LE(wrap, s.board().now() + vb::seconds(1));
  s.run_for(vb::seconds(5));
  EXPECT_EQ(s.console()->received(), "");
  EXPECT_EQ(timer.next_wrap_at(), wrap + vb::seconds(5)) << "the timer wrapped at a period other than 1 s";
  expect_idle(s, "after 5 s");
  EXPECT_EQ(s.numeric("err"), 0);
}

TEST(Framedump, ByteArrivingWhileADumpPrintsIsPrintedInIt) {
  vboard::Session s("framedump");
  start(s);
  const std::string& out = s.console()->received();
  const Picos last_stop = send(s, "AB");
  ASSERT_TRUE(s.run_until_condition(last_stop + vb::ms(1100), [&] { return out == "length=2\r\n"; }));
  // The dump reads the count again before every line: a byte stored before the last line is printed too.
  send(s, "C");
  s.run_for(vb::ms(10));
  EXPECT_EQ(out, "length=2\r\ndata:[0] = 0x41\r\ndata:[1] = 0x42\r\ndata:[2] = 0x43\r\n");
  finish_dump(s);
  expect_idle(s, "after the dump");
  // The 'C' restarted the idle second; when it ends, it finds nothing left to dump.
  s.run_for(vb::seconds(2));
  EXPECT_EQ(out, "length=2\r\ndata:[0] = 0x41\r\ndata:[1] = 0x42\r\ndata:[2] = 0x43\r\n");
}

// Bursts at full line rate up to just past the buffer's size: what is kept, what is counted, and the start
// of the dump (a dump of 5000 bytes prints for 8.5 s; the 10,000-byte test below follows one to its end).
TEST(Framedump, BurstsAroundTheBufferSizeStoreNoByteBeyondIt) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, kBuffer - 1, kBuffer, kBuffer + 1}) {
    const std::string what = std::to_string(n) + " bytes";
    vboard::Session s("framedump");
    start(s);
    const std::string& out = s.console()->received();
    const std::string bytes = pattern(n);
    const Picos last_stop = send(s, bytes);
    int most = 0;
    const bool dumped = s.run_until_condition(last_stop + vb::ms(1100), [&] {
      most = std::max(most, global(s, "RxLine"));
      return out.find('\n') != std::string::npos;
    });
    if (n == 0) {
      EXPECT_FALSE(dumped);
      EXPECT_EQ(out, "");
      expect_idle(s, what);
      continue;
    }
    ASSERT_TRUE(dumped) << what;
    const std::size_t kept = std::min(n, kBuffer);
    EXPECT_EQ(most, static_cast<int>(kept)) << what;
    EXPECT_EQ(global(s, "RxLine"), static_cast<int>(kept)) << what;
    EXPECT_EQ(global(s, "rx_dropped"), static_cast<int>(n - kept)) << what;
    EXPECT_EQ(unlike_buffer_holding(s, bytes.substr(0, kept)), "") << what;
    EXPECT_EQ(s.console()->framing_errors(), 0u) << what;
    // The first 30-odd lines of the dump.
    s.run_for(vb::ms(50));
    const std::string dump = dump_of(bytes.substr(0, kept), n - kept);
    if (n == 1) {
      EXPECT_EQ(out, dump);
      expect_idle(s, what + ", after its dump");
    } else {
      ASSERT_GT(out.size(), 500u) << what;
      EXPECT_EQ(out, dump.substr(0, out.size())) << what;
    }
  }
}

TEST(Framedump, TenThousandBytesKeepTheFirst5000AndReportTheRestAsDropped) {
  vboard::Session s("framedump");
  console_times::Recorder times(s);
  start(s);
  const std::string& out = s.console()->received();
  const std::string bytes = pattern(10'000);
  const Picos last_stop = send(s, bytes);
  // Filled in about 0.43 s; every later byte is counted and, stored or not, restarts the idle second.
  int most = 0;
  ASSERT_TRUE(s.run_until_condition(last_stop + vb::ms(1100), [&] {
    most = std::max(most, global(s, "RxLine"));
    return !out.empty();
  }));
  EXPECT_EQ(most, 5000);
  EXPECT_EQ(global(s, "rx_dropped"), 5000);
  EXPECT_GE(times.at(0), last_stop + vb::seconds(1));
  EXPECT_EQ(unlike_buffer_holding(s, bytes.substr(0, kBuffer)), "");

  // The dump ends about 9.6 s after the last byte; nothing follows it. One span, not a wait in short slices.
  s.run_until(last_stop + vb::ms(11'500));
  const std::string dump = dump_of(bytes.substr(0, kBuffer), 5000);
  ASSERT_EQ(out.size(), dump.size());
  EXPECT_EQ(out, dump);
  const std::string tail = "data:[4999] = 0x9a\r\ndropped=5000\r\n";
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // About 1.7 ms a line: 8.6 s for the whole dump.
  EXPECT_GT(times.at(out.size() - 1) - times.at(0), vb::ms(8400));
  EXPECT_LT(times.at(out.size() - 1) - times.at(0), vb::ms(8800));
  expect_idle(s, "after the dump");
}

TEST(Framedump, LongBurstEndingInFFIsDumpedOnceThoughItsDumpOutlastsTheIdleSecond) {
  vboard::Session s("framedump");
  console_times::Recorder times(s);
  start(s);
  const std::string& out = s.console()->received();
  const std::string bytes = pattern(799) + "\xFF";
  const Picos last_stop = send(s, bytes);
  const std::string dump = dump_of(bytes);
  // The dump ends about 1.3 s after the last byte; two more seconds show that no second one follows.
  s.run_until(last_stop + vb::ms(3500));
  ASSERT_EQ(out.size(), dump.size());
  EXPECT_EQ(out, dump);
  EXPECT_LT(times.at(0), last_stop + vb::ms(1) + kByte + vb::us(100));
  // Still printing when the idle second after the last byte ended: the timer's dump stayed out of it.
  EXPECT_GT(times.at(out.size() - 1), last_stop + vb::ms(1200));
  expect_idle(s, "after the dump");
  EXPECT_EQ(s.numeric("err"), 0);
  EXPECT_TRUE(s.board().breakpoints.empty());
}

}  // namespace
