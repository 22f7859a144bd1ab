// pixelchain and its WS2812 driver on the board: the bytes each show puts on P207, read back from the line
// at the SPI bit rate; the colours the chain part latches; the pace of the chase; a show refused while a
// frame goes out; and the sigrok decoder reading the run's trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "board/dtc.hpp"
#include "cli/screenshot.hpp"
#include "cli/session.hpp"
#include "cli_runner.hpp"
#include "fsp_common_api.h"
#include "parts/ws2812_chain.hpp"

namespace {

using vb::Picos;
constexpr vb::PinId kData = 0x0207;
constexpr std::size_t kFrameBytes = 444, kGapBytes = 60;
const vb::Duration kSpiBit = vb::ns(160), kGap = vb::ns(76'800);

vb::Ws2812Chain& chain_of(vboard::Session& s) { return dynamic_cast<vb::Ws2812Chain&>(*s.part("chain")); }

// One frame as the line carries it: the SPI bytes, read at the middle of each 160 ns bit, from 60 bytes
// before its first rising edge (a rise after at least the reset gap low) on.
struct Frame {
  Picos first_rise;
  std::vector<std::uint8_t> bytes;
};

std::vector<Frame> frames_on_line(const vb::Ports& ports) {
  std::vector<std::pair<Picos, bool>> edges;
  for (const auto& c : ports.trace()) {
    if (c.pin == kData) edges.emplace_back(c.when, c.level);
  }
  auto level_at = [&edges](Picos t) {
    auto it = std::upper_bound(edges.begin(), edges.end(), std::make_pair(t, true));
    return it != edges.begin() && std::prev(it)->second;
  };
  std::vector<Frame> frames;
  Picos last_fall = 0;
  for (const auto& [when, level] : edges) {
    if (!level) {
      last_fall = when;
      continue;
    }
    if (when - last_fall < kGap && !frames.empty()) continue;
    Frame f{when, {}};
    const Picos start = when - kGap;
    for (std::size_t k = 0; k < kFrameBytes; ++k) {
      std::uint8_t byte = 0;
      for (int b = 0; b < 8; ++b) {
        byte = static_cast<std::uint8_t>(byte << 1 | (level_at(start + kSpiBit * (8 * k + b) + kSpiBit / 2) ? 1 : 0));
      }
      f.bytes.push_back(byte);
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

// The 24 bytes setPixelColor writes for one colour, in the driver's line format:
// bit (7 - k) of each of g, r, b as 0xF8 (1) or 0xC0 (0).
std::vector<std::uint8_t> led_bytes(std::uint8_t g, std::uint8_t r, std::uint8_t b) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t c : {g, r, b}) {
    for (int k = 0; k < 8; ++k) out.push_back(((c >> (7 - k)) & 1) != 0 ? 0xF8 : 0xC0);
  }
  return out;
}

// A whole frame: the 60 low bytes, then each LED's bytes (LEDs not given are black).
std::vector<std::uint8_t> frame_of(const std::vector<std::array<std::uint8_t, 3>>& grb) {
  std::vector<std::uint8_t> out(kGapBytes, 0x00);
  for (std::size_t n = 0; n < 16; ++n) {
    const auto led = n < grb.size() ? led_bytes(grb[n][0], grb[n][1], grb[n][2]) : led_bytes(0, 0, 0);
    out.insert(out.end(), led.begin(), led.end());
  }
  return out;
}

class Driver : public ::testing::Test {
 protected:
  Driver() : session("pixelprobe"), chain(chain_of(session)) {
    session.board().ports.enable_trace(true);  // the line is read back from the pin record
    session.start();
    session.run_for(vb::ms(5));
  }
  vboard::Session session;
  vb::Ws2812Chain& chain;
};

TEST_F(Driver, SetPixelColorWritesTheExampleBytesAndLedNumbersPastTheChainChangeNothing) {
  const auto frames = frames_on_line(session.board().ports);
  ASSERT_EQ(frames.size(), 1u);
  const auto& bytes = frames[0].bytes;
  struct Range {
    std::size_t from, to;  // inclusive
    std::vector<std::uint8_t> expected;
  };
  const Range ranges[] = {
      {60, 67, {0xF8, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0}},  // green 0x80
      {68, 75, {0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xF8}},  // red 0x01
      {76, 83, std::vector<std::uint8_t>(8, 0xF8)},                // blue 0xFF
      {84, 443, std::vector<std::uint8_t>(360, 0xC0)},             // LEDs 1 to 15 black: 16 and 65535 ignored
      {0, 59, std::vector<std::uint8_t>(60, 0x00)},
  };
  for (const auto& r : ranges) {
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(r.from), bytes.begin() + static_cast<long>(r.to) + 1),
              r.expected)
        << "bytes " << r.from << "-" << r.to;
  }
  EXPECT_EQ(chain.colour(0), 0x0180FFu);
  for (int n = 1; n < 16; ++n) EXPECT_EQ(chain.colour(n), 0u) << n;
}

TEST_F(Driver, AShowWhileAFrameIsGoingOutIsRefusedAndSendsNothing) {
  EXPECT_EQ(*session.image().find<fsp_err_t>("probe_busy_write"), FSP_ERR_IN_USE);
  EXPECT_EQ(chain.latches(), 1u);
  EXPECT_EQ(frames_on_line(session.board().ports).size(), 1u);
  EXPECT_EQ(session.board().dtc().transfers(), kFrameBytes);  // one frame of exactly 444 bytes
}

TEST_F(Driver, ClearMakesEveryLedBlackAndLeavesTheResetGapLow) {
  session.run_for(vb::ms(10));
  const auto frames = frames_on_line(session.board().ports);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].bytes, frame_of({}));
  EXPECT_EQ(chain.latches(), 2u);
  for (int n = 0; n < 16; ++n) EXPECT_EQ(chain.colour(n), 0u) << n;
  EXPECT_EQ(session.board().dtc().transfers(), 2 * kFrameBytes);
}

TEST(Pixelchain, EachCycleGrowsTheBlueBarFromLedZeroAloneToAllSixteenInFramesFiftyMillisecondsApart) {
  vboard::Session s("pixelchain");
  auto& chain = chain_of(s);
  std::vector<std::pair<Picos, std::array<std::uint32_t, 16>>> latched;
  chain.on_latch = [&] { latched.emplace_back(s.board().now(), chain.colours()); };
  s.board().ports.enable_trace(true);
  s.start();
  s.run_for(vb::ms(2400));
  ASSERT_EQ(latched.size(), 18u);  // from 1.5 s on, one every 50 ms
  for (std::size_t f = 0; f < latched.size(); ++f) {
    const std::size_t lit = f % 16 + 1;
    for (std::size_t n = 0; n < 16; ++n) {
      EXPECT_EQ(latched[f].second[n], n < lit ? 0x04 + n : 0u) << "frame " << f << " LED " << n;
    }
  }
  // The sixteenth: #000004 to #000013 for LEDs 0 to 15.
  EXPECT_EQ(latched[15].second[15], 0x000013u);
  EXPECT_GE(latched[0].first, vb::ms(1500));
  EXPECT_LT(latched[0].first, vb::ms(1502));
  // The 50 ms wait, plus the 80 us of the show and the edit of the buffer.
  for (std::size_t f = 1; f < latched.size(); ++f) {
    const Picos apart = latched[f].first - latched[f - 1].first;
    EXPECT_GE(apart, vb::ms(50) + vb::us(80)) << f;
    EXPECT_LT(apart, vb::ms(50) + vb::us(200)) << f;
  }
  // Each frame on the line is exactly what the buffer held: 444 bytes, the bar so far.
  const auto frames = frames_on_line(s.board().ports);
  ASSERT_EQ(frames.size(), latched.size());
  for (std::size_t f = 0; f < frames.size(); ++f) {
    std::vector<std::array<std::uint8_t, 3>> bar;
    for (std::size_t n = 0; n <= f % 16; ++n) bar.push_back({0, 0, static_cast<std::uint8_t>(n + 4)});
    EXPECT_EQ(frames[f].bytes, frame_of(bar)) << "frame " << f;
  }
  EXPECT_EQ(s.board().dtc().transfers(), frames.size() * kFrameBytes);
}

TEST(Pixelchain, ARunCutIntoSpansLatchesTheSameColoursAtTheSameInstants) {
  auto latches = [](vb::Picos span) {
    vboard::Session s("pixelchain");
    auto& chain = chain_of(s);
    std::vector<std::pair<Picos, std::array<std::uint32_t, 16>>> latched;
    chain.on_latch = [&] { latched.emplace_back(s.board().now(), chain.colours()); };
    s.start();
    while (s.board().now() < vb::ms(1800)) s.run_for(span);
    return latched;
  };
  const auto whole = latches(vb::ms(1800));
  ASSERT_EQ(whole.size(), 6u);
  EXPECT_EQ(latches(vb::us(137)), whole);  // spans that cut frames, and bytes, in the middle
}

TEST(Pixelchain, StartPauseWritesOnlyP207sOutputLatchAndTheLineStaysLow) {
  vboard::Session s("pixelchain");
  s.board().ports.enable_trace(true);
  s.start();
  struct Sample {
    Picos at;
    bool latch;
  };
  for (const Sample c : {Sample{vb::ms(250), true}, Sample{vb::ms(750), false}, Sample{vb::ms(1250), true},
                         Sample{vb::ms(1499), true}, Sample{vb::ms(1501), false}}) {
    s.run_until(c.at);
    EXPECT_EQ((s.board().ports.config(kData) & vb::pfs::kOutputHigh) != 0, c.latch) << c.at;
    if (c.at < vb::ms(1500)) {
      EXPECT_FALSE(s.board().ports.level(kData)) << c.at;  // before the first frame
    }
  }
  const auto frames = frames_on_line(s.board().ports);
  ASSERT_EQ(frames.size(), 1u);
  // Nothing on the line before the first frame's lead-in: it floats (nothing drives it, a VCD's `z`)
  // until the frame's channel takes it and drives it low, which is no edge.
  EXPECT_TRUE(s.board().ports.initial_floating(kData));
  for (const auto& c : s.board().ports.trace()) {
    if (c.pin == kData && c.when < frames[0].first_rise && c.edge) ADD_FAILURE() << "edge at " << c.when;
  }
}

TEST(Pixelchain, SigrokDecoderReadsTheColoursTheChainLatchedFromTheRunsTrace) {
  if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) GTEST_SKIP() << "sigrok-cli is not installed";
  const std::string path = testing::TempDir() + "pixelchain.vcd";
  // Past the sixteenth frame (about 2.25 s), before the next cycle's first (about 2.30 s).
  const auto run = cli_runner::cli("run pixelchain --for 2.28s --vcd " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string expected = "chain 16 of 16 lit:";
  for (int n = 0; n < 16; ++n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %d:#%06X", n, static_cast<unsigned>(4 + n));
    expected += buf;
  }
  EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
  // One colour a line ("rgb_led_ws281x-1: #000004"), sixteen a frame; the last frame's are the latched ones.
  FILE* p = popen(("sigrok-cli -I vcd -i " + path + " -P rgb_led_ws281x:din=P207 -A rgb_led_ws281x=rgb 2>&1").c_str(), "r");
  std::vector<std::string> colours;
  char line[256];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const std::string l(line);
    const auto hash = l.find('#');
    if (hash != std::string::npos) colours.push_back(l.substr(hash, 7));
  }
  pclose(p);
  ASSERT_EQ(colours.size(), 16u * 16u);
  for (int n = 0; n < 16; ++n) {
    char want[16];
    std::snprintf(want, sizeof want, "#%06x", static_cast<unsigned>(4 + n));  // sigrok writes hex in lower case
    EXPECT_EQ(colours[colours.size() - 16 + static_cast<std::size_t>(n)], want) << "LED " << n;
  }
}

TEST(Pixelchain, TraceNamesP207AfterSci4OnlyWhereTheProgramGivesItToTheChannel) {
  struct Case {
    const char* program;
    bool named;
  };
  for (const Case c : {Case{"pixelchain", true}, Case{"padlamp", false}}) {  // padlamp: the touch unit's TSCAP
    const std::string path = testing::TempDir() + "p207.vcd";
    const auto run = cli_runner::cli(std::string("run ") + c.program + " --for 10ms --vcd " + path);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto vcd = cli_runner::slurp(path);
    EXPECT_NE(vcd.find(" P207 $end"), std::string::npos) << c.program;
    EXPECT_EQ(vcd.find(" SCI4_TXD $end") != std::string::npos, c.named) << c.program;
  }
}

TEST(Pixelchain, ScreenshotShowsTheBlueBarReachedAtTheEndOfTheRun) {
  const std::string path = testing::TempDir() + "pixelchain.png";
  // 2.4 s: sixteen frames of the first cycle, then two of the second.
  const auto run = cli_runner::cli("run pixelchain --for 2.4s --screenshot " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  const vb::Picture p = vboard::read_png(path);
  // The LEDs' bodies along the strip's middle row: runs of one colour as wide as a body.
  std::vector<std::uint32_t> bodies;
  const int y = p.height / 2;
  for (int x = 0; x < p.width;) {
    int end = x;
    while (end < p.width && p.at(end, y) == p.at(x, y)) ++end;
    if (end - x == 16) bodies.push_back(p.at(x, y));
    x = end;
  }
  ASSERT_EQ(bodies.size(), 16u);
  EXPECT_EQ(bodies[0], vb::Ws2812Chain::body(0x000004));
  EXPECT_EQ(bodies[1], vb::Ws2812Chain::body(0x000005));
  for (std::size_t n = 2; n < 16; ++n) EXPECT_EQ(bodies[n], bodies[15]) << "LED " << n << " dark";
  EXPECT_NE(bodies[15], bodies[0]);
}

}  // namespace
