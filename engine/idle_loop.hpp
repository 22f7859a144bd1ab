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
// A chance to probe that an address's record turns down doubles the quiet stretch before the next chance
// (up to a bound), so code that keeps computing comes off the fast path ever more rarely; anything that
// changes the firmware's world, and every probe, starts the stretch afresh at its shortest.
//
// A kit call that changes nothing (a pin read, a write of the level a pin already has) does not end a
// probe: its time and what it saw count in the turn like a block's comparisons, so a loop that polls pins
// is idle like one that polls memory. Such a loop is idle only while no pin changes: any level change
// since it was recognised (an event, a part, the host between runs) ends it at its next turn.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "board/time.hpp"

namespace vb {

// A stretch of firmware memory, a whole number of 8-byte words long.
struct MemorySpan {
  const void* start;
  std::size_t bytes;
};

// A copy of the firmware's memory, to tell later whether any of it changed: compared word for word, so
// no two different states can ever look alike (as two states with one hash can). Reads the firmware's
// stack as it stands, outside any object the address checker knows of.
class MemorySnapshot {
 public:
  void take(const std::vector<MemorySpan>& spans);
  // True if `spans` are the spans taken and hold what they held then.
  bool same(const std::vector<MemorySpan>& spans) const;

 private:
  std::vector<MemorySpan> spans_;
  std::vector<std::uint64_t> words_;
};

class IdleLoop {
 public:
  // Fingerprint of everything the firmware could keep state in outside its registers, given where its
  // stack stands (the older form of `Spans`, kept for firmware stand-ins that have no memory of their own).
  using Fingerprint = std::function<std::uint64_t(const void* stack_from)>;
  // The spans of memory the firmware could keep state in outside its registers, given where its stack
  // stands: its RAM and the frames above the loop. Taken first when both are given; with neither, no loop
  // is ever taken for idle.
  using Spans = std::function<void(const void* stack_from, std::vector<MemorySpan>& spans)>;

  // Quiet blocks in a row before a probe starts.
  static constexpr unsigned kProbeAfterBlocks = 16;
  // The longest quiet stretch, in blocks, that chances turned down stretch it to.
  static constexpr unsigned kLongestQuiet = 128;
  // Longest turn, in blocks, that a probe follows.
  static constexpr std::size_t kLongestTurn = 64;
  // After n failures at an address, the next 2^n - 1 chances to probe there pass; n stops growing here.
  static constexpr unsigned kMostFailures = 8;
  // Start addresses remembered at once; one that maps onto a taken record replaces it.
  static constexpr std::size_t kRecords = 256;

  // `clock` is the instant now, which the quiet stretch before a probe is measured by.
  IdleLoop(const Fingerprint& fingerprint, const Spans& spans, const Picos& clock)
      : fingerprint_(fingerprint), spans_(spans), clock_(clock) {}

  // While a loop is probed or known idle, every block goes through `step`.
  bool watching() const { return mode_ != Mode::None; }
  // A loop is being probed: the firmware's comparisons count.
  bool probing() const { return mode_ == Mode::Probing; }
  // Blocks run without watching since the last thing that changed the firmware's world (or the last
  // chance turned down): a probe is due once the quiet stretch of them has passed, that is when the
  // clock reaches quiet_until(block).
  Picos quiet_until(Duration block) const { return quiet_since_ + quiet_blocks_ * block; }
  bool quiet_enough(Duration block) const { return clock_ >= quiet_until(block); }
  // Starts a probe at the block that begins at `pc`, unless probes there failed lately.
  void probe_from(std::uintptr_t pc);
  // A comparison the firmware made (its operands); it only matters while a loop is probed.
  void compared(std::uint64_t a, std::uint64_t b) {
    if (mode_ == Mode::Probing) probe_.mix(a, b);
  }
  // A kit call that changed nothing took `spent` and saw pin `what` at `level`.
  void observed_pin(std::uint64_t what, std::uint64_t level) {
    if (mode_ != Mode::Probing) return;
    probe_.mix(what, level);
    probe_.reads_pins = true;
  }
  void spent_quietly(Duration spent) {
    if (mode_ == Mode::Probing) probe_.mix(spent, 0);
  }
  // Level changes of any pin so far, counted by the ports; without it no loop that reads pins is idle.
  void count_pin_changes_from(const std::uint64_t* changes) { pin_changes_ = changes; }

  // Where the CPU stands when a watched block starts.
  struct At {
    Duration block;                    // the cost of one block
    Duration room;                     // from now to the next thing that falls due
    std::uint64_t interrupts_taken;    // interrupts entered so far
    Picos now;                         // the instant the block starts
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
    quiet_since_ = clock_;
    quiet_blocks_ = kProbeAfterBlocks;
  }
  // A loop known idle, put aside while what falls due is served.
  struct Held {
    Duration turn;  // zero when no loop was known idle
    std::uintptr_t pc;
    std::uint64_t interrupts_taken;
    bool reads_pins;
  };
  Held hold() {
    const Held held{.turn = mode_ == Mode::Idle ? turn_ : Duration{}, .pc = idle_pc_,
                    .interrupts_taken = idle_interrupts_, .reads_pins = idle_reads_pins_};
    forget();
    return held;
  }
  // Takes the loop put aside back, unless an interrupt was entered meanwhile: handlers are what change
  // an idle loop's world, events that enter none leave it idle (one that reads pins, while none changed).
  void resume(const Held& held, std::uint64_t interrupts_taken) {
    if (held.turn == Duration{} || interrupts_taken != held.interrupts_taken) return;
    if (held.reads_pins && pins_changed()) return;
    mode_ = Mode::Idle;
    turn_ = held.turn;
    idle_pc_ = held.pc;
    idle_reads_pins_ = held.reads_pins;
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
    Picos second_from = 0;         // the instant the second turn started
    bool reads_pins = false;       // a kit call in the turns saw a pin
    std::uint64_t pin_changes = 0; // pin changes counted when the second turn started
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
    if (idle_reads_pins_ && pins_changed()) [[unlikely]] {
      forget();
      return {};
    }
    if (at.room <= turn_) return {};
    const std::uint64_t turns = (at.room - Duration::picos(1) - at.block) / turn_;
    turns_skipped_ += turns;
    return turn_ * turns;
  }

  // The firmware's state at the start of a probe's second turn, and whether it is the same at its end.
  bool knows_state() const { return spans_ || fingerprint_; }
  void keep_state(const void* frame);
  bool state_kept(const void* frame);

  bool pins_changed() const { return pin_changes_ == nullptr || *pin_changes_ != idle_pin_changes_; }

  const Fingerprint& fingerprint_;
  const Spans& spans_;
  const std::uint64_t* pin_changes_ = nullptr;
  MemorySnapshot snapshot_;
  std::vector<MemorySpan> at_hand_;
  Mode mode_ = Mode::None;
  const Picos& clock_;
  Picos quiet_since_ = 0;
  unsigned quiet_blocks_ = kProbeAfterBlocks;  // the quiet stretch before the next chance to probe
  Probe probe_;
  // The loop known idle: the length of its turn, where the turn starts, and the interrupts entered when
  // it was recognised.
  Duration turn_;
  std::uintptr_t idle_pc_ = 0;
  std::uint64_t idle_interrupts_ = 0;
  bool idle_reads_pins_ = false;
  std::uint64_t idle_pin_changes_ = 0;  // pin changes counted when it was recognised
  std::array<Record, kRecords> records_{};
  std::uint64_t turns_skipped_ = 0;
  std::uint64_t probes_ = 0;
};

}  // namespace vb
