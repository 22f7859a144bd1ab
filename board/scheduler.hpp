// Device events in virtual time. Events at the same instant run in the order they were scheduled.
//
// The events wait in a binary heap of (instant, sequence number, entry), ordered by the first two, so that
// sifting compares what it holds; the entries live in a pool that is reused as events run: scheduling an
// event allocates nothing once the pool has grown to the most events ever waiting at once, and an action
// is held in place (inline_action.hpp), so the models' actions allocate nothing either. An action runs
// where it waited (the pool never moves an entry), and its entry is reused only after it returned. A handle names its entry and sequence number, so cancelling
// an event that already ran, or whose entry serves another event by now, does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <utility>
#include <vector>

#include "board/inline_action.hpp"
#include "board/time.hpp"

namespace vb {

class Scheduler {
 public:
  using Action = InlineAction;

  // The instant now, and beside it what the CPU's per-block fast path compares it with: all of it in one
  // place, so that a program image's block hook reaches it through a single pointer and advances the
  // clock in place.
  struct Clock {
    Picos now = 0;
    Picos fast_until = 0;         // a block that ends before this takes the fast path (kept by the CPU)
    Picos block = 0;              // what one block costs (kept by the CPU)
    std::uintptr_t stack_floor = 0;  // a block whose hook's frame lies below this overflowed its stack (0: none)
    std::uint32_t probing = 0;    // a loop is being probed: the firmware's comparisons matter
  };

  struct Handle {
    Picos when = kNever;
    std::uint64_t seq = 0;
    std::uint32_t entry = 0;
    bool valid() const { return when != kNever; }
  };

  Picos now() const { return clock_.now; }
  Picos next_due() const { return heap_.empty() ? kNever : heap_.front().when; }

  // Schedules `action` (any callable with no arguments) at absolute time `when` (not before now).
  template <class F>
  Handle at(Picos when, F&& action) { return at_reserved(when, seq_++, std::forward<F>(action)); }
  template <class F>
  Handle after(Duration delay, F&& action) { return at(clock_.now + delay, std::forward<F>(action)); }
  template <PicosCount T, class F>
  Handle after(T delay_ps, F&& action) { return after(Duration::picos(delay_ps), std::forward<F>(action)); }
  // Sequence numbers for `n` events to be scheduled later, one at a time, that keep their place among
  // events at the same instant as if they had all been scheduled now (a frame's edges on a wire).
  std::uint64_t reserve(std::uint64_t n) {
    const std::uint64_t first = seq_;
    seq_ += n;
    return first;
  }
  // Schedules `action` at `when` under a sequence number from reserve().
  template <class F>
  Handle at_reserved(Picos when, std::uint64_t seq, F&& action) {
    const std::uint32_t entry = take_entry();
    entry_at(entry).action.emplace(std::forward<F>(action));
    return wait(when, seq, entry);
  }
  // Cancels a scheduled event; harmless if it already ran or was cancelled.
  void cancel(Handle& handle);

  // Runs every event due at or before now, in time order (events may schedule more).
  void run_due();

  // Moves time forward to `t` (never backwards), without running events.
  void set_now(Picos t) {
    if (t > clock_.now) clock_.now = t;
  }

  // Called whenever an event earlier than the current next_due() is added.
  std::function<void()> on_earlier_event;

  // Direct access for the CPU's per-block clock, the hot path.
  Picos& clock() { return clock_.now; }
  Clock& fast_clock() { return clock_; }

 private:
  static constexpr std::uint32_t kNotWaiting = ~std::uint32_t{0};
  struct Entry {
    std::uint64_t seq = 0;
    std::uint32_t place = kNotWaiting;  // position in the heap
    Action action;
  };
  struct Node {
    Picos when;
    std::uint64_t seq;
    std::uint32_t entry;
  };
  static bool before(const Node& x, const Node& y) { return x.when != y.when ? x.when < y.when : x.seq < y.seq; }
  void put(std::size_t place, const Node& node) {
    heap_[place] = node;
    entry_at(node.entry).place = static_cast<std::uint32_t>(place);
  }
  // A free entry of the pool, for an action about to be scheduled.
  std::uint32_t take_entry();
  // Puts `entry`, its action set, into the heap at `when` under `seq`.
  Handle wait(Picos when, std::uint64_t seq, std::uint32_t entry);
  void sift_up(std::size_t place);
  void sift_down(std::size_t place);
  // Takes the entry at `place` out of the heap (its action stays).
  void unlink(std::size_t place);

  Clock clock_;
  std::uint64_t seq_ = 0;
  // The pool in chunks of fixed size, so that an entry stays where it is while the pool grows.
  static constexpr std::uint32_t kChunkBits = 6;
  Entry& entry_at(std::uint32_t entry) {
    return chunks_[entry >> kChunkBits][entry & ((1u << kChunkBits) - 1)];
  }
  std::vector<std::unique_ptr<Entry[]>> chunks_;
  std::uint32_t entries_ = 0;
  std::vector<std::uint32_t> free_;
  std::vector<Node> heap_;
};

}  // namespace vb
