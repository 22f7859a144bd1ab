// Probing loops for idleness and the per-address record of failed probes (see idle_loop.hpp).
#include "engine/idle_loop.hpp"

#include <algorithm>

namespace vb {

namespace {
constexpr std::uintptr_t kPageMask = 0xFFF;
static_assert((IdleLoop::kRecords & (IdleLoop::kRecords - 1)) == 0, "records are indexed by a mask");
}  // namespace

IdleLoop::Record& IdleLoop::record(std::uintptr_t pc) {
  // Indexed by the address's offset within its page only: where the loader places the program image
  // then changes nothing, and a run probes the same way every time.
  const auto offset = static_cast<std::uint32_t>(pc & kPageMask);
  return records_[((offset * 0x9E3779B1u) >> 20) & (kRecords - 1)];
}

void IdleLoop::probe_from(std::uintptr_t pc) {
  Record& r = record(pc);
  if (r.pc == pc && r.wait > 0) {
    --r.wait;
    quiet_since_ = clock_;
    quiet_blocks_ = std::min(quiet_blocks_ * 2, kLongestQuiet);
    return;
  }
  ++probes_;
  quiet_blocks_ = kProbeAfterBlocks;
  mode_ = Mode::Probing;
  probe_.second = false;
  probe_.start_pc = pc;
  probe_.pc = pc;
  probe_.cmp = 0;
  probe_.length = 0;
  probe_.at = 0;
  probe_.reads_pins = false;
}

void IdleLoop::probe_failed() {
  Record& r = record(probe_.start_pc);
  if (r.pc != probe_.start_pc) r = Record{.pc = probe_.start_pc};
  r.failures = static_cast<std::uint16_t>(std::min<unsigned>(r.failures + 1u, kMostFailures));
  r.wait = static_cast<std::uint16_t>((1u << r.failures) - 1);
  forget();
}

Duration IdleLoop::probe_step(std::uintptr_t pc, const void* frame, const At& at) {
  // The block that just ended is complete with its comparisons.
  const std::uint64_t done = (probe_.pc * 0x9E3779B97F4A7C15ULL) ^ probe_.cmp;
  probe_.pc = pc;
  probe_.cmp = 0;
  if (!probe_.second) {
    probe_.turn[probe_.length++] = done;
    if (pc == probe_.start_pc) {
      probe_.second = true;
      probe_.at = 0;
      probe_.second_from = at.now;
      probe_.pin_changes = pin_changes_ != nullptr ? *pin_changes_ : 0;
      keep_state(frame);
    } else if (probe_.length > kLongestTurn) {
      probe_failed();
    }
    return {};
  }
  if (probe_.turn[probe_.at++] != done) {
    probe_failed();
    return {};
  }
  if (probe_.at < probe_.length) return {};
  if (pc != probe_.start_pc || !knows_state() || !state_kept(frame)) {
    probe_failed();
    return {};
  }
  // Two identical turns with nothing changed: the loop is idle.
  Record& r = record(pc);
  if (r.pc == pc) r = Record{.pc = pc};
  quiet_since_ = clock_;
  mode_ = Mode::Idle;
  // The turn's length as it ran, the time its kit calls took included.
  turn_ = Duration::picos(at.now - probe_.second_from);
  idle_pc_ = pc;
  idle_interrupts_ = at.interrupts_taken;
  idle_reads_pins_ = probe_.reads_pins;
  if (idle_reads_pins_) {
    if (pin_changes_ == nullptr) {
      forget();
      return {};
    }
    idle_pin_changes_ = probe_.pin_changes;  // a change during the second turn ends it at once
  }
  return skip(at);
}

void IdleLoop::keep_state(const void* frame) {
  if (spans_) {
    at_hand_.clear();
    spans_(frame, at_hand_);
    snapshot_.take(at_hand_);
  } else {
    probe_.state = fingerprint_ ? fingerprint_(frame) : 0;
  }
}

bool IdleLoop::state_kept(const void* frame) {
  if (!spans_) return fingerprint_(frame) == probe_.state;
  at_hand_.clear();
  spans_(frame, at_hand_);
  return snapshot_.same(at_hand_);
}

namespace {
// Four words at a time, in the widest registers the host has (chosen once, when the program loads). The
// words are moved through memcpy of a fixed size, which compiles to unaligned vector loads and stores:
// firmware RAM and stacks are only word aligned.
using Quad = std::uint64_t __attribute__((vector_size(32)));
// clang (the fuzz build) cannot give a multi-versioned function a sanitizer exception: it takes the
// default variant only.
#if defined(__clang__)
#define VB_WIDE_WORDS __attribute__((no_sanitize("address")))
#else
#define VB_WIDE_WORDS __attribute__((no_sanitize("address"), target_clones("avx2", "default")))
#endif

VB_WIDE_WORDS void copy_words(std::uint64_t* to, const void* from, std::size_t words) {
  const auto* p = static_cast<const unsigned char*>(from);
  auto* q = reinterpret_cast<unsigned char*>(to);
  for (std::size_t i = 0; i < words / 4; ++i) {
    Quad v;
    __builtin_memcpy(&v, p + i * sizeof(Quad), sizeof v);
    __builtin_memcpy(q + i * sizeof(Quad), &v, sizeof v);
  }
  for (std::size_t i = words / 4 * 4; i < words; ++i) __builtin_memcpy(&to[i], p + i * 8, 8);
}

VB_WIDE_WORDS bool same_words(const std::uint64_t* kept, const void* now, std::size_t words) {
  const auto* p = static_cast<const unsigned char*>(now);
  const auto* q = reinterpret_cast<const unsigned char*>(kept);
  Quad diff{};
  for (std::size_t i = 0; i < words / 4; ++i) {
    Quad a, b;
    __builtin_memcpy(&a, p + i * sizeof(Quad), sizeof a);
    __builtin_memcpy(&b, q + i * sizeof(Quad), sizeof b);
    diff |= a ^ b;
  }
  std::uint64_t rest = diff[0] | diff[1] | diff[2] | diff[3];
  for (std::size_t i = words / 4 * 4; i < words; ++i) {
    std::uint64_t w;
    __builtin_memcpy(&w, p + i * 8, 8);
    rest |= kept[i] ^ w;
  }
  return rest == 0;
}
}  // namespace

void MemorySnapshot::take(const std::vector<MemorySpan>& spans) {
  spans_ = spans;
  std::size_t words = 0;
  for (const auto& s : spans) words += s.bytes / 8;
  if (words_.size() < words) words_.resize(words);
  std::uint64_t* to = words_.data();
  for (const auto& s : spans) {
    copy_words(to, s.start, s.bytes / 8);
    to += s.bytes / 8;
  }
}

bool MemorySnapshot::same(const std::vector<MemorySpan>& spans) const {
  if (spans.size() != spans_.size()) return false;
  const std::uint64_t* kept = words_.data();
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].start != spans_[i].start || spans[i].bytes != spans_[i].bytes) return false;
    if (!same_words(kept, spans[i].start, spans[i].bytes / 8)) return false;
    kept += spans[i].bytes / 8;
  }
  return true;
}

void IdleLoop::reset() {
  forget();
  records_.fill(Record{});
  turns_skipped_ = 0;
  probes_ = 0;
}

}  // namespace vb
