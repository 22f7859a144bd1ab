// The ARM engine: the program's own Cortex-M33 image (from the target build) run instruction by
// instruction in Unicorn, on the same board models as the native engine.
//
//   - Memory: code flash and SRAM are host buffers mapped into the emulator; the peripheral region
//     (0x40000000 to 0x5FFFFFFF) is the board's bus, so register windows and the "unimplemented register"
//     warning work as for any other bus master. Other addresses fault, as the chip's bus does.
//   - Time: each basic block costs its instructions' cycles from the M33's table (m33_cycles.hpp) at the
//     core clock; the board's CPU serves what falls due and enters interrupts between blocks.
//   - Interrupts: the board's interrupt controller decides what is taken; the engine stacks the chip's
//     exception frame (8 words, 26 with live floating point), enters the slot's vector with EXC_RETURN in
//     LR and unstacks when the handler returns. PRIMASK (cpsid/cpsie) masks the controller; WFI waits on it.
//   - Kit calls: the image's kit shim traps (svc #0) into kit/sim through the KitBridge; callbacks run as
//     nested calls of chip code. The start-up's services (svc #1) set up the clocks and interrupt links.
//   - Idle loops: a block that loops on itself with the same registers, storing nothing and touching no
//     peripheral, is moved on by whole turns to just before the next event (the same instants as running it).
//   - Faults: a bus error, a write to flash, an undefined instruction, a bad vector, the stack below its
//     limit (MSPLIM) stop the program as the chip's fault handler would, with the place in the source.
//
// The engine runs on the board's CPU thread (its reset entry is what the CPU powers on), so run spans,
// stop requests and the host hand-off are the board's; when the Engine interface lands it takes their place.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/machine.hpp"
#include "engine/arm/arm_memory.hpp"
#include "engine/arm/elf_image.hpp"
#include "engine/arm/m33_cycles.hpp"

struct uc_struct;

namespace vb::arm {

class KitBridge;

class ArmEngine {
 public:
  // Loads `elf_path` for `board`; throws std::runtime_error with a readable message on failure.
  ArmEngine(vb::Machine& board, const std::string& elf_path);
  ~ArmEngine();
  ArmEngine(const ArmEngine&) = delete;
  ArmEngine& operator=(const ArmEngine&) = delete;

  // The reset entry the board's CPU runs: the image from its reset vector, for good.
  void reset();

  // A global of the image in chip memory: the host address of its bytes and its size on the chip.
  std::optional<std::pair<const std::uint8_t*, std::size_t>> global(const std::string& name);
  // Figures of the run so far: instructions, the deepest stack against its budget.
  std::uint64_t instructions() const { return instructions_; }
  std::uint32_t deepest_stack() const { return stack_top_ - lowest_sp_; }
  std::uint32_t stack_budget() const { return stack_top_ - stack_limit_; }
  const ElfImage& image() const { return elf_; }

  // For the emulator's hooks.
  void on_block(std::uint32_t address, std::uint32_t size);
  void on_interrupt(std::uint32_t number);
  void on_wfi(std::uint32_t address);
  bool on_bad_access(int type, std::uint64_t address, int size);
  std::uint64_t mmio_read(std::uint64_t offset, unsigned size);
  void mmio_write(std::uint64_t offset, unsigned size, std::uint64_t value);
  // An interrupt slot's handler, entered by the board's CPU.
  void take_interrupt(int slot);

 private:
  struct Saved;
  const BlockInfo& block(std::uint32_t address, std::uint32_t size);
  // Runs from `pc` until the code reaches `until`; a fault stops the program there for good.
  void run(std::uint32_t pc, std::uint32_t until);
  void nested_call(std::uint32_t fn, std::uint32_t arg, std::uint32_t sp);
  void kit_call();
  void service(std::uint32_t number);
  void spend(std::uint64_t cycles);
  // Something of the board's (a power-off) unwinds the firmware: the emulator stops at every level and
  // the unwinding goes on from the outermost, where no emulated frame lies between.
  template <class F>
  void guarded(F&& f);
  [[noreturn]] void fault(const std::string& what, std::uint32_t pc);
  std::uint32_t reg(int id);
  void set_reg(int id, std::uint32_t value);
  void idle_turns(std::uint32_t address, std::uint64_t cycles, std::uint32_t instructions, bool quiet);
  void skip_turns(std::uint64_t turn_cycles, std::uint32_t turn_instructions);

  vb::Machine& board_;
  ElfImage elf_;
  ArmMemory mem_;
  uc_struct* uc_ = nullptr;
  std::unique_ptr<KitBridge> bridge_;
  std::vector<std::uint32_t> block_index_;  // per halfword of flash: 1 + index into blocks_, 0 unknown
  std::vector<BlockInfo> blocks_;
  std::uint32_t stack_top_ = 0, stack_limit_ = 0, lowest_sp_ = 0;
  std::uint32_t next_expected_ = 0;
  std::uint64_t instructions_ = 0;
  bool check_sp_ = false, sync_mask_ = false, peripheral_touched_ = false;
  int handler_depth_ = 0;
  std::uint32_t block_at_ = 0;    // the block whose hook is charging its cycles (0: none at this level)
  std::uint32_t redo_block_ = 1;  // the block an interrupt was taken before, which starts again
  bool waiting_ = false;          // in a WFI
  // Idle loops: the head of the loop being watched (a block reached backwards), what its current turn
  // has cost and done, and the registers at the head's last visit.
  std::uint32_t loop_head_ = 0, last_block_ = 0, next_turn_start_ = 0;
  std::uint64_t loop_cycles_ = 0;
  std::uint32_t loop_instructions_ = 0, loop_blocks_ = 0;
  unsigned loop_backoff_ = 0;
  bool loop_clean_ = false;
  std::uint32_t loop_regs_[16] = {};
  bool loop_regs_known_ = false;
  bool stopping_ = false;
  std::exception_ptr unwinding_;
  std::string pending_fault_;
};

}  // namespace vb::arm
