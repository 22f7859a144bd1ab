// The coverage hooks through which instrumented firmware reports each basic block it executes and the
// operands of each comparison: one definition, made wherever the hooks must live (the executable, and
// each program image, where the firmware's calls reach them directly). `BLOCK(pc, frame)` reports a
// block (the firmware's code address and the hook's stack frame); `COMPARED(a, b)` a comparison's
// operands. Both do nothing when no CPU's firmware has the turn on this thread (static initialisers, host
// code). The comparisons let the CPU tell a loop that waits from a loop that counts.
#pragma once

#include <bit>
#include <cstdint>

#include "engine/cpu.hpp"

#define VB_COVERAGE_HOOKS(ATTR, BLOCK, COMPARED)                                                       \
  extern "C" {                                                                                         \
  ATTR void __sanitizer_cov_trace_pc() { BLOCK(__builtin_return_address(0), __builtin_frame_address(0)); } \
  VB_CMP_HOOK(ATTR, COMPARED, __sanitizer_cov_trace_cmp1, std::uint8_t)                                \
  VB_CMP_HOOK(ATTR, COMPARED, __sanitizer_cov_trace_cmp2, std::uint16_t)                               \
  VB_CMP_HOOK(ATTR, COMPARED, __sanitizer_cov_trace_cmp4, std::uint32_t)                               \
  VB_CMP_HOOK(ATTR, COMPARED, __sanitizer_cov_trace_cmp8, std::uint64_t)                               \
  VB_CMP_HOOK(ATTR, COMPARED, __sanitizer_cov_trace_const_cmp1, std::uint8_t)                          \
  VB_CMP_HOOK(ATTR, COMPARED, __sanitizer_cov_trace_const_cmp2, std::uint16_t)                         \
  VB_CMP_HOOK(ATTR, COMPARED, __sanitizer_cov_trace_const_cmp4, std::uint32_t)                         \
  VB_CMP_HOOK(ATTR, COMPARED, __sanitizer_cov_trace_const_cmp8, std::uint64_t)                         \
  ATTR void __sanitizer_cov_trace_cmpf(float a, float b) {                                             \
    COMPARED(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b));                         \
  }                                                                                                    \
  ATTR void __sanitizer_cov_trace_cmpd(double a, double b) {                                           \
    COMPARED(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b));                         \
  }                                                                                                    \
  ATTR void __sanitizer_cov_trace_switch(std::uint64_t value, std::uint64_t* cases) {                  \
    COMPARED(value, cases != nullptr ? cases[0] : 0);                                                  \
  }                                                                                                    \
  }

#define VB_CMP_HOOK(ATTR, COMPARED, name, type)                                                        \
  ATTR void name(type a, type b) { COMPARED(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b)); }
