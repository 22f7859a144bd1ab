/*
 * Builds the board from its description and owns the devices that result. Each entry goes to the
 * builder registered for its kind; the devices built are kept in devices_ and listed by name in
 * named_, through which model finds them. Register windows are mapped once all models exist. Reset
 * and warnings also pass through here.
 */
#include "board/board.hpp"

#include <cstdio>

#include "board/adc.hpp"
#include "board/dac.hpp"
#include "board/dtc.hpp"
#include "board/ctsu.hpp"
#include "board/gpt.hpp"
#include "board/icu.hpp"
#include "board/register_windows.hpp"
#include "board/rtc.hpp"
#include "board/sci.hpp"
#include "board/sci_i2c.hpp"
#include "board/model_kinds.hpp"

namespace vb {

Board::Board(const BoardDescription& description) {
  // The hooks are set before any model is built. Until the owner sets on_warning, warnings go to
  // standard error.
  ports.on_contention = [this](PinId pin) {
    warn("contention on " + pin_name(pin) + " at " + format_duration(now()) + ": " + ports.describe_drivers(pin));
  };
  ports.on_floating_read = [this](PinId pin) {
    warn("the firmware reads " + pin_name(pin) + " at " + format_duration(now()) +
         " while nothing drives or pulls it: it floats (read as low)");
  };
  const ModelServices services{scheduler, events, bus, clocks, ports, [this](const std::string& line) { warn(line); }};
  std::vector<std::pair<std::uint64_t, std::string>> windows;  // each model's window, for overlaps
  for (const auto& entry : description.models()) {
    if (entry.has("window")) {
      const std::uint64_t at = entry.number("window");
      // Only equal base addresses are caught here; registers that partly overlap are refused by
      // Bus::map.
      for (const auto& [other, where] : windows) {
        if (other == at) {
          char text[24];
          std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(at));
          throw DescriptionError(entry.where() + ": its window " + std::string(text) + " is already given to " + where);
        }
      }
      windows.emplace_back(at, entry.where());
    }
    const ModelKind* kind = find_model_kind(entry.kind());
    if (kind == nullptr) {
      throw DescriptionError(entry.where() + ": no kind of model '" + entry.kind() + "' (" + model_kind_names() + ")");
    }
    for (auto& [name, device] : kind->build(entry, services)) {
      // Looking up as Device matches any type, so a name is unique across all kinds.
      if (model<Device>(name) != nullptr) throw DescriptionError(entry.where() + ": a second " + name);
      // The raw pointer is taken before the move empties device. It stays valid when devices_
      // grows, since only the owning pointers move.
      named_.emplace_back(name, device.get());
      devices_.push_back(std::move(device));
    }
  }
  // The models the kit reaches often, found once.
  rtc_ = model<Rtc>("rtc");
  // A model the description leaves out gives null here, and its accessor throws only when called.
  dtc_ = model<Dtc>("dtc");
  ctsu_ = model<Ctsu>("ctsu");
  adc_ = model<Adc>("adc0");
  for (int ch = 0; ch < kGptChannels; ++ch) gpt_[static_cast<std::size_t>(ch)] = model<Gpt>("gpt" + std::to_string(ch));
  icu_ = model<Icu>("icu");
  dac_ = model<Dac>("dac");
  for (int ch = 0; ch < kSciChannels; ++ch) {
    sci_[static_cast<std::size_t>(ch)] = model<Sci>("sci" + std::to_string(ch));
    sci_i2c_[static_cast<std::size_t>(ch)] = model<SciI2cMaster>("sci" + std::to_string(ch) + "-i2c");
  }
  map_register_windows(*this);
}

// Members are destroyed in reverse order of declaration, so the devices go before the scheduler,
// clocks and ports they refer to.
Board::~Board() = default;

// Devices put in with add have no name and are not listed.
std::vector<std::string> Board::model_names() const {
  std::vector<std::string> out;
  for (const auto& [name, device] : named_) out.push_back(name);
  return out;
}

// The scheduler is not reset, so time runs on. Clock subscribers are told last, when the devices
// are already back in their reset state.
void Board::reset() {
  irqs.reset();
  clocks.reset();
  ports.reset();
  for (auto& d : devices_) d->reset();
  clocks_changed();
}

void Board::warn(const std::string& text) {
  if (on_warning) {
    on_warning(text);
  } else {
    std::fprintf(stderr, "[vboard] warning: %s\n", text.c_str());
  }
}

}  // namespace vb
