// How a firmware global is laid out, from the program image's debug information: one value of a type, an
// array of them, or a structure of named fields. The debug information is read by gdb (the debugger of
// the toolchain that built the image); where there is none, or no gdb, there is no layout.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/manifest.hpp"

namespace vboard {

struct GlobalLayout {
  struct Field {
    std::string name;     // empty for the elements of an array or a lone value
    std::size_t offset = 0;
    std::size_t size = 0;  // of one element
    std::size_t count = 1;  // elements: more than one for an array
    std::optional<VarType> type;  // none: shown as its bytes in hexadecimal (a nested structure)
    bool pointer = false;         // shown by what it points at
  };
  bool structure = false;
  std::vector<Field> fields;  // one, unnamed, unless a structure
};

// The layout of global `name` in the image at `image`, looked up once per image and name.
std::optional<GlobalLayout> global_layout(const std::string& image, const std::string& name);

// Reads the output of gdb's "ptype/o NAME" (exposed for the tests).
std::optional<GlobalLayout> parse_ptype(const std::string& text);

}  // namespace vboard
