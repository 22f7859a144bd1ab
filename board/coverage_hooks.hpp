// The coverage hooks through which instrumented firmware reports each basic block it executes and the
// operands of each comparison: one definition, made wherever the hooks must live (the executable, and
// each program image, where the firmware's calls reach them directly). `CPU` is an expression giving the
// CPU whose firmware has the turn on this thread, or null (static initialisers, host code): the hooks
// do nothing then. The comparisons let the CPU tell a loop that waits from a loop that counts.
#pragma once

#include <bit>
#include <cstdint>

#include "board/cpu.hpp"

#define VB_COVERAGE_HOOKS(ATTR, CPU)                                                                   \
  extern "C" {                                                                                         \
  ATTR void __sanitizer_cov_trace_pc() {                                                               \
    if (vb::Cpu* cpu = (CPU)) {                                                                        \
      cpu->block(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), __builtin_frame_address(0)); \
    }                                                                                                  \
  }                                                                                                    \
  VB_CMP_HOOK(ATTR, CPU, __sanitizer_cov_trace_cmp1, std::uint8_t)                                     \
  VB_CMP_HOOK(ATTR, CPU, __sanitizer_cov_trace_cmp2, std::uint16_t)                                    \
  VB_CMP_HOOK(ATTR, CPU, __sanitizer_cov_trace_cmp4, std::uint32_t)                                    \
  VB_CMP_HOOK(ATTR, CPU, __sanitizer_cov_trace_cmp8, std::uint64_t)                                    \
  VB_CMP_HOOK(ATTR, CPU, __sanitizer_cov_trace_const_cmp1, std::uint8_t)                               \
  VB_CMP_HOOK(ATTR, CPU, __sanitizer_cov_trace_const_cmp2, std::uint16_t)                              \
  VB_CMP_HOOK(ATTR, CPU, __sanitizer_cov_trace_const_cmp4, std::uint32_t)                              \
  VB_CMP_HOOK(ATTR, CPU, __sanitizer_cov_trace_const_cmp8, std::uint64_t)                              \
  ATTR void __sanitizer_cov_trace_cmpf(float a, float b) {                                             \
    if (vb::Cpu* cpu = (CPU)) cpu->compared(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b)); \
  }                                                                                                    \
  ATTR void __sanitizer_cov_trace_cmpd(double a, double b) {                                           \
    if (vb::Cpu* cpu = (CPU)) cpu->compared(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b)); \
  }                                                                                                    \
  ATTR void __sanitizer_cov_trace_switch(std::uint64_t value, std::uint64_t* cases) {                  \
    if (vb::Cpu* cpu = (CPU)) cpu->compared(value, cases != nullptr ? cases[0] : 0);                   \
  }                                                                                                    \
  }

#define VB_CMP_HOOK(ATTR, CPU, name, type)                                                             \
  ATTR void name(type a, type b) {                                                                     \
    if (vb::Cpu* cpu = (CPU)) cpu->compared(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b)); \
  }
