// The board built from its description (board/ek-ra4m2.yaml): a model left out is not there (its
// register window answers nothing, its pins are free), a model added is there with its window and pins,
// and a description that cannot be built from is refused with one line naming the entry and the fault.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "board/board.hpp"
#include "board/dac.hpp"
#include "board/sci.hpp"
#include "board/wiring.hpp"
#include "tests/script_engine.hpp"

namespace {

using script_engine::ScriptEngine;
using vb::Width;

// A file that cannot be opened gives an empty string with no error here; the text searches in the
// helpers below are what notice it.
std::string standard_text() {
  std::ifstream in(std::string(VBOARD_SOURCE_DIR) + "/board/ek-ra4m2.yaml");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The standard text with the line that starts with `line` taken out.
std::string without(std::string text, const std::string& line) {
  // The search matches anywhere in the text, so callers pass the indent and the opening of the
  // entry to pin it down. When nothing matches, the expectation records it and erase then throws
  // std::out_of_range, which ends the test.
  const auto at = text.find(line);
  EXPECT_NE(at, std::string::npos) << line;
  // The count includes the newline: an entry at 100 whose newline is at 140 loses 41 characters,
  // leaving no blank line behind.
  text.erase(at, text.find('\n', at) - at + 1);
  return text;
}

// The new line goes in just ahead of the newline before "places:", so it becomes the last entry of
// the models list. That relies on the places section following the models directly.
std::string with_model(std::string text, const std::string& line) {
  text.insert(text.find("\nplaces:"), "\n" + line);
  return text;
}

TEST(Description, TheStandardBoardHasTheModelsAndPlacesItDescribes) {
  vb::Board board;
  // The comparison is ordered, so moving an entry in the list fails here as surely as adding or
  // removing one.
  EXPECT_EQ(board.model_names(),
            (std::vector<std::string>{"rtc", "dtc", "ctsu", "adc0", "gpt0", "gpt1", "gpt2", "gpt3", "gpt4", "gpt5",
                                      "gpt6", "gpt7", "gpt8", "gpt9", "icu", "dac", "sci0", "sci4", "sci9",
                                      "sci3-i2c"}));
  EXPECT_EQ(vb::wiring::place_names(), "LED1, LED2, LED3, SW1, SW2, console, module, i2c, touch, chain, SCI0, SCI4, SCI9");
  const auto module = vb::wiring::place("module");
  ASSERT_EQ(module.size(), 5u);
  EXPECT_EQ(module[1].role, "rxd");
  // The port is in the high byte and the pin number in the low byte: 0x040A is P410.
  EXPECT_EQ(module[1].pin, 0x040A);
  EXPECT_TRUE(module[1].pull_up);
  EXPECT_FALSE(module[0].pull_up);
  EXPECT_EQ(vb::wiring::console_sci(), 9);
  // An unknown place gives an empty list, not an exception.
  EXPECT_TRUE(vb::wiring::place("LED4").empty());
}

TEST(Description, AModelLeftOutIsNotThereAndItsWindowAnswersNothing) {
  const auto d = vb::BoardDescription::parse(without(standard_text(), "  - { model: dac"), "no-dac.yaml");
  vb::Board board(d);
  std::vector<std::string> warnings;
  board.on_warning = [&](const std::string& w) { warnings.push_back(w); };
  // The two lookups differ for a missing model: the one by name returns null, the accessor throws.
  EXPECT_EQ(board.model<vb::Dac>("dac"), nullptr);
  EXPECT_THROW(board.dac(), std::logic_error);
  EXPECT_NE(board.sci(9), nullptr) << "the rest is as described";

  ScriptEngine engine(board);
  // A write, then a read, both inside the window the removed entry would have claimed; running to
  // 3'000'000 covers both.
  engine.load({{1'000'000, true, 0x4005'E004, Width::Byte, 0x40}, {2'000'000, false, 0x4005'E000, Width::Half}});
  // The pin is put in its analogue mode so that the mode cannot be the reason DA0 is missing from
  // its drivers below.
  engine.power_on([&board] { board.ports.configure(0x000E, vb::pfs::kAnalog); });
  engine.run_until(3'000'000);
  EXPECT_EQ(engine.reads(), std::vector<std::uint32_t>{0});
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "unimplemented register: 8-bit write at 0x4005e004 (ignored)",
                          "unimplemented register: 16-bit read at 0x4005e000 (reads 0)"}));
  EXPECT_EQ(board.ports.describe_drivers(0x000E).find("DA0"), std::string::npos) << "P014 has no D/A output";
}

TEST(Description, AModelAddedIsThereWithItsWindowAndPins) {
  const auto d = vb::BoardDescription::parse(
      with_model(standard_text(), "  - { model: sci, channel: 1, window: 0x40118100, txd: P213, rxd: P212 }"),
      "sci1.yaml");
  vb::Board board(d);
  const vb::Sci* sci = board.sci(1);
  ASSERT_NE(sci, nullptr);
  EXPECT_EQ(sci->pins().txd, 0x020D);
  EXPECT_EQ(sci->pins().rxd, 0x020C);
  // The status register sits 4 bytes into the window given in the added line, 0x40118100.
  EXPECT_EQ(board.bus.register_name(0x4011'8104), "SCI1.SSR");
  ScriptEngine engine(board);
  engine.load({{1'000'000, false, 0x4011'8104, Width::Byte}});
  engine.power_on({});
  engine.run_until(2'000'000);
  // 0x84 is 0x80 and 0x04 together, the two flags of a transmitter that has been given nothing to
  // send.
  EXPECT_EQ(engine.reads(), std::vector<std::uint32_t>{0x84}) << "transmit data empty, transmit end";
}

TEST(Description, ADescriptionThatCannotBeBuiltFromIsRefusedWithOneLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string models = "models:\n";
  // Entries are numbered from 1 in the messages. The misspelt 'ouputs' is deliberate: it is the
  // unknown setting that case expects to be refused.
  const Case cases[] = {
      {"models: [\n", "bad.yaml: not YAML"},
      {"boards: []\n", "bad.yaml: no section 'boards' (models, places)"},
      {models + "  - { model: rtc }\n  - { model: uart }\n",
       "bad.yaml: model 2 (uart): no kind of model 'uart' (adc, ctsu, dac, dtc, gpt, icu, rtc, sci, sci-i2c)"},
      {models + "  - { model: sci, channel: 1, window: 0x40118100, txd: P2X3, rxd: P212 }\n",
       "bad.yaml: model 1 (sci): 'txd' is not a pin (P000 to PB15)"},
      {models + "  - { model: sci, channel: 1, window: 0x40118100, txd: P213 }\n", "bad.yaml: model 1 (sci): no 'rxd'"},
      {models + "  - { model: dac, window: 0x4005E000, ouputs: { DA0: P014 } }\n",
       "bad.yaml: model 1 (dac): no setting 'ouputs' for a dac"},
      {models + "  - { model: rtc }\n  - { model: rtc }\n", "bad.yaml: model 2 (rtc): a second rtc"},
      {models + "  - { model: sci, channel: 1, window: 0x40118000, txd: P213, rxd: P212 }\n"
                "  - { model: sci, channel: 2, window: 0x40118000, txd: P112, rxd: P113 }\n",
       "bad.yaml: model 2 (sci): its window 0x40118000 is already given to bad.yaml: model 1 (sci)"},
  };
  for (const auto& c : cases) {
    try {
      // Parsing and building share the try block, so a case passes whichever of the two steps
      // refuses the text.
      vb::Board board(vb::BoardDescription::parse(c.text, "bad.yaml"));
      ADD_FAILURE() << "built from: " << c.text;
    } catch (const std::exception& e) {
      // Searching backwards from position 0 can only match at the start, so this tests for a
      // prefix; the message may go on after it, but not onto a second line.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
}

}  // namespace
