// A program's manifest: the small file in its folder (`board.yaml`, copied next to the program's image
// by the build) that says what the program is, which parts are wired to it and how, and which of its
// globals are worth showing. The build reads its console line too (which frame code the image needs).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/ports.hpp"

namespace vboard {

enum class VarType { U8, I8, U16, I16, U32, I32, U64, F32, F64, Bool, Level };
std::string_view type_name(VarType t);

struct VarSpec {
  std::string name;
  VarType type;
  std::string meaning;
};

// How the program uses the console channel: not at all, printing through the frame's channel with its
// transmit-only callback, or printing with a callback of its own that also receives.
enum class ConsoleUse { None, Print, PrintOwnCallback };

struct PinRole {
  std::string role;
  vb::PinId pin;
  bool pull_up = false;
};

// One part as the manifest lists it.
struct PartEntry {
  std::string type;
  std::string id;
  std::string at;              // the board place it is plugged into ("SW1", "console"), or empty
  std::vector<PinRole> pins;   // its pins by role, from `at` or given one by one
  std::vector<std::pair<std::string, std::string>> set;  // parameter defaults of this program
  std::string note;            // what it does in this program, for the list
};

struct Manifest {
  std::string name;
  std::string summary;
  ConsoleUse console = ConsoleUse::None;
  bool hidden = false;  // a test fixture, not one of the suite's programs
  std::size_t stack = 1024;  // bytes of its main stack, as its start-up reserves it
  std::size_t heap = 0;      // bytes of its heap; 0: it has none
  std::vector<PartEntry> parts;
  std::vector<VarSpec> globals;

  const PartEntry* part(std::string_view id) const;
  const VarSpec* global(std::string_view n) const;
};

// Where the programs' images and manifests are: $VBOARD_PROGRAM_DIR, else a folder "programs" beside the
// executable, else the build's own folder.
std::string program_dir();

// The manifest of `program`; UsageError for an unknown program or a manifest that is not valid (its part
// types, places, pins and parameter names are checked against the registry and the board's wiring).
Manifest load_manifest(const std::string& program);
// Every program with a manifest, by name.
std::vector<Manifest> load_manifests();

}  // namespace vboard
