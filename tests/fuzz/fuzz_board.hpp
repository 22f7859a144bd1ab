// What every fuzz target that runs a program checks after its run: the firmware neither faulted, nor
// failed an assertion, nor parked the CPU. A finding aborts, so the fuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/session.hpp"

namespace vboard::fuzz {

[[noreturn]] inline void finding(const std::string& what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
  std::abort();
}

inline void expect_sound(Session& s) {
  auto& b = s.board();
  if (!b.faults.empty()) finding("firmware fault: " + b.faults.front());
  if (!b.assertions.empty()) finding("assertion failed: " + b.assertions.front().expression);
  if (!b.halted.empty()) finding("CPU parked: " + b.halted);
}

// The board's own warnings are the fuzzer's noise, not its findings.
inline void quiet(Session& s) {
  s.board().on_warning = [](const std::string&) {};
}

}  // namespace vboard::fuzz
