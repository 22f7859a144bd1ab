// The hand-off between the host and the firmware thread: exactly one of the two runs at any time. The
// host hands the turn over for a run up to an instant and waits; the firmware hands it back when that
// instant is reached or a stop is asked for. A board that powers off leaves its firmware thread asleep
// for good, wherever it stood.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "board/cpu.hpp"

namespace vb {

namespace {
// How long the host waits for the firmware to hand back before it looks for an endless loop the block
// hook cannot see (cpu_spin.cpp). Wall clock: it decides only when such a loop is found, not the virtual
// time the firmware sees.
constexpr auto kLoopLook = std::chrono::milliseconds(20);
}  // namespace

void Cpu::power_on(std::function<void()> reset_entry) {
  power_off();
  masked_ = false;
  stop_requested_ = false;
  priority_stack_.clear();
  slot_stack_.clear();
  interrupts_taken_ = 0;
  stack_floor_ = 0;
  idle_.reset();
  thread_ = std::thread([this, entry = std::move(reset_entry)]() mutable { thread_main(std::move(entry)); });
}

void Cpu::thread_main(std::function<void()> entry) {
  {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return turn_ == Turn::Firmware; });
  }
  if (!killing_) {
    set_current(this);
    own_turn(true);
    run_firmware(entry);
  }
  {
    std::lock_guard lock(mutex_);
    own_turn(false);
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
  // Firmware that keeps the turn for long may stand in an endless loop the block hook cannot see.
  while (!cv_.wait_for(lock, kLoopLook, [this] { return turn_ == Turn::Host; })) nudge();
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
  own_turn(false);
  turn_ = Turn::Host;
  cv_.notify_all();
  cv_.wait(lock, [this] { return turn_ == Turn::Firmware; });
  if (!killing_) own_turn(true);
  if (killing_) {
    set_current(nullptr);
    turn_ = Turn::Host;
    cv_.notify_all();
    lock.unlock();
    rest_forever();
  }
}

}  // namespace vb
