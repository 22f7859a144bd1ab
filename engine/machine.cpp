#include "engine/machine.hpp"

#include <csignal>

namespace vb {

Machine::Machine() {
  cpu.count_pin_changes_from(ports.changes());
  // A transfer controller wrote firmware memory: a loop thought idle may now see something new.
  bus.on_memory_written = [this] { cpu.memory_written(); };
  cpu.on_missing_handler = [this](int slot) {
    faults.push_back("interrupt slot " + std::to_string(slot) + " entered without a handler");
    halted = "fault: interrupt slot " + std::to_string(slot) + " has no handler";
    breakpoint(0, "the default handler, for interrupt slot " + std::to_string(slot));
    cpu.idle_forever();
  };
  cpu.on_fault = [this](const std::string& what, std::uintptr_t pc) {
    fault(what, describe ? describe(reinterpret_cast<const void*>(pc)) : std::to_string(pc));
  };
}

Machine::~Machine() {
  cpu.power_off();
  bus.on_memory_written = nullptr;
}

void Machine::power_on(std::function<void()> reset_entry) {
  cpu.power_off();
  breakpoints.clear();
  assertions.clear();
  faults.clear();
  halted.clear();
  reset();
  cpu.power_on(std::move(reset_entry));
}

void Machine::run_until(Picos t) {
  if (t < now()) return;
  cpu.run_until(t);
}

void Machine::breakpoint(unsigned immediate, std::string where) {
  breakpoints.push_back({immediate, std::move(where), now()});
  switch (break_policy) {
    case BreakPolicy::Continue: break;
    case BreakPolicy::Stop: cpu.request_stop(); break;
    case BreakPolicy::Trap: std::raise(SIGTRAP); break;
  }
}

void Machine::fault(const std::string& what, const std::string& where) {
  faults.push_back(what + " in " + where);
  halted = "fault: " + what + " in " + where + " at " + format_duration(now());
  breakpoint(0, where);  // the default handler's
}

void Machine::park(std::string reason) {
  // The chip spins in an endless loop: time passes and more urgent interrupts are still taken.
  halted = std::move(reason);
  cpu.idle_forever();
}

}  // namespace vb
