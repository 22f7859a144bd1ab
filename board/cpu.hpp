// The virtual CPU. Firmware runs natively on a thread of its own with a strict hand-off: exactly one
// of the host and the firmware runs at any time. Instrumented firmware reports every basic block it
// executes; each block costs a fixed number of core cycles, and at each block the CPU runs the device
// events that are due and enters any pending interrupt that beats the current execution priority.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/interrupts.hpp"
#include "board/scheduler.hpp"

namespace vb {

class Cpu {
 public:
  static constexpr unsigned kCyclesPerBlock = 4;
  static constexpr unsigned kEntryCycles = 12;
  static constexpr unsigned kExitCycles = 10;

  Cpu(Scheduler& scheduler, InterruptController& irqs);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Core clock period; the block cost follows it.
  void set_cycle_time(Picos per_cycle);
  Picos cycle_time() const { return cycle_ps_; }

  // ---- host side ----
  // Starts a new flow of control at `reset_entry`, discarding any earlier one. Nothing runs yet.
  void power_on(std::function<void()> reset_entry);
  // Lets the firmware run until virtual time `t`, or until it asks for the run to stop.
  void run_until(Picos t);
  void power_off();
  bool stop_requested() const { return stop_requested_; }
  void clear_stop_request() { stop_requested_ = false; }
  // Re-reads the next due event after the host scheduled something while the firmware waits.
  void update_deadline();

  // ---- firmware side: only on the CPU's own thread ----
  static Cpu* current();
  // One instrumented basic block.
  void block() {
    Picos& now = scheduler_.clock();
    const Picos end = now + block_ps_;
    if (end < deadline_) {
      now = end;
      return;
    }
    slow_block();
  }
  void spend_cycles(std::uint64_t cycles) { spend(cycles * cycle_ps_); }
  // Busy-waits `dt`: time passes, events run and interrupts are taken on the way.
  void spend(Picos dt);
  // Lets time pass for ever, still serving interrupts (a parked or finished program).
  [[noreturn]] void idle_forever();
  // Waits until at least one interrupt has been entered.
  void wait_for_interrupt();
  // Ends the current run at this instant (a breakpoint with the stop policy).
  void request_stop();
  void set_irq_masked(bool masked);
  bool irq_masked() const { return masked_; }
  int active_slot() const { return slot_stack_.empty() ? -1 : slot_stack_.back(); }
  int execution_priority() const {
    return priority_stack_.empty() ? kThreadPriority : priority_stack_.back();
  }
  std::uint64_t interrupts_taken() const { return interrupts_taken_; }

  // Reported when an enabled slot without a handler is entered (the chip would fault).
  std::function<void(int slot)> on_missing_handler;

 private:
  void slow_block();
  void service();
  void enter(int slot);
  void yield_to_host();
  void thread_main(std::function<void()> entry);

  Scheduler& scheduler_;
  InterruptController& irqs_;
  Picos cycle_ps_ = 125'000;  // 8 MHz until the clocks are set up
  Picos block_ps_ = kCyclesPerBlock * 125'000;
  Picos deadline_ = 0;
  Picos stop_ = 0;
  bool masked_ = false;
  bool stop_requested_ = false;
  std::vector<int> priority_stack_;
  std::vector<int> slot_stack_;
  std::uint64_t interrupts_taken_ = 0;

  enum class Turn { Host, Firmware };
  std::mutex mutex_;
  std::condition_variable cv_;
  Turn turn_ = Turn::Host;
  bool killing_ = false;
  std::thread thread_;
};

}  // namespace vb
