#include "board/scheduler.hpp"

namespace vb {

Scheduler::Handle Scheduler::at(Picos when, Action action) {
  if (when < now_) when = now_;
  const bool earlier = when < next_due();
  Handle h{when, seq_++};
  events_.emplace(std::make_pair(h.when, h.seq), std::move(action));
  if (earlier && on_earlier_event) on_earlier_event();
  return h;
}

void Scheduler::cancel(Handle& handle) {
  if (handle.valid()) events_.erase(std::make_pair(handle.when, handle.seq));
  handle = Handle{};
}

void Scheduler::run_due() {
  while (!events_.empty() && events_.begin()->first.first <= now_) {
    auto node = events_.extract(events_.begin());
    node.mapped()();
  }
}

}  // namespace vb
