// A stand-in engine for tests: no firmware, only a script of register accesses at virtual instants, made
// through the board's bus as the chip's own code would make them. It keeps the engine contract
// (engine/engine.hpp) on a bare board: time moves to each step, each due device event and each interrupt
// it may take; an interrupt is entered (recorded with its instant, its handler called if it has one) as
// soon as it beats the current priority, at no cost of cycles.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "board/board.hpp"
#include "engine/engine.hpp"

namespace script_engine {

// One access of the script: a write of `value`, or a read whose value is kept.
struct Step {
  vb::Picos at;
  bool write;
  vb::Address address;
  vb::Width width;
  std::uint32_t value = 0;
};

struct Entered {
  int slot;
  vb::Picos when;
  bool operator==(const Entered&) const = default;
};

class ScriptEngine final : public vb::Engine {
 public:
  explicit ScriptEngine(vb::Board& board) : board_(board) {
    board_.scheduler.on_earlier_event = [this] { reschedule(); };
    board_.irqs.on_pending = [this] { reschedule(); };
  }
  ~ScriptEngine() override {
    board_.scheduler.on_earlier_event = nullptr;
    board_.irqs.on_pending = nullptr;
  }

  // The script to run from the next power-on: steps in order of their instants.
  void load(std::vector<Step> steps) { steps_ = std::move(steps); }
  // What the reads of the script saw, in order, and the interrupt slots entered.
  const std::vector<std::uint32_t>& reads() const { return reads_; }
  const std::vector<Entered>& entered() const { return entered_; }

  void power_on(std::function<void()> reset_entry) override {
    board_.reset();
    next_ = 0;
    reads_.clear();
    entered_.clear();
    stop_ = false;
    if (reset_entry) reset_entry();
  }
  void power_off() override { next_ = steps_.size(); }
  void run_until(vb::Picos t) override {
    for (;;) {
      take_interrupts();
      if (stop_) return;
      const vb::Picos step_at = next_ < steps_.size() ? steps_[next_].at : vb::kNever;
      const vb::Picos due = std::min(step_at, board_.scheduler.next_due());
      if (due > t) break;
      board_.scheduler.set_now(due);
      board_.scheduler.run_due();
      take_interrupts();
      while (next_ < steps_.size() && steps_[next_].at <= board_.now()) run_step(steps_[next_++]);
    }
    board_.scheduler.set_now(t);
  }
  void request_stop() override { stop_ = true; }
  bool stop_requested() const override { return stop_; }
  // The script looks at what is due before each step, so nothing need be re-read here.
  void reschedule() override {}

  vb::Duration cycle_time() const override {
    const std::uint64_t hz = board_.clocks.iclk();
    return vb::Duration::picos(hz == 0 ? vb::kPicosPerUs : vb::kPicosPerS / hz);
  }
  void spend_cycles(std::uint64_t cycles) override { run_until(board_.now() + cycles * cycle_time()); }
  int active_slot() const override { return active_; }
  int execution_priority() const override { return priority_; }

  // The script has no memory of its own: the bus's host memory is its memory.
  std::uint32_t read_memory(vb::Address address, vb::Width width) override { return board_.bus.read(address, width); }
  void write_memory(vb::Address address, std::uint32_t value, vb::Width width) override {
    board_.bus.write(address, value, width);
  }
  void memory_written() override {}

 private:
  void run_step(const Step& s) {
    if (s.write) {
      board_.bus.write(s.address, s.value, s.width);
    } else {
      reads_.push_back(board_.bus.read(s.address, s.width));
    }
  }
  void take_interrupts() {
    for (int slot; (slot = board_.irqs.next_to_take(priority_)) >= 0;) {
      board_.irqs.clear_pending(slot);
      entered_.push_back({slot, board_.now()});
      const int outer_slot = std::exchange(active_, slot);
      const int outer_priority = std::exchange(priority_, board_.irqs.slot(slot).priority);
      if (vb::Handler h = board_.irqs.slot(slot).handler) h();
      active_ = outer_slot;
      priority_ = outer_priority;
    }
  }

  vb::Board& board_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::vector<std::uint32_t> reads_;
  std::vector<Entered> entered_;
  bool stop_ = false;
  int active_ = -1;
  int priority_ = vb::kThreadPriority;
};

}  // namespace script_engine
