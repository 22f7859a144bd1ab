// The kinds of chip model a board description can name. Each kind registers itself from its own file, with
// a builder that reads the kind's line of the description, makes its models with only what each uses,
// maps their register windows on the bus and names them ("sci9"), so the board can be asked for them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/bus.hpp"
#include "board/clocks.hpp"
#include "board/description.hpp"
#include "board/device.hpp"
#include "board/event_router.hpp"
#include "board/ports.hpp"
#include "board/scheduler.hpp"

namespace vb {

// What a builder may hand to the models it makes.
struct ModelServices {
  Scheduler& scheduler;
  EventRouter& events;
  Bus& bus;
  Clocks& clocks;
  Ports& ports;
  Warn warn;
};

// The models one line of the description makes, each under its name.
using BuiltModels = std::vector<std::pair<std::string, std::unique_ptr<Device>>>;

struct ModelKind {
  std::string_view name;
  BuiltModels (*build)(const ModelEntry& entry, const ModelServices& services);
};

void register_model_kind(const ModelKind& kind);
const ModelKind* find_model_kind(std::string_view name);
// "adc, ctsu, ...", for messages.
std::string model_kind_names();

// A static object of this type in a model's file registers its kind before main.
struct ModelKindRegistration {
  explicit ModelKindRegistration(const ModelKind& kind) { register_model_kind(kind); }
};

}  // namespace vb
