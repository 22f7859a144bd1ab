#include "board/cpu.hpp"

#include <algorithm>

namespace vb {

namespace {
thread_local Cpu* tl_cpu = nullptr;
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
    entry();
    idle_forever();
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

void Cpu::slow_block() {
  Picos& now = scheduler_.clock();
  // Something falls due within this block: stop at it and serve it, then run the block.
  while (deadline_ <= now + block_ps_) {
    now = std::max(now, deadline_);
    service();
  }
  now += block_ps_;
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
  if (vb::Cpu* cpu = vb::tl_cpu) cpu->block();
}
