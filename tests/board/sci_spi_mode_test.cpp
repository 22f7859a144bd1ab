// A serial channel as a simple-SPI master: the bit time from BRR and CKS, the bytes on the data line in
// their bit order, the clock's phase and polarity, and a transfer controller fed by transmit-data-empty
// keeping a long write back to back up to transmit end.
#include <gtest/gtest.h>

#include <vector>

#include "board/sci.hpp"
#include "board/wiring.hpp"
#include "stand_in.hpp"

namespace {

using vb::Picos;
using Edge = std::pair<Picos, bool>;

constexpr vb::PinId kMosi = 0x0207, kSck = 0x0400;
constexpr int kRxiSlot = 0, kTxiSlot = 1, kTeiSlot = 2;

// Runs the board's events up to `t` without a CPU: the peripheral alone.
void advance(vb::Board& b, Picos t) {
  while (b.scheduler.next_due() <= t) {
    b.scheduler.set_now(b.scheduler.next_due());
    b.scheduler.run_due();
  }
  b.scheduler.set_now(t);
}

// The chip's transfer controller in its simplest part: each activation writes the next byte of `data`
// to the channel's transmit data register through the bus; the request goes on to the CPU with the last.
class ByteFeeder : public vb::TransferController {
 public:
  ByteFeeder(vb::Board& board, std::vector<std::uint8_t> data) : board_(board), data_(std::move(data)) {}
  bool activate(int slot) override {
    board_.bus.write(vb::sci_base(4) + 3, data_[next_++], vb::Width::Byte);
    if (next_ < data_.size()) return false;
    board_.irqs.set_transfer(slot, false);
    return true;
  }
  std::size_t fed() const { return next_; }

 private:
  vb::Board& board_;
  std::vector<std::uint8_t> data_;
  std::size_t next_ = 0;
};

// Level changes of one pin, as instants relative to `t0`.
std::vector<std::pair<Picos, bool>> edges(const vb::Board& b, vb::PinId pin, Picos t0) {
  std::vector<std::pair<Picos, bool>> out;
  for (const auto& c : b.ports.trace()) {
    if (c.pin == pin && c.when >= t0 && c.edge) out.emplace_back(c.when - t0, c.level);
  }
  return out;
}

class SpiMaster : public ::testing::Test {
 protected:
  SpiMaster() {
    stand_in::set_board_clocks(board);
    board.ports.configure(kMosi, vb::pfs::peripheral(vb::wiring::sci_function(4)));
    board.ports.enable_trace(true);
    for (int s = 0; s < 4; ++s) board.irqs.slot(s).event = vb::event::sci(4, static_cast<vb::SciEvent>(s));
  }
  // Simple-SPI master at BRR 3, CKS 0 (6.25 Mbit/s), transmitter on.
  void open(vb::ClockedFormat f = {}) { open(sci, f); }
  static void open(vb::Sci& sci, vb::ClockedFormat f) {
    sci.set_spi_master(f);
    sci.set_rate(0, 0, 3, 0);
    sci.enable(true, false);
  }
  vb::Board board;
  vb::Sci& sci = *board.sci(4);
};

TEST_F(SpiMaster, BitTimeIsPclkOverFourTimesFourToTheCksTimesBrrPlusOne) {
  struct Case {
    std::uint8_t cks, brr, semr, mddr;
    Picos bit;
  };
  for (const Case c : {Case{0, 3, 0, 0, vb::ns(160)}, Case{0, 0, 0, 0, vb::ns(40)}, Case{1, 3, 0, 0, vb::ns(640)},
                       Case{3, 255, 0, 0, vb::us(655) + vb::ns(360)},
                       Case{0, 3, 0x04, 128, vb::ns(320)},     // modulation at half the clocks
                       Case{0, 3, 0x00, 128, vb::ns(160)}}) {  // a duty without modulation on
    sci.set_spi_master({});
    sci.set_rate(c.semr, c.cks, c.brr, c.mddr);
    EXPECT_EQ(sci.bit_time(), c.bit) << "cks " << int(c.cks) << " brr " << int(c.brr);
  }
}

TEST_F(SpiMaster, ByteLeavesInItsBitOrderAndTheLineHoldsItsLastBit) {
  struct Case {
    bool msb_first;
    std::uint8_t byte;
    std::vector<std::pair<Picos, bool>> edges;
  };
  const Case cases[] = {
      {true, 0xF8, {{0, true}, {vb::ns(800), false}}},  // a WS2812 1: 800 ns high, 480 ns low
      {true, 0xC0, {{0, true}, {vb::ns(320), false}}},  // a WS2812 0: 320 ns high, 960 ns low
      {false, 0x1F, {{0, true}, {vb::ns(800), false}}},
      {true, 0x01, {{vb::ns(1120), true}}},             // ends high and stays there
      {true, 0x00, {}},
  };
  for (const auto& c : cases) {
    sci.enable(false, false);
    open({.msb_first = c.msb_first});
    advance(board, board.now() + vb::us(1));  // past the previous case's lines letting go
    const Picos t0 = board.now();
    sci.write_tdr(c.byte);
    advance(board, t0 + vb::us(5));
    EXPECT_EQ(edges(board, kMosi, t0), c.edges) << "byte " << int(c.byte);
    EXPECT_TRUE(sci.transmit_end());
  }
}

TEST_F(SpiMaster, ClockPhaseAndPolarityPlaceTheClockEdgesAroundTheDataChange) {
  // A channel with its clock brought out (the board leaves SCI4's in the chip).
  vb::Sci& sci = board.add<vb::Sci>(board, 4, vb::SciPins{kMosi, 0x0206, kSck});
  board.ports.configure(kSck, vb::pfs::peripheral(vb::wiring::sci_function(4)));
  struct Case {
    bool idle_high, second_edge;
    bool first_level;   // the clock's level leaving idle
    Picos first_edge;   // from the start of the byte
  };
  for (const Case c : {Case{false, false, true, vb::ns(80)}, Case{true, false, false, vb::ns(80)},
                       Case{false, true, true, 0}, Case{true, true, false, 0}}) {
    sci.enable(false, false);
    open(sci, {.msb_first = true, .clock_idle_high = c.idle_high, .data_on_second_edge = c.second_edge});
    advance(board, board.now() + vb::us(1));
    const Picos t0 = board.now();
    EXPECT_EQ(board.ports.level(kSck), c.idle_high);
    sci.write_tdr(0xA5);
    advance(board, t0 + vb::us(5));
    const auto clock = edges(board, kSck, t0);
    ASSERT_EQ(clock.size(), 16u);
    EXPECT_EQ(clock[0], Edge(c.first_edge, c.first_level));
    EXPECT_EQ(clock[1], Edge(c.first_edge + vb::ns(80), !c.first_level));
    EXPECT_EQ(clock.back().first, c.first_edge + vb::ns(1200));
    EXPECT_EQ(board.ports.level(kSck), c.idle_high);  // back at idle after the byte
  }
}

TEST_F(SpiMaster, TransferFedByTransmitEmptyKeepsBytesBackToBackUntilTransmitEnd) {
  std::vector<std::uint8_t> frame(444, 0xC0);
  for (int i = 0; i < 60; ++i) frame[i] = 0x00;
  frame[60] = 0xF8;
  ByteFeeder feeder(board, frame);
  board.events.attach_transfer_controller(feeder);
  board.irqs.set_transfer(kTxiSlot, true);
  open();
  const Picos t0 = board.now();
  sci.set_interrupts(true, false, false);  // transmit-data-empty now: the first byte
  advance(board, t0 + vb::us(566));
  EXPECT_EQ(feeder.fed(), 444u);
  EXPECT_TRUE(board.irqs.slot(kTxiSlot).pending);  // passed on with the last byte
  EXPECT_FALSE(board.irqs.slot(kRxiSlot).pending);
  EXPECT_FALSE(sci.transmit_end());
  sci.set_interrupts(false, false, true);
  advance(board, t0 + vb::us(600));
  EXPECT_TRUE(board.irqs.slot(kTeiSlot).pending);
  EXPECT_TRUE(sci.transmit_end());
  const auto mosi = edges(board, kMosi, t0);
  // 60 low bytes, then one LED-bit pulse per byte, 1.28 us apart, the first a 1, the last ending low at
  // 444 x 8 bits of 160 ns = 568.32 us.
  ASSERT_EQ(mosi.size(), 2u * 384);
  EXPECT_EQ(mosi[0], Edge(vb::us(76) + vb::ns(800), true));
  EXPECT_EQ(mosi[1], Edge(vb::us(77) + vb::ns(600), false));
  EXPECT_EQ(mosi[2].first, vb::us(78) + vb::ns(80));
  EXPECT_EQ(mosi.back(), Edge(vb::us(568) + vb::ns(320) - vb::ns(960), false));
  board.events.attach_transfer_controller(nullptr);
}

TEST_F(SpiMaster, DataReachesThePinOnlyWhileItSelectsTheChannel) {
  board.ports.configure(kMosi, vb::pfs::kOutput);  // a plain port output, latch low
  open();
  sci.write_tdr(0xFF);
  advance(board, board.now() + vb::us(1));
  EXPECT_FALSE(board.ports.level(kMosi));
  board.ports.configure(kMosi, vb::pfs::peripheral(vb::wiring::sci_function(4)));
  EXPECT_TRUE(board.ports.level(kMosi));  // the channel holds the byte's last bit
}

TEST_F(SpiMaster, AFrameFormatPutsTheChannelBackInAsynchronousMode) {
  open();
  sci.enable(false, false);
  sci.set_format({});
  sci.set_rate(0x40, 0, 53, 0);  // 115,741 bit/s
  EXPECT_FALSE(sci.spi_master());
  EXPECT_EQ(sci.bit_time(), vb::ns(8640));
  sci.enable(true, false);
  EXPECT_TRUE(board.ports.level(kMosi));  // an asynchronous line idles high
}

}  // namespace
