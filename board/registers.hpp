// Register windows declared as data: a window names its registers once, each with its offset, width
// and fields, and every field with its bits, its reset value and how it behaves under a read and a write
// (read-write, read-only, write-only, write-1-to-clear, write-0-to-clear). Bits no field names are
// reserved: they read as 0 and a write leaves them. The window keeps each register's stored value and
// puts it back to the fields' reset values at power-on, so no model restates its reset by hand.
//
// A model binds a register to itself with two callbacks: `read` shows the model's live state (it gets
// the stored value and deposits the fields the model keeps), and `written` acts as the firmware's store
// would (start a conversion, clear a flag, raise an event) once the stored value has taken the write by
// the fields' rules. A field is read and deposited through its declaration (`kAdst.of(v)`,
// `kAdst(1)`), so no hand-written shift or mask appears in a model's window.
//
// Mapped on the board's bus, a register is reached at its own offset and width; a register with no
// readable field has no read, one with no writable field no write, and the bus reports such an access as
// it reports any address no model implements.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/bus.hpp"
#include "board/device.hpp"

namespace vb {

enum class Access : std::uint8_t {
  ReadWrite,
  ReadOnly,          // a write leaves it as it is
  WriteOnly,         // reads as 0; a write reaches the model
  WriteOneToClear,   // a flag: writing 1 clears it, writing 0 leaves it
  WriteZeroToClear,  // a flag: writing 0 clears it, writing 1 leaves it
};

// A field of a register: `bits` bits from bit `lsb`.
struct Field {
  const char* name;
  std::uint8_t lsb;
  std::uint8_t bits = 1;
  Access access = Access::ReadWrite;
  std::uint32_t reset = 0;

  constexpr std::uint32_t ones() const { return bits >= 32 ? 0xFFFF'FFFFu : (1u << bits) - 1; }
  constexpr std::uint32_t mask() const { return ones() << lsb; }
  // The field's value in the register value `reg`.
  constexpr std::uint32_t of(std::uint32_t reg) const { return (reg >> lsb) & ones(); }
  constexpr bool in(std::uint32_t reg) const { return (reg & mask()) != 0; }
  // The register bits that hold `value` in this field.
  constexpr std::uint32_t operator()(std::uint32_t value) const { return (value & ones()) << lsb; }
  // `reg` with this field replaced by `value`.
  constexpr std::uint32_t deposit(std::uint32_t reg, std::uint32_t value) const {
    return (reg & ~mask()) | (*this)(value);
  }
};

// What a store did to a register, for the model's `written` callback.
struct RegisterWrite {
  std::uint32_t raw;     // the value the store wrote
  std::uint32_t before;  // the stored value before it
  std::uint32_t value;   // the stored value after it, by the fields' rules
  std::uint32_t operator[](const Field& f) const { return f.of(value); }
  // The store wrote 1s into the field (a write-only trigger, a start bit).
  bool wrote_one(const Field& f) const { return f.in(raw); }
  // The store clears the flag: a 1 into a write-1-to-clear field, a 0 into a write-0-to-clear field.
  bool clears(const Field& f) const {
    return f.access == Access::WriteZeroToClear ? !f.in(raw) : f.access == Access::WriteOneToClear && f.in(raw);
  }
};

class RegisterWindow : public Device {
 public:
  using Read = std::function<std::uint32_t(std::uint32_t stored)>;
  using Written = std::function<void(const RegisterWrite&)>;

  explicit RegisterWindow(std::string name) : name_(std::move(name)) {}
  RegisterWindow(const RegisterWindow&) = delete;
  RegisterWindow& operator=(const RegisterWindow&) = delete;
  const std::string& name() const { return name_; }

  // Declares the register `name` at `offset`; throws std::logic_error for fields that overlap or lie
  // beyond its width (a mistake in the declaration).
  RegisterWindow& reg(std::string name, std::uint32_t offset, Width width, const std::vector<Field>& fields,
                      Read read = {}, Written written = {});

  // A read and a write at `offset` as the bus makes them (0 and nothing for no such register).
  std::uint32_t read(std::uint32_t offset);
  void write(std::uint32_t offset, std::uint32_t value);
  // The stored value of the register at `offset`, without the model's live state.
  std::uint32_t stored(std::uint32_t offset) const;
  // Replaces stored bits from the model's side (a flag the model raised).
  void set_stored(std::uint32_t offset, std::uint32_t value);

  // Maps every register on `bus` at `base + offset`, under the window's name.
  void map(Bus& bus, Address base);
  // Every register back to its fields' reset values.
  void reset() override;

 private:
  struct Reg {
    std::string name;
    std::uint32_t offset = 0;
    Width width = Width::Byte;
    std::uint32_t reset = 0;
    std::uint32_t readable = 0;  // bits a read shows
    std::uint32_t written = 0;   // bits a write stores as written (read-write, write-only)
    std::uint32_t w1c = 0, w0c = 0;
    std::uint32_t value = 0;
    Read read;
    Written on_write;
  };
  std::uint32_t read(Reg& r);
  void write(Reg& r, std::uint32_t raw);
  Reg* find(std::uint32_t offset);
  const Reg* find(std::uint32_t offset) const;

  std::string name_;
  std::vector<Reg> regs_;
};

}  // namespace vb
