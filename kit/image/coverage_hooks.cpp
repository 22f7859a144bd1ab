// The coverage hooks inside a program image. The firmware's calls for each basic block and comparison
// bind to these within the image: a direct call, with the block's fast path inline on the scheduler's
// clock through one pointer, instead of a call through the procedure linkage table into the executable
// and a look-up of a thread-local variable there. While the firmware has the turn the board sets
// `vboard_image_cpu` to its CPU and `vboard_image_clock` to its scheduler's clock; when it hands the turn
// to the host they go back to null and to the image's parked clock, on which no block takes the fast
// path, so the hooks do nothing in static initialisers or on any other thread, as the executable's own
// hooks (for code built without this file) do by their thread-local. Comparisons reach the CPU only while
// it probes a loop. Built without instrumentation itself.
#include "engine/coverage_hooks.hpp"

namespace {
// Never written: a block on it finds no fast path and no CPU.
vb::Scheduler::Clock parked_clock{};
}  // namespace

extern "C" {
__attribute__((visibility("default"))) vb::Cpu* vboard_image_cpu = nullptr;
__attribute__((visibility("default"))) vb::Scheduler::Clock* vboard_image_clock = &parked_clock;
}

// The frame the hook would have with a frame pointer (its return address and the saved frame pointer
// below the caller's stack), found from the call frame's address, so the hook sets up no frame at all.
#define VB_IMAGE_BLOCK(pc, frame)                                                                      \
  vb::Scheduler::Clock& clock = *vboard_image_clock;                                                   \
  const vb::Picos end = clock.now + clock.block;                                                       \
  const char* const hook_frame = static_cast<const char*>(__builtin_dwarf_cfa()) - 2 * sizeof(void*);  \
  if (end < clock.fast_until && reinterpret_cast<std::uintptr_t>(hook_frame) >= clock.stack_floor)     \
      [[likely]] {                                                                                     \
    clock.now = end;                                                                                   \
    return;                                                                                            \
  }                                                                                                    \
  if (vb::Cpu* cpu = vboard_image_cpu) cpu->slow_block(reinterpret_cast<std::uintptr_t>(pc), hook_frame);
#define VB_IMAGE_COMPARED(a, b)                                                                        \
  if (vboard_image_clock->probing != 0) [[unlikely]] {                                                 \
    if (vb::Cpu* cpu = vboard_image_cpu) cpu->compared(a, b);                                          \
  }

VB_COVERAGE_HOOKS(__attribute__((visibility("hidden"))), VB_IMAGE_BLOCK, VB_IMAGE_COMPARED)
