// Clock domains: the rate of each follows the clock registers, subscribers hear of changes to theirs only,
// one exact conversion between ticks and time, and running peripherals re-timed at a change.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/clock_settings.hpp"
#include "board/gpt.hpp"
#include "board/sci.hpp"
#include "board/wiring.hpp"
#include "parts/serial_terminal.hpp"

namespace {

using vb::Clock;
using vb::Picos;

constexpr vb::PinId kTxd = 0x0109, kRxd = 0x010A;

// Sets one divider field of SCKDIVCR (the field at `shift`) to divide by 2^code.
void set_divider(vb::Board& b, unsigned shift, unsigned code) {
  b.clocks.sckdivcr = (b.clocks.sckdivcr & ~(7u << shift)) | (code << shift);
  b.clocks_changed();
}
constexpr unsigned kPclkaField = 12, kPclkdField = 0;

// A board at the programs' clocks with an idle CPU.
struct ClockDomains : ::testing::Test {
  ClockDomains() {
    board.power_on([] {});
    vb::clock_settings::apply(board.clocks);
    board.clocks_changed();
  }
  vb::Board board;
};

TEST(TickConversion, IsExactAndRoundsSoThatTicksComeBack) {
  struct Case {
    std::uint64_t hz, ticks;
    Picos picos;
  };
  const Case cases[] = {{100'000'000, 1, vb::ns(10)},
                        {100'000'000, 100'000'000, vb::seconds(1)},
                        {32'768, 1, 30'517'579},  // 30,517,578.125 ps, up to the next whole picosecond
                        {32'768, 32'768, vb::seconds(1)},
                        {3, 1, 333'333'333'334},
                        {50'000'000, 1ull << 40, 21'990'232'555'520'000}};
  for (const auto& c : cases) {
    EXPECT_EQ(vb::ticks_to_picos(c.ticks, c.hz), c.picos) << c.hz << " Hz, " << c.ticks;
    EXPECT_EQ(vb::picos_to_ticks(c.picos, c.hz), c.ticks) << c.hz << " Hz";
    EXPECT_EQ(vb::picos_to_ticks(c.picos - 1, c.hz), c.ticks - 1) << c.hz << " Hz";
  }
  EXPECT_EQ(vb::ticks_to_picos(1, 0), vb::kNever);  // a stopped clock never ticks
  EXPECT_EQ(vb::picos_to_ticks(vb::seconds(1), 0), 0u);
}

TEST_F(ClockDomains, OnlyTheDomainsWhoseRateChangedAreTold) {
  std::vector<std::string> told;
  auto note = [&](Clock c) {
    return board.clocks.domain(c).subscribe([&, c] {
      const auto& d = board.clocks.domain(c);
      told.push_back(std::string(d.name()) + " " + std::to_string(d.hz()));
    });
  };
  auto iclk = note(Clock::Iclk), pclka = note(Clock::Pclka), pclkb = note(Clock::Pclkb), sub = note(Clock::Subclk);
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> told;
    Picos cycle;
  };
  const Step steps[] = {
      {"PCLKA halved", [&] { set_divider(board, kPclkaField, 2); }, {"PCLKA 50000000"}, vb::ns(10)},
      {"nothing written", [&] { board.clocks_changed(); }, {}, vb::ns(10)},
      {"PCLKD halved, with no subscriber", [&] { set_divider(board, kPclkdField, 2); }, {}, vb::ns(10)},
      {"ICLK halved: the core's cycle follows", [&] { set_divider(board, 24, 2); }, {"ICLK 50000000"}, vb::ns(20)},
      {"PCLKB's subscriber gone, back to the middle-speed oscillator",
       [&] {
         pclkb.reset();
         board.clocks.sckscr = 1;
         board.clocks_changed();
       },
       {"ICLK 2000000", "PCLKA 2000000"},
       vb::ns(500)},
  };
  for (const auto& s : steps) {
    told.clear();
    s.change();
    EXPECT_EQ(told, s.told) << s.what;
    EXPECT_EQ(board.cpu.cycle_time(), s.cycle) << s.what;
  }
  EXPECT_EQ(board.clocks.domain(Clock::Subclk).hz(), 32'768u);  // the RTC's clock runs on
}

// The console channel sends two bytes back to back; PCLKA halves while the first is on the line. The
// first finishes at its rate, the second goes at the new one: every bit of 0x55 is an edge on the pin.
TEST_F(ClockDomains, SerialChannelRetimesAtAPclkaChangeAfterTheByteOnTheLine) {
  auto& sci = board.add<vb::Sci>(board, 9, vb::SciPins{kTxd, kRxd});
  auto& term = board.add<vb::SerialTerminal>(board, "console", kTxd, kRxd);
  board.ports.configure(kTxd, vb::pfs::peripheral(sci.pin_function()));
  sci.set_rate(0x40, 0, 53, 0);  // 8.64 us a bit at 100 MHz
  sci.enable(true, false);
  board.ports.enable_trace(true);
  const Picos t0 = board.now();
  sci.write_tdr(0x55);
  sci.write_tdr(0x55);
  board.run_until(t0 + vb::us(40));
  set_divider(board, kPclkaField, 2);
  EXPECT_EQ(sci.bit_time(), vb::ns(17'280));
  board.run_until(t0 + vb::us(400));

  std::vector<Picos> edges;
  for (const auto& c : board.ports.trace()) {
    if (c.pin == kTxd && c.when >= t0) edges.push_back(c.when - t0);
  }
  ASSERT_EQ(edges.size(), 20u);  // ten edges a frame: start, eight alternating bits, stop
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Picos expected = i < 10 ? vb::ns(8'640) * i : vb::ns(86'400) + vb::ns(17'280) * (i - 10);
    EXPECT_EQ(edges[i], expected) << "edge " << i;
  }
  EXPECT_EQ(term.received().substr(0, 1), "U");  // the first byte intact at 115200
  EXPECT_TRUE(sci.transmit_end());
}

// A running timer keeps the count it has reached and counts on at the new PCLKD.
TEST_F(ClockDomains, TimerKeepsItsCountAndGoesOnAtTheNewPclkd) {
  vb::Gpt& g = board.gpt(0);
  g.set_period(999);  // 10 us cycles at 100 MHz
  g.start();
  const Picos t0 = board.now();
  board.run_until(t0 + vb::us(5));
  ASSERT_EQ(g.count(), 500u);
  set_divider(board, kPclkdField, 2);  // 50 MHz: 20 ns a count
  EXPECT_EQ(g.count(), 500u);
  EXPECT_EQ(g.next_wrap_at(), t0 + vb::us(15));
  board.run_until(t0 + vb::us(16));
  EXPECT_EQ(g.count(), 50u);
  EXPECT_EQ(g.next_wrap_at(), t0 + vb::us(35));
}

}  // namespace
