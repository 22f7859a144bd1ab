/*
 * Turns the YAML file of a program into a Manifest, or throws UsageError saying what is wrong with
 * it. Loading checks the program name, builds a path in the program directory and hands it to a
 * Reader, which parses the file, refuses unknown keys and checks each part against the part
 * registry and the board's wiring. Code that receives a Manifest can therefore rely on known part
 * types, unique ids and the required pins being wired. Listing all programs loads every manifest
 * this way, so one bad file fails the whole list.
 */
#include "cli/manifest.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "board/wiring.hpp"
#include "cli/usage.hpp"
#include "parts/registry.hpp"

#ifndef VBOARD_PROGRAM_DIR
// Used when the build names no directory: a path relative to the working directory, and the last
// choice of program_dir().
#define VBOARD_PROGRAM_DIR "programs"
#endif

namespace vboard {

namespace {

// Read in both directions: from word to type when a manifest is parsed, from type to word in
// type_name(). The order is also that of the words in the complaint about an unknown type.
constexpr std::pair<VarType, std::string_view> kVarTypes[] = {
    {VarType::U8, "uint8"},  {VarType::I8, "int8"},   {VarType::U16, "uint16"}, {VarType::I16, "int16"},
    {VarType::U32, "uint32"}, {VarType::I32, "int32"}, {VarType::U64, "uint64"}, {VarType::F32, "float"},
    {VarType::F64, "double"}, {VarType::Bool, "bool"}, {VarType::Level, "level"}};

constexpr std::pair<ConsoleUse, std::string_view> kConsoleUses[] = {
    {ConsoleUse::None, "none"}, {ConsoleUse::Print, "print"}, {ConsoleUse::PrintOwnCallback, "print-own-callback"}};

// Reads one manifest file, naming the file and the line in every complaint.
class Reader {
 public:
  Reader(std::string program, std::string path) : program_(std::move(program)), path_(std::move(path)) {}

  Manifest read() {
    YAML::Node doc;
    try {
      // A file that cannot be opened is reported as an unknown program. That handler stands first
      // because BadFile is itself a YAML::Exception and the general one would take it.
      doc = YAML::LoadFile(path_);
    } catch (const YAML::BadFile&) {
      throw UsageError("unknown program '" + program_ + "' (./vboard list shows the programs)");
    } catch (const YAML::Exception& e) {
      throw UsageError("manifest " + path_ + " is not valid YAML: " + e.what());
    }
    try {
      // Conversions such as as<bool>() throw the YAML library's own exceptions; they are turned
      // into UsageError here, so callers have one type to catch.
      return read(doc);
    } catch (const YAML::Exception& e) {
      throw UsageError("manifest " + path_ + ": " + e.what());
    }
  }

 private:
  [[noreturn]] void fail(const YAML::Node& at, const std::string& what) const {
    const auto m = at.Mark();
    // The library counts lines from 0 and gives a negative line where it knows none; the line is
    // then left out.
    throw UsageError("manifest " + path_ + (m.line >= 0 ? " line " + std::to_string(m.line + 1) : "") + ": " + what);
  }

  // Refusing unknown keys makes a misspelt one an error instead of a setting silently ignored.
  void only_keys(const YAML::Node& map, const std::set<std::string>& allowed, const std::string& what) const {
    if (!map.IsMap()) fail(map, what + " must be a map");
    for (const auto& kv : map) {
      const auto key = kv.first.as<std::string>();
      if (!allowed.count(key)) fail(kv.first, "unknown key '" + key + "' in " + what);
    }
  }

  // A size in bytes, as a decimal number.
  std::size_t bytes(const YAML::Node& node, const std::string& what, bool zero_allowed) const {
    const auto t = text(node, what);
    // The tests run in this order so that stoul sees only one to seven digits and cannot throw;
    // the largest size is 9999999. A zero is refused only where the caller does not allow it.
    if (t.empty() || t.size() > 7 || t.find_first_not_of("0123456789") != std::string::npos ||
        (!zero_allowed && std::stoul(t) == 0)) {
      fail(node, what + " must be a number of bytes, not '" + t + "'");
    }
    return std::stoul(t);
  }

  std::string text(const YAML::Node& node, const std::string& what) const {
    if (!node) fail(node, "needs '" + what + "'");
    if (!node.IsScalar()) fail(node, what + " must be a single value");
    return node.as<std::string>();
  }

  // Looks a word up in a table and returns its value. The words passed over are collected on the
  // way, so the complaint can list every choice; fail() does not return, so no value is needed
  // after the loop.
  template <class E, std::size_t N>
  E word(const YAML::Node& node, const std::pair<E, std::string_view> (&words)[N], const std::string& what) const {
    const auto t = text(node, what);
    std::string known;
    for (const auto& [value, name] : words) {
      if (name == t) return value;
      known += (known.empty() ? "" : ", ") + std::string(name);
    }
    fail(node, "bad " + what + " '" + t + "' (" + known + ")");
  }

  Manifest read(const YAML::Node& doc) const {
    // config: the program's generated configuration, which tools/ra-gen reads; the board takes it from the
    // program's own tables.
    only_keys(doc, {"summary", "console", "hidden", "stack", "heap", "parts", "globals", "config"}, "the manifest");
    Manifest m;
    m.name = program_;
    m.summary = text(doc["summary"], "summary");
    if (doc["console"]) m.console = word(doc["console"], kConsoleUses, "console");
    if (doc["hidden"]) m.hidden = doc["hidden"].as<bool>();
    // A stack of 0 bytes is refused, while a heap of 0 is accepted.
    if (doc["stack"]) m.stack = bytes(doc["stack"], "stack", false);
    if (doc["heap"]) m.heap = bytes(doc["heap"], "heap", true);
    if (const auto parts = doc["parts"]) {
      if (!parts.IsSequence()) fail(parts, "parts must be a list");
      // Each part is read against the manifest as built so far, which is how a second use of an id
      // is noticed.
      for (const auto& p : parts) m.parts.push_back(part(p, m));
    }
    if (const auto globals = doc["globals"]) {
      if (!globals.IsSequence()) fail(globals, "globals must be a list");
      for (const auto& g : globals) {
        only_keys(g, {"name", "type", "meaning"}, "a global");
        m.globals.push_back(
            {text(g["name"], "name"), word(g["type"], kVarTypes, "type"), text(g["meaning"], "meaning")});
      }
    }
    // Checked after the parts have been read, as it looks for one among them.
    if (m.console != ConsoleUse::None && m.part("console") == nullptr) {
      fail(doc, "a program that uses the console needs a part with id console (a serial-terminal at: console)");
    }
    return m;
  }

  PartEntry part(const YAML::Node& node, const Manifest& m) const {
    only_keys(node, {"type", "id", "at", "pins", "set", "note"}, "a part");
    PartEntry e;
    e.type = text(node["type"], "type");
    e.id = text(node["id"], "id");
    const vb::PartType* type = vb::find_part_type(e.type);
    if (type == nullptr) {
      // The names of all registered types go into the message, so a typing error can be put right
      // from it.
      std::string known;
      for (const auto* t : vb::part_types()) known += (known.empty() ? "" : ", ") + std::string(t->name);
      fail(node["type"], "no part type '" + e.type + "' (part types: " + known + ")");
    }
    // A setting is written ID.PARAM, so a dot in the id would make it ambiguous, and "pin" is the
    // prefix for pins driven from outside, as in pin.P005=low.
    if (e.id.empty() || e.id.find('.') != std::string::npos || e.id == "pin") {
      fail(node["id"], "part id '" + e.id + "' must be a name without a dot, other than pin");
    }
    if (m.part(e.id) != nullptr) fail(node["id"], "two parts with id " + e.id);
    if (node["at"]) {
      e.at = text(node["at"], "at");
      // A place on the board brings its own roles, pins and pull-ups. An empty answer means that
      // the board has no such place.
      for (const auto& w : vb::wiring::place(e.at)) e.pins.push_back({std::string(w.role), w.pin, w.pull_up});
      if (e.pins.empty()) fail(node["at"], "the board has no '" + e.at + "' (" + vb::wiring::place_names() + ")");
    }
    if (const auto pins = node["pins"]) {
      if (!pins.IsMap()) fail(pins, "pins of " + e.id + " must be a map of role: pin");
      for (const auto& kv : pins) {
        const auto name = text(kv.second, "pin");
        const auto pin = vb::parse_pin(name);
        if (!pin) fail(kv.second, "no pin '" + name + "' on this board (pins are P000 to PB15)");
        // Pins named one by one are added to those of the place, and are noted without a board
        // pull-up.
        e.pins.push_back({kv.first.as<std::string>(), *pin, false});
      }
    }
    // Only after both sources of pins have been read can a missing role be told; extra roles are
    // not refused.
    for (auto role : type->pins) {
      const bool wired = std::any_of(e.pins.begin(), e.pins.end(), [role](const PinRole& p) { return p.role == role; });
      if (!wired) fail(node, e.id + " (" + e.type + ") needs its '" + std::string(role) + "' pin: give at: or pins:");
    }
    if (const auto set = node["set"]) {
      if (!set.IsMap()) fail(set, "set of " + e.id + " must be a map of parameter: value");
      for (const auto& kv : set) {
        const auto param = kv.first.as<std::string>();
        // Only the parameter's name is checked here; its value is kept as the text written in the
        // file.
        if (type->param(param) == nullptr) fail(kv.first, e.id + " (" + e.type + ") has no parameter '" + param + "'");
        e.set.emplace_back(param, text(kv.second, param));
      }
    }
    if (node["note"]) e.note = text(node["note"], "note");
    return e;
  }

  std::string program_;
  std::string path_;
};

std::string manifest_path(const std::string& program) { return program_dir() + "/" + program + ".yaml"; }

}  // namespace

std::string_view type_name(VarType t) {
  for (const auto& [type, name] : kVarTypes) {
    if (type == t) return name;
  }
  return "?";
}

// Returns a pointer into this manifest's own list, or null; adding parts later or destroying the
// manifest makes it invalid.
const PartEntry* Manifest::part(std::string_view id) const {
  for (const auto& p : parts) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

const VarSpec* Manifest::global(std::string_view n) const { return vb::find_named(globals, n); }

std::string program_dir() {
  // Set by the user; or a folder "programs" beside the executable, where a runner or fuzzer copied to
  // another machine brings its images; or the build's own.
  if (const char* dir = std::getenv("VBOARD_PROGRAM_DIR"); dir != nullptr && *dir != '\0') return dir;
  // Worked out once, on the first call that gets this far. An unreadable link or a missing folder
  // gives an empty string, which selects the build's directory.
  static const std::string beside = [] {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto folder = self.parent_path() / "programs";
    return !ec && std::filesystem::is_directory(folder, ec) ? folder.string() : std::string();
  }();
  return beside.empty() ? VBOARD_PROGRAM_DIR : beside;
}

Manifest load_manifest(const std::string& program) {
  // The name becomes part of a path, so separators and a leading dot are refused: "../x" gets the
  // same answer as a program that does not exist.
  const bool plain = !program.empty() && program.find_first_of("/\\") == std::string::npos && program[0] != '.';
  if (!plain) throw UsageError("unknown program '" + program + "' (./vboard list shows the programs)");
  return Reader(program, manifest_path(program)).read();
}

std::vector<Manifest> load_manifests() {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code given, a directory that cannot be opened yields an empty list instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(program_dir(), ec)) {
    if (entry.path().extension() == ".yaml") names.push_back(entry.path().stem().string());
  }
  // Directory order is unspecified, so sorting is what gives the list the same order everywhere.
  std::sort(names.begin(), names.end());
  std::vector<Manifest> out;
  for (const auto& n : names) out.push_back(load_manifest(n));
  return out;
}

}  // namespace vboard
