#include "engine/arm/arm_engine.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "board/bus.hpp"
#include "engine/arm/kit_bridge.hpp"
#include "kit/sim/sim.hpp"

extern "C" uint32_t SystemCoreClock;

namespace vb::arm {

namespace {

// Services of the image's start-up (engine/arm/startup.c), by the number it puts in r12.
enum Service : std::uint32_t {
  kSystemInit = 0,
  kClocks = 1,
  kRamReady = 2,
  kEventLinks = 3,
  kMainReturned = 4,
  kExit = 5,
  kAbort = 6,
  kAssert = 7,
  kFault = 8,
};

constexpr unsigned kSystemInitCycles = 200;  // as the native start-up charges
// Where a nested call of chip code returns to, and where a handler's return (a branch to an EXC_RETURN
// value) is sent: the last words of code flash, which no image reaches (checked at load), so the emulator
// stops there before fetching from them.
constexpr std::uint32_t kCallReturn = ArmMemory::kFlashSize - 16;
constexpr std::uint32_t kHandlerReturned = ArmMemory::kFlashSize - 8;
constexpr std::uint32_t kExcReturnThread = 0xFFFF'FFF9, kExcReturnHandler = 0xFFFF'FFF1;
constexpr std::uint32_t kExcReturnThreadFp = 0xFFFF'FFE9, kExcReturnHandlerFp = 0xFFFF'FFE1;
constexpr std::uint32_t kVectorTable = 0;  // VTOR: the table at the start of code flash
constexpr unsigned kIdleBackoff = 64;
constexpr unsigned kMaxLoopBlocks = 16;  // a loop that only waits is short
constexpr std::uint32_t kNoBlock = 1;  // no block starts at an odd address

ArmEngine* g_engine = nullptr;  // the engine of the run, for the interrupt slots' handler

void slot_handler() {
  if (g_engine != nullptr) g_engine->take_interrupt(kit::sim::board().cpu.active_slot());
}

void hook_block(uc_engine*, uint64_t address, uint32_t size, void* self) {
  static_cast<ArmEngine*>(self)->on_block(static_cast<std::uint32_t>(address), size);
}
void hook_interrupt(uc_engine*, uint32_t number, void* self) { static_cast<ArmEngine*>(self)->on_interrupt(number); }
void hook_wfi(uc_engine*, uint64_t address, uint32_t, void* self) {
  static_cast<ArmEngine*>(self)->on_wfi(static_cast<std::uint32_t>(address));
}
bool hook_bad_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
  return static_cast<ArmEngine*>(self)->on_bad_access(static_cast<int>(type), address, size);
}
uint64_t hook_mmio_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
  return static_cast<ArmEngine*>(self)->mmio_read(offset, size);
}
void hook_mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  static_cast<ArmEngine*>(self)->mmio_write(offset, size, value);
}

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string("ARM engine: ") + what + ": " + uc_strerror(e));
}

vb::Width width_of(unsigned size) {
  return size == 1 ? vb::Width::Byte : size == 2 ? vb::Width::Half : vb::Width::Word;
}

// The registers a nested call or an interrupt leaves as it found them.
constexpr int kSavedRegs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                              UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                              UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                              UC_ARM_REG_PC, UC_ARM_REG_XPSR};
constexpr int kSavedFp[] = {UC_ARM_REG_S0,  UC_ARM_REG_S1,  UC_ARM_REG_S2,  UC_ARM_REG_S3,  UC_ARM_REG_S4,
                            UC_ARM_REG_S5,  UC_ARM_REG_S6,  UC_ARM_REG_S7,  UC_ARM_REG_S8,  UC_ARM_REG_S9,
                            UC_ARM_REG_S10, UC_ARM_REG_S11, UC_ARM_REG_S12, UC_ARM_REG_S13, UC_ARM_REG_S14,
                            UC_ARM_REG_S15, UC_ARM_REG_FPSCR};
constexpr int kSavedCount = static_cast<int>(std::size(kSavedRegs));
constexpr int kFpCount = static_cast<int>(std::size(kSavedFp));

}  // namespace

struct ArmEngine::Saved {
  std::uint32_t regs[kSavedCount] = {};
  std::uint32_t fp[kFpCount] = {};
  void read(uc_engine* uc) {
    void* r[kSavedCount];
    for (int i = 0; i < kSavedCount; ++i) r[i] = &regs[i];
    uc_reg_read_batch(uc, const_cast<int*>(kSavedRegs), r, kSavedCount);
    void* f[kFpCount];
    for (int i = 0; i < kFpCount; ++i) f[i] = &fp[i];
    uc_reg_read_batch(uc, const_cast<int*>(kSavedFp), f, kFpCount);
  }
  void write(uc_engine* uc) {
    regs[15] |= 1;  // the program counter in Thumb state
    void* r[kSavedCount];
    for (int i = 0; i < kSavedCount; ++i) r[i] = &regs[i];
    uc_reg_write_batch(uc, const_cast<int*>(kSavedRegs), r, kSavedCount);
    void* f[kFpCount];
    for (int i = 0; i < kFpCount; ++i) f[i] = &fp[i];
    uc_reg_write_batch(uc, const_cast<int*>(kSavedFp), f, kFpCount);
  }
};

ArmEngine::ArmEngine(vb::Machine& board, const std::string& elf_path) : board_(board), elf_(elf_path) {
  for (const auto& seg : elf_.segments()) {
    std::uint8_t* at = mem_.host(seg.address, static_cast<std::uint32_t>(seg.bytes.size()));
    if (at == nullptr) throw std::runtime_error(elf_path + ": a segment at 0x" + std::to_string(seg.address) + " lies outside flash and RAM");
    std::copy(seg.bytes.begin(), seg.bytes.end(), at);
    if (seg.address < ArmMemory::kFlashSize && seg.address + seg.bytes.size() > kCallReturn) {
      throw std::runtime_error(elf_path + ": the image fills flash to its last words, which the engine keeps");
    }
  }
  const auto top = elf_.symbol("__StackTop"), limit = elf_.symbol("__StackLimit");
  if (!top || !limit) throw std::runtime_error(elf_path + " has no stack (not linked for the ARM engine)");
  stack_top_ = top->address;
  stack_limit_ = limit->address;
  lowest_sp_ = stack_top_;

  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M33), "the Cortex-M33 model");
  check(uc_mem_map_ptr(uc_, ArmMemory::kFlashBase, ArmMemory::kFlashSize, UC_PROT_READ | UC_PROT_EXEC, mem_.flash.data()),
        "mapping flash");
  check(uc_mem_map_ptr(uc_, ArmMemory::kRamBase, ArmMemory::kRamSize, UC_PROT_ALL, mem_.ram.data()), "mapping RAM");
  check(uc_mmio_map(uc_, vb::kPeripheralBase, vb::kPeripheralEnd - vb::kPeripheralBase, hook_mmio_read, this,
                    hook_mmio_write, this),
        "mapping the peripheral region");
  // Nested runs end where their code returns to: the same two addresses at every level (a nested
  // uc_emu_start would otherwise lose the `until` of the run it interrupts).
  check(uc_ctl_exits_enable(uc_), "exits");
  std::uint64_t exits[] = {kCallReturn, kHandlerReturned};
  check(uc_ctl_set_exits(uc_, exits, std::size(exits)), "exits");
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook_block), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook_interrupt), this, 1, 0), "trap hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(hook_bad_access), this, 1, 0), "fault hook");
  // WFI: each one in the code waits on the interrupt controller (a data word that looks like one only
  // costs a hook that never runs).
  for (const auto& seg : elf_.segments()) {
    if (seg.address >= ArmMemory::kFlashSize) continue;
    for (std::size_t i = 0; i + 1 < seg.bytes.size(); i += 2) {
      if (seg.bytes[i] == 0x30 && seg.bytes[i + 1] == 0xBF) {
        const std::uint64_t at = seg.address + i;
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hook_wfi), this, at, at), "WFI hook");
      }
    }
  }
  block_index_.assign(ArmMemory::kFlashSize / 2, 0);

  KitBridge::Calls calls;
  calls.stack_pointer = [this] { return reg(UC_ARM_REG_SP); };
  calls.call = [this](std::uint32_t fn, std::uint32_t arg, std::uint32_t sp) { nested_call(fn, arg, sp); };
  calls.problem = [this](const std::string& what) { board_.warn("ARM engine: " + what); };
  bridge_ = std::make_unique<KitBridge>(mem_, elf_, std::move(calls));
  g_engine = this;
}

ArmEngine::~ArmEngine() {
  if (g_engine == this) g_engine = nullptr;
  bridge_.reset();
  if (uc_ != nullptr) uc_close(uc_);
}

std::uint32_t ArmEngine::reg(int id) {
  std::uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

void ArmEngine::set_reg(int id, std::uint32_t value) { uc_reg_write(uc_, id, &value); }

std::optional<std::pair<const std::uint8_t*, std::size_t>> ArmEngine::global(const std::string& name) {
  const auto sym = elf_.symbol(name);
  if (!sym || sym->function) return std::nullopt;
  const std::uint8_t* at = mem_.host(sym->address, std::max<std::uint32_t>(sym->size, 1));
  if (at == nullptr) return std::nullopt;
  return std::make_pair(at, static_cast<std::size_t>(sym->size));
}

template <class F>
void ArmEngine::guarded(F&& f) {
  if (stopping_) {
    uc_emu_stop(uc_);
    return;
  }
  try {
    f();
  } catch (...) {
    // No exception may cross the emulator's generated code: stop it, and carry on unwinding from reset().
    if (!unwinding_) unwinding_ = std::current_exception();
    stopping_ = true;
    uc_emu_stop(uc_);
  }
}

void ArmEngine::reset() {
  // Every power-on starts from the image as loaded: its RAM, the stubs' tables, the engine's counts.
  stopping_ = false;
  unwinding_ = nullptr;
  handler_depth_ = 0;
  lowest_sp_ = stack_top_;
  next_expected_ = 0;
  const std::uint32_t sp = static_cast<std::uint32_t>(mem_.read(kVectorTable, 4));
  const std::uint32_t entry = static_cast<std::uint32_t>(mem_.read(kVectorTable + 4, 4));
  set_reg(UC_ARM_REG_SP, sp);
  set_reg(UC_ARM_REG_LR, kCallReturn | 1);
  for (int n = 0; n < vb::kIrqSlots; ++n) board_.irqs.slot(n).handler = nullptr;
  run(entry, kCallReturn);
  if (unwinding_) std::rethrow_exception(unwinding_);
  board_.cpu.idle_forever();
}

void ArmEngine::run(std::uint32_t pc, std::uint32_t until) {
  const std::uint32_t outer_block = block_at_;
  block_at_ = 0;
  const uc_err e = uc_emu_start(uc_, pc | 1, until, 0, 0);
  block_at_ = outer_block;
  if (stopping_) return;
  const std::uint32_t at = reg(UC_ARM_REG_PC);
  if (e != UC_ERR_OK || at != until) {
    std::string what = pending_fault_.empty() ? std::string("the core stopped: ") + uc_strerror(e) : pending_fault_;
    pending_fault_.clear();
    guarded([&] { fault(what, at); });
  }
}

void ArmEngine::fault(const std::string& what, std::uint32_t pc) {
  board_.fault(what, elf_.describe(pc));
  board_.cpu.idle_forever();
}

const BlockInfo& ArmEngine::block(std::uint32_t address, std::uint32_t size) {
  if (address < ArmMemory::kFlashSize) {
    std::uint32_t& slot = block_index_[address / 2];
    if (slot != 0 && blocks_[slot - 1].size == size) return blocks_[slot - 1];
    blocks_.push_back(decode_block(mem_.host(address, size), address, size));
    slot = static_cast<std::uint32_t>(blocks_.size());
    return blocks_.back();
  }
  // Code in RAM is decoded each time: it may change.
  static BlockInfo scratch;
  const std::uint8_t* code = mem_.host(address, size);
  scratch = code != nullptr ? decode_block(code, address, size) : BlockInfo{};
  return scratch;
}

void ArmEngine::spend(std::uint64_t cycles) { board_.cpu.spend_cycles_quietly(cycles); }

void ArmEngine::idle_turns(std::uint32_t address, std::uint64_t cycles, std::uint32_t instructions, bool quiet) {
  // A loop: a block reached by a branch backwards is its head, and one turn runs from the head to the head.
  // A turn that stored nothing, trapped into nothing, touched no peripheral and left every register as
  // the turn before did only waits: it is moved on by whole turns to just before the next event.
  const bool backwards = address != next_turn_start_ && address <= last_block_;
  last_block_ = address;
  if (address == loop_head_) {
    const std::uint64_t turn_cycles = loop_cycles_;
    const std::uint64_t turn_instructions = loop_instructions_;
    const bool clean = loop_clean_ && loop_blocks_ <= kMaxLoopBlocks;
    loop_cycles_ = 0;
    loop_instructions_ = 0;
    loop_blocks_ = 0;
    loop_clean_ = true;
    if (clean) skip_turns(turn_cycles, turn_instructions);
  } else if (backwards) {
    loop_head_ = address;
    loop_regs_known_ = false;
    loop_backoff_ = 0;
    loop_cycles_ = 0;
    loop_instructions_ = 0;
    loop_blocks_ = 0;
    loop_clean_ = true;
  }
  loop_cycles_ += cycles;
  loop_instructions_ += instructions;
  ++loop_blocks_;
  if (!quiet) loop_clean_ = false;
}

void ArmEngine::skip_turns(std::uint64_t turn_cycles, std::uint32_t turn_instructions) {
  // A loop that changes its registers (a count) is looked at again only after a while.
  if (loop_backoff_ > 0) {
    if (--loop_backoff_ == 0) loop_regs_known_ = false;
    return;
  }
  std::uint32_t regs[16];
  void* r[16];
  for (int i = 0; i < 16; ++i) r[i] = &regs[i];
  int ids[16];
  for (int i = 0; i < 16; ++i) ids[i] = kSavedRegs[i == 15 ? 16 : i];  // r0-r12, sp, lr, xpsr
  uc_reg_read_batch(uc_, ids, r, 16);
  // Registers of the turn before this one, or none yet.
  const bool same = loop_regs_known_ && std::equal(std::begin(regs), std::end(regs), std::begin(loop_regs_));
  const bool looked = loop_regs_known_;
  std::copy(std::begin(regs), std::end(regs), std::begin(loop_regs_));
  loop_regs_known_ = true;
  if (!same) {
    if (looked) loop_backoff_ = kIdleBackoff;
    return;
  }
  // Whole turns that end before the next event: nothing the loop reads changes until then.
  const vb::Picos turn = turn_cycles * board_.cpu.cycle_time().count();
  // Nothing due: an hour at most at a time, as the CPU's own idle wait goes.
  const vb::Picos now = board_.now(), due = std::min(board_.scheduler.next_due(), now + vb::Picos{3'600'000'000'000'000});
  if (turn == 0 || due <= now || board_.irqs.any_pending()) return;
  const std::uint64_t turns = (due - now - 1) / turn;
  if (turns < 2) return;
  instructions_ += (turns - 1) * turn_instructions;
  spend((turns - 1) * turn_cycles);
}

void ArmEngine::on_block(std::uint32_t address, std::uint32_t size) {
  guarded([&] {
    // The block an interrupt was taken before starts again once the handler has returned: its cycles
    // were charged, and it has not run a turn.
    if (address == redo_block_) {
      redo_block_ = kNoBlock;
      loop_clean_ = false;
      loop_regs_known_ = false;
      return;
    }
    const BlockInfo& b = block(address, size);
    std::uint64_t cycles = b.cycles;
    if (address != next_expected_) cycles += M33Cycles::kTakenBranch;  // the branch that led here
    next_expected_ = address + size;
    instructions_ += b.instructions;
    if (check_sp_) {
      check_sp_ = false;
      const std::uint32_t sp = reg(UC_ARM_REG_SP);
      lowest_sp_ = std::min(lowest_sp_, sp);
      if (sp < stack_limit_) {
        fault("stack overflow: the stack pointer went below its limit (MSPLIM) by " +
                  std::to_string(stack_limit_ - sp) + " bytes",
              address);
      }
    }
    check_sp_ = b.moves_sp;
    if (sync_mask_) {
      sync_mask_ = false;
      board_.cpu.set_irq_masked((reg(UC_ARM_REG_PRIMASK) & 1) != 0);
    }
    sync_mask_ = b.masks;
    const bool quiet = !b.stores && !b.calls_out && !b.masks && !peripheral_touched_ && address < ArmMemory::kFlashSize;
    peripheral_touched_ = false;
    block_at_ = address;
    if (board_.cpu.idle_skip) idle_turns(address, cycles, b.instructions, quiet);  // an idle loop moves on first
    next_turn_start_ = address + size;
    spend(cycles);
    block_at_ = 0;
  });
}

void ArmEngine::on_wfi(std::uint32_t address) {
  guarded([&] {
    // Interrupts taken while it waits return to the instruction after it.
    block_at_ = address + 2;
    waiting_ = true;
    board_.cpu.wait_for_interrupt();
    waiting_ = false;
    block_at_ = 0;
    set_reg(UC_ARM_REG_PC, (address + 2) | 1);
  });
}

bool ArmEngine::on_bad_access(int type, std::uint64_t address, int size) {
  char buf[160];
  const char* what = "access";
  switch (type) {
    case UC_MEM_READ_UNMAPPED: what = "read"; break;
    case UC_MEM_WRITE_UNMAPPED: what = "write"; break;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT: what = "instruction fetch"; break;
    case UC_MEM_WRITE_PROT: what = "write to flash"; break;
    default: break;
  }
  std::snprintf(buf, sizeof buf, "bus fault: %d-byte %s at 0x%08llx", size, what, static_cast<unsigned long long>(address));
  pending_fault_ = buf;
  return false;
}

std::uint64_t ArmEngine::mmio_read(std::uint64_t offset, unsigned size) {
  std::uint64_t v = 0;
  guarded([&] {
    peripheral_touched_ = true;
    v = board_.bus.read(vb::kPeripheralBase + offset, width_of(size));
  });
  return v;
}

void ArmEngine::mmio_write(std::uint64_t offset, unsigned size, std::uint64_t value) {
  guarded([&] {
    peripheral_touched_ = true;
    board_.bus.write(vb::kPeripheralBase + offset, static_cast<std::uint32_t>(value), width_of(size));
    board_.cpu.kit_changed_state();
  });
}

void ArmEngine::on_interrupt(std::uint32_t number) {
  guarded([&] {
    const std::uint32_t pc = reg(UC_ARM_REG_PC);
    switch (number) {
      case 2: {  // SVC: the instruction before the return address holds its number
        const auto svc = static_cast<std::uint32_t>(mem_.read(pc - 2, 2));
        if ((svc & 0xFF00) != 0xDF00) fault("an SVC the engine cannot read", pc);
        if ((svc & 0xFF) == 0) {
          kit_call();
        } else if ((svc & 0xFF) == 1) {
          service(reg(UC_ARM_REG_R12));
        } else {
          fault("SVC #" + std::to_string(svc & 0xFF) + " has no handler", pc - 2);
        }
        break;
      }
      case 7: {  // BKPT, at the instruction itself
        const auto bkpt = static_cast<std::uint32_t>(mem_.read(pc, 2));
        const std::uint32_t at = (bkpt & 0xFF00) == 0xBE00 ? pc : pc - 2;
        board_.breakpoint(static_cast<unsigned>(mem_.read(at, 1)), elf_.describe(at));
        set_reg(UC_ARM_REG_PC, (at + 2) | 1);
        break;
      }
      case 8:  // a branch to an EXC_RETURN value: the handler returns, and take_interrupt unstacks
        if (handler_depth_ == 0) fault("usage fault: EXC_RETURN in thread mode (INVPC)", pc);
        set_reg(UC_ARM_REG_PC, kHandlerReturned | 1);
        break;
      case 1:
        fault("usage fault: undefined instruction (UNDEFINSTR)", pc);
      case 3:
        fault("bus fault: instruction fetch (IBUSERR)", pc);
      case 4:
        fault("bus fault: data access (PRECISERR)", pc);
      case 17:
        fault("usage fault: no coprocessor (NOCP)", pc);
      case 18:
        fault("usage fault: invalid state (INVSTATE)", pc);
      case 19:
        fault("usage fault: stack overflow (STKOF)", pc);
      case 22:
        fault("usage fault: unaligned access (UNALIGNED)", pc);
      default:
        fault("exception " + std::to_string(number) + " raised by the core", pc);
    }
  });
}

void ArmEngine::kit_call() {
  std::uint32_t args[16];
  args[0] = reg(UC_ARM_REG_R0);
  args[1] = reg(UC_ARM_REG_R1);
  args[2] = reg(UC_ARM_REG_R2);
  args[3] = reg(UC_ARM_REG_R3);
  const std::uint32_t sp = reg(UC_ARM_REG_SP);
  for (std::uint32_t i = 4; i < 16; ++i) args[i] = static_cast<std::uint32_t>(mem_.read(sp + 4 * (i - 4), 4));
  const std::uint32_t index = reg(UC_ARM_REG_R12);
  const std::uint32_t result = bridge_->call(index, args);
  if (stopping_) return;
  set_reg(UC_ARM_REG_R0, result);
}

void ArmEngine::service(std::uint32_t number) {
  vb::Machine& b = board_;
  const std::uint32_t lr = reg(UC_ARM_REG_LR) & ~1u;
  auto text = [&](std::uint32_t at) {
    std::string s;
    for (const std::uint8_t* p = mem_.host(at); p != nullptr && *p != 0 && s.size() < 512; p = mem_.host(++at)) {
      s += static_cast<char>(*p);
    }
    return s;
  };
  switch (number) {
    case kSystemInit:
      SystemCoreClock = 0;
      b.cpu.spend_cycles(kSystemInitCycles);
      break;
    case kClocks:
      kit::sim::clock_setup();
      break;
    case kRamReady:
      SystemCoreClock = static_cast<std::uint32_t>(b.clocks.iclk());
      if (const auto s = elf_.symbol("SystemCoreClock")) mem_.write(s->address, SystemCoreClock, 4);
      break;
    case kEventLinks: {
      // The table's entries are as wide as the chip's compiler makes the event enum (short enums).
      const auto links = elf_.symbol("g_interrupt_event_link_select");
      const std::uint32_t width = links && links->size >= vb::kIrqSlots ? links->size / vb::kIrqSlots : 0;
      for (int n = 0; n < vb::kIrqSlots; ++n) {
        auto& slot = b.irqs.slot(n);
        slot.event = width != 0 ? static_cast<std::uint16_t>(mem_.read(links->address + width * n, std::min(width, 4u))) : 0;
        const auto vector = static_cast<std::uint32_t>(mem_.read(kVectorTable + 4 * (16 + n), 4));
        slot.handler = vector != 0 ? slot_handler : nullptr;
      }
      break;
    }
    case kMainReturned:
      b.cpu.idle_forever();
    case kExit:
      b.fault("exit(" + std::to_string(static_cast<std::int32_t>(reg(UC_ARM_REG_R0))) + ") called", elf_.describe(lr - 4));
      b.cpu.idle_forever();
    case kAbort:
      b.fault("abort() called", elf_.describe(lr - 4));
      b.cpu.idle_forever();
    case kAssert: {
      const std::string file = text(reg(UC_ARM_REG_R0)), function = text(reg(UC_ARM_REG_R2)),
                        expression = text(reg(UC_ARM_REG_R3));
      const int line = static_cast<int>(reg(UC_ARM_REG_R1));
      b.assertions.push_back({file, line, function, expression, b.now()});
      b.breakpoint(0, elf_.describe(lr - 4));
      b.park("assertion failed: " + expression + " in " + function + " (" + file + ":" + std::to_string(line) + ")");
    }
    case kFault:
      fault("a system exception", lr);
    default:
      fault("service " + std::to_string(number) + " is unknown to the engine", reg(UC_ARM_REG_PC));
  }
}

void ArmEngine::nested_call(std::uint32_t fn, std::uint32_t arg, std::uint32_t sp) {
  Saved saved;
  saved.read(uc_);
  set_reg(UC_ARM_REG_R0, arg);
  set_reg(UC_ARM_REG_SP, sp);
  set_reg(UC_ARM_REG_LR, kCallReturn | 1);
  const std::uint32_t expected = next_expected_;
  run(fn, kCallReturn);
  if (stopping_) return;
  saved.write(uc_);
  next_expected_ = expected;
  loop_clean_ = false;
  loop_regs_known_ = false;
}

void ArmEngine::take_interrupt(int slot) {
  if (stopping_) return;
  const std::uint32_t vector_at = kVectorTable + 4 * static_cast<std::uint32_t>(16 + slot);
  const auto handler = static_cast<std::uint32_t>(mem_.read(vector_at, 4));
  Saved saved;
  saved.read(uc_);
  // In a block's hook the emulator's program counter is not brought up to date (only at traps and at
  // the ends of its translated blocks): the block's own address is where the interrupt returns to.
  if (block_at_ != 0) saved.regs[15] = block_at_;
  const std::uint32_t pc = saved.regs[15] & ~1u;
  if ((handler & 1) == 0 || mem_.host(handler & ~1u, 2) == nullptr) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "bad vector for interrupt slot %d: 0x%08x (INVSTATE)", slot, handler);
    guarded([&] { fault(buf, pc); });
    return;
  }
  // The chip's exception frame: r0-r3, r12, lr, the return address and xPSR, and with live floating
  // point s0-s15 and FPSCR; the stack 8-byte aligned, the padding noted in the stacked xPSR's bit 9.
  const bool fp = (reg(UC_ARM_REG_CONTROL) & 4) != 0;
  const std::uint32_t bytes = fp ? 0x68 : 0x20;
  const std::uint32_t sp = saved.regs[13];
  const std::uint32_t frame = (sp - bytes) & ~7u;
  std::uint32_t xpsr = saved.regs[16];
  if (frame != sp - bytes) xpsr |= 1u << 9;
  const std::uint32_t stacked[8] = {saved.regs[0], saved.regs[1], saved.regs[2],  saved.regs[3],
                                    saved.regs[12], saved.regs[14], pc, xpsr};
  if (frame < stack_limit_) {
    guarded([&] { fault("stack overflow: the exception frame went below the stack limit (MSPLIM)", pc); });
    return;
  }
  for (int i = 0; i < 8; ++i) mem_.write(frame + 4 * i, stacked[i], 4);
  if (fp) {
    for (int i = 0; i < kFpCount; ++i) mem_.write(frame + 0x20 + 4 * i, saved.fp[i], 4);
  }
  lowest_sp_ = std::min(lowest_sp_, frame);
  const std::uint32_t exc_return =
      handler_depth_ > 0 ? (fp ? kExcReturnHandlerFp : kExcReturnHandler) : (fp ? kExcReturnThreadFp : kExcReturnThread);
  set_reg(UC_ARM_REG_SP, frame);
  set_reg(UC_ARM_REG_LR, exc_return);
  const std::uint32_t expected = next_expected_;
  ++handler_depth_;
  run(handler, kHandlerReturned);
  --handler_depth_;
  if (stopping_) return;
  // Return: the frame as the handler left it on the stack.
  for (int i = 0; i < 4; ++i) saved.regs[i] = static_cast<std::uint32_t>(mem_.read(frame + 4 * i, 4));
  saved.regs[12] = static_cast<std::uint32_t>(mem_.read(frame + 16, 4));
  saved.regs[14] = static_cast<std::uint32_t>(mem_.read(frame + 20, 4));
  saved.regs[15] = static_cast<std::uint32_t>(mem_.read(frame + 24, 4));
  const auto unstacked_xpsr = static_cast<std::uint32_t>(mem_.read(frame + 28, 4));
  saved.regs[16] = unstacked_xpsr & ~(1u << 9);
  if (fp) {
    for (int i = 0; i < kFpCount; ++i) saved.fp[i] = static_cast<std::uint32_t>(mem_.read(frame + 0x20 + 4 * i, 4));
  }
  saved.regs[13] = frame + bytes + ((unstacked_xpsr >> 9) & 1u) * 4;
  saved.write(uc_);
  next_expected_ = expected;
  if (block_at_ == pc && !waiting_) redo_block_ = pc;
}

}  // namespace vb::arm
