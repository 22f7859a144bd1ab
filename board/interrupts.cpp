/*
 * Keeps slot fields and the controller's bit masks in step, turning events into pending slots and
 * a call of `on_pending`. Both are updated before that callback, so `next_to_take` called from it
 * sees the new state.
 */
#include "board/interrupts.hpp"

namespace vb {

InterruptController::InterruptController() {
  for (int n = 0; n < kIrqSlots; ++n) {
    auto& link = slots_[static_cast<std::size_t>(n)].event;
    link.owner_ = this;
    link.slot_ = n;
  }
}

// Event 0 means no link, so its set stays empty and raising it pends nothing; numbers from 512 up
// are left to `linked_by_scan`.
void InterruptController::relink(int n, EventId from, EventId to) {
  if (from != 0 && from < kIndexedEvents) linked_[from].clear(n);
  if (to != 0 && to < kIndexedEvents) linked_[to].set(n);
}

SlotMask InterruptController::linked_by_scan(EventId event) const {
  SlotMask out;
  for (int n = 0; n < kIrqSlots; ++n) {
    if (slots_[static_cast<std::size_t>(n)].event == event) out.set(n);
  }
  return out;
}

void InterruptController::set_pending(int n) {
  slot(n).pending.value_ = true;
  pending_.set(n);
  if (on_pending) on_pending();
}

void InterruptController::set_pending(const SlotMask& slots) {
  if (!slots.any()) return;
  slots.for_each([this](int n) { slots_[static_cast<std::size_t>(n)].pending.value_ = true; });
  pending_ = pending_ | slots;
  if (on_pending) on_pending();
}

void InterruptController::clear_pending(int n) {
  slot(n).pending.value_ = false;
  pending_.clear(n);
}

// A slot can become pending while disabled, so enabling it calls `on_pending` for the request
// already waiting.
void InterruptController::enable(int n, std::uint8_t priority) {
  auto& s = slot(n);
  s.priority = priority;
  s.enabled.value_ = true;
  enabled_.set(n);
  if (s.pending && on_pending) on_pending();
}

void InterruptController::disable(int n) {
  slot(n).enabled.value_ = false;
  enabled_.clear(n);
}

void InterruptController::set_transfer(int n, bool on) {
  slot(n).transfer.value_ = on;
  if (on) {
    transfer_.set(n);
  } else {
    transfer_.clear(n);
  }
}

void InterruptController::reset() {
  for (auto& s : slots_) {
    // Bypasses `relink`, so `linked_` has to be cleared as a whole below.
    s.event.value_ = 0;
    s.handler = nullptr;
    s.priority = 0;
    s.enabled.value_ = false;
    s.pending.value_ = false;
    s.transfer.value_ = false;
  }
  pending_ = {};
  enabled_ = {};
  transfer_ = {};
  linked_ = {};
}

}  // namespace vb
