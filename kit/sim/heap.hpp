// The programs' heap, as the kit's start-up reserves it (0x2000 bytes in the programs that have one, none
// in the others, whose malloc() then returns null as the C library's does) and the C library hands it out,
// kept apart from the host's own heap so that what a program does to it stays the program's: a block
// written past its end, a pointer freed twice or never allocated is found when the block is freed (or
// reallocated) and reported as a fault of the program, where and when it happened, instead of bringing
// the host's allocator (or its sanitizer) down on vboard. abort() is the program's fault as well, and
// exit() stops the program where the chip's C library would spin for ever, not vboard.
#pragma once

#include <cstddef>

namespace kit::sim {

// The largest heap a program reserves.
inline constexpr std::size_t kHeapBytes = 0x2000;

// An empty heap of `bytes` (at most kHeapBytes; 0: the program has none), at reset.
void reset_heap(std::size_t bytes);

}  // namespace kit::sim

// What the program images call in place of the host's functions of these names.
extern "C" {
void* __wrap_malloc(std::size_t size);
void __wrap_free(void* block);
void* __wrap_calloc(std::size_t count, std::size_t size);
void* __wrap_realloc(void* block, std::size_t size);
[[noreturn]] void __wrap_abort(void);
[[noreturn]] void __wrap_exit(int status);
[[noreturn]] void __wrap__exit(int status);
}
