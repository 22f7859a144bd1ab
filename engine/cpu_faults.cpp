// Faults in firmware code. A crash there (bad pointer, stack overflow) ends its flow of control as the
// chip's default fault handler would: the signal handler jumps back to the top of the firmware thread,
// which reports the fault and lets time pass with nothing more running. A division by zero is no fault
// on the chip: the trapped division is finished with the chip's results (chip_division.hpp). Signals that do
// not come from the firmware thread go to whoever had them before (a sanitizer's report, or the default).
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <mutex>
#include <vector>

#include "engine/chip_division.hpp"
#include "engine/cpu.hpp"

namespace vb {

namespace {
thread_local sigjmp_buf* tl_fault_jump = nullptr;
thread_local int tl_fault_signal = 0;
thread_local std::uintptr_t tl_fault_address = 0;
thread_local std::uintptr_t tl_fault_pc = 0;
// The calls that led to the fault, innermost first: where the fault lies in library code (the host C
// library, a kit call), the firmware's call into it is further out.
constexpr int kFrames = 32;
thread_local void* tl_fault_frames[kFrames];
thread_local int tl_fault_frame_count = 0;
struct sigaction g_previous[NSIG];
// SIGABRT: the host C library gave up inside a call the firmware made (abort() itself is the kit's).
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// How far below the top of the firmware's stack a fault counts as the stack running out: the host
// thread's whole stack.
constexpr std::uintptr_t kHostStackReach = 16u << 20;

void on_fault_signal(int sig, siginfo_t* info, void* context) {
  if (tl_fault_jump != nullptr && sig == SIGFPE && finish_division_as_the_chip(*static_cast<ucontext_t*>(context))) {
    return;  // the chip's divide has no trap out of reset: the program goes on with its results
  }
  if (tl_fault_jump != nullptr) {
    tl_fault_signal = sig;
    tl_fault_address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    tl_fault_pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    tl_fault_frame_count = backtrace(tl_fault_frames, kFrames);
    siglongjmp(*tl_fault_jump, 1);
  }
  // Not firmware: whoever had the signal before (a sanitizer's report, or the default) gets it.
  const struct sigaction& prev = g_previous[sig];
  if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
    prev.sa_sigaction(sig, info, context);
  } else if (prev.sa_handler != SIG_IGN && prev.sa_handler != SIG_DFL && prev.sa_handler != nullptr) {
    prev.sa_handler(sig);
  } else {
    signal(sig, SIG_DFL);
    raise(sig);
  }
}

void install_fault_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The first backtrace loads what it needs; a signal handler must find it loaded.
    void* frame = nullptr;
    backtrace(&frame, 1);
    struct sigaction sa {};
    sa.sa_sigaction = on_fault_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFaultSignals) sigaction(sig, &sa, &g_previous[sig]);
  });
}

const char* fault_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "memory fault";
    case SIGBUS: return "bus fault";
    case SIGFPE: return "usage fault (arithmetic)";
    case SIGILL: return "usage fault (undefined instruction)";
    case SIGABRT: return "abort in the C library";
    default: return "fault";
  }
}

// Runs `entry`, which never returns, until a fault in it.
void run_guarded(const std::function<void()>& entry) {
  sigjmp_buf jump;
  if (sigsetjmp(jump, 1) != 0) {
    tl_fault_jump = nullptr;
    return;
  }
  tl_fault_jump = &jump;
  entry();
}
}  // namespace

void Cpu::forget_firmware_frames() { tl_fault_jump = nullptr; }

void Cpu::run_firmware(const std::function<void()>& entry) {
  install_fault_handlers();
  // A stack overflow must still find a stack for its report. It is the CPU's, as its thread is: power
  // going off leaves this frame without unwinding it.
  const bool first = alternate_stack_.empty();
  if (first) alternate_stack_.resize(64 * 1024);
  stack_t ss{};
  ss.ss_sp = alternate_stack_.data();
  ss.ss_size = alternate_stack_.size();
  sigaltstack(&ss, first ? &previous_alternate_stack_ : nullptr);
  run_guarded([this, &entry] {
    entry();
    idle_forever();
  });
  // A fault just below the firmware's stack is that stack running out (the thread's guard page).
  if (tl_fault_signal == SIGSEGV && stack_top_ != 0 && tl_fault_address < stack_top_ &&
      tl_fault_address + kHostStackReach > stack_top_) {
    stack_overflow(tl_fault_pc);
  }
  // A fault in library code is told at the firmware's call into it, which is what the program did.
  std::uintptr_t pc = tl_fault_pc;
  bool in_library = false;
  if (is_firmware_code && !is_firmware_code(pc)) {
    for (int i = 0; i < tl_fault_frame_count; ++i) {
      const auto at = reinterpret_cast<std::uintptr_t>(tl_fault_frames[i]);
      if (is_firmware_code(at)) {
        pc = at - 1;  // the call, not the instruction after it
        in_library = true;
        break;
      }
    }
  }
  if (tl_fault_signal == SIGABRT) halt(fault_name(SIGABRT), pc);
  char what[160];
  std::snprintf(what, sizeof what, "%s at address 0x%zx%s", fault_name(tl_fault_signal),
                static_cast<std::size_t>(tl_fault_address), in_library ? " inside a library call" : "");
  halt(what, pc);
}

void Cpu::halt(const std::string& what, std::uintptr_t pc) {
  // The default fault handler stops the program: it runs no more code and takes no interrupt.
  priority_stack_.assign(1, -1);
  slot_stack_.clear();
  idle_.forget();
  masked_ = true;
  update_deadline();
  if (on_fault) on_fault(what, pc);
  idle_forever();
}

void Cpu::set_stack(const void* top, std::size_t budget) {
  stack_top_ = reinterpret_cast<std::uintptr_t>(top);
  stack_budget_ = budget;
  fast_.stack_floor = stack_top_ - std::min(stack_top_, budget * kHostStackPerByte);
}

void Cpu::stack_overflow(std::uintptr_t pc) {
  fast_.stack_floor = 0;  // the report runs on this stack too
  halt("stack overflow (beyond its " + std::to_string(stack_budget_) + "-byte stack)", pc);
}

}  // namespace vb
