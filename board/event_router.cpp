#include "board/event_router.hpp"

#include <stdexcept>
#include <string>

namespace vb {

SlotMask EventRouter::activate_transfers(SlotMask slots) {
  (slots & irqs_.transfer_slots()).for_each([&](int n) {
    if (!transfers_->activate(n)) slots.clear(n);
  });
  return slots;
}

EventRouter::Subscription EventRouter::subscribe(EventId event, std::function<void()> action) {
  if (event == event::kNone || event >= kUserTable) {
    throw std::out_of_range("no event " + std::to_string(event) + " to subscribe to");
  }
  const Subscription id = next_id_++;
  users_.push_back({id, event, std::move(action)});
  ++users_of_[event];
  return id;
}

void EventRouter::unsubscribe(Subscription s) {
  for (auto it = users_.begin(); it != users_.end(); ++it) {
    if (it->id != s) continue;
    --users_of_[it->event];
    users_.erase(it);
    return;
  }
}

void EventRouter::deliver_to_users(EventId event) {
  // A user may subscribe or unsubscribe while it runs, so the due ones are found again by id.
  std::vector<Subscription> due;
  for (const auto& u : users_) {
    if (u.event == event) due.push_back(u.id);
  }
  for (const Subscription id : due) {
    for (const auto& u : users_) {
      if (u.id != id) continue;
      const auto action = u.action;  // a copy: the user may unsubscribe itself
      action();
      break;
    }
  }
}

}  // namespace vb
