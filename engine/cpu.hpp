// The native engine: the virtual CPU. Firmware runs natively on a thread of its own with a strict hand-off: exactly one
// of the host and the firmware runs at any time. Instrumented firmware reports every basic block it
// executes; each block costs a fixed number of core cycles, and at each block the CPU runs the device
// events that are due and enters any pending interrupt that beats the current execution priority.
//
// The CPU's work is spread by concern: the per-block path, serving due events and interrupt entry
// (cpu.cpp); the hand-off between the host and the firmware thread (cpu_handoff.cpp); faults in firmware
// code (cpu_faults.cpp); and recognising idle loops (idle_loop.hpp), which the CPU holds.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/clocks.hpp"
#include "board/interrupts.hpp"
#include "board/scheduler.hpp"
#include "board/time.hpp"
#include "engine/engine.hpp"
#include "engine/idle_loop.hpp"

namespace vb {

class Cpu final : public Engine {
 public:
  static constexpr unsigned kCyclesPerBlock = 4;
  static constexpr unsigned kEntryCycles = 12;
  static constexpr unsigned kExitCycles = 10;

  // The core's cycle follows `iclk`.
  Cpu(Scheduler& scheduler, InterruptController& irqs, ClockDomain& iclk);
  ~Cpu() override;
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Core clock period (follows ICLK); the block cost follows it.
  Duration cycle_time() const override { return cycle_ps_; }

  // ---- host side ----
  // Starts a new flow of control at `reset_entry`, discarding any earlier one. Nothing runs yet.
  void power_on(std::function<void()> reset_entry) override;
  // Lets the firmware run until virtual time `t`, or until it asks for the run to stop.
  void run_until(Picos t) override;
  void power_off() override;
  bool stop_requested() const override { return stop_requested_; }
  // Re-reads the next due event after the host scheduled something while the firmware waits (while due
  // events are being served, once at the end of the service).
  void reschedule() override {
    if (!serving_) update_deadline();
  }
  // Firmware memory is host memory: a firmware address is a host pointer.
  std::uint32_t read_memory(Address address, Width width) override;
  void write_memory(Address address, std::uint32_t value, Width width) override;

  // ---- firmware side: only on the CPU's own thread ----
  static Cpu* current();
  // One instrumented basic block starting at `pc` (0 when the caller cannot tell), with `frame` the
  // stack frame of the hook that reports it.
  void block(std::uintptr_t pc = 0, const void* frame = nullptr) {
    Scheduler::Clock& c = fast_;
    const Picos end = c.now + c.block;
    if (end < c.fast_until && reinterpret_cast<std::uintptr_t>(frame) >= c.stack_floor) [[likely]] {
      c.now = end;
      return;
    }
    slow_block(pc, frame);
  }
  // The rest of a block that could not take the fast path (the program image's hooks take that path
  // inline, on the scheduler's clock, and come here for the rest).
  void slow_block(std::uintptr_t pc, const void* frame);
  // A comparison the firmware made (its operands), seen only while a loop is being probed.
  void compared(std::uint64_t a, std::uint64_t b) { idle_.compared(a, b); }

  // Idle loops: a loop that runs round and round with the same branches and the same compared values,
  // touching no memory and calling no kit operation, only waits for an event. Such a loop is not
  // executed block by block but moved on by whole turns to just before the next event, which gives the
  // same instants as running it. On by default. (How loops are recognised: idle_loop.hpp.)
  bool idle_skip = true;
  // Fingerprint of everything the firmware could keep state in outside its registers: its RAM and the
  // stack above `stack_from`. Set by whoever knows the program image.
  std::function<std::uint64_t(const void* stack_from)> state_fingerprint;
  // The same as spans of memory, compared word for word against a copy (preferred when set).
  IdleLoop::Spans state_spans;
  std::uint64_t idle_turns_skipped() const { return idle_.turns_skipped(); }
  // Loops probed for idleness since power-on.
  std::uint64_t idle_probes() const { return idle_.probes(); }
  // A device wrote firmware memory without an interrupt (a transfer controller): a loop thought idle may
  // now see something new.
  void memory_written() override { idle_.forget(); }
  void spend_cycles(std::uint64_t cycles) override { spend(cycles * cycle_ps_); }
  // A kit call that changes nothing a loop could see but what it reports through `observed_pin`: its
  // time passes as in spend_cycles, but a loop being probed or known idle stays so.
  void spend_cycles_quietly(std::uint64_t cycles);
  // What such a call saw: pin `what` (with whatever the call adds to tell reads from writes) at `level`.
  void observed_pin(std::uint64_t what, std::uint64_t level) { idle_.observed_pin(what, level); }
  // A kit call changed what the firmware can see (a write that moved a pin): a loop is not idle.
  void kit_changed_state() { idle_.forget(); }
  // Level changes of any pin, counted by the board's ports: a loop that reads pins is idle only while
  // none changes.
  void count_pin_changes_from(const std::uint64_t& changes) { idle_.count_pin_changes_from(&changes); }
  // Busy-waits `dt`: time passes, events run and interrupts are taken on the way.
  void spend(Duration dt);
  template <PicosCount T>
  void spend(T picos) { spend(Duration::picos(picos)); }
  // Lets time pass for ever, still serving interrupts (a parked or finished program).
  [[noreturn]] void idle_forever();
  // Where an endless loop with no block hook goes on (cpu_spin.cpp): time passes, interrupts are taken.
  [[noreturn]] void spin();
  // Waits until at least one interrupt has been entered.
  void wait_for_interrupt();
  // Ends the current run at this instant (a breakpoint with the stop policy).
  void request_stop() override;
  void set_irq_masked(bool masked);
  int active_slot() const override { return slot_stack_.empty() ? -1 : slot_stack_.back(); }
  int execution_priority() const override {
    return priority_stack_.empty() ? kThreadPriority : priority_stack_.back();
  }
  std::uint64_t interrupts_taken() const { return interrupts_taken_; }

  // The firmware's main stack of `budget` bytes, from `top` down. A host frame is larger than the chip's
  // for the same code (64-bit registers and pointers, the sanitizers' guard zones, kit code on top), so
  // the host stack may grow to kHostStackPerByte times the budget; a block that runs beyond that is a
  // stack overflow, as the chip's stack limit register makes one.
  // Looked at in every block, on the fast path too, so a stack overflow stops the firmware at the first
  // block beyond the floor.
  static constexpr std::size_t kHostStackPerByte = 16;
  void set_stack(const void* top, std::size_t budget);
  // The program image's own coverage hooks act on the CPU in `*cpu_slot` (this CPU while its firmware has
  // the turn, null otherwise) and advance the clock in `*clock_slot` (this board's scheduler's while the
  // firmware has the turn, the image's own parked clock otherwise, which never takes the fast path).
  // Null: none.
  void bind_image_hooks(Cpu** cpu_slot, Scheduler::Clock** clock_slot);

  // Reported when an enabled slot without a handler is entered (the chip would fault).
  std::function<void(int slot)> on_missing_handler;
  // Whether `pc` lies in the firmware's own code; set by whoever knows the program image.
  std::function<bool(std::uintptr_t pc)> is_firmware_code;

 private:
  // cpu.cpp
  void update_deadline();
  void follow_iclk();
  void set_cycle_time(Duration per_cycle);
  // cpu_faults.cpp: the firmware stops as the chip's default fault handler stops it.
  [[noreturn]] void halt(const std::string& what, std::uintptr_t pc);
  [[noreturn]] void stack_overflow(std::uintptr_t pc);
  void service();
  // Lets `dt` pass at the current level, serving what falls due.
  void pass(Duration dt);
  void enter(int slot);
  static void set_current(Cpu* cpu);
  // The firmware takes the turn (true) or hands it back: the image's hooks follow.
  void own_turn(bool firmware);
  // cpu_handoff.cpp
  void yield_to_host();
  // cpu_spin.cpp: asks the firmware thread to look whether it stands in a loop the block hook cannot see.
  void nudge();
  // The firmware thread: one per CPU, serving every power-on of it until the CPU is destroyed.
  void thread_main();
  void end_thread();
  // cpu_faults.cpp: runs the firmware from `entry` for good; a fault in it stops the CPU as the chip's
  // default fault handler would.
  [[noreturn]] void run_firmware(const std::function<void()>& entry);
  // cpu_faults.cpp: the firmware's frames are gone (power went off): a fault is no longer theirs.
  static void forget_firmware_frames();

  Scheduler& scheduler_;
  InterruptController& irqs_;
  ClockDomain& iclk_;
  ClockDomain::Subscription iclk_follow_;
  Duration cycle_ps_ = ns(125);  // 8 MHz until the clocks are set up
  Duration block_ps_ = kCyclesPerBlock * ns(125);
  Picos deadline_ = 0;
  std::uintptr_t stack_top_ = 0;
  std::size_t stack_budget_ = 0;
  // The clock and its fast path. A block that ends before fast_.fast_until takes the fast path: nothing
  // falls due in it, no loop is watched and no probe is due (at most deadline_).
  Scheduler::Clock& fast_ = scheduler_.fast_clock();
  void refresh_fast_path() {
    fast_.fast_until = idle_.watching() ? 0 : std::min(deadline_, idle_skip ? idle_.quiet_until(block_ps_) : kNever);
    fast_.probing = idle_.probing() ? 1 : 0;
  }
  Picos stop_ = 0;
  bool masked_ = false;
  bool stop_requested_ = false;
  bool serving_ = false;  // due events are being run: the deadline waits for the end of the service
  std::vector<int> priority_stack_;
  std::vector<int> slot_stack_;
  std::uint64_t interrupts_taken_ = 0;
  IdleLoop idle_{state_fingerprint, state_spans, scheduler_.clock()};

  enum class Turn { Host, Firmware };
  std::mutex mutex_;
  std::condition_variable cv_;
  Turn turn_ = Turn::Host;
  bool killing_ = false;
  bool exiting_ = false;            // the CPU is being destroyed: the firmware thread ends
  std::function<void()> entry_;     // where the next power-on starts the firmware
  // Thrown where the firmware stands when power goes off: the program's frames (compiled with unwind
  // tables) and the host's between them unwind to the firmware thread's loop, which waits for the next
  // power-on. Nothing in the program or the kit catches it.
  struct PowerOff {};
  sigjmp_buf power_off_point_;  // for the one frame that cannot unwind (cpu_spin.cpp)
  std::vector<char> alternate_stack_;  // for the report of a stack overflow
  stack_t previous_alternate_stack_{};  // the thread's own, put back before it ends
  std::thread thread_;
  Cpu** image_cpu_ = nullptr;
  Scheduler::Clock** image_clock_ = nullptr;
  Scheduler::Clock* image_parked_ = nullptr;  // the image's own clock, for while the host has the turn
};

}  // namespace vb
