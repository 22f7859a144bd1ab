// Writes the board's pin record as a Value Change Dump that GTKWave, PulseView and sigrok-cli read.
#pragma once

#include <optional>
#include <ostream>
#include <string_view>
#include <string>
#include <vector>

#include "board/ports.hpp"

namespace vboard {

// Timescales offered for VCD files, in picoseconds per tick ("1us" -> 1'000'000).
std::optional<vb::Picos> parse_timescale(std::string_view text);

// Writes every pin in `pins` from time 0 to `end`, at `tick` picoseconds per VCD time unit: a digital pin
// as a one-bit signal (`x` while strong drivers fight over it), a pin that carries an analogue value as a
// real-valued signal in volts, each named by its pin.
void write_vcd(std::ostream& out, const vb::Ports& ports, const std::vector<vb::PinId>& pins, vb::Picos end,
               vb::Picos tick);

}  // namespace vboard
