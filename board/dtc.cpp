/*
 * Models a transfer controller that moves data when an event slot activates it, following
 * descriptors that firmware keeps in memory. Requests gather in a set and are served one at a
 * time: the descriptor is loaded, its cost in clock cycles is scheduled as a delay, and the data
 * moves when that delay ends. The updated descriptor is then written back, the event router is
 * told the outcome, and the next request begins. The active slot, its descriptor and its address
 * are shared between the start and the end of a transfer.
 */
#include "board/dtc.hpp"

#include <cstring>

#include "board/model_kinds.hpp"

namespace vb {

namespace dtc {

namespace {
constexpr unsigned kModeShift = 30, kSizeShift = 28, kSourceShift = 26;
constexpr unsigned kChainBit = 23, kEachBit = 21, kRepeatAreaBit = 20, kDestinationShift = 18;

Step step_of(std::uint32_t field) {
  // Field values 0 and 1 both mean a fixed address.
  return field >= 2 ? static_cast<Step>(field) : Step::Fixed;
}
}  // namespace

Settings Settings::decode(std::uint32_t word) {
  Settings s;
  // Mode and size are cast unchecked, so a reserved value survives decoding; execute tests for it
  // before moving anything.
  s.mode = static_cast<Mode>((word >> kModeShift) & 3u);
  s.size = static_cast<Size>((word >> kSizeShift) & 3u);
  s.source = step_of((word >> kSourceShift) & 3u);
  s.destination = step_of((word >> kDestinationShift) & 3u);
  s.source_is_repeat_area = (word >> kRepeatAreaBit) & 1u;
  s.interrupt_each = (word >> kEachBit) & 1u;
  s.chain = (word >> kChainBit) & 1u;
  return s;
}

std::uint32_t Settings::encode() const {
  return static_cast<std::uint32_t>(mode) << kModeShift | static_cast<std::uint32_t>(size) << kSizeShift |
         static_cast<std::uint32_t>(source) << kSourceShift |
         static_cast<std::uint32_t>(destination) << kDestinationShift |
         std::uint32_t{source_is_repeat_area} << kRepeatAreaBit | std::uint32_t{interrupt_each} << kEachBit |
         std::uint32_t{chain} << kChainBit;
}

}  // namespace dtc

namespace {

BuiltModels build_dtc(const ModelEntry& e, const ModelServices& s) {
  e.only({});
  BuiltModels built;
  built.emplace_back("dtc", std::make_unique<Dtc>(s.scheduler, s.events, s.bus, s.clocks.domain(Clock::Iclk), s.warn));
  return built;
}
const ModelKindRegistration kDtc({"dtc", build_dtc});

dtc::Descriptor load(Address at) {
  dtc::Descriptor d;
  // The firmware address is used directly as a host address. Copying the bytes puts no alignment
  // demand on it.
  std::memcpy(&d, reinterpret_cast<const void*>(at), sizeof d);
  return d;
}

// Units per activation: one, or a block of the size in CRA's high byte (0 standing for 256).
unsigned units_of(const dtc::Descriptor& d) {
  if (dtc::Settings::decode(d.settings).mode != dtc::Mode::Block) return 1;
  // A CRA of 0x0400 is a block of 4 units.
  const unsigned size = d.cra >> 8;
  return size == 0 ? 256 : size;
}

// How far an address moves per unit of `bytes`.
Address stride(dtc::Step step, unsigned bytes) {
  switch (step) {
    case dtc::Step::Increment: return bytes;
    case dtc::Step::Decrement: return ~Address{bytes} + 1;  // minus `bytes`, modulo the address width
    case dtc::Step::Fixed: break;
  }
  return 0;
}

}  // namespace

Dtc::Dtc(Scheduler& scheduler, EventRouter& events, Bus& bus, ClockDomain& iclk, Warn warn)
    : scheduler_(scheduler), events_(events), bus_(bus), iclk_(iclk), warn_(std::move(warn)) {
  // Sets the cycle length once by hand, as the subscription only serves later calls.
  follow_iclk();
  iclk_follow_ = iclk_.subscribe([this] { follow_iclk(); });
}

void Dtc::follow_iclk() {
  // 1 us while the clock is stopped, as the core's.
  const std::uint64_t hz = iclk_.hz();
  // At 100 MHz a cycle is 10,000 ps; the test also avoids a division by zero.
  cycle_ = Duration::picos(hz == 0 ? kPicosPerUs : kPicosPerS / hz);
}

void Dtc::start() {
  started_ = true;
  events_.attach_transfer_controller(*this);
}

void Dtc::stop() {
  started_ = false;
  events_.attach_transfer_controller(nullptr);
}

void Dtc::reset() {
  // Cancelled first, so that no finish can run on the cleared state below.
  scheduler_.cancel(done_);
  if (started_) stop();
  vector_base_ = 0;
  requested_ = {};
  active_slot_ = -1;
  active_at_ = 0;
  transfers_ = 0;
  // Forgetting the keys lets the same warnings appear again after a reset.
  warned_.clear();
}

bool Dtc::activate(int slot) {
  // True means the request was not taken and nothing is recorded; false means it is in the set.
  if (!started_) return true;
  // A slot has one bit, so repeated requests while it waits become one transfer. The bit is
  // cleared when the transfer starts, so a request during the transfer is kept for another.
  requested_.set(slot);
  if (!busy()) begin_next();
  return false;
}

Address Dtc::descriptor_of(int slot) {
  Address entry = 0;
  if (vector_base_ != 0) {
    // The vector table is an array of addresses indexed by slot. With no table set, the entry
    // stays 0 and takes the same path as an empty one.
    std::memcpy(&entry, reinterpret_cast<const void*>(vector_base_ + static_cast<Address>(slot) * sizeof(Address)),
                sizeof entry);
  }
  if (entry == 0 || in_peripheral_region(entry)) {
    warn_once("vector " + std::to_string(slot),
              "transfer controller: slot " + std::to_string(slot) +
                  " activated it with no descriptor in its vector entry; the request goes to the CPU");
    return 0;
  }
  return entry;
}

void Dtc::begin_next() {
  // Loops only past slots without a descriptor; the first usable one is scheduled and ends the
  // search.
  while (requested_.any()) {
    int slot = -1;
    requested_.for_each([&](int n) {
      if (slot < 0) slot = n;
    });
    requested_.clear(slot);
    const Address at = descriptor_of(slot);
    if (at == 0) {
      // Nothing to execute: the transfer ends, so the slot interrupts the CPU from now on.
      events_.transfer_done(slot, true, false);
      continue;
    }
    active_slot_ = slot;
    active_at_ = at;
    // The descriptor is copied at the start, so firmware changes to it during the delay are not
    // seen, and a completed transfer writes over them.
    active_ = load(at);
    done_ = scheduler_.after(cost(active_), [this] { finish(); });
    return;
  }
}

Duration Dtc::cost(const dtc::Descriptor& d) const {
  const auto access = [](Address a) {
    return in_peripheral_region(a) ? kRegisterAccessCycles : kMemoryAccessCycles;
  };
  const unsigned per_unit = access(d.source) + access(d.destination);
  // Both accesses are priced by the starting addresses and multiplied by the units. A block of 4
  // from memory to a register costs 4 memory and 4 register accesses, plus the fixed start and
  // write-back cycles.
  return (kStartCycles + units_of(d) * per_unit + kWriteBackCycles) * cycle_;
}

void Dtc::finish() {
  // Kept in a local because active_slot_ is set to -1 before the slot is reported.
  const int slot = active_slot_;
  const bool each = dtc::Settings::decode(active_.settings).interrupt_each;
  // Busy until the write-back: a request that the moved data raises (a write to an empty transmit
  // register) waits for it, and its activation reads the descriptor as written back.
  const bool ended = execute(active_, active_at_, slot);
  active_slot_ = -1;
  ++transfers_;
  events_.transfer_done(slot, ended, each);
  begin_next();
}

bool Dtc::execute(dtc::Descriptor d, Address at, int slot) {
  const dtc::Settings s = dtc::Settings::decode(d.settings);
  const auto complain = [&](const char* what, const char* text) {
    warn_once(std::string(what) + " " + std::to_string(slot),
              "transfer controller: the descriptor of slot " + std::to_string(slot) + " " + text);
  };
  // Only warned about: the transfer this descriptor describes still goes ahead.
  if (s.chain) complain("chain", "asks for a chain, which is not executed");
  if (s.mode != dtc::Mode::Normal && s.mode != dtc::Mode::Repeat && s.mode != dtc::Mode::Block) {
    complain("mode", "has a reserved mode; nothing is moved");
    // Returning true reports the transfer as ended. The write-back is skipped, so the descriptor
    // in memory stays as it was.
    return true;
  }
  if (s.size != dtc::Size::Byte && s.size != dtc::Size::Half && s.size != dtc::Size::Word) {
    complain("size", "has a reserved unit size; nothing is moved");
    return true;
  }
  // The size code is a power of two: code 2 gives 4 bytes.
  const unsigned bytes = 1u << static_cast<unsigned>(s.size);
  const auto width = static_cast<Width>(bytes);
  const Address source_stride = stride(s.source, bytes);
  const Address destination_stride = stride(s.destination, bytes);
  const auto move = [&] {
    // Goes through the bus, so register reads and writes have their side effects, once per unit
    // and in order.
    bus_.write(d.destination, bus_.read(d.source, width), width);
    d.source += source_stride;
    d.destination += destination_stride;
  };
  // The side that returns to its start after a repeat or a block, and how far it moved per unit.
  Address& area = s.source_is_repeat_area ? d.source : d.destination;
  const Address area_stride = s.source_is_repeat_area ? source_stride : destination_stride;

  bool ended = false;
  const auto size = static_cast<std::uint8_t>(d.cra >> 8);
  const unsigned size_units = size == 0 ? 256 : size;
  switch (s.mode) {
    case dtc::Mode::Normal:
      move();
      // Here CRA is one 16-bit count: 1 ends with this unit, while 0 wraps to 65535 and so stands
      // for 65536 units.
      ended = --d.cra == 0;
      break;
    case dtc::Mode::Repeat: {
      move();
      auto count = static_cast<std::uint8_t>(d.cra & 0xFF);
      // CRA holds the size in its high byte and the units left in its low one. From 0x0401 the
      // count reaches 0, the area goes back 4 units and CRA becomes 0x0404. A repeat never reports
      // an end.
      if (--count == 0) {
        count = size;
        area -= area_stride * size_units;
      }
      d.cra = static_cast<std::uint16_t>(size << 8 | count);
      break;
    }
    case dtc::Mode::Block: {
      const Address start = area;
      for (unsigned i = 0; i < size_units; ++i) move();
      // Only the chosen side returns to its start; the other keeps the address it reached, ready
      // for the next block.
      area = start;
      d.cra = static_cast<std::uint16_t>(size << 8 | size);
      // CRB counts blocks, so the end comes with the last block and not with the last unit of
      // each.
      ended = --d.crb == 0;
      break;
    }
  }
  // The write-back (and perhaps the data) changed firmware memory behind the CPU's back.
  std::memcpy(reinterpret_cast<void*>(at), &d, sizeof d);
  bus_.note_memory_written();
  return ended;
}

void Dtc::warn_once(const std::string& key, const std::string& text) {
  // The keys include the slot, so each slot gets its own warning. The key is recorded even when
  // there is no warning function.
  if (warned_.insert(key).second && warn_) warn_(text);
}

}  // namespace vb
