// Kit state outside the drivers that start-up puts back.
#pragma once

namespace kit::sim {

// Empties the standard output stream's buffer (at reset).
void reset_stdio();

}  // namespace kit::sim
