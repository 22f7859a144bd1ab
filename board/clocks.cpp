#include "board/clocks.hpp"

namespace vb {

std::uint64_t Clocks::pll_hz() const {
  if (!pll_running) return 0;
  const unsigned input_div = (pllccr & 0x3u) + 1;
  const std::uint64_t source = (pllccr & 0x10u) != 0 ? kHocoHz : (main_osc_running ? kMainOscHz : 0);
  const unsigned mul_x2 = ((pllccr >> 8) & 0x3Fu) + 1;  // multiplier in halves
  return source * mul_x2 / (2 * input_div);
}

std::uint64_t Clocks::system_hz() const {
  switch (sckscr) {
    case 0: return kHocoHz;
    case 1: return kMocoHz;
    case 2: return kLocoHz;
    case 3: return main_osc_running ? kMainOscHz : 0;
    case 4: return sub_osc_running ? kSubOscHz : 0;
    case 5: return pll_hz();
    default: return 0;
  }
}

std::uint64_t Clocks::divided(unsigned shift) const {
  const unsigned code = (sckdivcr >> shift) & 0x7u;
  return system_hz() >> code;  // codes 0..6 divide by 1, 2, 4 ... 64
}

}  // namespace vb
