// The hand-off between the host and the firmware thread: exactly one of the two runs at any time. The
// host hands the turn over for a run up to an instant and waits; the firmware hands it back when that
// instant is reached or a stop is asked for. A board that powers off brings its firmware thread back out
// of the program, wherever it stood, to wait for the next power-on; the thread ends with the CPU.
#include <chrono>
#include <csetjmp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/cpu.hpp"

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
  fast_.stack_floor = 0;
  idle_.reset();
  entry_ = std::move(reset_entry);
  if (!thread_.joinable()) thread_ = std::thread([this] { thread_main(); });
}

void Cpu::thread_main() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return turn_ == Turn::Firmware; });
      if (exiting_) break;
    }
    if (!killing_ && entry_) {
      const auto entry = std::move(entry_);
      entry_ = nullptr;
      // Power going off unwinds the program's frames and the host's between them (freeing what they
      // held) to here; from a loop left through a nudge it jumps here instead (cpu_spin.cpp).
      if (sigsetjmp(power_off_point_, 1) == 0) {
        try {
          set_current(this);
          own_turn(true);
          run_firmware(entry);
        } catch (const PowerOff&) {
        }
      }
      forget_firmware_frames();
      set_current(nullptr);
    }
    {
      std::lock_guard lock(mutex_);
      own_turn(false);
      turn_ = Turn::Host;
    }
    cv_.notify_all();
  }
  // The thread's own alternate signal stack comes back before it ends: the runtime frees that one.
  if (!alternate_stack_.empty()) sigaltstack(&previous_alternate_stack_, nullptr);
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
    // The firmware thread leaves the program from wherever it stood and waits for the next power-on.
    cv_.wait(lock, [this] { return turn_ == Turn::Host; });
  }
  killing_ = false;
  entry_ = nullptr;
}

void Cpu::end_thread() {
  if (!thread_.joinable()) return;
  power_off();
  {
    std::unique_lock lock(mutex_);
    exiting_ = true;
    turn_ = Turn::Firmware;
    cv_.notify_all();
    cv_.wait(lock, [this] { return turn_ == Turn::Host; });
  }
  thread_.join();
}

void Cpu::yield_to_host() {
  std::unique_lock lock(mutex_);
  own_turn(false);
  turn_ = Turn::Host;
  cv_.notify_all();
  cv_.wait(lock, [this] { return turn_ == Turn::Firmware; });
  if (!killing_) own_turn(true);
  if (killing_) {
    lock.unlock();
    throw PowerOff{};
  }
}

}  // namespace vb
