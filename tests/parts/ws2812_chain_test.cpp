// The WS2812 chain on its data line: bits by pulse width, 24 per LED in G R B order, the rest passed on,
// colours latched by a low gap of the reset length, and what a person sees of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.hpp"
#include "parts/ws2812_chain.hpp"

namespace {

using vb::Picos;

constexpr vb::PinId kDin = 0x0207;

// Runs the board's events up to `t` without a CPU.
void advance(vb::Board& b, Picos t) {
  while (b.scheduler.next_due() <= t) {
    b.scheduler.set_now(b.scheduler.next_due());
    b.scheduler.run_due();
  }
  b.scheduler.set_now(t);
}

class Chain : public ::testing::Test {
 protected:
  // A pulse on the line: high for `high`, then low for `low`, from the end of the previous one.
  void pulse(Picos high, Picos low) {
    board.scheduler.at(cursor_, [this] { line.set(vb::Drive::High); });
    board.scheduler.at(cursor_ + high, [this] { line.set(vb::Drive::Low); });
    cursor_ += high + low;
  }
  // One LED bit as the chain's SPI master sends it: 800/480 ns for a 1, 320/960 ns for a 0.
  void bit(bool one) { one ? pulse(vb::ns(800), vb::ns(480)) : pulse(vb::ns(320), vb::ns(960)); }
  // 24 bits of one LED, green, red, blue, most significant bit first.
  void led(std::uint8_t g, std::uint8_t r, std::uint8_t b) {
    for (std::uint8_t c : {g, r, b}) {
      for (int k = 7; k >= 0; --k) bit(((c >> k) & 1) != 0);
    }
  }
  void gap(Picos t) { cursor_ += t; }
  // Runs the line to its end and a reset length beyond.
  void finish() {
    cursor_ += vb::us(60);
    advance(board, cursor_);
  }

  vb::Board board;
  vb::PinDriver& line = board.ports.attach(kDin, "test source");
  vb::Ws2812Chain& chain = board.add<vb::Ws2812Chain>(vb::PartContext(board), "chain", kDin);
  Picos cursor_ = vb::us(10);
};

TEST_F(Chain, EachLedTakesItsTwentyFourBitsInGreenRedBlueOrderAndLatchesOnTheResetGap) {
  led(0x20, 0x10, 0x30);
  led(0x00, 0x00, 0x04);
  led(0xFF, 0x80, 0x01);
  const Picos last_fall = cursor_ - vb::ns(480);  // the last bit, a 1
  finish();
  EXPECT_EQ(chain.colour(0), 0x102030u);
  EXPECT_EQ(chain.colour(1), 0x000004u);
  EXPECT_EQ(chain.colour(2), 0x80FF01u);
  EXPECT_EQ(chain.colour(3), 0u);
  EXPECT_EQ(chain.latches(), 1u);
  EXPECT_EQ(chain.last_latch(), last_fall + vb::us(50));
}

TEST_F(Chain, BitsBeyondTheSixteenthLedArePassedOnAndAShortFrameLeavesTheRestAsTheyWere) {
  for (int n = 0; n < 17; ++n) led(0, 0, static_cast<std::uint8_t>(n + 1));
  finish();
  EXPECT_EQ(chain.colour(15), 0x000010u);
  EXPECT_EQ(chain.passed_on(), 24u);
  // A frame cut short in LED 1's bits: LED 0 takes its new colour, LEDs 1 on keep theirs.
  led(0, 0x40, 0);
  for (int k = 0; k < 12; ++k) bit(true);
  finish();
  EXPECT_EQ(chain.colour(0), 0x400000u);
  EXPECT_EQ(chain.colour(1), 0x000002u);
  EXPECT_EQ(chain.latches(), 2u);
}

TEST_F(Chain, APulseIsAOneOnlyWhenLongerThanTheThreshold) {
  struct Case {
    Picos high, low;
    bool one;
  };
  const Case cases[] = {
      {vb::ns(320), vb::ns(960), false}, {vb::ns(800), vb::ns(480), true},  // the chain's SPI master
      {vb::ns(580), vb::ns(700), false}, {vb::ns(620), vb::ns(660), true},  // either side of 600 ns
      {vb::ns(400), vb::ns(40), false},                                     // a line twice too fast
      {vb::ns(900), vb::us(45), true},                                      // a long low below the reset length
  };
  for (const auto& c : cases) {
    // LED 0's blue: its lowest bit from the case, every other bit 0.
    for (int k = 0; k < 23; ++k) bit(false);
    pulse(c.high, c.low);
    finish();
    EXPECT_EQ(chain.colour(0), c.one ? 1u : 0u) << c.high << " ps high, " << c.low << " ps low";
  }
}

TEST_F(Chain, AGapOfTheResetLengthInMidFrameLatchesAndStartsAgainAtTheFirstLed) {
  led(0, 0, 0x11);
  gap(vb::us(50));
  led(0, 0, 0x22);
  finish();
  EXPECT_EQ(chain.latches(), 2u);
  EXPECT_EQ(chain.colour(0), 0x000022u);
  EXPECT_EQ(chain.colour(1), 0u);
}

TEST_F(Chain, ThresholdAndResetLengthAreParameters) {
  chain.set("threshold", "300ns");
  chain.set("reset", "200us");
  led(0, 0, 0x01);  // every 320 ns pulse now reads as a 1
  gap(vb::us(100));
  advance(board, cursor_);
  EXPECT_EQ(chain.latches(), 0u);  // 100 us is no reset any more
  advance(board, cursor_ + vb::us(200));
  EXPECT_EQ(chain.colour(0), 0xFFFFFFu);
  EXPECT_THROW(chain.set("reset", "soon"), vb::PartError);
}

TEST_F(Chain, PictureIsAStripWithEachLitLedInItsGlowAndLiveLinesInColour) {
  led(0, 0, 4);
  led(0, 0, 19);
  finish();
  const vb::Picture p = chain.picture();
  ASSERT_EQ(p.width, 8 + 16 * 24);
  ASSERT_EQ(p.height, 8 + 24);
  auto centre = [&p](int n) { return p.at(4 + n * 24 + 12, 4 + 12); };
  EXPECT_EQ(centre(0), vb::Ws2812Chain::body(0x000004));
  EXPECT_EQ(centre(1), vb::Ws2812Chain::body(0x000013));
  EXPECT_EQ(centre(2), centre(15));  // dark LEDs alike
  EXPECT_NE(centre(2), centre(0));
  // Dim blue stays pure blue, visibly lit, brighter with its value; black stays black.
  const std::uint32_t dim = vb::Ws2812Chain::glow(0x000004), less_dim = vb::Ws2812Chain::glow(0x000013);
  EXPECT_EQ(dim & 0xFFFF00u, 0u);
  EXPECT_GT(dim, 40u);
  EXPECT_GT(less_dim, dim);
  EXPECT_EQ(vb::Ws2812Chain::glow(0), 0u);
  EXPECT_EQ(vb::Ws2812Chain::glow(0xFFFFFF), 0xFFFFFFu);
  // In a picture a lit LED looks brighter than a dark one, whatever its colour and however dim.
  auto luminance = [](std::uint32_t rgb) {
    return 0.2126 * ((rgb >> 16) & 0xFF) + 0.7152 * ((rgb >> 8) & 0xFF) + 0.0722 * (rgb & 0xFF);
  };
  EXPECT_EQ(vb::Ws2812Chain::body(0), centre(2));
  for (std::uint32_t lit : {0x000001u, 0x000004u, 0x010000u, 0x000100u, 0x040404u, 0xFF0000u, 0x0000FFu}) {
    EXPECT_GT(luminance(vb::Ws2812Chain::body(lit)), luminance(centre(2))) << std::hex << lit;
  }
  EXPECT_EQ(vb::Ws2812Chain::body(0xFFFFFF), 0xFFFFFFu);

  const auto plain = chain.live_lines(false);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_NE(plain[0].find("000004 000013 000000"), std::string::npos) << plain[0];
  EXPECT_EQ(plain[0].find('\x1b'), std::string::npos);
  const auto coloured = chain.live_lines(true);
  ASSERT_EQ(coloured.size(), 1u);
  EXPECT_NE(coloured[0].find("\x1b[38;2;0;0;" + std::to_string(dim) + "m"), std::string::npos) << coloured[0];
  EXPECT_EQ(chain.status(), "2 of 16 lit: 0:#000004 1:#000013");
}

}  // namespace
