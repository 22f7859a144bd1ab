// The OLED panel as its controller sees the bus: transactions of a control byte and payload bytes,
// decoded into display RAM and settings, and what a person then sees on the glass.
#include <gtest/gtest.h>

#include <algorithm>

#include <initializer_list>
#include <string>
#include <vector>

#include "parts/oled_panel.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The panel set-up of the clock program: each byte a command transaction of its own.
const Bytes kInit = {0xAE, 0x00, 0x10, 0x40, 0xB0, 0x81, 0xFF, 0xA1, 0xA6, 0xA8, 0x3F, 0xC8, 0xD3, 0x00,
                     0xD5, 0x80, 0xD8, 0x05, 0xD9, 0xF1, 0xDA, 0x12, 0xD8, 0x30, 0x8D, 0x14, 0xAF};

class OledPanelTest : public ::testing::Test {
 protected:
  // One write transaction: start, every byte, and whether all of it was acknowledged. No stop, as a
  // driver that goes on with a repeated start leaves it.
  bool write(const Bytes& bytes) {
    bool acked = panel.i2c_start(false);
    for (auto b : bytes) acked = panel.i2c_write(b) && acked;
    return acked;
  }
  void commands(const Bytes& cmds) {
    for (auto c : cmds) write({0x00, c});
  }
  void data(const Bytes& bytes) {
    for (auto d : bytes) write({0x40, d});
  }
  void init() { commands(kInit); }

  vb::OledPanel panel{"panel"};
};

TEST_F(OledPanelTest, TheClockSetUpTurnsTheGlassOnWithEveryByteAcknowledged) {
  EXPECT_FALSE(panel.display_on());
  for (auto c : kInit) EXPECT_TRUE(write({0x00, c})) << "command byte 0x" << std::hex << int(c);
  EXPECT_EQ(panel.transactions(), kInit.size());
  EXPECT_TRUE(panel.display_on());
  EXPECT_TRUE(panel.charge_pump());
  EXPECT_EQ(panel.contrast(), 0xFF);
  EXPECT_TRUE(panel.segment_remap());
  EXPECT_TRUE(panel.com_reversed());
  EXPECT_EQ(panel.unknown_commands(), 0u) << "0xD8 and every other byte of the set-up is known";
  EXPECT_EQ(panel.status(), "display on, contrast 255");
}

TEST_F(OledPanelTest, PagePositioningMovesTheWritePointer) {
  init();
  struct Case {
    Bytes cmds;
    int page, column;
  };
  for (const auto& c : std::vector<Case>{{{0xB7, 0x17, 0x0F}, 7, 127},
                                         {{0xB0, 0x10, 0x00}, 0, 0},
                                         {{0xB3, 0x12, 0x08}, 3, 40},
                                         {{0xB5, 0x11, 0x00}, 5, 16}}) {
    commands(c.cmds);
    EXPECT_EQ(panel.page(), c.page);
    EXPECT_EQ(panel.column(), c.column);
  }
}

TEST_F(OledPanelTest, DataGoesAlongThePageAndWrapsToItsFirstColumn) {
  init();
  commands({0xB7, 0x17, 0x0E});
  data({0x11, 0x22, 0x33});
  EXPECT_EQ(panel.ram(7, 126), 0x11);
  EXPECT_EQ(panel.ram(7, 127), 0x22);
  EXPECT_EQ(panel.ram(7, 0), 0x33) << "page addressing stays on its page";
  EXPECT_EQ(panel.page(), 7);
  EXPECT_EQ(panel.column(), 1);
}

TEST_F(OledPanelTest, ControlBytesSayWhatFollows) {
  init();
  // Co = 0: the rest of the transaction is of one kind.
  EXPECT_TRUE(write({0x00, 0xB2, 0x10, 0x04}));
  EXPECT_TRUE(write({0x40, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(panel.ram(2, 4), 0xAA);
  EXPECT_EQ(panel.ram(2, 6), 0xCC);
  // Co = 1: one byte under each control byte, commands and data mixed.
  EXPECT_TRUE(write({0x80, 0xB6, 0x80, 0x10, 0x80, 0x00, 0xC0, 0x5A, 0xC0, 0xA5}));
  EXPECT_EQ(panel.ram(6, 0), 0x5A);
  EXPECT_EQ(panel.ram(6, 1), 0xA5);
  EXPECT_EQ(panel.column(), 2);
}

TEST_F(OledPanelTest, ACommandWaitsForItsArgumentsAcrossTransactions) {
  init();
  commands({0x81});
  EXPECT_EQ(panel.contrast(), 0xFF);
  panel.i2c_stop();
  commands({0x20});  // the argument of the contrast command, not a command of its own
  EXPECT_EQ(panel.contrast(), 0x20);
  commands({0xB1});
  EXPECT_EQ(panel.page(), 1) << "the next byte is a command again";
}

TEST_F(OledPanelTest, HorizontalAndVerticalAddressingWalkTheirWindows) {
  init();
  commands({0x20, 0x00, 0x21, 10, 11, 0x22, 2, 3});  // horizontal, columns 10-11, pages 2-3
  data({1, 2, 3, 4, 5});
  EXPECT_EQ(panel.ram(2, 11), 2);
  EXPECT_EQ(panel.ram(3, 10), 3);
  EXPECT_EQ(panel.ram(3, 11), 4);
  EXPECT_EQ(panel.ram(2, 10), 5) << "the window starts over";
  EXPECT_EQ(panel.page(), 2);
  commands({0x20, 0x01, 0x21, 20, 21, 0x22, 4, 5});  // vertical
  data({6, 7, 8});
  EXPECT_EQ(panel.ram(4, 20), 6);
  EXPECT_EQ(panel.ram(5, 20), 7);
  EXPECT_EQ(panel.ram(4, 21), 8);
}

TEST_F(OledPanelTest, TheGlassShowsRamThroughReMapAndScanDirection) {
  init();
  commands({0xB0, 0x10, 0x00});
  data({0x01});  // page 0, column 0, top row of the page
  struct Case {
    std::uint8_t segment, scan;
    int x, y;
  };
  for (const auto& c : std::vector<Case>{{0xA1, 0xC8, 0, 0}, {0xA0, 0xC8, 127, 0}, {0xA1, 0xC0, 0, 63},
                                         {0xA0, 0xC0, 127, 63}}) {
    commands({c.segment, c.scan});
    int lit = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 128; ++x) lit += panel.lit(x, y);
    }
    EXPECT_EQ(lit, 1);
    EXPECT_TRUE(panel.lit(c.x, c.y)) << "segment 0x" << std::hex << int(c.segment) << ", scan 0x" << int(c.scan);
  }
}

TEST_F(OledPanelTest, DisplayOffOrNoChargePumpIsDarkInverseAndEntireOnLightTheRest) {
  init();
  commands({0xB0, 0x10, 0x00});
  data({0xFF});
  EXPECT_TRUE(panel.lit(0, 0));
  EXPECT_FALSE(panel.lit(1, 0));
  commands({0xA7});
  EXPECT_FALSE(panel.lit(0, 0));
  EXPECT_TRUE(panel.lit(1, 0));
  commands({0xA6, 0xA5});
  EXPECT_TRUE(panel.lit(64, 40));
  commands({0xA4, 0xAE});
  EXPECT_FALSE(panel.lit(0, 0));
  EXPECT_EQ(panel.status(), "display off");
  commands({0xAF, 0x8D, 0x10});
  EXPECT_FALSE(panel.lit(0, 0)) << "the glass has no power without its charge pump";
  commands({0x8D, 0x14});
  EXPECT_TRUE(panel.lit(0, 0));
}

TEST_F(OledPanelTest, APanelNotPresentAcknowledgesNothing) {
  panel.set("present", "0");
  EXPECT_FALSE(panel.i2c_start(false));
  EXPECT_FALSE(panel.i2c_write(0x00));
  EXPECT_EQ(panel.transactions(), 0u);
  EXPECT_EQ(panel.addressed(), 1u);
  EXPECT_EQ(panel.status(), "not present");
  panel.set("present", "1");
  EXPECT_TRUE(write({0x00, 0xAF}));
}

TEST_F(OledPanelTest, TransactionsAreReportedWithTheirBytesWhenTheyEnd) {
  std::vector<Bytes> seen;
  panel.on_transaction = [&](const Bytes& b) { seen.push_back(b); };
  write({0x00, 0xAE});
  write({0x40, 0x12});
  EXPECT_EQ(seen, (std::vector<Bytes>{{0x00, 0xAE}}));
  panel.i2c_stop();
  EXPECT_EQ(seen, (std::vector<Bytes>{{0x00, 0xAE}, {0x40, 0x12}}));
}

TEST_F(OledPanelTest, ThePictureShowsLitPixelsScaledAndAsBrightAsTheContrast) {
  init();
  commands({0xB0, 0x10, 0x00});
  data({0x01});
  const vb::Picture bright = panel.picture();
  const int scale = vb::OledPanel::kPictureScale, border = vb::OledPanel::kPictureBorder;
  EXPECT_EQ(bright.width, 128 * scale + 2 * border);
  EXPECT_EQ(bright.height, 64 * scale + 2 * border);
  const std::uint32_t lit = bright.at(border, border);
  const std::uint32_t dark = bright.at(border + scale, border);
  EXPECT_NE(lit, dark);
  commands({0x81, 0x00});
  const std::uint32_t dim = panel.picture().at(border, border);
  EXPECT_LT(dim & 0xFF, lit & 0xFF);
  EXPECT_GT(dim & 0xFF, dark & 0xFF) << "a lit pixel at contrast 0 still shows";
  commands({0xAE});
  EXPECT_EQ(panel.picture().at(border, border), dark);
}

TEST_F(OledPanelTest, TheLiveViewDrawsTheGlassInBrailleCells) {
  init();
  commands({0xB0, 0x10, 0x00});
  data({0x0F, 0x0F});  // columns 0 and 1, rows 0 to 3: one full cell
  const auto lines = panel.live_lines(false);
  ASSERT_EQ(lines.size(), 18u);  // 16 lines of 4 rows, in a frame
  EXPECT_EQ(lines[1].substr(0, 6), "\u2502\u28ff");
  EXPECT_EQ(lines[1].substr(6, 3), "\u2800");
  EXPECT_EQ(lines[2].substr(0, 6), "\u2502\u2800");
  const auto coloured = panel.live_lines(true);
  EXPECT_NE(coloured[1].find("\x1b["), std::string::npos);
}

TEST_F(OledPanelTest, PowerOnForgetsEverything) {
  init();
  data({0xFF});
  panel.reset();
  EXPECT_FALSE(panel.display_on());
  EXPECT_EQ(panel.contrast(), 0x7F);
  EXPECT_EQ(panel.transactions(), 0u);
}

// Display memory at power-on: the leftover content of its seed, the same at every power-on (another
// seed, another content), or empty or fully lit as asked.
TEST_F(OledPanelTest, PowerOnMemoryHoldsSeededLeftoversOrThePatternAsked) {
  const auto memory = [this] {
    std::string bytes;
    for (int page = 0; page < vb::OledPanel::kPages; ++page) {
      for (int col = 0; col < vb::OledPanel::kColumns; ++col) bytes += static_cast<char>(panel.ram(page, col));
    }
    return bytes;
  };
  panel.reset();
  const std::string first = memory();
  EXPECT_GT(std::count(first.begin(), first.end(), '\0'), 0);
  EXPECT_LT(std::count(first.begin(), first.end(), '\0'), 20);
  init();
  data({0x00, 0x00});
  panel.reset();
  EXPECT_EQ(memory(), first);
  panel.set("seed", "7");
  panel.reset();
  EXPECT_NE(memory(), first);
  panel.set("power_on", "clear");
  panel.reset();
  EXPECT_EQ(memory(), std::string(1024, '\0'));
  panel.set("power_on", "lit");
  panel.reset();
  EXPECT_EQ(memory(), std::string(1024, '\xFF'));
}

}  // namespace
