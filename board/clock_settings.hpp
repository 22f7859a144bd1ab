// The clock set-up every program of the board starts with, written once: the PLL from the 24 MHz main
// oscillator to 200 MHz, ICLK, PCLKA and PCLKD at 100 MHz, FCLK, BCLK, PCLKB and PCLKC at 50 MHz, and the
// waits the start-up makes for the oscillators to settle.
#pragma once

#include <cstdint>

#include "board/clocks.hpp"
#include "board/time.hpp"

namespace vb::clock_settings {

inline constexpr std::uint16_t kPllccr = 0x3102;       // main oscillator / 3, times 25
inline constexpr std::uint32_t kSckdivcr = 0x21021221;  // FCLK /4, ICLK /2, BCLK /4, PCLKA /2, PCLKB-C /4, PCLKD /2
inline constexpr std::uint8_t kSckscr = 5;              // the PLL
inline constexpr std::uint8_t kMoscwtcr = 9;
inline constexpr std::uint8_t kMemwait = 1;             // one wait state for flash above 50 MHz

inline constexpr Duration kMainOscSettle = us(300);
inline constexpr Duration kPllLock = us(100);

// Every register as start-up leaves it, at once (no waits): for a board set up without firmware.
inline void apply(Clocks& c) {
  c.sub_osc_running = true;
  c.moscwtcr = kMoscwtcr;
  c.main_osc_running = true;
  c.pllccr = kPllccr;
  c.pll_running = true;
  c.memwait = kMemwait;
  c.sckscr = kSckscr;
  c.sckdivcr = kSckdivcr;
}

}  // namespace vb::clock_settings
