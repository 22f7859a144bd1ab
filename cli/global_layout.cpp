#include "cli/global_layout.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string_view>
#include <utility>

namespace vboard {

namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t;");
  return std::string(text.substr(first, last - first + 1));
}

// A C type as the debug information names it, without its qualifiers; none for what is shown as bytes
// (a pointer, a structure, a type of a size no scalar has).
std::optional<VarType> scalar_type(std::string text, std::size_t size) {
  for (const std::string_view qualifier : {"volatile ", "const "}) {
    for (auto at = text.find(qualifier); at != std::string::npos; at = text.find(qualifier)) {
      text.erase(at, qualifier.size());
    }
  }
  text = trimmed(text);
  if (text.find('*') != std::string::npos || text.find('{') != std::string::npos) return std::nullopt;
  static const std::map<std::string_view, VarType> named{
      {"unsigned char", VarType::U8},   {"uint8_t", VarType::U8},         {"signed char", VarType::I8},
      {"char", VarType::I8},            {"int8_t", VarType::I8},          {"unsigned short", VarType::U16},
      {"uint16_t", VarType::U16},       {"short", VarType::I16},          {"int16_t", VarType::I16},
      {"unsigned int", VarType::U32},   {"uint32_t", VarType::U32},       {"int", VarType::I32},
      {"int32_t", VarType::I32},        {"unsigned long", VarType::U64},  {"uint64_t", VarType::U64},
      {"unsigned long long", VarType::U64}, {"float", VarType::F32},      {"double", VarType::F64},
      {"_Bool", VarType::Bool},         {"bool", VarType::Bool}};
  if (const auto it = named.find(text); it != named.end()) return it->second;
  // An enumeration or a type by another name: a whole number of its size.
  if (text.starts_with("enum ") && size == 4) return VarType::I32;
  switch (size) {
    case 1: return VarType::U8;
    case 2: return VarType::U16;
    case 4: return VarType::U32;
    case 8: return VarType::U64;
    default: return std::nullopt;
  }
}

// "NAME[2][3]" -> NAME and 6 elements.
std::pair<std::string, std::size_t> name_and_count(std::string text) {
  std::size_t count = 1;
  const auto bracket = text.find('[');
  if (bracket == std::string::npos) return {text, 1};
  for (auto at = bracket; at != std::string::npos; at = text.find('[', at + 1)) {
    count *= std::strtoull(text.c_str() + at + 1, nullptr, 10);
  }
  return {trimmed(text.substr(0, bracket)), count == 0 ? 1 : count};
}

}  // namespace

std::optional<GlobalLayout> parse_ptype(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || !line.starts_with("type = ")) return std::nullopt;
  std::string type = line.substr(7);
  GlobalLayout layout;
  if (type.find('{') == std::string::npos) {
    // One value or an array of them: "unsigned short [2]". The element's size comes from the symbol.
    const auto bracket = type.find(" [");
    GlobalLayout::Field f;
    if (bracket != std::string::npos) f.count = name_and_count("x" + type.substr(bracket + 1)).second;
    f.type = scalar_type(type.substr(0, bracket), 0);
    layout.fields.push_back(f);
    return layout;
  }
  // A structure, field by field: "/*      4      |       4 */    uint32_t open;". A nested structure or
  // union is one field, shown as its bytes.
  layout.structure = true;
  int depth = 1;
  GlobalLayout::Field nested;
  while (std::getline(in, line)) {
    std::size_t offset = 0, size = 0;
    int used = 0;
    const bool placed = std::sscanf(line.c_str(), " /* %zu | %zu */%n", &offset, &size, &used) == 2;
    if (placed && line.find('{') != std::string::npos) {
      if (depth++ == 1) nested = {"", offset, size, 1, std::nullopt};
      continue;
    }
    const std::string rest = trimmed(line);
    if (rest.starts_with("}")) {
      if (--depth == 0) break;
      if (depth == 1) {
        nested.name = trimmed(rest.substr(1));
        if (!nested.name.empty()) layout.fields.push_back(nested);
      }
      continue;
    }
    if (!placed || depth != 1) continue;  // a hole, a bit-field, the total size
    const std::string declaration = trimmed(std::string_view(line).substr(static_cast<std::size_t>(used)));
    if (declaration.find('(') != std::string::npos) {
      // A pointer to a function: "void (*p_callback)(args *)".
      const auto open = declaration.find("(*");
      const auto close = declaration.find(')', open);
      if (open == std::string::npos || close == std::string::npos) continue;
      layout.fields.push_back({declaration.substr(open + 2, close - open - 2), offset, size, 1, std::nullopt, true});
      continue;
    }
    const auto space = declaration.find_last_of(" *");
    if (space == std::string::npos) continue;
    auto [name, count] = name_and_count(declaration.substr(space + 1));
    const std::size_t element = size / count;
    const std::string type = declaration.substr(0, space + 1);
    const bool pointer = type.find('*') != std::string::npos;
    layout.fields.push_back({name, offset, element, count, scalar_type(type, element), pointer});
  }
  return layout;
}

std::optional<GlobalLayout> global_layout(const std::string& image, const std::string& name) {
  static std::map<std::pair<std::string, std::string>, std::optional<GlobalLayout>> known;
  const auto key = std::make_pair(image, name);
  if (const auto it = known.find(key); it != known.end()) return it->second;
  std::optional<GlobalLayout> layout;
  // Names are C identifiers here (the symbol was found by it), so nothing in them reaches the shell.
  bool identifier = !name.empty();
  for (const char c : name) {
    identifier = identifier && (c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  }
  if (identifier && image.find('\'') == std::string::npos) {
    const std::string command = "gdb -nx -batch -ex 'ptype/o " + name + "' '" + image + "' 2>/dev/null";
    if (FILE* p = popen(command.c_str(), "r")) {
      std::string out;
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      if (pclose(p) == 0) layout = parse_ptype(out);
    }
  }
  known[key] = layout;
  return layout;
}

}  // namespace vboard
