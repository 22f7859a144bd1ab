/*
 * Walks a block of Thumb code once, front to back, summing an estimated cycle cost and raising
 * flags for what the block does. decode_block finds the width of each instruction and hands it to
 * decode16 or decode32, which match encodings by mask and add to the same BlockInfo. Flags are
 * raised and not cleared, so one store anywhere marks the whole block. An encoding that matches no
 * test costs one data-processing cycle and raises nothing.
 */
#include "engine/arm/m33_cycles.hpp"

#include <bit>

namespace vb::arm {

namespace {

using C = M33Cycles;

void decode16(std::uint16_t h, std::uint32_t at, BlockInfo& b) {
  unsigned cost = C::kDataProcessing;
  if ((h & 0xF800) == 0x4800) {  // LDR literal
    cost = C::kLoad;
  } else if ((h & 0xF000) == 0x5000) {  // load/store register offset
    const bool load = ((h >> 9) & 7) >= 3;  // STR, STRH, STRB; then the loads
    cost = load ? C::kLoad : C::kStore;
    b.stores |= !load;
  } else if ((h & 0xE000) == 0x6000 || (h & 0xF000) == 0x8000 || (h & 0xF000) == 0x9000) {  // imm / SP-relative
    // Bit 11 is the load bit in all three of these encoding groups, so one test serves them.
    const bool load = (h & 0x0800) != 0;
    cost = load ? C::kLoad : C::kStore;
    b.stores |= !load;
  } else if ((h & 0xF600) == 0xB400) {  // PUSH / POP
    // The mask keeps nine bits: r0 to r7 and, in bit 8, LR for a push or PC for a pop. PUSH
    // {r4-r7, lr} is 0xB5F0, five bits set, so it costs 1 + 5 = 6.
    const unsigned regs = static_cast<unsigned>(std::popcount(static_cast<unsigned>(h & 0x1FF)));
    cost = 1 + regs * C::kMultiplePerRegister;
    // Bit 11 clear means PUSH. A POP raises the stack pointer, so it sets neither flag.
    if ((h & 0x0800) == 0) {
      b.stores = true;
      b.moves_sp = true;
    }
  } else if ((h & 0xF000) == 0xC000) {  // LDM / STM
    cost = 1 + static_cast<unsigned>(std::popcount(static_cast<unsigned>(h & 0xFF))) * C::kMultiplePerRegister;
    b.stores |= (h & 0x0800) == 0;
  } else if ((h & 0xFF80) == 0xB080) {  // SUB SP, SP, #imm
    b.moves_sp = true;
  } else if ((h & 0xFF00) == 0xDF00 || (h & 0xFF00) == 0xBE00) {  // SVC, BKPT
    b.calls_out = true;
  } else if (h == 0xBF30) {  // WFI
    b.wfi_at = at;
  } else if ((h & 0xFFEC) == 0xB660) {  // CPSIE / CPSID
    b.masks = true;
  }
  b.cycles += cost;
}

void decode32(std::uint16_t h1, std::uint16_t h2, BlockInfo& b) {
  unsigned cost = C::kDataProcessing;
  const unsigned op1 = (h1 >> 11) & 0x3;
  if ((h1 & 0xFE40) == 0xE840 || (h1 & 0xFE50) == 0xE850) {  // LDRD/STRD, exclusive, table branch
    const bool load = (h1 & 0x0010) != 0;
    cost = load ? C::kLoad + 1 : C::kStore + 1;
    b.stores |= !load;
  } else if ((h1 & 0xFE40) == 0xE800) {  // LDM / STM (and PUSH.W)
    const unsigned regs = static_cast<unsigned>(std::popcount(static_cast<unsigned>(h2)));
    cost = 1 + regs * C::kMultiplePerRegister;
    if ((h1 & 0x0010) == 0) {
      b.stores = true;
      // Base register 13 is SP. Writeback is not checked, so a store multiple that leaves SP
      // unchanged is flagged too.
      if ((h1 & 0x000F) == 13) b.moves_sp = true;
    }
  } else if ((h1 & 0xFE00) == 0xF800) {  // single loads and stores
    const bool load = (h1 & 0x0010) != 0;
    cost = load ? C::kLoad : C::kStore;
    b.stores |= !load;
    if (!load && (h1 & 0x000F) == 13) b.moves_sp = true;
  } else if ((h1 & 0xFF80) == 0xFB80 && (h2 & 0x00F0) == 0x00F0) {  // SDIV / UDIV
    cost = C::kDivide;
  } else if ((h1 & 0xFF00) == 0xFB00) {  // multiplies
    cost = C::kDataProcessing;
  } else if ((h1 & 0xEC00) == 0xEC00 && op1 != 0) {  // coprocessor: the FPU
    if ((h1 & 0xFE00) == 0xEC00 || (h1 & 0xFE00) == 0xEC00 + 0x200) {  // VLDM/VSTM/VPUSH/VPOP/VLDR/VSTR
      const bool load = (h1 & 0x0010) != 0;
      const bool single = (h1 & 0xFF20) == 0xED00 || (h1 & 0xFF30) == 0xED10;
      const unsigned words = h2 & 0xFF;
      cost = single ? (load ? C::kLoad : C::kStore) : 1 + words;
      b.stores |= !load;
      if (!load && (h1 & 0x000F) == 13) b.moves_sp = true;
    } else if ((h1 & 0xFFB0) == 0xEE80 && (h2 & 0x0E50) == 0x0A00) {  // VDIV
      cost = C::kFloatDivide;
    } else if ((h1 & 0xFFBF) == 0xEEB1 && (h2 & 0x0ED0) == 0x0AC0) {  // VSQRT
      cost = C::kFloatDivide;
    }
  } else if ((h1 & 0xFFE0) == 0xF380 && (h2 & 0xD000) == 0x8000) {  // MSR
    const unsigned sysm = h2 & 0xFF;
    if (sysm == 0x10 || sysm == 0x11 || sysm == 0x12) b.masks = true;  // PRIMASK, BASEPRI, BASEPRI_MAX
    if (sysm == 0x08 || sysm == 0x0A) b.moves_sp = true;                 // MSP, MSPLIM
  } else if ((h1 & 0xFBEF) == 0xF1AD && (h2 & 0x8F00) == 0x0D00) {       // SUB.W SP, SP, #imm
    b.moves_sp = true;
  }
  b.cycles += cost;
}

}  // namespace

BlockInfo decode_block(const std::uint8_t* code, std::uint32_t address, std::uint32_t size) {
  BlockInfo b;
  b.size = size;
  std::uint32_t at = 0;
  while (at + 2 <= size) {
    const auto h1 = static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
    ++b.instructions;
    // Top five bits 11101, 11110 or 11111 start a 32-bit instruction; 0xE000 to 0xE7FF is the
    // 16-bit branch, which the second test keeps out.
    if ((h1 & 0xE000) == 0xE000 && (h1 & 0x1800) != 0) {
      // Stops before reading a second halfword that lies beyond the block.
      if (at + 4 > size) break;
      const auto h2 = static_cast<std::uint16_t>(code[at + 2] | (code[at + 3] << 8));
      decode32(h1, h2, b);
      at += 4;
    } else {
      decode16(h1, address + at, b);
      at += 2;
    }
  }
  return b;
}

}  // namespace vb::arm
