// The kit on the virtual board: which board and program image the kit's operations act on.
#pragma once

#include <string>
#include <vector>

#include "engine/machine.hpp"
#include "kit/sim/image.hpp"

namespace kit::sim {

// Binds the kit to a board and a loaded program; the runner does this before power-on.
void attach(vb::Machine& board, ProgramImage& image);
void detach();
vb::Machine& board();
ProgramImage& image();

// The reset handler: start-up from reset to main, then the endless loop should main return.
void reset_handler();
// Its clock set-up step (oscillators, PLL, dividers), which another engine's start-up calls too.
void clock_setup();

// Kit code is not instrumented; each operation charges the core cycles it would take.
inline void charge(unsigned cycles) { board().cpu.spend_cycles(cycles); }

// Steps of the last start-up, in order, for tests and the debugger's view
// ("warm-start 0", "clocks", "warm-start 1", "ram", "warm-start 2", "event links", "main", ...).
const std::vector<std::string>& startup_log();
void log_startup(std::string step);

}  // namespace kit::sim
