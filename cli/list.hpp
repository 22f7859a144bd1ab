// `./vboard list [PROGRAM]`: the programs, or one program's parts with their parameters and controls,
// the board's model settings that concern it, and its globals, all from their declarations.
#pragma once

#include <ostream>
#include <string>

namespace vboard {

// Writes the list to `out`; returns the exit status (UsageError for a program there is not).
int list(const std::string& program, std::ostream& out);

}  // namespace vboard
