// The serial channel on its own: frames on the wire at its bit time, receive errors as the chip reports
// them, and what a receiver at the wrong rate makes of a line.
#include <gtest/gtest.h>

#include "board/sci.hpp"
#include "bsp_elc.h"
#include "parts/serial_terminal.hpp"

namespace {

constexpr vb::PinId kTxd = 0x0109, kRxd = 0x010A;

// The clock set-up every program's start-up makes: PCLKA at 100 MHz.
void board_clocks(vb::Board& b) {
  b.clocks.main_osc_running = true;
  b.clocks.pll_running = true;
  b.clocks.pllccr = 0x3102;
  b.clocks.sckscr = 5;
  b.clocks.sckdivcr = 0x21021221;
}

// Runs the board's events up to `t` without a CPU: the peripheral and the part alone.
void advance(vb::Board& b, vb::Picos t) {
  while (b.scheduler.next_due() <= t) {
    b.scheduler.set_now(b.scheduler.next_due());
    b.scheduler.run_due();
  }
  b.scheduler.set_now(t);
}

struct Line : ::testing::Test {
  Line() {
    board_clocks(board);
    board.ports.configure(kTxd, 0x05010000);
    board.ports.configure(kRxd, 0x05010000);
    sci.set_rate(0x40, 0, 53, 0);  // 115,741 bit/s
    sci.enable(true, true);
    sci.set_interrupts(false, true, false);
    for (int s = 0; s < 4; ++s) board.irqs.slot(s).event = static_cast<std::uint16_t>(ELC_EVENT_SCI9_RXI + s);
  }
  vb::Board board;
  vb::Sci& sci = board.add<vb::Sci>(board, 9, vb::SciPins{kTxd, kRxd});
  vb::SerialTerminal& term = board.add<vb::SerialTerminal>(board, "console", kTxd, kRxd);
};

TEST_F(Line, ByteTakesTenBitTimesAndArrivesIntact) {
  board.ports.enable_trace(true);
  sci.write_tdr(0x41);
  advance(board, vb::us(200));
  EXPECT_EQ(term.received(), "A");
  // 'A' = 0x41: start bit, 1, five 0s, 1, 0, stop. The last edge is the rise into the stop bit.
  const auto& t = board.ports.trace();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().when, vb::ns(8640) * 9);
  EXPECT_TRUE(sci.transmit_end());
}

TEST_F(Line, ReceivedByteRaisesReceiveAndASecondUnreadOneOverruns) {
  term.send("xy");
  advance(board, vb::us(100));
  EXPECT_TRUE(board.irqs.slot(0).pending);  // RXI
  EXPECT_TRUE(sci.rdr_full());
  advance(board, vb::us(200));
  EXPECT_TRUE(sci.overrun());
  EXPECT_TRUE(board.irqs.slot(3).pending);  // ERI
  EXPECT_EQ(sci.read_rdr(), 'x');            // the first byte stays, the second is lost
}

TEST_F(Line, HeldLowLineIsAFramingErrorAndABreak) {
  board.ports.drive(kRxd, vb::Drive::Low);
  advance(board, vb::ms(1));
  EXPECT_TRUE(sci.framing_error());
  EXPECT_TRUE(sci.break_seen());
  EXPECT_TRUE(board.irqs.slot(3).pending);
}

TEST_F(Line, ParityMismatchIsReported) {
  sci.set_format({8, vb::Parity::Even, 1});
  term.set_format({8, vb::Parity::Odd, 1});
  term.send("a");
  advance(board, vb::ms(1));
  EXPECT_TRUE(sci.parity_error());
  EXPECT_FALSE(sci.framing_error());
}

TEST_F(Line, ReceiverAtTheWrongRateSeesWrongBytes) {
  struct Case {
    std::uint64_t baud;
    bool intact;
  };
  const Case cases[] = {{115200, true}, {110000, true}, {57600, false}, {230400, false}, {9600, false}};
  for (const auto& c : cases) {
    vb::Board b;
    auto& s = b.add<vb::Sci>(b, 9, vb::SciPins{kTxd, kRxd});
    auto& t = b.add<vb::SerialTerminal>(b, "console", kTxd, kRxd, c.baud);
    board_clocks(b);
    b.ports.configure(kTxd, 0x05010000);
    s.set_rate(0x40, 0, 53, 0);
    s.set_format({});
    s.enable(true, false);
    const std::string text = "Hello, board";
    std::size_t next = 0;
    s.write_tdr(static_cast<std::uint8_t>(text[next++]));
    for (vb::Picos at = 0; at < vb::ms(20); at += vb::us(10)) {
      advance(b, at);
      if (next < text.size() && s.tdr_empty()) s.write_tdr(static_cast<std::uint8_t>(text[next++]));
    }
    EXPECT_EQ(t.received() == text, c.intact) << c.baud << ": " << t.received();
  }
}

}  // namespace
