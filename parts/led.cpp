/*
 * Registers the LED type with a factory that passes on the part's context, id and wired pin.
 */
#include "parts/led.hpp"

namespace vb {

namespace {

const PartRegistration<Led> registration{{
    .name = Led::kType,
    .summary = "an LED, lit while its pin is high",
    .pins = {"pin"},
    .make = [](const PartSetup& s) { return std::make_unique<Led>(s.context, s.id, s.wire("pin").pin); },
    .params = {},
    .controls = {},
}};

}  // namespace

}  // namespace vb
