// The board's bus: 8-, 16- and 32-bit reads and writes at an address, as the transfer controller (or
// any code that holds a register address) makes them. The chip's peripheral region, 0x4000'0000 to
// 0x5FFF'FFFF, is served by the register windows the models map; any other address is host memory (on
// this board the address of firmware data is a host pointer, and no host memory lies in that region).
//
// A model declares its window as a table of registers, each with its offset, width, name and the
// callbacks that read and write it, rather than a hand-written switch. A register is reached at its own
// offset and width. An access in the region that no register answers (no window there, a register
// without that direction, or a different width) reads 0, changes nothing, and is reported once per
// address through the board's warning hook.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vb {

using Address = std::uintptr_t;

enum class Width : std::uint8_t { Byte = 1, Half = 2, Word = 4 };  // bytes

inline constexpr Address kPeripheralBase = 0x4000'0000;
inline constexpr Address kPeripheralEnd = 0x6000'0000;  // one past the region
constexpr bool in_peripheral_region(Address a) { return a >= kPeripheralBase && a < kPeripheralEnd; }

// One register of a window. An empty callback leaves that direction unimplemented.
struct Register {
  std::uint32_t offset;
  Width width;
  std::string name;
  std::function<std::uint32_t()> read;
  std::function<void(std::uint32_t)> write;
};

class Bus {
 public:
  using Warn = std::function<void(const std::string& line)>;
  explicit Bus(Warn warn) : warn_(std::move(warn)) {}
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Maps the registers of the window `name` at `base`; throws std::logic_error for a register outside
  // the peripheral region or over one already mapped (a wiring mistake of the board).
  void map(Address base, const std::string& name, std::vector<Register> registers);
  // A window made on first use: `make` maps its registers when an access (or a name asked for) first
  // falls in [base, base + size), so a board pays only for the windows something reaches.
  void map_on_first_use(Address base, Address size, std::function<void()> make);

  std::uint32_t read(Address address, Width width);
  void write(Address address, std::uint32_t value, Width width);

  // A device other than the firmware (the transfer controller) has written firmware memory: whatever
  // executes the firmware is told through `on_memory_written` (a loop it thought idle may see something
  // new).
  void note_memory_written() {
    if (on_memory_written) on_memory_written();
  }
  std::function<void()> on_memory_written;

  // The name of the register at `address` ("SCI9.TDR"), empty if none.
  std::string register_name(Address address);

 private:
  struct Mapped {
    std::string window;
    Register reg;
  };
  struct Pending {
    Address base;
    Address end;
    std::function<void()> make;
  };
  const Register* find(Address address, Width width);
  // Makes the window waiting for `address`, if one is; true if it did.
  bool make_window_at(Address address);
  void unimplemented(const char* what, Address address, Width width);

  Warn warn_;
  std::map<Address, Mapped> registers_;
  std::vector<Pending> pending_;
  std::set<Address> reported_;
};

}  // namespace vb
