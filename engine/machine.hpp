// The board with an engine on it: the chip's models (board/board.hpp) driven by the native engine, which
// runs the program's instrumented host build, plus what the debugger would have seen of the firmware
// (breakpoints, failed assertions, faults) and the firmware's stack and heap budgets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "engine/cpu.hpp"

namespace vb {

// What to do when the firmware executes a breakpoint instruction.
enum class BreakPolicy { Continue, Stop, Trap };

struct BreakpointHit {
  unsigned immediate;
  std::string where;
  Picos when;
};

struct AssertionFailure {
  std::string file;
  int line;
  std::string function;
  std::string expression;
  Picos when;
};

class Machine : public Board {
 public:
  Machine();
  ~Machine();

  // The native engine.
  Cpu cpu{scheduler, irqs, clocks.domain(Clock::Iclk)};
  Engine& engine() { return cpu; }

  // Power-on reset: every device back to its reset state, the engine starting at `reset_entry`.
  void power_on(std::function<void()> reset_entry);
  // Runs the board for a span of virtual time; returns early if the firmware asked to stop.
  void run_for(Duration span) { run_until(now() + span); }
  template <PicosCount T>
  void run_for(T span_ps) { run_for(Duration::picos(span_ps)); }
  void run_until(Picos t);
  bool stopped_early() const { return cpu.stop_requested(); }

  // Bytes of the program's main stack: beyond them the chip's stack limit faults (see Cpu::set_stack).
  std::size_t stack_budget = 1024;
  // Bytes of the program's heap; 0: it has none.
  std::size_t heap_size = 0;

  // Debugger's view.
  BreakPolicy break_policy = BreakPolicy::Continue;
  std::vector<BreakpointHit> breakpoints;
  std::vector<AssertionFailure> assertions;
  std::vector<std::string> faults;
  std::string halted;  // why the CPU is parked, empty while it runs
  // Names a code address for people ("hal_entry+0x1c"); set by whoever knows the program.
  std::function<std::string(const void*)> describe;
  void breakpoint(unsigned immediate, std::string where);
  // The firmware faulted (`what` at `where`): recorded with its instant, and the default fault handler's
  // breakpoint taken under the break policy. The caller then lets the CPU idle for good.
  void fault(const std::string& what, const std::string& where);
  // The firmware stops for good (assertion, fault) in an endless loop; time still passes.
  [[noreturn]] void park(std::string reason);
};

}  // namespace vb
