// An execution engine: what runs the firmware on the board's models. The board knows no engine; an
// engine sees the board only through the pieces it is built with: the scheduler (virtual time and the
// device events due in it), the interrupt controller (pending slots, their priorities and handlers), the
// core clock domain (ICLK, for its cycle time) and the bus (register windows in the peripheral region).
// The native engine (engine/cpu.hpp) runs instrumented host builds of the programs; a stand-in in the
// tests runs a script of register accesses; an instruction-set emulator of the chip's own build can take
// the same place.
//
// The contract every engine keeps:
// - One flow of control at a time. Only run_until hands the turn to the firmware, and it returns with the
//   turn back on the host. Firmware time is the scheduler's clock: the engine advances it by the cycles
//   it executes at cycle_time(), runs the device events that fall due (Scheduler::run_due) at the boundary
//   where they do, and enters the most urgent pending interrupt that beats the current execution priority
//   (lower number more urgent, equal never preempts; kEntryCycles/kExitCycles of the native engine are its
//   entry and return) at the next boundary where it may be taken.
// - Runs cut into spans give the same instants as one run: run_until(t) stops the firmware's time at t
//   without moving where its own instructions end, so run_until(a); run_until(b) equals run_until(b).
// - Something that changes what is due (an event scheduled earlier than the engine last looked, a slot
//   made pending) reaches the engine through reschedule(); the engine takes it at its next boundary.
// - Firmware memory is reached by its address, as the firmware sees it; the peripheral region is the
//   bus's, never the engine's.
// - A fault of the firmware (a crash, a stack overflow, a slot entered without a handler) is reported
//   through on_fault with the code address, and the firmware then stops for good while time still passes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "board/bus.hpp"
#include "board/time.hpp"

namespace vb {

class Engine {
 public:
  virtual ~Engine() = default;

  // ---- the host's side ----
  // Starts a new flow of control at the program's reset entry, discarding any earlier one (the entry is
  // the engine's to know: the kit's reset handler for the native engine, the vector table's reset entry
  // for the chip's own image). Nothing runs until run_until.
  virtual void power_on(std::function<void()> reset_entry) = 0;
  // Discards the flow of control; the engine is idle until the next power_on.
  virtual void power_off() = 0;
  // Lets the firmware run until virtual time `t`, or until a stop is asked for.
  virtual void run_until(Picos t) = 0;
  // Ends the current run at this instant (from a handler, a breakpoint or the host's condition); the
  // request stays until the next power_on.
  virtual void request_stop() = 0;
  virtual bool stop_requested() const = 0;
  // Something falls due earlier than the engine last looked, or an interrupt became pending.
  virtual void reschedule() = 0;

  // ---- what the firmware's side costs and where it stands ----
  // The core clock period (follows ICLK).
  virtual Duration cycle_time() const = 0;
  // Busy-waits `cycles` core cycles: time passes, events run and interrupts are taken on the way.
  virtual void spend_cycles(std::uint64_t cycles) = 0;
  // The interrupt slot being served (-1 in thread mode) and the current execution priority.
  virtual int active_slot() const = 0;
  virtual int execution_priority() const = 0;

  // ---- firmware memory, by address ----
  virtual std::uint32_t read_memory(Address address, Width width) = 0;
  virtual void write_memory(Address address, std::uint32_t value, Width width) = 0;
  // Something other than the firmware (a transfer controller) wrote firmware memory.
  virtual void memory_written() = 0;

  // A fault of the firmware: what happened, at which code address.
  std::function<void(const std::string& what, std::uintptr_t pc)> on_fault;
};

}  // namespace vb
