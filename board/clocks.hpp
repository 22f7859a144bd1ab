// The clock generation circuit: oscillators, PLL and dividers as their registers set them.
// Peripherals derive their rates from the computed clocks.
#pragma once

#include <cstdint>

namespace vb {

class Clocks {
 public:
  // Register values (reset state: the middle-speed on-chip oscillator, no division).
  std::uint8_t sckscr = 1;       // system clock source: 0 HOCO, 1 MOCO, 2 LOCO, 3 main osc, 4 sub-clock, 5 PLL
  std::uint32_t sckdivcr = 0;    // dividers of FCLK, ICLK, BCLK, PCLKA..D
  std::uint16_t pllccr = 0;      // PLL input divider, source and multiplier
  bool pll_running = false;
  bool main_osc_running = false;
  bool sub_osc_running = false;
  std::uint8_t moscwtcr = 0;     // main oscillator wait-time setting
  std::uint8_t memwait = 0;

  static constexpr std::uint64_t kMainOscHz = 24'000'000;
  static constexpr std::uint64_t kHocoHz = 20'000'000;
  static constexpr std::uint64_t kMocoHz = 8'000'000;
  static constexpr std::uint64_t kLocoHz = 32'768;
  static constexpr std::uint64_t kSubOscHz = 32'768;

  std::uint64_t pll_hz() const;
  std::uint64_t system_hz() const;
  std::uint64_t iclk() const { return divided(24); }
  std::uint64_t pclka() const { return divided(12); }
  std::uint64_t pclkb() const { return divided(8); }
  std::uint64_t pclkc() const { return divided(4); }
  std::uint64_t pclkd() const { return divided(0); }
  std::uint64_t bclk() const { return divided(16); }
  std::uint64_t fclk() const { return divided(28); }

  void reset() { *this = Clocks{}; }

 private:
  std::uint64_t divided(unsigned shift) const;
};

}  // namespace vb
