#include "board/interrupts.hpp"

namespace vb {

void InterruptController::raise(std::uint16_t event) {
  if (event == 0) return;
  for (int n = 0; n < kIrqSlots; ++n) {
    if (slots_[static_cast<std::size_t>(n)].event == event) set_pending(n);
  }
}

void InterruptController::set_pending(int n) {
  slot(n).pending = true;
  recount();
  if (on_pending) on_pending();
}

void InterruptController::clear_pending(int n) {
  slot(n).pending = false;
  recount();
}

void InterruptController::enable(int n, std::uint8_t priority) {
  slot(n).priority = priority;
  slot(n).enabled = true;
  if (slot(n).pending && on_pending) on_pending();
}

int InterruptController::next_to_take(int current_priority) const {
  int best = -1;
  int best_priority = current_priority;
  for (int n = 0; n < kIrqSlots; ++n) {
    const auto& s = slots_[static_cast<std::size_t>(n)];
    if (s.pending && s.enabled && s.priority < best_priority) {
      best = n;
      best_priority = s.priority;
    }
  }
  return best;
}

void InterruptController::recount() {
  pending_count_ = 0;
  for (const auto& s : slots_) pending_count_ += s.pending ? 1 : 0;
}

void InterruptController::reset() {
  slots_ = {};
  pending_count_ = 0;
}

}  // namespace vb
