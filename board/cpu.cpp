#include "board/cpu.hpp"

#include <signal.h>
#include <ucontext.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <algorithm>

namespace vb {

namespace {
thread_local Cpu* tl_cpu = nullptr;

// A crash in firmware code (bad pointer, stack overflow, division by zero) ends its flow of control as the
// chip's fault handler would: the signal handler jumps back to the top of the firmware thread.
thread_local sigjmp_buf* tl_fault_jump = nullptr;
thread_local int tl_fault_signal = 0;
thread_local std::uintptr_t tl_fault_address = 0;
thread_local std::uintptr_t tl_fault_pc = 0;
struct sigaction g_previous[NSIG];
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void on_fault_signal(int sig, siginfo_t* info, void* context) {
  if (tl_fault_jump != nullptr) {
    tl_fault_signal = sig;
    tl_fault_address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    tl_fault_pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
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
    default: return "fault";
  }
}

// Runs `entry` and returns normally, or returns true after a fault in it.
bool run_guarded(const std::function<void()>& entry) {
  sigjmp_buf jump;
  if (sigsetjmp(jump, 1) != 0) {
    tl_fault_jump = nullptr;
    return true;
  }
  tl_fault_jump = &jump;
  entry();
  tl_fault_jump = nullptr;
  return false;
}
}

Cpu::Cpu(Scheduler& scheduler, InterruptController& irqs) : scheduler_(scheduler), irqs_(irqs) {
  scheduler_.on_earlier_event = [this] { update_deadline(); };
  irqs_.on_pending = [this] { update_deadline(); };
}

Cpu::~Cpu() {
  power_off();
  scheduler_.on_earlier_event = nullptr;
  irqs_.on_pending = nullptr;
}

Cpu* Cpu::current() { return tl_cpu; }

void Cpu::set_cycle_time(Picos per_cycle) {
  cycle_ps_ = per_cycle;
  block_ps_ = kCyclesPerBlock * per_cycle;
}

void Cpu::update_deadline() {
  Picos d = std::min(scheduler_.next_due(), stop_);
  if (!masked_ && irqs_.any_pending() && irqs_.next_to_take(execution_priority()) >= 0) {
    d = std::min(d, scheduler_.now());
  }
  deadline_ = d;
}

void Cpu::power_on(std::function<void()> reset_entry) {
  power_off();
  masked_ = false;
  stop_requested_ = false;
  priority_stack_.clear();
  slot_stack_.clear();
  interrupts_taken_ = 0;
  thread_ = std::thread([this, entry = std::move(reset_entry)]() mutable { thread_main(std::move(entry)); });
}

void Cpu::thread_main(std::function<void()> entry) {
  {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return turn_ == Turn::Firmware; });
  }
  if (!killing_) {
    tl_cpu = this;
    install_fault_handlers();
    // A stack overflow must still find a stack for its report.
    std::vector<char> alternate(64 * 1024);
    stack_t ss{};
    ss.ss_sp = alternate.data();
    ss.ss_size = alternate.size();
    sigaltstack(&ss, nullptr);
    if (run_guarded([this, &entry] {
          entry();
          idle_forever();
        })) {
      // The default fault handler stops the program: it runs no more code and takes no interrupt.
      priority_stack_.assign(1, -1);
      slot_stack_.clear();
      stop_probe();
      masked_ = true;
      char what[128];
      std::snprintf(what, sizeof what, "%s at address 0x%zx", fault_name(tl_fault_signal),
                    static_cast<std::size_t>(tl_fault_address));
      if (on_fault) on_fault(what, tl_fault_pc);
      idle_forever();
    }
  }
  {
    std::lock_guard lock(mutex_);
    turn_ = Turn::Host;
  }
  cv_.notify_all();
}

void Cpu::run_until(Picos t) {
  if (!thread_.joinable()) return;
  stop_ = t;
  stop_requested_ = false;
  update_deadline();
  std::unique_lock lock(mutex_);
  turn_ = Turn::Firmware;
  cv_.notify_all();
  cv_.wait(lock, [this] { return turn_ == Turn::Host; });
}

void Cpu::power_off() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    killing_ = true;
    turn_ = Turn::Firmware;
    cv_.notify_all();
    // The firmware thread hands back once more, from wherever it stood, and then never runs again.
    cv_.wait(lock, [this] { return turn_ == Turn::Host; });
  }
  thread_.detach();
  killing_ = false;
  turn_ = Turn::Host;
}

namespace {
// Where the firmware thread of a board that powered off rests for good. Unwinding it through the
// program's frames is not possible in general (C code, library calls marked as not throwing), so it is
// left asleep: it holds no lock and touches nothing of the board again.
[[noreturn]] void rest_forever() {
  // Never destroyed: a condition variable with sleepers cannot be torn down at exit.
  static auto* m = new std::mutex;
  static auto* never = new std::condition_variable;
  std::unique_lock lock(*m);
  for (;;) never->wait(lock);
}
}  // namespace

void Cpu::yield_to_host() {
  std::unique_lock lock(mutex_);
  turn_ = Turn::Host;
  cv_.notify_all();
  cv_.wait(lock, [this] { return turn_ == Turn::Firmware; });
  if (killing_) {
    tl_cpu = nullptr;
    turn_ = Turn::Host;
    cv_.notify_all();
    lock.unlock();
    rest_forever();
  }
}

void Cpu::slow_block(std::uintptr_t pc, const void* frame) {
  Picos& now = scheduler_.clock();
  if (deadline_ <= now + block_ps_) {
    // Something falls due within this block: stop at it and serve it, then run the block. A loop known
    // to be idle stays so unless an interrupt was entered (handlers are what change its world).
    const Picos idle = idle_turn_ps_;
    const std::uintptr_t idle_pc = idle_pc_;
    stop_probe();
    Picos end = now + block_ps_;
    while (deadline_ <= end) {
      // The host's stop alone does not move the block: it ends when it would have without the stop, so
      // how a run is cut into spans never changes the firmware's timing. Events and interrupts that fall
      // due come first, and the block runs after them.
      const bool only_stop = deadline_ == stop_ && scheduler_.next_due() > stop_ &&
                             (masked_ || !irqs_.any_pending() || irqs_.next_to_take(execution_priority()) < 0);
      now = std::max(now, deadline_);
      const auto irqs_before = interrupts_taken_;
      service();
      if (!only_stop || interrupts_taken_ != irqs_before || now > end) end = now + block_ps_;
    }
    now = end;
    if (idle != 0 && interrupts_taken_ == idle_irqs_) {
      idle_turn_ps_ = idle;
      idle_pc_ = idle_pc;
    }
    return;
  }
  if (idle_turn_ps_ != 0) {
    if (pc == idle_pc_) skip_turns();
  } else if (probe_.phase != Probe::Off && pc != 0) {
    probe_step(pc, frame);
  }
  now += block_ps_;
}

void Cpu::skip_turns() {
  // Move on by whole turns while every skipped block would still end before the next thing falls due;
  // this block then runs as the first of the next turn.
  Picos& now = scheduler_.clock();
  if (deadline_ > now + idle_turn_ps_) {
    const Picos turns = (deadline_ - now - 1 - block_ps_) / idle_turn_ps_;
    now += turns * idle_turn_ps_;
    idle_turns_skipped_ += turns;
  }
}

void Cpu::start_probe(std::uintptr_t pc) {
  probe_.phase = Probe::First;
  probe_.start_pc = pc;
  probe_.pc = pc;
  probe_.cmp = 0;
  probe_.turn.clear();
  probe_.at = 0;
}

void Cpu::probe_step(std::uintptr_t pc, const void* frame) {
  // The block that just ended is complete with its comparisons.
  const std::uint64_t done = (probe_.pc * 0x9E3779B97F4A7C15ULL) ^ probe_.cmp;
  probe_.pc = pc;
  probe_.cmp = 0;
  if (probe_.phase == Probe::First) {
    probe_.turn.push_back(done);
    if (pc == probe_.start_pc) {
      probe_.phase = Probe::Second;
      probe_.at = 0;
      probe_.state = state_fingerprint ? state_fingerprint(frame) : 0;
    } else if (probe_.turn.size() > kLongestLoop) {
      stop_probe();
    }
    return;
  }
  if (probe_.turn[probe_.at++] != done) {
    stop_probe();
    return;
  }
  if (probe_.at < probe_.turn.size()) return;
  if (pc != probe_.start_pc || !state_fingerprint || state_fingerprint(frame) != probe_.state) {
    stop_probe();
    return;
  }
  // Two identical turns with nothing changed: the loop is idle.
  const Picos turn_ps = block_ps_ * probe_.turn.size();
  stop_probe();
  idle_turn_ps_ = turn_ps;
  idle_pc_ = pc;
  idle_irqs_ = interrupts_taken_;
  skip_turns();
}

void Cpu::service() {
  for (;;) {
    scheduler_.run_due();
    if (!masked_ && irqs_.any_pending()) {
      const int slot = irqs_.next_to_take(execution_priority());
      if (slot >= 0) {
        enter(slot);
        continue;
      }
    }
    if (scheduler_.now() >= stop_) {
      yield_to_host();
      continue;
    }
    break;
  }
  update_deadline();
}

void Cpu::enter(int slot) {
  stop_probe();
  irqs_.clear_pending(slot);
  ++interrupts_taken_;
  const Handler handler = irqs_.slot(slot).handler;
  scheduler_.clock() += kEntryCycles * cycle_ps_;
  priority_stack_.push_back(irqs_.slot(slot).priority);
  slot_stack_.push_back(slot);
  update_deadline();
  if (handler != nullptr) {
    handler();
  } else if (on_missing_handler) {
    on_missing_handler(slot);
  }
  priority_stack_.pop_back();
  slot_stack_.pop_back();
  scheduler_.clock() += kExitCycles * cycle_ps_;
  update_deadline();
}

void Cpu::spend(Picos dt) {
  // Busy-waiting counts cycles at the current level: time taken by interrupts entered on the way does
  // not count, so the wait lasts `dt` plus whatever the handlers took, as a delay loop on the chip does.
  stop_probe();  // kit code ran: the loop is not idle
  Picos& now = scheduler_.clock();
  Picos remaining = dt;
  for (;;) {
    if (deadline_ > now + remaining) {
      now += remaining;
      return;
    }
    const Picos step_to = std::max(now, deadline_);
    remaining -= step_to - now;
    now = step_to;
    service();
  }
}

void Cpu::idle_forever() {
  for (;;) spend(seconds(3600));
}

void Cpu::wait_for_interrupt() {
  const auto before = interrupts_taken_;
  Picos& now = scheduler_.clock();
  while (interrupts_taken_ == before) {
    now = std::max(now, deadline_);
    service();
  }
}

void Cpu::request_stop() {
  stop_requested_ = true;
  stop_ = scheduler_.now();
  service();
}

void Cpu::set_irq_masked(bool masked) {
  masked_ = masked;
  update_deadline();
}

}  // namespace vb

// The coverage hook of instrumented firmware: one call per basic block. It does nothing on any thread
// but a running CPU's, so static initialisers and host code that happen to be instrumented are free.
extern "C" void __sanitizer_cov_trace_pc() {
  if (vb::Cpu* cpu = vb::tl_cpu) {
    cpu->block(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), __builtin_frame_address(0));
  }
}

// Comparison hooks of instrumented firmware: the operands of every comparison and switch. They let the
// CPU tell a loop that waits from a loop that counts.
extern "C" {
#define VB_CMP_HOOK(name, type)                                       \
  void name(type a, type b) {                                         \
    if (vb::Cpu* cpu = vb::tl_cpu) cpu->compared(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b)); \
  }
VB_CMP_HOOK(__sanitizer_cov_trace_cmp1, std::uint8_t)
VB_CMP_HOOK(__sanitizer_cov_trace_cmp2, std::uint16_t)
VB_CMP_HOOK(__sanitizer_cov_trace_cmp4, std::uint32_t)
VB_CMP_HOOK(__sanitizer_cov_trace_cmp8, std::uint64_t)
VB_CMP_HOOK(__sanitizer_cov_trace_const_cmp1, std::uint8_t)
VB_CMP_HOOK(__sanitizer_cov_trace_const_cmp2, std::uint16_t)
VB_CMP_HOOK(__sanitizer_cov_trace_const_cmp4, std::uint32_t)
VB_CMP_HOOK(__sanitizer_cov_trace_const_cmp8, std::uint64_t)
#undef VB_CMP_HOOK
void __sanitizer_cov_trace_cmpf(float a, float b) {
  if (vb::Cpu* cpu = vb::tl_cpu) cpu->compared(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b));
}
void __sanitizer_cov_trace_cmpd(double a, double b) {
  if (vb::Cpu* cpu = vb::tl_cpu) cpu->compared(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b));
}
void __sanitizer_cov_trace_switch(std::uint64_t value, std::uint64_t* cases) {
  if (vb::Cpu* cpu = vb::tl_cpu) cpu->compared(value, cases != nullptr ? cases[0] : 0);
}
}
