// Screenshots: pictures stacked into one, written as PNG and read back exactly, differences told by
// place and colour, and the command line and scenario step that take them refusing what they cannot do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/screenshot.hpp"
#include "cli_runner.hpp"

namespace {

using cli_runner::cli;

// A picture with a different colour in every pixel, so that any mix-up of rows, columns or channels shows.
vb::Picture gradient(int w, int h) {
  vb::Picture p(w, h);
  for (int y = 0; y < h; ++y) {
    // Red follows the column, green the row and blue their sum, each cut to a byte, so pixel (1,
    // 0) is 0x250001 and pixel (0, 1) is 0x005B01. The factors 37 and 91 are odd, so red and green
    // run through all 256 values before they repeat.
    for (int x = 0; x < w; ++x) p.at(x, y) = static_cast<std::uint32_t>((x * 37) & 0xFF) << 16 | (y * 91 & 0xFF) << 8 | ((x + y) & 0xFF);
  }
  return p;
}

// Only puts the path together and creates nothing; TempDir() already ends in a separator. A test
// that writes such a file removes it itself.
std::string temp_file(const std::string& name) { return testing::TempDir() + "vboard_screenshot_" + name; }

TEST(Screenshot, APngIsReadBackPixelForPixel) {
  // A single pixel is the smallest picture, and the others are not square, so swapped width and
  // height cannot pass.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {3, 2}, {528, 272}, {17, 1000}}) {
    const std::string path = temp_file("round.png");
    const vb::Picture picture = gradient(w, h);
    vboard::write_png(path, picture);
    const vb::Picture back = vboard::read_png(path);
    // An empty string means the pictures are equal. Comparing with it makes a failure print the
    // first pixel that differs.
    EXPECT_EQ(vboard::picture_difference(back, picture), "") << w << "x" << h;
    std::filesystem::remove(path);
  }
}

TEST(Screenshot, PicturesStackTopToBottomEachCentred) {
  const vb::Picture wide(40, 10, 0xFF0000), narrow(20, 6, 0x00FF00);
  const vb::Picture one = vboard::stack_pictures({wide});
  EXPECT_EQ(vboard::picture_difference(one, wide), "") << "one picture is taken as it is";
  const vb::Picture both = vboard::stack_pictures({wide, narrow});
  ASSERT_GT(both.width, 40);
  // The margin is worked out from the result, so the test does not fix its size. It counts three
  // times in the height: above, between and below the pictures.
  const int gap = (both.width - 40) / 2;
  EXPECT_EQ(both.height, 10 + 6 + 3 * gap);
  EXPECT_EQ(both.at(gap, gap), 0xFF0000u);
  EXPECT_EQ(both.at(gap + 39, gap + 9), 0xFF0000u);
  // The narrow picture starts at column gap + (40 - 20) / 2 = gap + 10 and at row gap + 10 + gap.
  // Its last pixel is therefore (gap + 29, 2 * gap + 15), and column gap + 9 must still be
  // background.
  EXPECT_EQ(both.at(gap + 10, 2 * gap + 10), 0x00FF00u) << "the narrow one centred under the wide one";
  EXPECT_NE(both.at(gap + 9, 2 * gap + 10), 0x00FF00u);
  EXPECT_EQ(both.at(gap + 29, 2 * gap + 15), 0x00FF00u);
}

TEST(Screenshot, ADifferenceIsToldBySizeOrByItsFirstPixel) {
  vb::Picture a(4, 3, 0x000000), b(4, 3, 0x000000);
  EXPECT_EQ(vboard::picture_difference(a, b), "");
  b.at(2, 1) = 0x12AB34;
  EXPECT_EQ(vboard::picture_difference(a, b), "the picture differs first at (2, 1): #000000, expected #12AB34");
  // When the sizes differ they are reported alone, with no pixel named. The first argument is the
  // picture found, the second the one expected.
  EXPECT_EQ(vboard::picture_difference(a, vb::Picture(5, 3)), "the picture is 4x3, expected 5x3");
}

TEST(Screenshot, WhatIsNoPngOrCannotBeWrittenIsBadInput) {
  const std::string text = temp_file("not.png");
  // The unnamed stream is destroyed at the end of this statement, which closes the file before it
  // is read.
  std::ofstream(text) << "not a picture\n";
  EXPECT_THROW(vboard::read_png(text), vboard::UsageError);
  EXPECT_THROW(vboard::read_png(temp_file("missing.png")), vboard::UsageError);
  EXPECT_THROW(vboard::write_png("/nonexistent/dir/p.png", vb::Picture(2, 2)), vboard::UsageError);
  std::filesystem::remove(text);
}

TEST(Screenshot, AProgramWithNothingToLookAtRefusesOneBeforeItRuns) {
  const std::string path = temp_file("none.png");
  // Two reasons to refuse: keymirror has no part to picture, and the second path lies in a folder
  // that does not exist.
  for (const std::string& args : {"run keymirror --for 1ms --screenshot " + path,
                                 std::string("run panelclock --for 1ms --screenshot /nonexistent/dir/p.png")}) {
    const auto r = cli(args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("[vboard] error: ", 0), 0u) << r.err;
  }
  EXPECT_NE(cli("run keymirror --for 1ms --screenshot " + path).err.find("has no part to take a picture of"),
            std::string::npos);
  // A run refused for another reason leaves no file behind.
  EXPECT_EQ(cli("run panelclock --for 1ms --set panel.bogus=1 --screenshot " + path).status, 2);
  // The keymirror runs above were given this path too, so the check covers them as well.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Screenshot, TheScenarioStepIsCheckedLikeEveryOther) {
  struct Case {
    std::string step;
    std::string says;
  };
  for (const auto& c : std::vector<Case>{
           {"take-screenshot: { part-id: panel }", "needs save-to, compare-with or both"},
           {"take-screenshot: { save-to: a.png, colour: red }", "unknown key 'colour'"},
           {"take-screenshot: { part-id: nothing, save-to: " + temp_file("x.png") + " }", "no part 'nothing'"},
           {"take-screenshot: { compare-with: missing.png }", "cannot read picture"},
       }) {
    const std::string file = temp_file("step.yaml");
    // The step under test comes second, after a valid delay, so the refusal has to come from that
    // step.
    std::ofstream(file) << "program: panelclock\nsteps:\n  - delay: 1ms\n  - " << c.step << "\n";
    const auto r = cli("scenario " + file);
    // Status 2 is a scenario that was refused; a step that ran and failed gives 1, as in the next
    // test.
    EXPECT_EQ(r.status, 2) << c.step << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.step << "\n" << r.err;
    std::filesystem::remove(file);
  }
}

TEST(Screenshot, AComparisonThatDiffersFailsTheStepWithWhereAndWhen) {
  const std::string file = temp_file("differs.yaml");
  // The delay brings the run to 400 ms and is step 1, so the message has to name step 2 and that
  // time.
  std::ofstream(file) << "program: panelclock\nsteps:\n  - delay: 400ms\n  - take-screenshot: { compare-with: "
                      << VBOARD_SOURCE_DIR << "/tests/scenarios/expected/panelclock-dark.png }\n";
  const auto r = cli("scenario " + file);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("step 2 (take-screenshot): the picture differs first at ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("panelclock-dark.png) at 400.000 ms"), std::string::npos) << r.err;
  std::filesystem::remove(file);
}

}  // namespace
