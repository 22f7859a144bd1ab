// The Cortex-M33's cycle counts, one table for the ARM engine's virtual time: what each Thumb
// instruction costs, and what the engine needs to know of a basic block (does it store, wait for an
// interrupt, change the interrupt mask, move the stack pointer).
//
// The counts follow the core's documented timing: one cycle for most data processing, multiplies and
// multiply-accumulates; loads two cycles (the second access of a pipelined run is folded in), stores one;
// load and store multiple one plus one a register; a divide a fixed middle of its 2 to 11 cycles; single-
// precision floating point one cycle, its divide and square root 14; a taken branch refills the pipeline
// (kTakenBranch more, charged when the next block is not the one that follows in memory).
#pragma once

#include <cstdint>

namespace vb::arm {

struct M33Cycles {
  static constexpr unsigned kDataProcessing = 1;
  static constexpr unsigned kLoad = 2;
  static constexpr unsigned kStore = 1;
  static constexpr unsigned kMultiplePerRegister = 1;
  static constexpr unsigned kDivide = 6;
  static constexpr unsigned kFloatDivide = 14;
  static constexpr unsigned kTakenBranch = 2;
};

struct BlockInfo {
  std::uint32_t size = 0;          // bytes the block spans, as the emulator reported it
  std::uint32_t cycles = 0;        // cycles of its instructions, taken branches aside
  std::uint32_t instructions = 0;
  std::uint32_t wfi_at = 0;        // address of a WFI in the block, 0 if none
  bool stores = false;             // writes memory (a store, a push, a store multiple)
  bool calls_out = false;          // traps into the engine (svc, bkpt): not a loop that only waits
  bool masks = false;              // changes PRIMASK or BASEPRI (cps, msr)
  bool moves_sp = false;           // may lower the stack pointer
};

// Decodes `size` bytes of Thumb code at `address` (`code` points at its first byte).
BlockInfo decode_block(const std::uint8_t* code, std::uint32_t address, std::uint32_t size);

}  // namespace vb::arm
