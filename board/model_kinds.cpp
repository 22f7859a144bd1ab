#include "board/model_kinds.hpp"

#include <map>
#include <stdexcept>

namespace vb {

namespace {

// Filled by static registrations before main, so it is built on first use, whatever their order.
std::map<std::string, ModelKind, std::less<>>& kinds() {
  static std::map<std::string, ModelKind, std::less<>> k;
  return k;
}

}  // namespace

void register_model_kind(const ModelKind& kind) {
  if (!kinds().emplace(std::string(kind.name), kind).second) {
    throw std::logic_error("model kind '" + std::string(kind.name) + "' registered twice");
  }
}

const ModelKind* find_model_kind(std::string_view name) {
  const auto it = kinds().find(name);
  return it == kinds().end() ? nullptr : &it->second;
}

std::string model_kind_names() {
  std::string out;
  for (const auto& [name, kind] : kinds()) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace vb
