// The interrupt controller: 96 slots, each with the peripheral event linked to it, its handler,
// priority, enable and pending state. Lower priority numbers are more urgent.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace vb {

using Handler = void (*)();

inline constexpr int kIrqSlots = 96;
inline constexpr int kThreadPriority = 256;  // thread mode: every enabled interrupt beats it

struct IrqSlot {
  std::uint16_t event = 0;  // event link register: 0 = nothing routed
  Handler handler = nullptr;
  std::uint8_t priority = 0;
  bool enabled = false;
  bool pending = false;
};

class InterruptController {
 public:
  IrqSlot& slot(int n) { return slots_.at(static_cast<std::size_t>(n)); }
  const IrqSlot& slot(int n) const { return slots_.at(static_cast<std::size_t>(n)); }

  // A peripheral event: every slot linked to it becomes pending.
  void raise(std::uint16_t event);
  void set_pending(int n);
  void clear_pending(int n);
  void enable(int n, std::uint8_t priority);
  void disable(int n) { slot(n).enabled = false; }

  // The slot to enter now, when execution runs at `current_priority`: the most urgent pending,
  // enabled slot that is strictly more urgent (ties go to the lower slot number); -1 if none.
  int next_to_take(int current_priority) const;

  bool any_pending() const { return pending_count_ > 0; }

  // Called when a slot becomes pending so the CPU can look at it at its next step.
  std::function<void()> on_pending;

  void reset();

 private:
  std::array<IrqSlot, kIrqSlots> slots_{};
  int pending_count_ = 0;
  void recount();
};

}  // namespace vb
