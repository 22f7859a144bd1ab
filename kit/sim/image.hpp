// A program image: one program's firmware, built as a shared object, loaded into the host process.
// Reset restores its RAM (initialised and zeroed data) from the state it had at load, as the chip's
// start-up copies initialised data from flash and clears the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/idle_loop.hpp"

namespace kit::sim {

struct Symbol {
  void* address = nullptr;
  std::size_t size = 0;
};

// addr2line's "file:line" made readable (a path from the working directory where the source lies under
// it), or empty where it knows no line.
std::string line_text(std::string addr2line_output);

class ProgramImage {
 public:
  // Loads the image; throws std::runtime_error with a readable message on failure.
  explicit ProgramImage(const std::string& path);
  ~ProgramImage();
  ProgramImage(const ProgramImage&) = delete;
  ProgramImage& operator=(const ProgramImage&) = delete;

  std::optional<Symbol> symbol(const std::string& name) const;
  // Whether `address` lies in the image (its code or data).
  bool contains(const void* address) const;
  template <class T>
  T* find(const std::string& name) const {
    auto s = symbol(name);
    return s ? static_cast<T*>(s->address) : nullptr;
  }
  // Name of the function or object at `address` with offset, and its source line where the image's debug
  // information has one: "hal_entry+0x1c (blinkseq/src/hal_entry.c:42)".
  std::string describe(const void* address) const;
  // The same for the call that returns to `return_address`: the place of the call itself (the return
  // address is already the next statement, or past the end of the caller when the callee never returns).
  std::string describe_call(const void* return_address) const {
    return describe(static_cast<const char*>(return_address) - 1);
  }

  // The image's RAM, segment by segment, each a whole number of 8-byte words long.
  void ram_spans(std::vector<vb::MemorySpan>& spans) const;
  // Puts RAM back to its load-time contents.
  void restore_ram();
  // An image built for coverage writes the counts its code has gathered out to its coverage data and
  // starts counting afresh; other images have nothing to write.
  void flush_coverage();
  const std::string& path() const { return path_; }

  // A place in the image's code by its debug information: function and "file:line" (empty if unknown).
  struct Place {
    std::string function, line;
  };

 private:
  struct Segment {
    std::uint8_t* start;
    std::vector<std::uint8_t> initial;
  };
  std::string path_;
  void* handle_ = nullptr;
  std::vector<Segment> segments_;
  std::vector<std::pair<std::uint8_t*, std::size_t>> ranges_;
  mutable std::map<std::uintptr_t, Place> places_;  // functions and source lines by offset, as looked up
};

}  // namespace kit::sim
