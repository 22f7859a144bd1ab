// Writes the board's pin record as a Value Change Dump that GTKWave, PulseView and sigrok-cli read.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string_view>
#include <string>
#include <vector>

#include "board/ports.hpp"

namespace vboard {

class Session;

// Timescales offered for VCD files, in picoseconds per tick ("1us" -> 1'000'000).
std::optional<vb::Picos> parse_timescale(std::string_view text);

// The coarsest timescale, 1 us at most, under which no pin in `pins` changes twice in one step of the
// record: the fastest edge the program made is resolved. Changes at one instant are not an edge.
vb::Picos default_timescale(const vb::Ports& ports, const std::vector<vb::PinId>& pins);

// Writes every pin in `pins` from time 0 to `end`, at `tick` picoseconds per VCD time unit: a digital pin
// as a one-bit signal (`z` until a configuration first writes it while nothing outside drives it, `x`
// while strong drivers fight over it), a pin that carries an analogue value as a real-valued signal in
// volts, each named by its pin and, where `uses` names it, also by its board use ("LED1", "SCI9_TXD").
// Two changes of a pin within one step keep the later level. Returns the first pin that changed twice
// within one step, if any (the timescale cannot resolve it).
std::optional<vb::PinId> write_vcd(std::ostream& out, const vb::Ports& ports, const std::vector<vb::PinId>& pins,
                                   vb::Picos end, vb::Picos tick,
                                   const std::map<vb::PinId, std::string>& uses = {});

// What a run traces: every pin the program configured and every pin an LED sits on, but the debug port's
// pins (SWDIO P108, SWCLK P300) only if they changed or `debug_pins` asks for them.
std::vector<vb::PinId> traced_pins(const Session& session, bool debug_pins);

// Names of pins by their use on the board: the board's wiring (LED1, SW1, SCI9_TXD), then the parts
// the program's manifest plugs in elsewhere ("sensor_SDA").
std::map<vb::PinId, std::string> board_uses(const Session& session);

// A run's VCD file: the traced pins, at `timescale` (empty: the default above), said on `log`
// (one line, and a warning if the chosen timescale merges two changes of a pin).
void write_run_vcd(std::ostream& out, const std::string& path, Session& session, const std::string& timescale,
                   bool debug_pins, std::ostream& log);

}  // namespace vboard
