// What vboard knows of each program: its parts, its parameters and the globals worth watching.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "board/ports.hpp"

namespace vboard {

enum class VarType { U8, I8, U16, I16, U32, I32, F32, F64, Bool, Level };

struct VarSpec {
  std::string name;
  VarType type;
  std::string meaning;
};

struct LedSpec {
  std::string name;
  vb::PinId pin;
};

struct InputSpec {
  std::string name;
  vb::PinId pin;
  std::string meaning;
};

struct ProgramInfo {
  std::string name;
  std::string summary;
  std::vector<LedSpec> leds;
  std::vector<InputSpec> inputs;
  std::vector<VarSpec> vars;
  bool console = false;  // prints on, or reads from, the console port
  bool hidden = false;   // a test fixture, not one of the suite's programs
};

const std::vector<ProgramInfo>& programs();
const ProgramInfo* find_program(std::string_view name);
std::string_view type_name(VarType t);

}  // namespace vboard
