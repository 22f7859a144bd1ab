// The chip's memories as the ARM engine holds them: code flash from 0 and SRAM from 0x20000000, each a
// host buffer the emulator maps directly, so the kit on the board reads and writes firmware data through
// plain host pointers into them. The peripheral region is the board's bus, not memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vb::arm {

struct ArmMemory {
  static constexpr std::uint32_t kFlashBase = 0x0000'0000, kFlashSize = 512 * 1024;
  static constexpr std::uint32_t kRamBase = 0x2000'0000, kRamSize = 128 * 1024;

  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize);
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize);

  // The host address of `bytes` bytes at chip address `a`, or null when they are not all in one memory.
  std::uint8_t* host(std::uint32_t a, std::uint32_t bytes = 1) {
    if (a >= kRamBase && a - kRamBase <= kRamSize && bytes <= kRamSize - (a - kRamBase)) return ram.data() + (a - kRamBase);
    if (a < kFlashSize && bytes <= kFlashSize - a) return flash.data() + a;
    return nullptr;
  }
  // The chip address of a host pointer into one of the memories, if it is one.
  bool chip(const void* p, std::uint32_t& out) const {
    const auto* b = static_cast<const std::uint8_t*>(p);
    if (b >= ram.data() && b < ram.data() + ram.size()) {
      out = kRamBase + static_cast<std::uint32_t>(b - ram.data());
      return true;
    }
    if (b >= flash.data() && b < flash.data() + flash.size()) {
      out = static_cast<std::uint32_t>(b - flash.data());
      return true;
    }
    return false;
  }
  // Little-endian reads and writes of `bytes` (1 to 8) at a chip address; out of memory reads as 0.
  std::uint64_t read(std::uint32_t a, unsigned bytes) {
    std::uint64_t v = 0;
    if (const auto* p = host(a, bytes)) std::memcpy(&v, p, bytes);
    return v;
  }
  void write(std::uint32_t a, std::uint64_t v, unsigned bytes) {
    if (auto* p = host(a, bytes)) std::memcpy(p, &v, bytes);
  }
};

}  // namespace vb::arm
