// The data transfer controller (DTC): moves data between memory and peripheral registers when an
// interrupt request activates it, with no work of the CPU's.
//
// How the chip does it, and this model with it: a slot whose transfer enable is set (the DTCE bit of its
// event link register) activates the controller instead of interrupting the CPU. The controller reads
// entry n of its vector table (base in DTCVBR) for slot n, which locates that slot's descriptor in
// memory; executes the descriptor; writes the updated addresses and counts back into it; and then either
// passes the interrupt request on to the CPU or swallows it:
//   - normal mode: one unit per activation; the transfer count (CRA) counts down; at 0 the transfer ends;
//   - repeat mode: one unit per activation; after `size` units the counter reloads and the repeat area's
//     address returns to its start; the transfer never ends;
//   - block mode: one block of `size` units per activation; after each block the block area's address
//     returns to its start; the block count (CRB) counts down; at 0 the transfer ends.
// When a transfer ends, the slot's transfer enable is cleared and the request goes on to the CPU; with
// "interrupt after each transfer" (DISEL) it goes on after every activation. Addresses are fixed,
// incremented or decremented by the unit size (1, 2 or 4 bytes). Chained descriptors are not executed:
// a descriptor asking for a chain is warned about once and run alone.
//
// Every data access goes through the board's bus, so a descriptor may name peripheral registers (the
// ADC's data registers, a serial channel's TDR) as well as firmware memory (a host address here). The
// vector entries and descriptors are host memory; an entry is as wide as a host address.
//
// Each activation reads its vector entry and its descriptor once, at its start, as the chip does; the
// descriptor is written back when the activation ends.
//
// Time: an activation takes the cycles of the chip's sequence at ICLK (request, vector read, descriptor
// read, each unit's read and write, write-back); its data moves and its interrupt request reaches the CPU
// at the end of that span. Requests that arrive while the controller is busy wait and are served in the
// order of their slot numbers, the lowest first, as the chip prioritises them.
//
// The controller listens for activations only while its module is started (DTCST); stopped, a slot's
// transfer enable has no effect and its request goes to the CPU.
#pragma once

#include <cstdint>
#include <set>

#include "board/bus.hpp"
#include "board/clocks.hpp"
#include "board/device.hpp"
#include "board/event_router.hpp"
#include "board/scheduler.hpp"

namespace vb {

namespace dtc {

enum class Mode : std::uint8_t { Normal = 0, Repeat = 1, Block = 2 };
enum class Size : std::uint8_t { Byte = 0, Half = 1, Word = 2 };
// The chip's SM/DM field: 0 and 1 leave the address fixed.
enum class Step : std::uint8_t { Fixed = 0, Increment = 2, Decrement = 3 };

// The settings word of a descriptor: MRA in bits 31-24, MRB in bits 23-16, as the chip lays them out.
struct Settings {
  Mode mode = Mode::Normal;
  Size size = Size::Byte;
  Step source = Step::Fixed;
  Step destination = Step::Fixed;
  bool source_is_repeat_area = false;  // DTS: the source (else the destination) returns to its start
  bool interrupt_each = false;         // DISEL: the request goes on to the CPU after every activation
  bool chain = false;                  // CHNE

  static Settings decode(std::uint32_t word);
  std::uint32_t encode() const;
};

// A descriptor as the controller reads it from memory: the chip's layout, with addresses as wide as the
// host's. In repeat and block modes `cra` holds the size in its high byte and the counter in its low
// byte (0 standing for 256); in normal mode it is the transfer count (0 standing for 65536). `crb` is the
// block count of block mode (0 standing for 65536).
struct Descriptor {
  std::uint32_t settings;
  Address source;
  Address destination;
  std::uint16_t crb;
  std::uint16_t cra;
};

}  // namespace dtc

class Dtc : public Device, public TransferController {
 public:
  // Cycles of ICLK: from the request to the first data access (vector and four descriptor words), the
  // write-back of the descriptor, and each data access (memory, or a register through the peripheral
  // bus bridge).
  static constexpr unsigned kStartCycles = 7;
  static constexpr unsigned kWriteBackCycles = 3;
  static constexpr unsigned kMemoryAccessCycles = 1;
  static constexpr unsigned kRegisterAccessCycles = 2;

  Dtc(Scheduler& scheduler, EventRouter& events, Bus& bus, ClockDomain& iclk, Warn warn);

  // DTCVBR: where the vector table lies (a host address; entry n at base + n * sizeof(Address)).
  void set_vector_base(Address base) { vector_base_ = base; }
  // DTCST: the module started or stopped.
  void start();
  void stop();
  bool started() const { return started_; }
  // DTCSTS.ACT: a transfer under way.
  bool busy() const { return active_slot_ >= 0; }
  // Activations executed since power-on.
  std::uint64_t transfers() const { return transfers_; }

  // The request of `slot` activates the controller: it is served at once or after those ahead of it;
  // its interrupt request reaches the CPU, if it does, when its transfer is done.
  bool activate(int slot) override;

  void reset() override;

 private:
  // The descriptor of `slot`'s vector entry, or 0 (warned about) if there is none to execute.
  Address descriptor_of(int slot);
  void begin_next();
  void finish();
  // Executes descriptor `d` (read from `at`) for one activation and writes it back; true if the transfer
  // has ended.
  bool execute(dtc::Descriptor d, Address at, int slot);
  Duration cost(const dtc::Descriptor& d) const;
  void warn_once(const std::string& key, const std::string& text);
  void follow_iclk();

  Scheduler& scheduler_;
  EventRouter& events_;
  Bus& bus_;
  ClockDomain& iclk_;
  ClockDomain::Subscription iclk_follow_;
  Duration cycle_{};  // the core's cycle at ICLK, as the core counts it
  Warn warn_;
  Address vector_base_ = 0;
  bool started_ = false;
  SlotMask requested_;
  int active_slot_ = -1;
  Address active_at_ = 0;          // where the active descriptor lies
  dtc::Descriptor active_{};       // as read at the start of the activation
  Scheduler::Handle done_;
  std::uint64_t transfers_ = 0;
  std::set<std::string> warned_;
};

}  // namespace vb
