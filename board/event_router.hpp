// The event router: where a peripheral's event goes once the model raises it. On the chip an event fans
// out through the event link registers of the interrupt controller and through the event link controller;
// here one call delivers it to
//   (a) every interrupt slot linked to it, which becomes pending;
//   (b) the data transfer controller first, for a linked slot whose transfer enable is set: the
//       controller runs the transfer and says whether the interrupt request then passes on to the CPU
//       (on the chip: once the last transfer of a chain is done, or at every transfer if so configured);
//   (c) every event link user that subscribed to it (a timer or converter started by an event).
// Raising an event nothing listens to costs a table look-up.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>

#include "board/events.hpp"
#include "board/interrupts.hpp"

namespace vb {

// The data transfer controller as the router sees it.
class TransferController {
 public:
  virtual ~TransferController() = default;
  // The event linked to `slot` activates the transfer bound to that slot; true if the interrupt request
  // passes on to the CPU now. A controller whose transfer takes time returns false and makes the slot
  // pending itself once the transfer is done, if the request passes on then.
  virtual bool activate(int slot) = 0;
};

class EventRouter {
 public:
  explicit EventRouter(InterruptController& irqs) : irqs_(irqs) {}
  EventRouter(const EventRouter&) = delete;
  EventRouter& operator=(const EventRouter&) = delete;

  void raise(EventId event) {
    SlotMask slots = irqs_.linked(event);
    if (transfers_ != nullptr) [[unlikely]] {
      if ((slots & irqs_.transfer_slots()).any()) slots = activate_transfers(slots);
    }
    irqs_.set_pending(slots);
    if (event < kUserTable && users_of_[event] != 0) [[unlikely]] deliver_to_users(event);
  }

  // The board's transfer controller (one at most; null detaches it). Without one, a slot's transfer
  // enable has no effect and its request goes to the CPU.
  void attach_transfer_controller(TransferController* controller) { transfers_ = controller; }
  void attach_transfer_controller(TransferController& controller) { transfers_ = &controller; }

  // The transfer that `slot` activated is done. Whether its interrupt request passes on is the chip's
  // rule, kept here: when the transfer has `ended` (its enable then goes off, so the slot's next event
  // interrupts the CPU), or after every transfer with `interrupt_each`.
  void transfer_done(int slot, bool ended, bool interrupt_each) {
    if (ended) irqs_.set_transfer(slot, false);
    if (ended || interrupt_each) irqs_.set_pending(slot);
  }

  // An event link user: `action` runs at each raise of `event`, after the interrupt slots have seen it.
  // Subscriptions belong to their users and outlive a reset of the board; a user that stops listening
  // (say, at its own reset) unsubscribes.
  using Subscription = int;
  Subscription subscribe(EventId event, std::function<void()> action);
  void unsubscribe(Subscription s);

 private:
  static constexpr EventId kUserTable = 512;
  SlotMask activate_transfers(SlotMask slots);
  void deliver_to_users(EventId event);

  struct User {
    Subscription id;
    EventId event;  // kNone once unsubscribed; the entry goes at the next subscribe outside a delivery
    std::function<void()> action;
  };
  InterruptController& irqs_;
  TransferController* transfers_ = nullptr;
  // A deque, so that a user subscribing from its action moves no entry, the running one included.
  std::deque<User> users_;
  int delivering_ = 0;
  Subscription next_id_ = 1;
  std::array<std::uint16_t, kUserTable> users_of_{};  // subscriptions per event
};

}  // namespace vb
