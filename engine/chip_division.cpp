// Decodes the x86-64 divide instructions (DIV and IDIV, opcodes F6 and F7 with ModRM reg 6 or 7) that a
// compiler emits for C's / and %, with their operand in a register or in memory, and gives the results
// the chip's divide instructions and C library give (see chip_division.hpp).
#include "engine/chip_division.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

namespace vb {

namespace {

// The general registers by their number in an instruction encoding.
constexpr int kRegisterOf[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                 REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

struct Division {
  bool is_signed = false;
  unsigned bits = 32;  // operand size: 8, 16, 32 or 64
  std::uint64_t divisor = 0;
  std::size_t length = 0;
};

__attribute__((no_sanitize("address"))) std::uint64_t load(std::uintptr_t address, unsigned bits) {
  std::uint64_t value = 0;
  std::memcpy(&value, reinterpret_cast<const void*>(address), bits / 8);
  return value;
}

// The division at `pc`, if it is one.
__attribute__((no_sanitize("address"))) bool decode(const unsigned char* pc, const greg_t* regs, Division& d) {
  const unsigned char* p = pc;
  bool operand16 = false;
  for (;; ++p) {
    if (*p == 0x66) {
      operand16 = true;
    } else if (*p == 0x2E || *p == 0x36 || *p == 0x3E || *p == 0x26 || *p == 0xF0 || *p == 0xF2 || *p == 0xF3) {
      // segment overrides without effect in 64-bit mode, lock and repeat: no bearing on the operand
    } else {
      break;
    }
  }
  unsigned rex = 0;
  if ((*p & 0xF0) == 0x40) rex = *p++;
  const unsigned char opcode = *p++;
  if (opcode != 0xF6 && opcode != 0xF7) return false;
  const unsigned modrm = *p++;
  const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
  if (reg != 6 && reg != 7) return false;
  d.is_signed = reg == 7;
  d.bits = opcode == 0xF6 ? 8 : (rex & 8) != 0 ? 64 : operand16 ? 16 : 32;
  auto gpr = [&](unsigned n) { return static_cast<std::uint64_t>(regs[kRegisterOf[n]]); };
  if (mod == 3) {
    const unsigned n = rm | ((rex & 1) << 3);
    std::uint64_t value = gpr(n);
    // Without a REX prefix, byte registers 4 to 7 are AH, CH, DH and BH.
    if (d.bits == 8 && rex == 0 && n >= 4) value = gpr(n - 4) >> 8;
    d.divisor = value;
  } else {
    std::uintptr_t address = 0;
    bool rip_relative = false;
    if (rm == 4) {
      const unsigned sib = *p++;
      const unsigned index = ((sib >> 3) & 7) | ((rex & 2) << 2);
      const unsigned base = (sib & 7) | ((rex & 1) << 3);
      if (index != 4) address += gpr(index) << (sib >> 6);
      if ((sib & 7) == 5 && mod == 0) {
        std::int32_t disp;
        std::memcpy(&disp, p, 4);
        p += 4;
        address += static_cast<std::uintptr_t>(static_cast<std::intptr_t>(disp));
      } else {
        address += gpr(base);
      }
    } else if (rm == 5 && mod == 0) {
      rip_relative = true;
      std::int32_t disp;
      std::memcpy(&disp, p, 4);
      p += 4;
      address = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(disp));
    } else {
      address = gpr(rm | ((rex & 1) << 3));
    }
    if (mod == 1) {
      address += static_cast<std::uintptr_t>(static_cast<std::intptr_t>(static_cast<std::int8_t>(*p++)));
    } else if (mod == 2) {
      std::int32_t disp;
      std::memcpy(&disp, p, 4);
      p += 4;
      address += static_cast<std::uintptr_t>(static_cast<std::intptr_t>(disp));
    }
    if (rip_relative) address += reinterpret_cast<std::uintptr_t>(p);
    d.divisor = load(address, d.bits);
  }
  d.length = static_cast<std::size_t>(p - pc);
  return true;
}

std::uint64_t mask_of(unsigned bits) { return bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

std::int64_t sign_extended(std::uint64_t value, unsigned bits) {
  if (bits == 64) return static_cast<std::int64_t>(value);
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  value &= mask_of(bits);
  return static_cast<std::int64_t>((value ^ sign) - sign);
}

}  // namespace

bool finish_division_as_the_chip(ucontext_t& context) {
  greg_t* regs = context.uc_mcontext.gregs;
  Division d;
  if (!decode(reinterpret_cast<const unsigned char*>(regs[REG_RIP]), regs, d)) return false;
  const std::uint64_t mask = mask_of(d.bits);
  // The dividend is the accumulator: a C division widens it into the upper half by itself.
  const auto rax = static_cast<std::uint64_t>(regs[REG_RAX]);
  const std::uint64_t dividend = rax & mask;
  const std::uint64_t divisor = d.divisor & mask;
  std::uint64_t quotient = 0;
  std::uint64_t remainder = 0;
  if (divisor == 0) {
    if (d.bits == 64) {
      // The C library's 64-bit division by zero.
      const std::int64_t s = static_cast<std::int64_t>(dividend);
      quotient = !d.is_signed ? (dividend != 0 ? ~std::uint64_t{0} : 0)
                 : s < 0      ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min())
                 : s > 0      ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                              : 0;
      remainder = 0;
    } else {
      // The divide instruction gives 0; C's remainder, a - (a / b) * b, is then the dividend.
      quotient = 0;
      remainder = dividend;
    }
  } else if (d.is_signed && sign_extended(divisor, d.bits) == -1) {
    // The most negative value divided by -1: the quotient wraps round to itself, nothing remains.
    quotient = (0 - dividend) & mask;
    remainder = 0;
  } else {
    return false;  // a trap these cases do not explain
  }
  auto put = [&](int reg, std::uint64_t value) {
    auto old = static_cast<std::uint64_t>(regs[reg]);
    // A 32-bit result clears the upper half of its register; narrower ones keep the rest.
    const std::uint64_t kept = d.bits == 32 ? 0 : old & ~mask;
    regs[reg] = static_cast<greg_t>(kept | (value & mask));
  };
  if (d.bits == 8) {
    // AL takes the quotient, AH the remainder.
    const auto ax = ((remainder & 0xFF) << 8) | (quotient & 0xFF);
    regs[REG_RAX] = static_cast<greg_t>((rax & ~std::uint64_t{0xFFFF}) | ax);
  } else {
    put(REG_RAX, quotient);
    put(REG_RDX, remainder);
  }
  regs[REG_RIP] += static_cast<greg_t>(d.length);
  return true;
}

}  // namespace vb
