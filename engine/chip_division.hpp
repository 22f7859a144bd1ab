// Integer division as the chip does it. A Cortex-M33 out of reset has the divide-by-zero trap off: its
// SDIV and UDIV give 0 for a division by zero, and SDIV gives INT_MIN for INT_MIN / -1, and the program
// goes on. A 64-bit division is the C library's (libgcc's __aeabi_ldivmod / __aeabi_uldivmod), whose
// division by zero saturates the quotient (to the largest value of the dividend's sign, or 0 for 0) and
// leaves 0 as the remainder. The host's divide instruction traps in those cases instead; this finishes
// the trapped instruction with the chip's results.
#pragma once

#include <ucontext.h>

namespace vb {

// When the instruction at the context's pc is an integer division that trapped, writes the chip's
// quotient and remainder into the context's registers and moves its pc past the instruction; returns
// whether it did.
bool finish_division_as_the_chip(ucontext_t& context);

}  // namespace vb
