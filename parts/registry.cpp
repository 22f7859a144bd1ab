#include "parts/registry.hpp"

#include <map>
#include <string>

namespace vb {

namespace {

// Filled by static registrations before main, so it is built on first use, whatever the order of those.
std::map<std::string, PartType, std::less<>>& registry() {
  static std::map<std::string, PartType, std::less<>> types;
  return types;
}

}  // namespace

void register_part_type(PartType type) {
  const std::string name(type.name);
  if (!registry().emplace(name, std::move(type)).second) {
    throw std::logic_error("part type '" + name + "' registered twice");
  }
}

const PartType* find_part_type(std::string_view name) {
  const auto it = registry().find(name);
  return it == registry().end() ? nullptr : &it->second;
}

std::vector<const PartType*> part_types() {
  std::vector<const PartType*> out;
  for (const auto& [name, type] : registry()) out.push_back(&type);
  return out;
}

std::unique_ptr<Part> make_part(std::string_view type, const PartSetup& setup) {
  const PartType* t = find_part_type(type);
  if (t == nullptr) {
    std::string known;
    for (const auto* k : part_types()) known += (known.empty() ? "" : ", ") + std::string(k->name);
    throw PartError("no part type '" + std::string(type) + "' for " + setup.id + " (part types: " + known + ")");
  }
  for (auto role : t->pins) setup.wire(role);  // every pin it needs, before building it
  auto part = t->make(setup);
  for (const auto& p : t->params) {
    if (!p.default_value.empty()) part->set(p.name, p.default_value);
  }
  return part;
}

}  // namespace vb
