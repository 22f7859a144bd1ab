// panelclock and its panel driver on the board, with the OLED panel on SCI3's I2C bus: the transfers each
// driver call makes, what they draw, the clock screen as a person sees it, and a panel that is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cli/session.hpp"
#include "cli_runner.hpp"
#include "parts/oled_panel.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The fonts as the program carries them.
struct Fonts {
  const unsigned char* small;  // F6x8, 6 bytes a row from code 0x20
  const unsigned char* large;  // F8X16, 16 bytes a glyph from code 0x20
  const unsigned char* glyphs; // Hzk, 32 bytes a row, two rows a glyph
  // Both counts come from the symbols' sizes in the image, and they bound the searches below so
  // that these stay inside the tables.
  std::size_t small_rows, large_glyphs;

  // The tables are found by symbol name and used in place through pointers. An image without one
  // of the three throws here, before any pointer is used.
  explicit Fonts(const kit::sim::ProgramImage& image) {
    const auto s = image.symbol("F6x8"), l = image.symbol("F8X16"), h = image.symbol("Hzk");
    if (!s || !l || !h) throw std::runtime_error("the image has no font tables");
    small = static_cast<const unsigned char*>(s->address);
    large = static_cast<const unsigned char*>(l->address);
    glyphs = static_cast<const unsigned char*>(h->address);
    small_rows = s->size / 6;
    large_glyphs = l->size / 16;
  }
  // The character whose 8x16 glyph is `columns` (16 bytes, upper page then lower); '?' for none.
  char large_char(const Bytes& columns) const {
    // The first match wins, so of two codes with the same glyph the lower is reported. `columns`
    // must hold at least 16 bytes, because memcmp reads that many whatever its size.
    for (std::size_t g = 0; g < large_glyphs; ++g) {
      if (std::memcmp(large + 16 * g, columns.data(), 16) == 0) return static_cast<char>(0x20 + g);
    }
    return '?';
  }
  // The same search over the 6-byte rows; `columns` must hold at least 6 bytes.
  char small_char(const Bytes& columns) const {
    for (std::size_t r = 0; r < small_rows; ++r) {
      if (std::memcmp(small + 6 * r, columns.data(), 6) == 0) return static_cast<char>(0x20 + r);
    }
    return '?';
  }
};

// A run of display data where the driver put the write pointer.
struct Run {
  int x, y;
  Bytes data;
};

// The transfers of a driver call, one [control, payload] pair each, read back as positionings and data.
std::vector<Run> runs_of(const std::vector<Bytes>& transfers) {
  // Replays the panel's write pointer. Transfers that position it set x and y, and data bytes join
  // the current run until the next command. It is meant for drawing calls, which send only
  // positionings and data: a command's argument byte is not told apart from a command.
  std::vector<Run> runs;
  int x = 0, y = 0;
  bool moved = true;  // a command came since the last data byte: the next one starts a run
  for (const auto& t : transfers) {
    if (t.size() != 2) continue;
    if (t[0] == 0x40) {
      // The first data byte after a command opens a run at the pointer's present place. `moved`
      // starts true, so data with no command before it still gets a run at (0,0) and runs.back()
      // is never called on an empty vector.
      if (moved) runs.push_back({x, y, {}});
      moved = false;
      runs.back().data.push_back(t[1]);
      // Each data byte moves the column on by one, so a later command that sets only one nibble
      // changes the right value.
      ++x;
      continue;
    }
    moved = true;
    // 0xB0 plus the page. For 0xB7, 0x17, 0x0F this branch gives y = 7, the next one puts 0x70
    // into x, and the last one completes it to 0x7F = 127.
    if ((t[1] & 0xF0) == 0xB0) {
      y = t[1] & 0x0F;
    } else if ((t[1] & 0xF0) == 0x10) {
      x = (x & 0x0F) | (t[1] & 0x0F) << 4;
    } else if (t[1] <= 0x0F) {
      x = (x & 0xF0) | t[1];
    }
  }
  return runs;
}

// Runs single driver calls in a program that takes them from its globals: `call` writes the
// arguments, raises `request` and waits for `done` to catch up, while the panel's callback
// collects the transfers. `drawn` then turns these into text by way of `runs_of` and the program's
// own fonts.
class PanelDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    session.start();
    panel = dynamic_cast<vb::OledPanel*>(session.part("panel"));
    ASSERT_NE(panel, nullptr);
    panel->on_transaction = [this](const Bytes& b) { transfers.push_back(b); };
    session.run_for(vb::ms(1));  // the bus opened
    ASSERT_TRUE(session.board().breakpoints.empty());
  }
  // Gives a reference into the program's own memory, so assigning to it changes what the program
  // reads. An unknown name throws instead of yielding a null reference.
  template <class T>
  T& global(const char* name) {
    T* p = session.image().find<T>(name);
    if (p == nullptr) throw std::runtime_error(std::string("no global ") + name);
    return *p;
  }
  // One driver call on request; the transfers it made.
  std::vector<Bytes> call(std::uint8_t which, std::uint8_t x = 0, std::uint8_t y = 0, std::uint8_t c = 0,
                          std::uint8_t size = 16, std::uint32_t num = 0, const char* text = "") {
    // All arguments are stored before `request` is raised, so the call cannot start with some of
    // them left from the one before.
    global<std::uint8_t>("call") = which;
    global<std::uint8_t>("arg_x") = x;
    global<std::uint8_t>("arg_y") = y;
    global<std::uint8_t>("arg_c") = c;
    global<std::uint8_t>("arg_size") = size;
    global<std::uint32_t>("arg_num") = num;
    // strncpy fills up to 63 bytes with zeros, so nothing of a longer earlier text remains. A text
    // of 63 characters or more would get no terminator from it.
    std::strncpy(&global<char>("arg_text"), text, 63);
    auto& request = global<std::uint32_t>("request");
    auto& done = global<std::uint32_t>("done");
    // Drops what the panel received before this call, including anything from the start of the
    // program, so that the count belongs to this call alone.
    transfers.clear();
    ++request;
    // Looks every 100 us of board time, for at most one second. The check after it is an EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    const bool finished = session.run_until_condition(session.board().now() + vb::seconds(1),
                                                      [&] { return done == request; }, vb::us(100));
    EXPECT_TRUE(finished);
    session.run_for(vb::us(200));  // the last transfer's repeated start ends it on the panel
    panel->i2c_stop();
    return transfers;
  }
  // What a call drew, character by character: "(x,y)c" for each, in order.
  std::string drawn(const std::vector<Bytes>& t, bool large = true) {
    const Fonts fonts(session.image());
    std::string out;
    const auto runs = runs_of(t);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const auto& r = runs[i];
      char c = '?';
      // A large character arrives as two runs of 8 columns, upper page then lower. They are joined
      // for the font search, the second is skipped, and the place reported is the upper run's.
      // Runs of another length show as '?'.
      if (large && i + 1 < runs.size() && r.data.size() == 8 && runs[i + 1].data.size() == 8) {
        Bytes both = r.data;
        both.insert(both.end(), runs[i + 1].data.begin(), runs[i + 1].data.end());
        c = fonts.large_char(both);
        ++i;
      } else if (!large && r.data.size() == 6) {
        c = fonts.small_char(r.data);
      }
      // A space separates the entries, so a blank glyph followed by another entry shows as two
      // spaces, as in "(8,3)  (16,3)8".
      out += (out.empty() ? "" : " ") + ("(" + std::to_string(r.x) + "," + std::to_string(r.y) + ")") + c;
    }
    return out;
  }

  // The values count up from 1 to 7 in this order and are what goes into the program's `call`
  // global.
  enum Call : std::uint8_t { WriteCmd = 1, Clear, SetPos, ShowChar, ShowNum, ShowString, ShowChinese };
  vboard::Session session{"paneldriver"};
  vb::OledPanel* panel = nullptr;
  std::vector<Bytes> transfers;
};

TEST_F(PanelDriver, EachCallCostsItsTransfers) {
  struct Case {
    const char* what;
    std::uint8_t which, x, y, c, size;
    std::size_t transfers;
  };
  // A positioning takes 3 transfers and each data byte one. The clear is 8 pages of 3 + 128 =
  // 1048, the 8x16 character 2 x (3 + 8) = 22, the 6x8 one 3 + 6 = 9 and the glyph 2 x (3 + 16) =
  // 38.
  for (const auto& c : std::vector<Case>{{"the set-up", WriteCmd, 0, 0, 0, 16, 27},
                                         {"a clear", Clear, 0, 0, 0, 16, 1048},
                                         {"an 8x16 character", ShowChar, 16, 2, 'A', 16, 22},
                                         {"a 6x8 character", ShowChar, 16, 2, 'A', 12, 9},
                                         {"a 16x16 glyph", ShowChinese, 32, 4, 2, 16, 38}}) {
    EXPECT_EQ(call(c.which, c.x, c.y, c.c, c.size).size(), c.transfers) << c.what;
  }
  EXPECT_TRUE(session.board().breakpoints.empty());
}

// Display memory is not cleared at power-on: after the set-up alone the panel shows leftover content
// (about half the pixels, from the seed), until the driver clears it.
TEST_F(PanelDriver, TheSetUpAloneShowsLeftoverContentThatAClearWipes) {
  const auto lit_pixels = [this] {
    int n = 0;
    for (int y = 0; y < vb::OledPanel::kRows; ++y) {
      for (int x = 0; x < vb::OledPanel::kColumns; ++x) n += panel->lit(x, y);
    }
    return n;
  };
  call(WriteCmd);
  // Half of the 128 x 64 = 8192 pixels is 4096; the bounds leave room for the random spread around
  // it.
  EXPECT_GT(lit_pixels(), 3500);
  EXPECT_LT(lit_pixels(), 4700);
  call(Clear);
  EXPECT_EQ(lit_pixels(), 0);
}

TEST_F(PanelDriver, TheSetUpSendsItsBytesOneCommandTransferEach) {
  const Bytes set_up = {0xAE, 0x00, 0x10, 0x40, 0xB0, 0x81, 0xFF, 0xA1, 0xA6, 0xA8, 0x3F, 0xC8, 0xD3, 0x00,
                        0xD5, 0x80, 0xD8, 0x05, 0xD9, 0xF1, 0xDA, 0x12, 0xD8, 0x30, 0x8D, 0x14, 0xAF};
  std::vector<Bytes> expected;
  for (auto b : set_up) expected.push_back({0x00, b});
  EXPECT_EQ(call(WriteCmd), expected);
  // Beyond the bytes sent, this checks that the panel understood them: 0xFF is taken as the
  // argument of 0x81, the contrast, and the final 0xAF turns the display on.
  EXPECT_TRUE(panel->display_on());
  EXPECT_EQ(panel->contrast(), 0xFF);
  EXPECT_EQ(panel->unknown_commands(), 0u);
}

TEST_F(PanelDriver, PositioningSendsPageThenColumnNibbles) {
  EXPECT_EQ(call(SetPos, 127, 7), (std::vector<Bytes>{{0x00, 0xB7}, {0x00, 0x17}, {0x00, 0x0F}}));
  EXPECT_EQ(panel->page(), 7);
  EXPECT_EQ(panel->column(), 127);
}

TEST_F(PanelDriver, CharactersStringsAndNumbersLandWhereTheirRulesSay) {
  call(WriteCmd);
  struct Case {
    const char* what;
    std::uint8_t which, x, y, c, size;
    std::uint32_t num;
    const char* text;
    std::string drawn;
  };
  // Sixteen characters of 8 columns fill x 0 to 127. The seventeenth wraps to x 0 two pages down,
  // because a character is two pages high.
  const std::string seventeen = "ABCDEFGHIJKLMNOPQ";
  std::string row;
  for (int i = 0; i < 16; ++i) row += (i ? " (" : "(") + std::to_string(8 * i) + ",0)" + seventeen[i];
  row += " (0,2)Q";
  // A character starting beyond x 120 goes to x 0, two pages down: (200,1) becomes (0,3). Numbers
  // keep their lowest digits, so 123 in two places is 23. Leading zeros are blanks, but the last
  // place always shows its digit and inner zeros stay, as in 2022.
  for (const auto& c : std::vector<Case>{
           {"a character past the right edge", ShowChar, 200, 1, 'x', 16, 0, "", "(0,3)x"},
           {"a character at the last column", ShowChar, 128, 4, '7', 16, 0, "", "(0,6)7"},
           {"17 characters from x 0", ShowString, 0, 0, 0, 16, 0, seventeen.c_str(), row},
           {"a string from x 120", ShowString, 120, 2, 0, 16, 0, "ab", "(120,2)a (0,4)b"},
           {"8 in two places", ShowNum, 8, 3, 2, 16, 8, "", "(8,3)  (16,3)8"},
           {"0 in two places", ShowNum, 8, 3, 2, 16, 0, "", "(8,3)  (16,3)0"},
           {"10 in two places", ShowNum, 8, 3, 2, 16, 10, "", "(8,3)1 (16,3)0"},
           {"123 in two places", ShowNum, 8, 3, 2, 16, 123, "", "(8,3)2 (16,3)3"},
           {"2022 in four places", ShowNum, 8, 5, 4, 16, 2022, "", "(8,5)2 (16,5)0 (24,5)2 (32,5)2"},
           {"a number in no places", ShowNum, 8, 5, 0, 16, 5, "", ""},
           {"a character outside the font", ShowChar, 0, 0, 0x7F, 16, 0, "", "(0,0) "},
       }) {
    EXPECT_EQ(drawn(call(c.which, c.x, c.y, c.c, c.size, c.num, c.text)), c.drawn) << c.what;
  }
  // The 6x8 font, selected by any size but 16, steps six columns a place.
  EXPECT_EQ(drawn(call(ShowNum, 0, 6, 3, 12, 407), false), "(0,6)4 (6,6)0 (12,6)7");
  EXPECT_EQ(drawn(call(ShowChar, 0, 6, 0x7E, 8), false), "(0,6) ") << "past the 6x8 font: a blank";
  EXPECT_EQ(drawn(call(ShowNum, 0, 6, 12, 12, 4000000000u), false),
            "(0,6)  (6,6)  (12,6)4 (18,6)0 (24,6)0 (30,6)0 (36,6)0 (42,6)0 (48,6)0 (54,6)0 (60,6)0 (66,6)0")
      << "places above the ten of a 32-bit number are blanks";
  EXPECT_TRUE(session.board().breakpoints.empty());
}

TEST_F(PanelDriver, AGlyphOutsideTheTableIsABlankSquare) {
  call(WriteCmd);
  const auto runs = runs_of(call(ShowChinese, 48, 2, 8));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].data, Bytes(16, 0));
  EXPECT_EQ(runs[1].data, Bytes(16, 0));
}

// ---- the program ----

class PanelClock : public ::testing::Test {
 protected:
  // Only starts the program and lets no board time pass itself, so each test chooses how far to
  // run from power-on.
  void SetUp() override {
    session.start();
    panel = dynamic_cast<vb::OledPanel*>(session.part("panel"));
    ASSERT_NE(panel, nullptr);
  }
  // The text in 8x16 characters on pages y, y + 1 from column x, read from the panel's RAM.
  std::string text_at(int x, int y, int chars) {
    const Fonts fonts(session.image());
    std::string out;
    for (int i = 0; i < chars; ++i) {
      Bytes columns;
      for (int p = 0; p < 2; ++p) {
        // The upper page's 8 columns go in before the lower page's, the order in which the font
        // stores a glyph. text_at(32, 3, 8) reads columns 32 to 95 of pages 3 and 4.
        for (int c = 0; c < 8; ++c) columns.push_back(panel->ram(y + p, x + 8 * i + c));
      }
      out += fonts.large_char(columns);
    }
    return out;
  }
  vboard::Session session{"panelclock"};
  vb::OledPanel* panel = nullptr;
};

TEST_F(PanelClock, RightAfterStartTheScreenShowsTheStartTimePixelForPixel) {
  session.run_for(vb::ms(400));
  ASSERT_TRUE(session.board().breakpoints.empty());
  // The screen as the layout puts it together from the program's own tables.
  const Fonts fonts(session.image());
  // Everything starts dark, so a pixel lit outside the layout counts as a difference too.
  bool expected[64][128] = {};
  // Bit 0 of a column byte is the topmost pixel of its page: at page 3, bit 2 of the upper byte is
  // row 26 and that of the lower byte row 34. Nothing is clipped, so `page` may be at most 6 and x
  // + width at most 128.
  auto put = [&](int x, int page, const unsigned char* upper, const unsigned char* lower, int width) {
    for (int c = 0; c < width; ++c) {
      for (int bit = 0; bit < 8; ++bit) {
        expected[page * 8 + bit][x + c] = (upper[c] >> bit & 1) != 0;
        expected[page * 8 + 8 + bit][x + c] = (lower[c] >> bit & 1) != 0;
      }
    }
  };
  auto text = [&](int x, int page, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      // 'A' is 0x41, so its glyph is number 33 and starts at byte 528, with the lower page 8 bytes
      // further on.
      const unsigned char* g = fonts.large + 16 * (s[i] - 0x20);
      put(x + 8 * static_cast<int>(i), page, g, g + 8, 8);
    }
  };
  // A glyph takes two rows of 32 bytes, of which the first 16 are drawn: glyph 3 has its upper
  // half at byte 192 and its lower half at 224.
  auto glyph = [&](int x, int page, int n) { put(x, page, fonts.glyphs + 64 * n, fonts.glyphs + 64 * n + 32, 16); };
  text(16, 1, "RA");
  for (int i = 0; i < 5; ++i) glyph(32 + 16 * i, 1, 3 + i);
  text(32, 3, "12: 8: 8");
  text(8, 5, "2022");
  glyph(40, 5, 0);
  text(56, 5, " 7");
  glyph(72, 5, 1);
  text(88, 5, "30");
  glyph(104, 5, 2);
  // All differing pixels are counted but only the first is located, which keeps a failure to one
  // message.
  int differing = 0;
  std::string first;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) {
      if (panel->lit(x, y) != expected[y][x]) {
        if (differing++ == 0) first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
      }
    }
  }
  EXPECT_EQ(differing, 0) << "first at " << first;
}

TEST_F(PanelClock, TheSecondsAdvanceOnceASecond) {
  struct Case {
    int ms;
    const char* time;
  };
  // The instants are absolute and must ascend, since one session runs on through them. The third
  // also covers the step from a blank-padded digit to two digits.
  for (const auto& c : std::vector<Case>{{400, "12: 8: 8"}, {1400, "12: 8: 9"}, {2400, "12: 8:10"}}) {
    session.run_until(vb::ms(c.ms));
    EXPECT_EQ(text_at(32, 3, 8), c.time) << "at " << c.ms << " ms";
  }
  EXPECT_EQ(text_at(8, 5, 4), "2022");
  EXPECT_TRUE(session.board().breakpoints.empty());
}

TEST_F(PanelClock, AMissingPanelReachesTheBreakpointAtTheFirstSetUpByte) {
  session.set("panel.present", "0");
  auto& b = session.board();
  b.break_policy = vb::BreakPolicy::Stop;  // as a debugger halts there
  session.run_for(vb::ms(100));
  // Exactly one, because the Stop policy holds the run at the first breakpoint.
  ASSERT_EQ(b.breakpoints.size(), 1u);
  EXPECT_EQ(b.breakpoints[0].immediate, 0u);
  EXPECT_NE(b.breakpoints[0].where.find("panelclock/src/oled.c:"), std::string::npos) << b.breakpoints[0].where;
  EXPECT_EQ(panel->addressed(), 1u) << "the first byte of the set-up";
  EXPECT_EQ(panel->transactions(), 0u);
  EXPECT_EQ(session.watch("err"), "0") << "both opens succeeded";
  EXPECT_EQ(session.numeric("i2c_event"), 1) << "aborted";
  EXPECT_TRUE(b.assertions.empty());
  // Resumed, the driver goes on as if each byte had gone, and every one breaks again.
  b.break_policy = vb::BreakPolicy::Continue;
  session.run_for(vb::ms(100));
  // The set-up alone has 27 bytes, so at least that many breakpoints show that the driver got
  // through all of it.
  EXPECT_GE(b.breakpoints.size(), 27u);
  EXPECT_GE(b.breakpoints.size() + 1, panel->addressed()) << "one breakpoint a byte (the last may be on its way)";
  EXPECT_LE(b.breakpoints.size(), panel->addressed());
  // The panel took none of the bytes, so the 0xAF that ends the set-up had no effect.
  EXPECT_FALSE(panel->display_on());
}

TEST(PanelClockRun, TheScreenshotAfterOneAndAHalfSecondsIsTheClockScreen) {
  const std::string path = testing::TempDir() + "vboard_panelclock.png";
  const auto r = cli_runner::cli("run panelclock --for 1.5s --screenshot " + path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[vboard] screenshot " + path + " (" +
                       std::to_string(128 * vb::OledPanel::kPictureScale + 2 * vb::OledPanel::kPictureBorder) + "x" +
                       std::to_string(64 * vb::OledPanel::kPictureScale + 2 * vb::OledPanel::kPictureBorder) + ")"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("panel display on, contrast 255"), std::string::npos) << r.err;
  // A PNG file begins with the byte 0x89, and the letters follow it at offsets 1 to 3.
  EXPECT_EQ(cli_runner::slurp(path).substr(1, 3), "PNG");
}

TEST(PanelClockRun, SigrokFindsTheSetUpBytesOnTheBus) {
  if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) GTEST_SKIP() << "sigrok-cli is not installed";
  const std::string path = testing::TempDir() + "vboard_panelclock_i2c.vcd";
  const auto run = cli_runner::cli("run panelclock --for 4ms --vcd " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  // One annotation a line: "i2c-1: Address write: 3C", "i2c-1: Data write: AE".
  FILE* p = popen(("sigrok-cli -I vcd -i " + path + " -P i2c:scl=P408:sda=P409 -A i2c=address-write:data-write 2>&1")
                      .c_str(),
                  "r");
  std::string decoded;
  char line[256];
  while (std::fgets(line, sizeof line, p) != nullptr) decoded += line;
  pclose(p);
  // The payload of each transfer to the panel, after its control byte.
  std::vector<Bytes> transfers;
  std::istringstream in(decoded);
  for (std::string l; std::getline(in, l);) {
    if (l.find("Address write: 3C") != std::string::npos) {
      // Each address write opens a new transfer, and the data bytes after it belong to that one.
      // Data decoded before any address is passed over.
      transfers.emplace_back();
    } else if (const auto at = l.find("Data write: "); at != std::string::npos && !transfers.empty()) {
      // "Data write: " is 12 characters long, so the hexadecimal byte starts at at + 12.
      transfers.back().push_back(static_cast<std::uint8_t>(std::stoul(l.substr(at + 12), nullptr, 16)));
    }
  }
  const Bytes set_up = {0xAE, 0x00, 0x10, 0x40, 0xB0, 0x81, 0xFF, 0xA1, 0xA6, 0xA8, 0x3F, 0xC8, 0xD3, 0x00,
                        0xD5, 0x80, 0xD8, 0x05, 0xD9, 0xF1, 0xDA, 0x12, 0xD8, 0x30, 0x8D, 0x14, 0xAF};
  ASSERT_GE(transfers.size(), set_up.size()) << decoded.substr(0, 400);
  for (std::size_t i = 0; i < set_up.size(); ++i) {
    EXPECT_EQ(transfers[i], (Bytes{0x00, set_up[i]})) << "transfer " << i;
  }
  EXPECT_EQ(transfers[set_up.size()], (Bytes{0x00, 0xB0})) << "then the clear's first page";
}

TEST(PanelFonts, TheTablesAreWhatTheirGeneratorWrites) {
  const std::string unifont = "/usr/share/unifont/unifont.hex";
  if (std::system(("test -r " + unifont).c_str()) != 0) GTEST_SKIP() << "Debian's unifont is not installed";
  const std::string src = std::string(VBOARD_SOURCE_DIR) + "/panelclock/src/";
  const auto r = cli_runner::shell("python3 " + src + "make_oledfont.py " + unifont);
  ASSERT_EQ(r.status, 0) << r.err;
  // Compared inside EXPECT_TRUE so that a mismatch prints this one message and not both whole
  // tables.
  EXPECT_TRUE(r.out == cli_runner::slurp(src + "oledfont.h")) << "oledfont.h differs from what make_oledfont.py writes";
}

}  // namespace
