// A first-fit heap over one arena: each block has a header (a mark, its size, whether it is in use)
// and a guard of known bytes after the bytes asked for. Freeing checks the header, the guard and the
// next block's header; a broken one is the program's fault, told with the call that found it. Block
// payloads are 8-byte aligned, as the chip's C library gives them. The cost of a call is an estimate of
// the chip's library for a short free list.
#include "kit/sim/heap.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "kit/sim/libc.hpp"
#include "kit/sim/sim.hpp"

namespace kit::sim {

namespace {

constexpr std::uint32_t kMark = 0x48454150;  // "HEAP"
constexpr std::size_t kGuard = 8;
constexpr unsigned char kGuardByte = 0xFD;
constexpr unsigned kMallocCycles = 60, kFreeCycles = 40;

struct Header {
  std::uint32_t mark;
  std::uint32_t used;       // bytes the caller asked for; 0 while free
  std::uint32_t size;       // payload bytes the block spans (guard included)
  std::uint32_t in_use;
};
static_assert(sizeof(Header) % 8 == 0);

alignas(16) unsigned char g_arena[kHeapBytes];
std::size_t g_bytes = 0;  // of the arena the program's heap spans

Header* first() { return reinterpret_cast<Header*>(g_arena); }
Header* next(Header* h) {
  auto* n = reinterpret_cast<unsigned char*>(h + 1) + h->size;
  return n < g_arena + g_bytes ? reinterpret_cast<Header*>(n) : nullptr;
}
unsigned char* payload(Header* h) { return reinterpret_cast<unsigned char*>(h + 1); }

// The program's fault, found by the call that returns to `caller`.
[[noreturn]] void heap_fault(const std::string& what, const void* caller) {
  auto& b = board();
  b.fault(what, image().describe_call(caller));
  b.cpu.idle_forever();
}

// The block of a pointer the program hands back, checked; a fault if it is not one.
Header* block_of(void* p, const char* call, const void* caller) {
  auto* bytes = static_cast<unsigned char*>(p);
  if (bytes < g_arena + sizeof(Header) || bytes >= g_arena + g_bytes) {
    heap_fault(std::string(call) + " of a pointer the heap did not give", caller);
  }
  auto* h = reinterpret_cast<Header*>(bytes) - 1;
  if (h->mark != kMark) heap_fault(std::string("heap corruption: ") + call + " of a block whose header is overwritten", caller);
  if (h->in_use == 0) heap_fault(std::string(call) + " of a block already freed", caller);
  for (std::size_t i = h->used; i < h->used + kGuard; ++i) {
    if (payload(h)[i] != kGuardByte) {
      heap_fault(std::string("heap corruption: ") + call + " of a block written past its end", caller);
    }
  }
  if (Header* n = next(h); n != nullptr && n->mark != kMark) {
    heap_fault(std::string("heap corruption: ") + call + " of a block whose neighbour's header is overwritten", caller);
  }
  return h;
}

void* allocate(std::size_t n) {
  if (n > g_bytes) return nullptr;
  const std::size_t want = (n + kGuard + 7) / 8 * 8;
  for (Header* h = g_bytes != 0 ? first() : nullptr; h != nullptr; h = next(h)) {
    if (h->in_use != 0 || h->size < want) continue;
    // Split off the rest when it can hold a block of its own.
    if (h->size >= want + sizeof(Header) + 8) {
      auto* rest = reinterpret_cast<Header*>(payload(h) + want);
      *rest = {kMark, 0, static_cast<std::uint32_t>(h->size - want - sizeof(Header)), 0};
      h->size = static_cast<std::uint32_t>(want);
    }
    h->in_use = 1;
    h->used = static_cast<std::uint32_t>(n);
    std::memset(payload(h) + n, kGuardByte, kGuard);
    return payload(h);
  }
  return nullptr;  // out of heap: the C library's malloc returns null
}

void release(Header* h) {
  h->in_use = 0;
  h->used = 0;
  // Merge with the free blocks that follow.
  for (Header* n = next(h); n != nullptr && n->in_use == 0; n = next(h)) h->size += sizeof(Header) + n->size;
}

}  // namespace

void reset_heap(std::size_t bytes) {
  std::memset(g_arena, 0, sizeof g_arena);
  g_bytes = std::min(bytes, kHeapBytes) / 8 * 8;
  if (g_bytes < sizeof(Header) + 8) {
    g_bytes = 0;
    return;
  }
  *first() = {kMark, 0, static_cast<std::uint32_t>(g_bytes - sizeof(Header)), 0};
}

}  // namespace kit::sim

using kit::sim::libc::charge;

extern "C" {

void* __wrap_malloc(std::size_t size) {
  charge(kit::sim::kMallocCycles);
  return kit::sim::allocate(size);
}

void __wrap_free(void* block) {
  charge(kit::sim::kFreeCycles);
  if (block == nullptr) return;
  kit::sim::release(kit::sim::block_of(block, "free()", __builtin_return_address(0)));
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  charge(kit::sim::kMallocCycles);
  if (size != 0 && count > kit::sim::kHeapBytes / size) return nullptr;
  void* p = kit::sim::allocate(count * size);
  if (p != nullptr) std::memset(p, 0, count * size);
  return p;
}

void* __wrap_realloc(void* block, std::size_t size) {
  charge(kit::sim::kMallocCycles + kit::sim::kFreeCycles);
  if (block == nullptr) return kit::sim::allocate(size);
  auto* h = kit::sim::block_of(block, "realloc()", __builtin_return_address(0));
  void* p = kit::sim::allocate(size);
  if (p == nullptr) return nullptr;  // the old block stays
  std::memcpy(p, block, std::min<std::size_t>(size, h->used));
  kit::sim::release(h);
  return p;
}

void __wrap_abort(void) {
  auto& b = kit::sim::board();
  b.fault("abort() called", kit::sim::image().describe_call(__builtin_return_address(0)));
  b.cpu.idle_forever();
}

void __wrap_exit(int status) {
  auto& b = kit::sim::board();
  b.park("exit(" + std::to_string(status) + ") called in " +
         kit::sim::image().describe_call(__builtin_return_address(0)) + " at " + vb::format_duration(b.now()));
}

void __wrap__exit(int status) {
  auto& b = kit::sim::board();
  b.park("_exit(" + std::to_string(status) + ") called in " +
         kit::sim::image().describe_call(__builtin_return_address(0)) + " at " + vb::format_duration(b.now()));
}

}  // extern "C"
