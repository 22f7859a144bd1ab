// The clock generation circuit: oscillators, PLL and dividers as their registers set them, and the clock
// domains the chip's modules run in (ICLK for the core, PCLKA to PCLKD for the peripherals, FCLK, BCLK and
// the 32,768 Hz sub-clock of the RTC).
//
// A domain's rate always follows the registers. After firmware (or a test) has written them,
// `Clocks::update()` tells each domain's subscribers whose rate changed, so a running peripheral re-times
// itself: a serial channel's bit time, a timer's count, the core's cycle. Every conversion between ticks of
// a clock and virtual time goes through `ticks_to_picos` / `picos_to_ticks`, exact in 128 bits.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "board/time.hpp"

namespace vb {

// The first instant, from a tick edge, by which `ticks` whole ticks of a `hz` clock have passed (rounded
// up to the picosecond); kNever for a stopped clock or beyond the range of time.
Picos ticks_to_picos(std::uint64_t ticks, std::uint64_t hz);
// Whole ticks of a `hz` clock within `t` (rounded down). The two round so that
// picos_to_ticks(ticks_to_picos(n)) == n.
std::uint64_t picos_to_ticks(Picos t, std::uint64_t hz);

enum class Clock : std::uint8_t { Iclk, Pclka, Pclkb, Pclkc, Pclkd, Fclk, Bclk, Subclk };
inline constexpr std::size_t kClockDomains = 8;

class Clocks;

class ClockDomain {
 public:
  using Callback = std::function<void()>;

  // Held by a subscriber; ends the subscription when it goes (or is reset).
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept { *this = std::move(other); }
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset();

   private:
    friend class ClockDomain;
    struct List;
    Subscription(std::weak_ptr<List> list, std::uint64_t id) : list_(std::move(list)), id_(id) {}
    std::weak_ptr<List> list_;
    std::uint64_t id_ = 0;
  };

  ClockDomain(const ClockDomain&) = delete;
  ClockDomain& operator=(const ClockDomain&) = delete;

  Clock id() const { return id_; }
  std::string_view name() const;
  std::uint64_t hz() const;
  Picos ticks_to_picos(std::uint64_t ticks) const { return vb::ticks_to_picos(ticks, hz()); }
  std::uint64_t picos_to_ticks(Picos t) const { return vb::picos_to_ticks(t, hz()); }

  // `on_change` runs after each change of this domain's rate, with the new rate in force.
  [[nodiscard]] Subscription subscribe(Callback on_change);

 private:
  friend class Clocks;
  ClockDomain(const Clocks& clocks, Clock id);
  // Tells the subscribers if the rate has changed since they were last told.
  void update();

  const Clocks& clocks_;
  Clock id_;
  std::uint64_t told_hz_ = 0;
  std::shared_ptr<Subscription::List> subscribers_;
};

// The clock registers (reset state: the middle-speed on-chip oscillator, no division).
struct ClockRegisters {
  std::uint8_t sckscr = 1;       // system clock source: 0 HOCO, 1 MOCO, 2 LOCO, 3 main osc, 4 sub-clock, 5 PLL
  std::uint32_t sckdivcr = 0;    // dividers of FCLK, ICLK, BCLK, PCLKA..D
  std::uint16_t pllccr = 0;      // PLL input divider, source and multiplier
  bool pll_running = false;
  bool main_osc_running = false;
  bool sub_osc_running = false;
  std::uint8_t moscwtcr = 0;     // main oscillator wait-time setting
  std::uint8_t memwait = 0;
};

class Clocks : public ClockRegisters {
 public:
  Clocks();
  Clocks(const Clocks&) = delete;
  Clocks& operator=(const Clocks&) = delete;

  static constexpr std::uint64_t kMainOscHz = 24'000'000;
  static constexpr std::uint64_t kHocoHz = 20'000'000;
  static constexpr std::uint64_t kMocoHz = 8'000'000;
  static constexpr std::uint64_t kLocoHz = 32'768;
  static constexpr std::uint64_t kSubOscHz = 32'768;

  // Rates as the registers give them now.
  std::uint64_t pll_hz() const;
  std::uint64_t system_hz() const;
  std::uint64_t iclk() const { return divided(24); }
  std::uint64_t pclka() const { return divided(12); }
  std::uint64_t pclkb() const { return divided(8); }
  std::uint64_t pclkc() const { return divided(4); }
  std::uint64_t pclkd() const { return divided(0); }
  std::uint64_t bclk() const { return divided(16); }
  std::uint64_t fclk() const { return divided(28); }
  // The sub-clock: the 32,768 Hz oscillator, or the LOCO at the same rate, which runs from reset; so the
  // RTC's count clock never stops on this board.
  std::uint64_t subclk() const { return kSubOscHz; }
  std::uint64_t rate(Clock c) const;

  ClockDomain& domain(Clock c) { return *domains_[static_cast<std::size_t>(c)]; }
  const ClockDomain& domain(Clock c) const { return *domains_[static_cast<std::size_t>(c)]; }

  // After a write to the registers: notifies the domains whose rate changed.
  void update();
  // The registers back to their reset state (subscribers stay; update() tells them).
  void reset() { static_cast<ClockRegisters&>(*this) = ClockRegisters{}; }

 private:
  std::uint64_t divided(unsigned shift) const;
  std::array<std::unique_ptr<ClockDomain>, kClockDomains> domains_;
};

}  // namespace vb
