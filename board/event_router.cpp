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
  if (delivering_ == 0) std::erase_if(users_, [](const User& u) { return u.event == event::kNone; });
  const Subscription id = next_id_++;
  users_.push_back({id, event, std::move(action)});
  ++users_of_[event];
  return id;
}

void EventRouter::unsubscribe(Subscription s) {
  for (auto& u : users_) {
    if (u.id != s || u.event == event::kNone) continue;
    --users_of_[u.event];
    u.event = event::kNone;  // kept until no action runs: this may be the running one
    return;
  }
}

void EventRouter::deliver_to_users(EventId event) {
  // Users that subscribe while this runs hear the next raise, not this one.
  ++delivering_;
  const std::size_t n = users_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (users_[i].event == event) users_[i].action();
  }
  --delivering_;
}

}  // namespace vb
