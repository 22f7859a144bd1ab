// Idle-loop detection for the virtual CPU. A loop that goes round and round with the same blocks and the
// same compared values, touching no memory and calling no kit operation, only waits for an event. Once
// such a loop is recognised it is no longer run block by block: it is moved on by whole turns to just
// before the next thing falls due, which gives the same instants as running it.
//
// Recognising a loop takes a probe: after enough quiet blocks the CPU records one turn from the block it
// stands at, checks that the next turn repeats it exactly, and compares the firmware's memory between the
// two. A probe costs the slow path for every block it watches, and straight-line code and counting loops
// fail it again and again, so each start address keeps a record of its failures and waits exponentially
// longer (up to a bound) before it is probed again. A successful probe clears the record; a probe cut
// short by an interrupt, a kit call or a device writing memory says nothing about the loop and leaves it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "board/time.hpp"

namespace vb {

class IdleLoop {
 public:
  // Fingerprint of everything the firmware could keep state in outside its registers, given where its
  // stack stands; without one no loop is ever taken for idle.
  using Fingerprint = std::function<std::uint64_t(const void* stack_from)>;

  // Quiet blocks in a row before a probe starts.
  static constexpr unsigned kProbeAfterBlocks = 16;
  // Longest turn, in blocks, that a probe follows.
  static constexpr std::size_t kLongestTurn = 64;
  // After n failures at an address, the next 2^n - 1 chances to probe there pass; n stops growing here.
  static constexpr unsigned kMostFailures = 8;
  // Start addresses remembered at once; one that maps onto a taken record replaces it.
  static constexpr std::size_t kRecords = 256;

  explicit IdleLoop(const Fingerprint& fingerprint) : fingerprint_(fingerprint) {}

  // While a loop is probed or known idle, every block goes through `step`.
  bool watching() const { return mode_ != Mode::None; }
  // Counts a block run without watching; true once enough of them came in a row to probe.
  bool quiet_block() { return ++quiet_blocks_ >= kProbeAfterBlocks; }
  // Starts a probe at the block that begins at `pc`, unless probes there failed lately.
  void probe_from(std::uintptr_t pc);
  // A comparison the firmware made (its operands); it only matters while a loop is probed.
  void compared(std::uint64_t a, std::uint64_t b) {
    if (mode_ == Mode::Probing) probe_.mix(a, b);
  }

  // Where the CPU stands when a watched block starts.
  struct At {
    Duration block;                    // the cost of one block
    Duration room;                     // from now to the next thing that falls due
    std::uint64_t interrupts_taken;    // interrupts entered so far
  };
  // A watched block beginning at `pc`, with `frame` the stack frame of the hook that reports it, and
  // nothing due within it. Returns how far to move on first: whole turns of a loop known idle.
  Duration step(std::uintptr_t pc, const void* frame, const At& at) {
    if (mode_ == Mode::Idle) return pc == idle_pc_ ? skip(at) : Duration{};
    return mode_ == Mode::Probing && pc != 0 ? probe_step(pc, frame, at) : Duration{};
  }

  // Something the loop could see has changed (an interrupt, a kit call, a device writing memory):
  // whatever was probed or known is dropped.
  void forget() {
    mode_ = Mode::None;
    quiet_blocks_ = 0;
  }
  // A loop known idle, put aside while what falls due is served.
  struct Held {
    Duration turn;  // zero when no loop was known idle
    std::uintptr_t pc;
    std::uint64_t interrupts_taken;
  };
  Held hold() {
    const Held held{.turn = mode_ == Mode::Idle ? turn_ : Duration{}, .pc = idle_pc_,
                    .interrupts_taken = idle_interrupts_};
    forget();
    return held;
  }
  // Takes the loop put aside back, unless an interrupt was entered meanwhile: handlers are what change
  // an idle loop's world, events that enter none leave it idle.
  void resume(const Held& held, std::uint64_t interrupts_taken) {
    if (held.turn == Duration{} || interrupts_taken != held.interrupts_taken) return;
    mode_ = Mode::Idle;
    turn_ = held.turn;
    idle_pc_ = held.pc;
  }
  // Power-on: nothing probed, known or remembered.
  void reset();

  std::uint64_t turns_skipped() const { return turns_skipped_; }
  std::uint64_t probes() const { return probes_; }

 private:
  enum class Mode { None, Probing, Idle };
  struct Probe {
    bool second = false;           // following the second turn (the first is being recorded otherwise)
    std::uintptr_t start_pc = 0;
    std::uintptr_t pc = 0;         // block being executed
    std::uint64_t cmp = 0;         // its comparisons so far
    std::array<std::uint64_t, kLongestTurn + 1> turn{};  // one signature per block of the first turn
    std::size_t length = 0;        // blocks recorded in `turn`
    std::size_t at = 0;            // position in the second turn
    std::uint64_t state = 0;       // fingerprint at the start of the second turn
    void mix(std::uint64_t a, std::uint64_t b) {
      cmp = (cmp ^ a) * 0x100000001b3ULL;
      cmp = (cmp ^ b) * 0x100000001b3ULL;
    }
  };
  // How probes at one start address went lately.
  struct Record {
    std::uintptr_t pc = 0;
    std::uint16_t failures = 0;
    std::uint16_t wait = 0;  // chances to probe here that still pass
  };

  Record& record(std::uintptr_t pc);
  // Follows the probe into the block at `pc`; once the loop is found idle, moves it on (see `step`).
  Duration probe_step(std::uintptr_t pc, const void* frame, const At& at);
  void probe_failed();
  // Whole turns, while every skipped block would still end before the next thing falls due; the block
  // at hand then runs as the first of the next turn.
  Duration skip(const At& at) {
    if (at.room <= turn_) return {};
    const std::uint64_t turns = (at.room - Duration::picos(1) - at.block) / turn_;
    turns_skipped_ += turns;
    return turn_ * turns;
  }

  const Fingerprint& fingerprint_;
  Mode mode_ = Mode::None;
  unsigned quiet_blocks_ = 0;
  Probe probe_;
  // The loop known idle: the length of its turn, where the turn starts, and the interrupts entered when
  // it was recognised.
  Duration turn_;
  std::uintptr_t idle_pc_ = 0;
  std::uint64_t idle_interrupts_ = 0;
  std::array<Record, kRecords> records_{};
  std::uint64_t turns_skipped_ = 0;
  std::uint64_t probes_ = 0;
};

}  // namespace vb
