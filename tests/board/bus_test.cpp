// The board's bus: a model's register window at the chip's addresses, host memory everywhere outside the
// peripheral region, and an access no model implements reported once on standard error. Also the serial
// channels the board creates from its wiring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/sci.hpp"
#include "board/wiring.hpp"
#include "parts/serial_terminal.hpp"
#include "stand_in.hpp"

namespace {

using vb::Width;

// Exercises the path from an address to whatever answers it: a peripheral's register, host memory,
// or a warning and a zero. The tests share a fixture with a powered board at the programs' clocks,
// which the serial timing relies on. Expected addresses and names come from the serial channels
// that the board maps by itself, so these tests also fix that layout. Warnings are remembered by
// the board, so within a test the order of accesses decides which of them are reported.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.power_on([] {});
    stand_in::set_board_clocks(board);
  }
  void TearDown() override { board.cpu.power_off(); }
  vb::Board board;
};

TEST_F(BusTest, TheBoardCreatesTheSerialChannelsItsWiringBringsOut) {
  for (int ch = 0; ch < vb::kSciChannels; ++ch) {
    const auto wired = vb::wiring::sci(ch);
    vb::Sci* sci = board.sci(ch);
    // Fatal on purpose: the checks below dereference sci, and a channel that should exist but does
    // not would crash them.
    ASSERT_EQ(sci != nullptr, wired.has_value()) << "SCI" << ch;
    if (!wired) continue;
    EXPECT_EQ(sci->channel(), ch);
    EXPECT_EQ(sci->pins().txd, wired->txd);
    EXPECT_EQ(sci->pins().rxd, wired->rxd);
  }
  // Numbers outside the channel range give null instead of indexing past the table.
  EXPECT_EQ(board.sci(-1), nullptr);
  EXPECT_EQ(board.sci(10), nullptr);
}

// The console channel fed and drained through its data registers, as a transfer controller would.
TEST_F(BusTest, SerialDataRegistersAtTheChipsAddresses) {
  constexpr vb::PinId kTxd = 0x0109, kRxd = 0x010A;
  const vb::Address base = vb::sci_base(9);
  // Channels are 0x100 apart from 0x4011'8000, so channel 9 is at 0x900. Within a channel these
  // tests use TDR at +3, SSR at +4 and RDR at +5.
  EXPECT_EQ(base, 0x4011'8900u);
  EXPECT_EQ(board.bus.register_name(base + 3), "SCI9.TDR");
  auto& term = board.add<vb::SerialTerminal>(board, "console", kTxd, kRxd);
  vb::Sci& sci = *board.sci(9);
  board.ports.configure(kTxd, 0x05010000);
  board.ports.configure(kRxd, 0x05010000);
  sci.set_rate(0x40, 0, 53, 0);  // 115,741 bit/s
  sci.enable(true, true);

  const auto ssr = [&] { return board.bus.read(base + 4, Width::Byte); };
  EXPECT_EQ(ssr(), std::uint32_t{vb::ssr::kTdre | vb::ssr::kTend});
  board.bus.write(base + 3, 'O', Width::Byte);
  board.bus.write(base + 3, 'K', Width::Byte);  // waits in TDR while 'O' is on the line
  // 'O' has moved on to the line and 'K' fills TDR, so the channel is neither ready for a byte nor
  // finished: both flags are 0.
  EXPECT_EQ(ssr(), 0u);
  // A bit takes 8.64 us and a frame ten bits, so the two bytes need 172.8 us. The single byte
  // received below needs 86.4 us of its 100.
  board.run_for(vb::us(250));
  EXPECT_EQ(term.received(), "OK");
  EXPECT_EQ(ssr(), std::uint32_t{vb::ssr::kTdre | vb::ssr::kTend});

  term.send("z");
  board.run_for(vb::us(100));
  EXPECT_EQ(ssr(), std::uint32_t{vb::ssr::kTdre | vb::ssr::kTend | vb::ssr::kRdrf});
  EXPECT_EQ(board.bus.read(base + 5, Width::Byte), std::uint32_t{'z'});
  EXPECT_EQ(ssr() & vb::ssr::kRdrf, 0u);  // reading RDR empties it
}

TEST_F(BusTest, OutsideThePeripheralRegionTheAddressIsHostMemory) {
  struct Case {
    Width width;
    std::uint32_t written;
    std::uint32_t read_back;
  };
  const Case cases[] = {{Width::Byte, 0x1234'56AB, 0xAB}, {Width::Half, 0x1234'ABCD, 0xABCD},
                        {Width::Word, 0xDEAD'BEEF, 0xDEAD'BEEF}};
  for (const auto& c : cases) {
    std::uint8_t memory[8] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    // Starting two bytes in leaves guard bytes on both sides even for a 32-bit write, which covers
    // memory[2] to memory[5].
    const auto at = reinterpret_cast<vb::Address>(&memory[2]);
    board.bus.write(at, c.written, c.width);
    EXPECT_EQ(board.bus.read(at, c.width), c.read_back);
    std::uint32_t word = 0;
    std::memcpy(&word, &memory[2], 4);
    const unsigned bits = 8 * static_cast<unsigned>(c.width);
    // Shifting a 32-bit value by 32 is undefined, so the full mask is chosen separately. For the
    // half-word case the mask is 0xFFFF and the expected word 0x1111'ABCD.
    const std::uint32_t mask = bits == 32 ? 0xFFFF'FFFFu : (1u << bits) - 1;
    EXPECT_EQ(word, (c.read_back & mask) | (0x1111'1111u & ~mask)) << bits;  // little-endian, nothing beyond
    EXPECT_EQ(memory[1], 0x11);
    EXPECT_EQ(memory[6], 0x11);
  }
}

TEST_F(BusTest, AnUnimplementedRegisterIsReportedOnceOnStandardErrorAndReadsZero) {
  constexpr vb::Address kNothingThere = 0x5FFF'FF00;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(board.bus.read(kNothingThere, Width::Word), 0u);
  EXPECT_EQ(board.bus.read(kNothingThere, Width::Word), 0u);
  // With no hook set the line goes to standard error with a prefix; the hook below receives the
  // bare text.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vboard] warning: unimplemented register: 32-bit read at 0x5fffff00 (reads 0)\n");

  // Through the board's hook: a register without that direction, or at another width, is not implemented.
  std::vector<std::string> lines;
  board.on_warning = [&](const std::string& line) { lines.push_back(line); };
  const vb::Address ssr = vb::sci_base(0) + 4;
  board.bus.write(ssr, 0, Width::Byte);
  board.bus.write(ssr, 0, Width::Byte);
  board.bus.read(ssr + 1, Width::Half);
  // Adds no line: this address was already reported for a word read, and neither the narrower
  // width nor the new hook makes it count as new.
  board.bus.read(kNothingThere, Width::Byte);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "unimplemented register: 8-bit write at 0x40118004, SCI0.SSR (ignored)",
                       "unimplemented register: 16-bit read at 0x40118005, SCI0.RDR (reads 0)",
                   }));
}

TEST_F(BusTest, AWindowMustLieInThePeripheralRegionAndOverlapNoOther) {
  const auto reg = [](std::uint32_t offset, Width w) { return vb::Register{offset, w, "R", {}, {}}; };
  EXPECT_THROW(board.bus.map(0x2000'0000, "RAM", {reg(0, Width::Word)}), std::logic_error);
  // A half-word at +2 also covers +3, where TDR is, so a partial overlap is enough to refuse the
  // window.
  EXPECT_THROW(board.bus.map(vb::sci_base(9) + 2, "X", {reg(0, Width::Half)}), std::logic_error);
  EXPECT_THROW(board.bus.map(vb::sci_base(9), "X", {reg(5, Width::Byte)}), std::logic_error);
  // Directly after RDR and accepted, so a window blocks the bytes of its registers and not the
  // channel's whole 0x100 range.
  board.bus.map(vb::sci_base(9) + 6, "X", {reg(0, Width::Byte)});
  EXPECT_EQ(board.bus.register_name(vb::sci_base(9) + 6), "X.R");
}

}  // namespace
