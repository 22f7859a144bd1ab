// Probing loops for idleness and the per-address record of failed probes (see idle_loop.hpp).
#include "board/idle_loop.hpp"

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
    quiet_blocks_ = 0;
    return;
  }
  ++probes_;
  mode_ = Mode::Probing;
  probe_.second = false;
  probe_.start_pc = pc;
  probe_.pc = pc;
  probe_.cmp = 0;
  probe_.length = 0;
  probe_.at = 0;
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
      probe_.state = fingerprint_ ? fingerprint_(frame) : 0;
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
  if (pc != probe_.start_pc || !fingerprint_ || fingerprint_(frame) != probe_.state) {
    probe_failed();
    return {};
  }
  // Two identical turns with nothing changed: the loop is idle.
  Record& r = record(pc);
  if (r.pc == pc) r = Record{.pc = pc};
  quiet_blocks_ = 0;
  mode_ = Mode::Idle;
  turn_ = at.block * probe_.length;
  idle_pc_ = pc;
  idle_interrupts_ = at.interrupts_taken;
  return skip(at);
}

void IdleLoop::reset() {
  forget();
  records_.fill(Record{});
  turns_skipped_ = 0;
  probes_ = 0;
}

}  // namespace vb
