// The models of the board that settings and published values reach by name, each with what it serves
// here: the serial channels the board brings out, the sensing unit, the converters.
#include <string>

#include "board/adc.hpp"
#include "board/board.hpp"
#include "board/ctsu.hpp"
#include "board/dac.hpp"
#include "board/gpt.hpp"
#include "board/rtc.hpp"
#include "board/sci.hpp"
#include "board/settings.hpp"
#include "board/description.hpp"

namespace vb {

namespace {

// The serial channels whose faults a user may inject (the module's and the console's), by what they serve.
struct SciUse {
  int channel;
  std::string_view role;
};
constexpr SciUse kSciUses[] = {{0, "module"}, {4, ""}, {9, "console"}};

// Whether the board's description brings serial channel `channel` out.
bool brought_out(int channel) {
  for (const auto& m : BoardDescription::standard().models()) {
    if (m.kind() == "sci" && m.number_or("channel", kSciChannels) == static_cast<std::uint64_t>(channel)) return true;
  }
  return false;
}

std::vector<BoardModel> declared() {
  std::vector<BoardModel> models;
  for (const auto& use : kSciUses) {
    if (!brought_out(use.channel)) continue;
    const int ch = use.channel;
    models.push_back({"sci" + std::to_string(ch), "SCI" + std::to_string(ch), std::string(use.role),
                      use.role.empty() ? nullptr : &Sci::settings(), {},
                      [ch](Board& b, std::string_view) -> Device* { return b.sci(ch); }});
  }
  models.push_back({"rtc", "RTC", "", nullptr, {}, [](Board& b, std::string_view) -> Device* { return &b.rtc(); }});
  for (int ch = 0; ch < kGptChannels; ++ch) {
    models.push_back({"gpt" + std::to_string(ch), "GPT" + std::to_string(ch), "", nullptr, {},
                      [ch](Board& b, std::string_view) -> Device* { return &b.gpt(ch); }});
  }
  const std::vector<PinId> electrodes = BoardDescription::standard().model_pins("ctsu", "electrodes");
  models.push_back({"ctsu", "CTSU", "", &Ctsu::settings(), electrodes,
                    [](Board& b, std::string_view) -> Device* { return &b.ctsu(); }});
  models.push_back({"adc", "ADC", "", nullptr, {}, [](Board& b, std::string_view) -> Device* { return &b.adc(); }});
  const std::vector<PinId> outputs = BoardDescription::standard().model_pins("dac", "outputs");
  models.push_back({"dac", "DAC", "", &Dac::settings(), outputs,
                    [](Board& b, std::string_view) -> Device* { return &b.dac(); }});
  return models;
}

}  // namespace

std::vector<BoardModel>& board_models() {
  static std::vector<BoardModel> models = declared();
  return models;
}

}  // namespace vb
