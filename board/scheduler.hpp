// Device events in virtual time. Events at the same instant run in the order they were scheduled.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "board/time.hpp"

namespace vb {

class Scheduler {
 public:
  using Action = std::function<void()>;

  struct Handle {
    Picos when = kNever;
    std::uint64_t seq = 0;
    bool valid() const { return when != kNever; }
  };

  Picos now() const { return now_; }
  Picos next_due() const { return events_.empty() ? kNever : events_.begin()->first.first; }

  // Schedules `action` at absolute time `when` (not before now).
  Handle at(Picos when, Action action);
  Handle after(Duration delay, Action action) { return at(now_ + delay, std::move(action)); }
  template <PicosCount T>
  Handle after(T delay_ps, Action action) { return after(Duration::picos(delay_ps), std::move(action)); }
  // Cancels a scheduled event; harmless if it already ran or was cancelled.
  void cancel(Handle& handle);

  // Runs every event due at or before now, in time order (events may schedule more).
  void run_due();

  // Moves time forward to `t` (never backwards), without running events.
  void set_now(Picos t) {
    if (t > now_) now_ = t;
  }

  // Called whenever an event earlier than the current next_due() is added.
  std::function<void()> on_earlier_event;

  // Direct access for the CPU's per-block clock, the hot path.
  Picos& clock() { return now_; }

 private:
  Picos now_ = 0;
  std::uint64_t seq_ = 0;
  std::map<std::pair<Picos, std::uint64_t>, Action> events_;
};

}  // namespace vb
