// The coverage hooks inside a program image. The firmware's calls for each basic block and comparison
// bind to these within the image: a direct call, with the CPU's fast path inline, instead of a call
// through the procedure linkage table into the executable and a look-up of a thread-local variable
// there. The board sets `vboard_image_cpu` to its CPU while the firmware has the turn and back to null
// when it hands the turn to the host, so the hooks do nothing in static initialisers or on any other
// thread, as the executable's own hooks (for code built without this file) do by their thread-local.
// Built without instrumentation itself.
#include "board/coverage_hooks.hpp"

extern "C" {
__attribute__((visibility("default"))) vb::Cpu* vboard_image_cpu = nullptr;
}

VB_COVERAGE_HOOKS(__attribute__((visibility("hidden"))), vboard_image_cpu)
