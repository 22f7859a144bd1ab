// The interrupt controller: 96 slots, each with the peripheral event linked to it (its event link
// register), its handler, priority, enable and pending state, and whether the event activates the data
// transfer controller instead of going straight to the CPU. Lower priority numbers are more urgent.
//
// Pending, enabled and transfer state are kept as bit masks beside the slots, and each event keeps the
// mask of the slots linked to it, so raising an event, `any_pending` and `next_to_take` cost a few word
// operations rather than a pass over all the slots.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <functional>

#include "board/events.hpp"

namespace vb {

using Handler = void (*)();

inline constexpr int kIrqSlots = 96;
inline constexpr int kThreadPriority = 256;  // thread mode: every enabled interrupt beats it

// A set of interrupt slots.
struct SlotMask {
  std::array<std::uint64_t, 2> words{};

  void set(int n) { words[static_cast<std::size_t>(n >> 6)] |= std::uint64_t{1} << (n & 63); }
  void clear(int n) { words[static_cast<std::size_t>(n >> 6)] &= ~(std::uint64_t{1} << (n & 63)); }
  bool test(int n) const { return (words[static_cast<std::size_t>(n >> 6)] >> (n & 63)) & 1u; }
  bool any() const { return (words[0] | words[1]) != 0; }
  SlotMask operator&(const SlotMask& o) const { return {{words[0] & o.words[0], words[1] & o.words[1]}}; }
  SlotMask operator|(const SlotMask& o) const { return {{words[0] | o.words[0], words[1] | o.words[1]}}; }
  SlotMask operator~() const { return {{~words[0], ~words[1]}}; }
  bool operator==(const SlotMask&) const = default;
  // Calls `f(slot)` for each slot in the set, in ascending order.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t w = 0; w < words.size(); ++w) {
      for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
        f(static_cast<int>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
      }
    }
  }
};

class InterruptController;

// A slot's event link register. Reads as the event number; a write relinks the slot, so the event's set
// of slots stays right however the register is written (`irqs.slot(n).event = e`).
class EventLink {
 public:
  EventLink() = default;
  // A copy of a slot is a record of it, linked to nothing.
  EventLink(const EventLink& other) : value_(other.value_) {}
  EventLink& operator=(const EventLink& other) { return *this = static_cast<EventId>(other); }
  EventLink& operator=(EventId event);
  operator EventId() const { return value_; }

 private:
  friend class InterruptController;
  InterruptController* owner_ = nullptr;
  int slot_ = 0;
  EventId value_ = 0;
};

// A slot's state bit, set through the controller only (it keeps the masks), read like a bool.
class SlotFlag {
 public:
  SlotFlag() = default;
  SlotFlag(const SlotFlag&) = default;
  SlotFlag& operator=(const SlotFlag&) = delete;
  operator bool() const { return value_; }

 private:
  friend class InterruptController;
  bool value_ = false;
};

struct IrqSlot {
  EventLink event;  // 0 = nothing routed
  Handler handler = nullptr;
  std::uint8_t priority = 0;
  SlotFlag enabled;
  SlotFlag pending;
  SlotFlag transfer;  // the linked event activates the transfer controller
};

class InterruptController {
 public:
  InterruptController();
  InterruptController(const InterruptController&) = delete;
  InterruptController& operator=(const InterruptController&) = delete;

  IrqSlot& slot(int n) { return slots_.at(static_cast<std::size_t>(n)); }
  const IrqSlot& slot(int n) const { return slots_.at(static_cast<std::size_t>(n)); }

  // The slots whose event link register holds `event`.
  SlotMask linked(EventId event) const {
    if (event < kIndexedEvents) [[likely]] return linked_[event];
    return linked_by_scan(event);
  }

  // A peripheral event straight to the slots: every slot linked to it becomes pending. Models raise
  // their events through the board's event router, which also serves the transfer controller and the
  // event link users.
  void raise(EventId event) { set_pending(linked(event)); }
  void set_pending(int n);
  void set_pending(const SlotMask& slots);
  void clear_pending(int n);
  void enable(int n, std::uint8_t priority);
  void disable(int n);
  // The transfer enable of slot `n`: its event activates the transfer controller first.
  void set_transfer(int n, bool on);
  const SlotMask& transfer_slots() const { return transfer_; }

  // The slot to enter now, when execution runs at `current_priority`: the most urgent pending,
  // enabled slot that is strictly more urgent (ties go to the lower slot number); -1 if none.
  int next_to_take(int current_priority) const {
    int best = -1;
    int best_priority = current_priority;
    (pending_ & enabled_).for_each([&](int n) {
      const int p = slots_[static_cast<std::size_t>(n)].priority;
      if (p < best_priority) {
        best = n;
        best_priority = p;
      }
    });
    return best;
  }

  bool any_pending() const { return pending_.any(); }

  // Called when a slot becomes pending so the CPU can look at it at its next step.
  std::function<void()> on_pending;

  void reset();

 private:
  friend class EventLink;
  // Events numbered below this have their slot sets kept; links to higher numbers (no chip event) are
  // found by a pass over the slots.
  static constexpr EventId kIndexedEvents = 512;
  void relink(int n, EventId from, EventId to);
  SlotMask linked_by_scan(EventId event) const;

  std::array<IrqSlot, kIrqSlots> slots_{};
  SlotMask pending_;
  SlotMask enabled_;
  SlotMask transfer_;
  std::array<SlotMask, kIndexedEvents> linked_{};
};

inline EventLink& EventLink::operator=(EventId event) {
  const EventId before = value_;
  value_ = event;
  if (owner_ != nullptr) owner_->relink(slot_, before, event);
  return *this;
}

}  // namespace vb
