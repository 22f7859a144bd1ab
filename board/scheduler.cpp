/*
 * Orders waiting events in a heap while their actions stay put in the pool. Scheduling takes an
 * entry, fills it and passes it to wait(); run_due() takes nodes off the front until the next lies
 * in the future. Each entry records its heap place, which put() keeps current, so cancel() reaches
 * it without a search.
 */
#include "board/scheduler.hpp"

namespace vb {

std::uint32_t Scheduler::take_entry() {
  if (free_.empty()) {
    // Entries are numbered through the chunks, so number 64 asks for chunk 1 and adds it if only
    // chunk 0 exists.
    if ((entries_ >> kChunkBits) == chunks_.size()) chunks_.push_back(std::make_unique<Entry[]>(1u << kChunkBits));
    return entries_++;
  }
  const std::uint32_t entry = free_.back();
  free_.pop_back();
  return entry;
}

Scheduler::Handle Scheduler::wait(Picos when, std::uint64_t seq, std::uint32_t entry) {
  if (when < clock_.now) when = clock_.now;
  // Compared before the push, since afterwards next_due() would already include this event.
  const bool earlier = when < next_due();
  entry_at(entry).seq = seq;
  heap_.push_back(Node{when, seq, entry});
  sift_up(heap_.size() - 1);
  if (earlier && on_earlier_event) on_earlier_event();
  return Handle{when, seq, entry};
}

void Scheduler::cancel(Handle& handle) {
  if (handle.valid() && handle.entry < entries_) {
    Entry& e = entry_at(handle.entry);
    // A reused entry carries a new sequence number, and one whose action is running has no place;
    // neither may be touched.
    if (e.seq == handle.seq && e.place != kNotWaiting) {
      unlink(e.place);
      e.action = nullptr;
      free_.push_back(handle.entry);
    }
  }
  handle = Handle{};
}

void Scheduler::run_due() {
  while (!heap_.empty() && heap_.front().when <= clock_.now) {
    // The action runs where it waited, out of the heap; its entry goes back to the pool once it returned,
    // so whatever it schedules takes another.
    const std::uint32_t entry = heap_.front().entry;
    unlink(0);
    struct Release {
      Scheduler& s;
      std::uint32_t entry;
      // A destructor returns the entry even if the action throws.
      ~Release() {
        s.entry_at(entry).action = nullptr;
        s.free_.push_back(entry);
      }
    } release{*this, entry};
    entry_at(entry).action();
  }
}

void Scheduler::sift_up(std::size_t place) {
  const Node node = heap_[place];
  while (place > 0) {
    const std::size_t parent = (place - 1) / 2;
    if (!before(node, heap_[parent])) break;
    put(place, heap_[parent]);
    place = parent;
  }
  put(place, node);
}

void Scheduler::sift_down(std::size_t place) {
  const Node node = heap_[place];
  const std::size_t n = heap_.size();
  for (;;) {
    std::size_t child = 2 * place + 1;
    if (child >= n) break;
    if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], node)) break;
    put(place, heap_[child]);
    place = child;
  }
  put(place, node);
}

void Scheduler::unlink(std::size_t place) {
  entry_at(heap_[place].entry).place = kNotWaiting;
  const Node last = heap_.back();
  heap_.pop_back();
  if (place < heap_.size()) {
    put(place, last);
    // The last node comes from another branch, so it may belong above or below the gap.
    if (place > 0 && before(last, heap_[(place - 1) / 2])) {
      sift_up(place);
    } else {
      sift_down(place);
    }
  }
}

}  // namespace vb
