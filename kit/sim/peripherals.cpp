#include "kit/sim/peripherals.hpp"

#include <array>
#include <stdexcept>

#include "kit/sim/sim.hpp"

namespace kit::sim {

namespace {
std::array<vb::Sci*, 10> g_sci{};

// Transmit and receive pins of each channel as the board routes them (0xFFFF: not brought out).
constexpr vb::SciPins kNone{0xFFFF, 0xFFFF};
constexpr std::array<vb::SciPins, 10> kSciPins{{
    {0x040B, 0x040A},  // SCI0: P411 TXD0, P410 RXD0 (PMOD2)
    kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
    {0x0109, 0x010A},  // SCI9: P109 TXD9, P110 RXD9 (console)
}};
}  // namespace

vb::Sci& sci(int channel) {
  if (channel < 0 || channel >= static_cast<int>(g_sci.size()) ||
      !vb::valid_pin(kSciPins[static_cast<std::size_t>(channel)].txd)) {
    throw std::out_of_range("SCI channel not brought out on this board");
  }
  auto& s = g_sci[static_cast<std::size_t>(channel)];
  if (s == nullptr) s = &board().add<vb::Sci>(board(), channel, kSciPins[static_cast<std::size_t>(channel)]);
  return *s;
}

void reset_peripherals() { g_sci = {}; }

}  // namespace kit::sim
