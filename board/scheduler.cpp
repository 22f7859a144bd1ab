#include "board/scheduler.hpp"

namespace vb {

Scheduler::Handle Scheduler::at(Picos when, Action action) { return at_reserved(when, seq_++, std::move(action)); }

Scheduler::Handle Scheduler::at_reserved(Picos when, std::uint64_t seq, Action action) {
  if (when < clock_.now) when = clock_.now;
  const bool earlier = when < next_due();
  std::uint32_t entry;
  if (free_.empty()) {
    entry = static_cast<std::uint32_t>(pool_.size());
    pool_.emplace_back();
  } else {
    entry = free_.back();
    free_.pop_back();
  }
  Entry& e = pool_[entry];
  e.when = when;
  e.seq = seq;
  e.action = std::move(action);
  heap_.push_back(entry);
  e.place = static_cast<std::uint32_t>(heap_.size() - 1);
  sift_up(heap_.size() - 1);
  const Handle h{when, pool_[entry].seq, entry};
  if (earlier && on_earlier_event) on_earlier_event();
  return h;
}

void Scheduler::cancel(Handle& handle) {
  if (handle.valid() && handle.entry < pool_.size()) {
    const Entry& e = pool_[handle.entry];
    if (e.seq == handle.seq && e.place != kNotWaiting) remove(e.place);
  }
  handle = Handle{};
}

void Scheduler::run_due() {
  while (!heap_.empty() && pool_[heap_.front()].when <= clock_.now) {
    // The action leaves its entry before it runs: it may schedule more, which may reuse the entry.
    Action action = std::move(pool_[heap_.front()].action);
    remove(0);
    action();
  }
}

void Scheduler::sift_up(std::size_t place) {
  const std::uint32_t entry = heap_[place];
  while (place > 0) {
    const std::size_t parent = (place - 1) / 2;
    if (!before(entry, heap_[parent])) break;
    put(place, heap_[parent]);
    place = parent;
  }
  put(place, entry);
}

void Scheduler::sift_down(std::size_t place) {
  const std::uint32_t entry = heap_[place];
  const std::size_t n = heap_.size();
  for (;;) {
    std::size_t child = 2 * place + 1;
    if (child >= n) break;
    if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], entry)) break;
    put(place, heap_[child]);
    place = child;
  }
  put(place, entry);
}

void Scheduler::remove(std::size_t place) {
  const std::uint32_t entry = heap_[place];
  Entry& e = pool_[entry];
  e.place = kNotWaiting;
  e.action = nullptr;
  const std::uint32_t last = heap_.back();
  heap_.pop_back();
  if (place < heap_.size()) {
    put(place, last);
    if (place > 0 && before(last, heap_[(place - 1) / 2])) {
      sift_up(place);
    } else {
      sift_down(place);
    }
  }
  free_.push_back(entry);
}

}  // namespace vb
