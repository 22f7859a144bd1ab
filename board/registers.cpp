/*
 * Turns field declarations into per-register bit masks and applies them to every access. `reg`
 * builds the masks once; `read` and `write` then combine the stored value, the masks and the
 * model's callbacks, and `map` exposes the same two paths on the bus. Registers are declared first
 * and mapped afterwards.
 */
#include "board/registers.hpp"

#include <stdexcept>

namespace vb {

RegisterWindow& RegisterWindow::reg(std::string name, std::uint32_t offset, Width width,
                                    const std::vector<Field>& fields, Read read, Written written) {
  Reg r;
  r.name = std::move(name);
  r.offset = offset;
  r.width = width;
  const unsigned bits = 8 * static_cast<unsigned>(width);
  std::uint32_t taken = 0;
  for (const Field& f : fields) {
    // In an 8-bit register a field at bit 6 with 3 bits ends at 9 and throws. The register is
    // appended only after all fields pass, so a throw leaves the window unchanged.
    if (f.bits == 0 || f.lsb + f.bits > bits || (taken & f.mask()) != 0) {
      throw std::logic_error(name_ + "." + r.name + "." + f.name + " overlaps another field or lies beyond the register");
    }
    taken |= f.mask();
    r.reset |= f(f.reset);
    switch (f.access) {
      case Access::ReadWrite: r.readable |= f.mask(); r.written |= f.mask(); break;
      case Access::ReadOnly: r.readable |= f.mask(); break;
      case Access::WriteOnly: r.written |= f.mask(); break;
      case Access::WriteOneToClear: r.readable |= f.mask(); r.w1c |= f.mask(); break;
      case Access::WriteZeroToClear: r.readable |= f.mask(); r.w0c |= f.mask(); break;
    }
  }
  r.value = r.reset;
  r.read = std::move(read);
  r.on_write = std::move(written);
  regs_.push_back(std::move(r));
  return *this;
}

// Matches only a register's starting offset, and the pointer holds until the next `reg` call may
// move the vector.
RegisterWindow::Reg* RegisterWindow::find(std::uint32_t offset) {
  for (auto& r : regs_) {
    if (r.offset == offset) return &r;
  }
  return nullptr;
}

const RegisterWindow::Reg* RegisterWindow::find(std::uint32_t offset) const {
  for (const auto& r : regs_) {
    if (r.offset == offset) return &r;
  }
  return nullptr;
}

// The mask comes after the callback, so write-only and reserved bits read as 0 whatever the model
// returns.
std::uint32_t RegisterWindow::read(Reg& r) { return (r.read ? r.read(r.value) : r.value) & r.readable; }

void RegisterWindow::write(Reg& r, std::uint32_t raw) {
  const std::uint32_t before = r.value;
  // With bits 4-7 read-write, bit 0 write-1-to-clear and bit 1 write-0-to-clear, storing 0x21 over
  // 0x13 gives 0x23, then 0x22, then 0x20.
  std::uint32_t v = (before & ~r.written) | (raw & r.written);
  v &= ~(raw & r.w1c);
  v &= raw | ~r.w0c;
  // Stored before the callback runs, so a callback that calls `set_stored` has the last word.
  r.value = v;
  if (r.on_write) r.on_write({raw, before, v});
}

std::uint32_t RegisterWindow::read(std::uint32_t offset) {
  Reg* r = find(offset);
  return r == nullptr ? 0 : read(*r);
}

void RegisterWindow::write(std::uint32_t offset, std::uint32_t value) {
  if (Reg* r = find(offset)) write(*r, value);
}

std::uint32_t RegisterWindow::stored(std::uint32_t offset) const {
  const Reg* r = find(offset);
  return r == nullptr ? 0 : r->value;
}

// Bypasses the fields' write rules and the model's callback.
void RegisterWindow::set_stored(std::uint32_t offset, std::uint32_t value) {
  if (Reg* r = find(offset)) r->value = value;
}

void RegisterWindow::map(Bus& bus, Address base) {
  std::vector<Register> out;
  out.reserve(regs_.size());
  for (std::size_t i = 0; i < regs_.size(); ++i) {
    const Reg& r = regs_[i];
    Register b{r.offset, r.width, r.name, {}, {}};
    // Captures the index, not the address, because a later `reg` may reallocate the vector.
    if (r.readable != 0) b.read = [this, i] { return read(regs_[i]); };
    if ((r.written | r.w1c | r.w0c) != 0) b.write = [this, i](std::uint32_t v) { write(regs_[i], v); };
    out.push_back(std::move(b));
  }
  bus.map(base, name_, std::move(out));
}

void RegisterWindow::reset() {
  // No write callback runs here, so models are not told.
  for (auto& r : regs_) r.value = r.reset;
}

}  // namespace vb
