// The chip's own image of a program (an ELF file for the Cortex-M33 from the target build): its loadable
// segments, its symbols, and the places of code addresses for reports.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vb::arm {

struct ElfSymbol {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  bool function = false;
};

struct ElfSegment {
  std::uint32_t address = 0;  // where it is loaded (its physical address: .data's copy lies in flash)
  std::vector<std::uint8_t> bytes;
};

class ElfImage {
 public:
  // Reads the file; throws std::runtime_error with a readable message when it is not a 32-bit ARM ELF.
  explicit ElfImage(const std::string& path);

  const std::string& path() const { return path_; }
  std::uint32_t entry() const { return entry_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }
  std::optional<ElfSymbol> symbol(const std::string& name) const;
  // "hal_entry+0x1c (greeter/src/hal_entry.c:42)": the function or object at `address` with its offset,
  // and the source line where the image's debug information has one.
  std::string describe(std::uint32_t address) const;

 private:
  std::string path_;
  std::uint32_t entry_ = 0;
  std::vector<ElfSegment> segments_;
  std::map<std::string, ElfSymbol> by_name_;
  std::map<std::uint32_t, std::string> functions_;  // start address -> name
  mutable std::map<std::uint32_t, std::string> lines_;
};

}  // namespace vb::arm
