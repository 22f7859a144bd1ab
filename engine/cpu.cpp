// The per-block path of the virtual CPU beyond its inline fast half: serving what falls due within a
// block, entering interrupts, busy-waits, and the coverage hooks through which instrumented firmware
// reports its blocks and comparisons.
#include "engine/cpu.hpp"
#include "engine/coverage_hooks.hpp"

#include <algorithm>
#include <cstring>

namespace vb {

namespace {
// The CPU whose firmware runs on this thread; none on any other thread.
thread_local Cpu* tl_cpu = nullptr;
}  // namespace

Cpu::Cpu(Scheduler& scheduler, InterruptController& irqs, ClockDomain& iclk)
    : scheduler_(scheduler), irqs_(irqs), iclk_(iclk) {
  fast_.block = block_ps_;
  follow_iclk();
  iclk_follow_ = iclk_.subscribe([this] { follow_iclk(); });
  // While due events are served the deadline is recomputed once, when they are done (service()), not
  // for each event they schedule or interrupt they raise.
  scheduler_.on_earlier_event = [this] { reschedule(); };
  irqs_.on_pending = [this] { reschedule(); };
}

void Cpu::follow_iclk() {
  const std::uint64_t hz = iclk_.hz();
  set_cycle_time(Duration::picos(hz == 0 ? kPicosPerUs : kPicosPerS / hz));
}

std::uint32_t Cpu::read_memory(Address address, Width width) {
  std::uint32_t v = 0;
  std::memcpy(&v, reinterpret_cast<const void*>(address), static_cast<std::size_t>(width));
  return v;
}

void Cpu::write_memory(Address address, std::uint32_t value, Width width) {
  std::memcpy(reinterpret_cast<void*>(address), &value, static_cast<std::size_t>(width));
  memory_written();
}

Cpu::~Cpu() {
  end_thread();
  bind_image_hooks(nullptr, nullptr);
  scheduler_.on_earlier_event = nullptr;
  irqs_.on_pending = nullptr;
}

Cpu* Cpu::current() { return tl_cpu; }
void Cpu::set_current(Cpu* cpu) { tl_cpu = cpu; }

void Cpu::bind_image_hooks(Cpu** cpu_slot, Scheduler::Clock** clock_slot) {
  own_turn(false);
  image_cpu_ = cpu_slot;
  image_clock_ = clock_slot;
  image_parked_ = clock_slot != nullptr ? *clock_slot : nullptr;
}

void Cpu::own_turn(bool firmware) {
  if (image_cpu_ != nullptr) *image_cpu_ = firmware ? this : nullptr;
  if (image_clock_ != nullptr) *image_clock_ = firmware ? &fast_ : image_parked_;
}

void Cpu::set_cycle_time(Duration per_cycle) {
  cycle_ps_ = per_cycle;
  block_ps_ = kCyclesPerBlock * per_cycle;
  fast_.block = block_ps_;
  refresh_fast_path();
}

void Cpu::update_deadline() {
  Picos d = std::min(scheduler_.next_due(), stop_);
  if (!masked_ && irqs_.any_pending() && irqs_.next_to_take(execution_priority()) >= 0) {
    d = std::min(d, scheduler_.now());
  }
  deadline_ = d;
  refresh_fast_path();
}

void Cpu::slow_block(std::uintptr_t pc, const void* frame) {
  if (reinterpret_cast<std::uintptr_t>(frame) < fast_.stack_floor && frame != nullptr) stack_overflow(pc);
  Picos& now = scheduler_.clock();
  if (now + block_ps_ < deadline_ && !idle_.watching()) {
    // A quiet block, here because a probe may be due.
    now += block_ps_;
    if (idle_.quiet_enough(block_ps_) && pc != 0 && idle_skip) idle_.probe_from(pc);
    refresh_fast_path();
    return;
  }
  if (deadline_ <= now + block_ps_) {
    // Something falls due within this block: stop at it and serve it, then run the block. A loop known
    // to be idle is held aside meanwhile.
    const IdleLoop::Held held = idle_.hold();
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
    idle_.resume(held, interrupts_taken_);
    refresh_fast_path();
    return;
  }
  now += idle_.step(pc, frame, {.block = block_ps_, .room = Duration::picos(deadline_ - now),
                                .interrupts_taken = interrupts_taken_, .now = now});
  now += block_ps_;
  refresh_fast_path();
}

void Cpu::service() {
  for (;;) {
    {
      struct Serving {
        bool& flag;
        explicit Serving(bool& f) : flag(f) { flag = true; }
        ~Serving() { flag = false; }
      } serving(serving_);
      scheduler_.run_due();
    }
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
  idle_.forget();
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

void Cpu::spend(Duration dt) {
  idle_.forget();  // kit code ran: the loop is not idle
  pass(dt);
}

void Cpu::spend_cycles_quietly(std::uint64_t cycles) {
  const Duration dt = cycles * cycle_ps_;
  Picos& now = scheduler_.clock();
  if (deadline_ > now + dt) [[likely]] {
    now += dt;
    idle_.spent_quietly(dt);
    return;
  }
  // Something falls due meanwhile: a loop known idle is held aside while it is served, as in a block.
  const IdleLoop::Held held = idle_.hold();
  pass(dt);
  idle_.resume(held, interrupts_taken_);
  refresh_fast_path();
}

void Cpu::pass(Duration dt) {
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

// The executable's coverage hooks, for instrumented code that has none of its own (a program image
// carries its own, see kit/image/coverage_hooks.cpp): they act on this thread's CPU only.
#define VB_EXECUTABLE_BLOCK(pc, frame) \
  if (vb::Cpu* cpu = vb::tl_cpu) cpu->block(reinterpret_cast<std::uintptr_t>(pc), frame)
#define VB_EXECUTABLE_COMPARED(a, b) \
  if (vb::Cpu* cpu = vb::tl_cpu) cpu->compared(a, b)
VB_COVERAGE_HOOKS(, VB_EXECUTABLE_BLOCK, VB_EXECUTABLE_COMPARED)
