// What every kit driver on the board does the same way:
//   - the open check: a control block is open while its `open` word holds the driver's mark;
//   - callback arguments: built in the callback memory the caller supplied (CallbackSet), else in a
//     record of the handler's own, and passed to the callback with the instance's context;
//   - the instance behind an interrupt: Open binds each interrupt slot it enables to its control block,
//     and a handler finds its instance from the active slot (SlotContexts);
//   - driver state reset with the board: every SlotContexts table is cleared at each power-on (through a
//     device the kit adds to the board when it is attached), so nothing outlives the program run that
//     opened it.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "board/board.hpp"
#include "fsp_common_api.h"
#include "kit/sim/sim.hpp"

namespace kit::sim {

// A stand-in for "an argument that is present" where an operation has no pointer argument to check.
inline const void* const kPresent = reinterpret_cast<const void*>(1);

// The control block behind `p_ctrl` if it is open with `mark`, else null.
template <class Ctrl>
Ctrl* opened(void* p_ctrl, std::uint32_t mark) {
  auto* ctrl = static_cast<Ctrl*>(p_ctrl);
  return ctrl != nullptr && ctrl->open == mark ? ctrl : nullptr;
}

// What an operation answers when it finds no open instance behind `p_ctrl`: every driver answers no
// control block at all with FSP_ERR_ASSERTION (the kit's parameter check), before anything else it was
// given; a control block that is there but not open, FSP_ERR_NOT_OPEN.
inline fsp_err_t not_open(const void* p_ctrl) { return p_ctrl == nullptr ? FSP_ERR_ASSERTION : FSP_ERR_NOT_OPEN; }

// The checks at the top of an operation on an open instance: a control block and the argument given,
// and the instance open.
template <class Ctrl>
fsp_err_t check_open(void* p_ctrl, std::uint32_t mark, const void* p_arg = kPresent) {
  if (p_ctrl == nullptr || p_arg == nullptr) return FSP_ERR_ASSERTION;
  return opened<Ctrl>(p_ctrl, mark) != nullptr ? FSP_SUCCESS : FSP_ERR_NOT_OPEN;
}

// Calls the instance's callback, if it has one, with arguments that `fill(args)` completes.
template <class Ctrl, class Fill>
void call_back(Ctrl& ctrl, Fill&& fill) {
  if (ctrl.p_callback == nullptr) return;
  using Args = std::remove_pointer_t<decltype(ctrl.p_callback_memory)>;
  Args local{};
  Args* args = ctrl.p_callback_memory != nullptr ? ctrl.p_callback_memory : &local;
  fill(*args);
  args->p_context = ctrl.p_context;
  ctrl.p_callback(args);
}

// Driver state that lives beyond a control block; cleared at each power-on of the board.
class DriverState {
 public:
  DriverState();
  DriverState(const DriverState&) = delete;
  DriverState& operator=(const DriverState&) = delete;
  virtual void clear() = 0;

 protected:
  ~DriverState() = default;
};

// Clears every driver's state (at attach and at each power-on).
void clear_driver_state();
// Adds to `board` the device that clears the drivers' state whenever the board is reset.
void add_driver_reset(vb::Board& board);

// The instance each interrupt slot serves, as Open registered it, for a driver whose control blocks are
// open with `mark`.
template <class T>
class SlotContexts final : public DriverState {
 public:
  explicit SlotContexts(std::uint32_t mark) : mark_(mark) {}
  // Slot `slot` now serves `instance` (whatever it served before); a slot out of range is ignored, as a
  // configuration without that interrupt gives one.
  void bind(int slot, T* instance) {
    if (slot >= 0 && slot < vb::kIrqSlots) slots_[static_cast<std::size_t>(slot)] = instance;
  }
  // `instance` serves no slot any more (at Close).
  void unbind(const T* instance) {
    for (auto& s : slots_) {
      if (s == instance) s = nullptr;
    }
  }
  T* at(int slot) const {
    return slot >= 0 && slot < vb::kIrqSlots ? slots_[static_cast<std::size_t>(slot)] : nullptr;
  }
  // The open instance of the interrupt being served, or null.
  T* from_active_slot() const {
    T* instance = at(board().cpu.active_slot());
    return instance != nullptr && instance->open == mark_ ? instance : nullptr;
  }
  void clear() override { slots_ = {}; }

 private:
  std::uint32_t mark_;
  std::array<T*, vb::kIrqSlots> slots_{};
};

}  // namespace kit::sim
