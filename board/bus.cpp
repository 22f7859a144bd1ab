/*
 * Routes each access by address: outside the peripheral region it goes straight to host memory,
 * inside it to the functions of a mapped register. Registers are kept sorted by address and never
 * overlap. Windows given to map_on_first_use wait in pending_ until a lookup or another mapping
 * touches their range. An access that no register serves is reported once for its address and
 * otherwise has no effect.
 */
#include "board/bus.hpp"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace vb {

namespace {
unsigned bytes(Width w) { return static_cast<unsigned>(w); }
}  // namespace

void Bus::map(Address base, const std::string& name, std::vector<Register> registers) {
  // A window waiting for first use where these registers go is made first, so an overlap is found now.
  for (const auto& r : registers) {
    // Every byte is probed, and repeatedly, since several waiting windows may cover it; each call
    // takes one off the list.
    for (Address a = base + r.offset; a < base + r.offset + bytes(r.width); ++a) {
      while (make_window_at(a)) {
      }
    }
  }
  // Registers go in one by one, so those before a refused one stay mapped.
  for (auto& r : registers) {
    const Address at = base + r.offset;
    if (!in_peripheral_region(at) || !in_peripheral_region(at + bytes(r.width) - 1)) {
      throw std::logic_error(name + "." + r.name + " lies outside the peripheral region");
    }
    // Neither the register before nor this one's successor may overlap it.
    auto next = registers_.lower_bound(at);
    // Checking two neighbours is enough because mapped registers never overlap each other. A
    // 4-byte register at 0x02 ends at 0x06 and hits one at 0x04; a register at the same address
    // also counts as next.
    const bool hits_next = next != registers_.end() && next->first < at + bytes(r.width);
    const bool hit_by_previous =
        next != registers_.begin() && std::prev(next)->first + bytes(std::prev(next)->second.reg.width) > at;
    if (hits_next || hit_by_previous) throw std::logic_error(name + "." + r.name + " overlaps another register");
    registers_.emplace(at, Mapped{name, std::move(r)});
  }
}

// The range is half-open: base + size already lies outside it.
void Bus::map_on_first_use(Address base, Address size, std::function<void()> make) {
  pending_.push_back({base, base + size, std::move(make)});
}

bool Bus::make_window_at(Address address) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (address < it->base || address >= it->end) continue;
    // Taken out and erased before it is called, because make may map registers and so come back
    // here. An entry still listed would be made again without end, and the iterator could be left
    // dangling.
    const std::function<void()> make = std::move(it->make);
    pending_.erase(it);
    make();
    return true;
  }
  return false;
}

// Only the exact start address and width match: a byte access to a 16-bit register finds nothing.
const Register* Bus::find(Address address, Width width) {
  auto it = registers_.find(address);
  if (it == registers_.end() && !pending_.empty() && make_window_at(address)) it = registers_.find(address);
  if (it == registers_.end() || it->second.reg.width != width) return nullptr;
  return &it->second.reg;
}

std::uint32_t Bus::read(Address address, Width width) {
  if (!in_peripheral_region(address)) {
    std::uint32_t v = 0;
    // The address is used as a host pointer. Copying bytes allows any alignment, and v starts at 0
    // so that a narrow read leaves the other bytes clear.
    std::memcpy(&v, reinterpret_cast<const void*>(address), bytes(width));
    return v;
  }
  const Register* r = find(address, width);
  if (r == nullptr || !r->read) {
    unimplemented("read", address, width);
    return 0;
  }
  return r->read();
}

void Bus::write(Address address, std::uint32_t value, Width width) {
  if (!in_peripheral_region(address)) {
    std::memcpy(reinterpret_cast<void*>(address), &value, bytes(width));
    return;
  }
  const Register* r = find(address, width);
  if (r == nullptr || !r->write) {
    unimplemented("write", address, width);
    return;
  }
  // Word is handled apart because shifting a 32-bit value by 32 is undefined. A half word gives (1
  // << 16) - 1 = 0xFFFF.
  const std::uint32_t mask = width == Width::Word ? 0xFFFF'FFFFu : (1u << (8 * bytes(width))) - 1;
  r->write(value & mask);
}

// Not a plain lookup: it may make a waiting window to learn the name. The result is empty if no
// register starts at the address.
std::string Bus::register_name(Address address) {
  if (!pending_.empty()) make_window_at(address);
  const auto it = registers_.find(address);
  return it == registers_.end() ? std::string{} : it->second.window + "." + it->second.reg.name;
}

void Bus::unimplemented(const char* what, Address address, Width width) {
  // The address alone is the key, so after a reported read a write to the same address is ignored
  // silently.
  if (!reported_.insert(address).second) return;
  char line[160];
  const std::string name = register_name(address);
  // A name appears when the register exists but lacks this width or direction. A line too long for
  // the buffer is cut off.
  std::snprintf(line, sizeof line, "unimplemented register: %u-bit %s at 0x%08llx%s%s (%s)", 8 * bytes(width), what,
                static_cast<unsigned long long>(address), name.empty() ? "" : ", ", name.c_str(),
                what[0] == 'r' ? "reads 0" : "ignored");
  if (warn_) warn_(line);
}

}  // namespace vb
