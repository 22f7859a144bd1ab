// The standard output stream of the programs, as the kit's C library keeps it.
#pragma once

namespace kit::sim {

// Empties the standard output stream's buffer (at reset).
void reset_stdio();

}  // namespace kit::sim
