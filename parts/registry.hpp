// The part types there are, each registered by name from its own .cpp (see PartRegistration). The runner
// builds a program's parts from its manifest through here, by type name.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "parts/part.hpp"

namespace vb {

const PartType* find_part_type(std::string_view name);
// Every registered type, by name.
std::vector<const PartType*> part_types();

// A part of a registered type, wired as `setup` says, with its declared defaults set. PartError for an
// unknown type or a pin the type needs and was not given.
std::unique_ptr<Part> make_part(std::string_view type, const PartSetup& setup);

}  // namespace vb
