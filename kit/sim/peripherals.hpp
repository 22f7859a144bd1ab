// The chip's peripherals that the kit's drivers use, created on the attached board when first opened.
#pragma once

#include "board/sci.hpp"

namespace kit::sim {

// The serial channel `channel` (0 to 9) of the attached board, with its pins.
vb::Sci& sci(int channel);
// Forgets the peripherals of the previous board (on attach).
void reset_peripherals();
// Forgets the open UART instances (on attach).
void reset_uarts();
// Empties the standard output stream's buffer (at reset).
void reset_stdio();

}  // namespace kit::sim
