// Each model driven through its register window alone, by a stand-in engine that does what a second
// execution engine would: loads and stores at the chip's addresses through the board's bus, at virtual
// instants, with no kit driver and no program. One table per window: the stores, the loads with the
// values they must find, the events the board's router must have carried, and the levels on the pins,
// each at its instant; addresses and values are the chip's, written out.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "board/adc.hpp"
#include "board/board.hpp"
#include "board/ctsu.hpp"
#include "board/dtc.hpp"
#include "board/gpt.hpp"
#include "board/icu.hpp"
#include "board/rtc.hpp"
#include "board/registers.hpp"
#include "board/sci.hpp"
#include "parts/serial_terminal.hpp"

namespace {

using vb::Width;

enum class Op : std::uint8_t {
  W8, W16, W32,  // store `value` at `at`
  R8, R16, R32,  // load from `at`: finds `value`
  Raised,        // event `at` has been raised `value` times since the table began
  Level,         // pin `at` is at level `value`
  Millivolts,    // pin `at` carries `value` mV
  Drive,         // the outside drives pin `at`: 0 low, 1 high, 2 nothing
};

struct Row {
  std::uint64_t ns;  // virtual instant from power-on
  Op op;
  std::uint32_t at;
  std::uint32_t value;
};

// The stand-in engine: a powered board with no firmware, whose only inputs are its rows. It moves time
// itself, event by event, to each row's instant; no interrupt is taken (a table reads the request flags).
class RegisterEngine {
 public:
  explicit RegisterEngine(const std::vector<vb::EventId>& watched = {}) {
    power_on();
    for (vb::EventId e : watched) board.events.subscribe(e, [this, e] { ++raised_[e]; });
  }
  // Every model and window back to its reset state.
  void power_on() { board.reset(); }

  // Runs the rows in order, each at its instant.
  void run(const std::vector<Row>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      const vb::Picos at = vb::Picos(r.ns * 1000);
      ASSERT_GE(at, board.now()) << "row " << i << " lies before the one ahead of it";
      run_until(at);
      const auto where = [&] {
        char text[96];
        std::snprintf(text, sizeof text, "row %zu at %llu ns, 0x%08x", i, static_cast<unsigned long long>(r.ns), r.at);
        return std::string(text);
      };
      switch (r.op) {
        case Op::W8: board.bus.write(r.at, r.value, Width::Byte); break;
        case Op::W16: board.bus.write(r.at, r.value, Width::Half); break;
        case Op::W32: board.bus.write(r.at, r.value, Width::Word); break;
        case Op::R8: EXPECT_EQ(board.bus.read(r.at, Width::Byte), r.value) << where(); break;
        case Op::R16: EXPECT_EQ(board.bus.read(r.at, Width::Half), r.value) << where(); break;
        case Op::R32: EXPECT_EQ(board.bus.read(r.at, Width::Word), r.value) << where(); break;
        case Op::Raised: EXPECT_EQ(raised_[static_cast<vb::EventId>(r.at)], r.value) << where(); break;
        case Op::Level: EXPECT_EQ(board.ports.level(static_cast<vb::PinId>(r.at)) ? 1u : 0u, r.value) << where(); break;
        case Op::Millivolts:
          EXPECT_EQ(std::llround(board.ports.voltage(static_cast<vb::PinId>(r.at)) * 1000), r.value) << where();
          break;
        case Op::Drive:
          board.ports.drive(static_cast<vb::PinId>(r.at),
                            r.value == 0 ? vb::Drive::Low : r.value == 1 ? vb::Drive::High : vb::Drive::Float);
          break;
      }
    }
  }

  vb::Board board;

 private:
  void run_until(vb::Picos t) {
    for (vb::Picos due; (due = board.scheduler.next_due()) <= t;) {
      board.scheduler.set_now(due);
      board.scheduler.run_due();
    }
    board.scheduler.set_now(t);
  }

  std::map<vb::EventId, std::uint32_t> raised_;
};

// The board's clock set-up made by stores alone: the main oscillator, the PLL at 200 MHz, ICLK, PCLKA and
// PCLKD at 100 MHz, PCLKB and PCLKC at 50 MHz; then the pin function registers' write protection off.
const std::vector<Row> kClockSetUp = {
    {0, Op::W16, 0x4001'E3FE, 0xA501},      // PRCR: key, PRC0
    {0, Op::W8, 0x4001'E0A2, 0x09},         // MOSCWTCR
    {0, Op::W8, 0x4001'E032, 0x00},         // MOSCCR: main oscillator on
    {0, Op::W16, 0x4001'E028, 0x3102},      // PLLCCR: main oscillator / 3, x 25
    {0, Op::W8, 0x4001'E02A, 0x00},         // PLLCR: PLL on
    {0, Op::W32, 0x4001'E020, 0x2102'1221}, // SCKDIVCR
    {0, Op::W8, 0x4001'E026, 0x05},         // SCKSCR: the PLL
    {0, Op::W16, 0x4001'E3FE, 0xA500},      // PRCR: protected again
    {0, Op::W8, 0x4008'0D03, 0x00},         // PWPR: B0WI off
    {0, Op::W8, 0x4008'0D03, 0x40},         // PWPR: PFSWE on
};

TEST(RegisterWindows, ClockRegistersSetTheRateEveryModelCountsAt) {
  RegisterEngine e;
  e.run({
      {0, Op::R8, 0x4001'E026, 0x01},           // SCKSCR: the MOCO from reset
      {0, Op::R8, 0x4001'E03C, 0x01},           // OSCSF: only the HOCO stable
      {0, Op::W8, 0x4001'E026, 0x05},           // protected: not taken
      {0, Op::R8, 0x4001'E026, 0x01},
      {0, Op::W32, 0x4016'9064, 0xFFFF'FFFF},   // GPT0 GTPR
      {0, Op::W32, 0x4016'902C, 0x0000'0001},   // GPT0 GTCR.CST: counting at PCLKD = MOCO, 8 MHz
      {10'000, Op::R32, 0x4016'9048, 80},       // GTCNT after 10 us
      {10'000, Op::W16, 0x4001'E3FE, 0x0001},   // PRCR without its key: not taken
      {10'000, Op::R16, 0x4001'E3FE, 0x0000},
      {10'000, Op::W16, 0x4001'E3FE, 0xA501},
      {10'000, Op::R16, 0x4001'E3FE, 0x0001},   // the key reads 0
      {10'000, Op::W8, 0x4001'E032, 0x00},      // MOSCCR
      {10'000, Op::R8, 0x4001'E03C, 0x09},      // OSCSF: HOCO, main oscillator
      {10'000, Op::W16, 0x4001'E028, 0x3102},
      {10'000, Op::W8, 0x4001'E02A, 0x00},
      {10'000, Op::R8, 0x4001'E03C, 0x29},      // and the PLL
      {10'000, Op::W32, 0x4001'E020, 0x2102'1221},
      {10'000, Op::W8, 0x4001'E026, 0x05},
      {10'000, Op::R8, 0x4001'E026, 0x05},
      {10'000, Op::R32, 0x4001'E020, 0x2102'1221},
      {10'000, Op::R16, 0x4001'E028, 0x3102},
      {10'000, Op::W16, 0x4001'E3FE, 0xA500},
      {10'000, Op::W8, 0x4001'E026, 0x01},      // protected again
      {20'000, Op::R8, 0x4001'E026, 0x05},
      {20'000, Op::R32, 0x4016'9048, 1080},     // the count went on at PCLKD 100 MHz
  });
}

TEST(RegisterWindows, AdcScansTheChannelsItsRegistersChoose) {
  constexpr vb::EventId kScanEnd = 39;
  RegisterEngine e({kScanEnd});
  e.board.ports.attach(0x0000, "source").set_voltage(1.65);  // AN000 on P000
  e.board.ports.attach(0x0002, "source").set_voltage(3.3);   // AN002 on P002
  e.run(kClockSetUp);  // ADCLK = PCLKC, 50 MHz: 4 states to start, 52 a channel
  e.run({
      {1'000, Op::W16, 0x4017'0004, 0x0005},  // ADANSA0: AN000, AN002
      {1'000, Op::R16, 0x4017'0004, 0x0005},
      {1'000, Op::W16, 0x4017'000E, 0x0000},  // ADCER: 12 bits, right-aligned
      {1'000, Op::W16, 0x4017'0000, 0x1800},  // ADCSR: ADIE and a reserved bit
      {1'000, Op::R16, 0x4017'0000, 0x1000},  // the reserved bit reads 0
      {2'000, Op::W16, 0x4017'0000, 0x9000},  // ADST
      {2'000, Op::R16, 0x4017'0000, 0x9000},
      {3'119, Op::R16, 0x4017'0020, 0x0000},  // ADDR0 before its conversion ends
      {3'120, Op::R16, 0x4017'0020, 0x0800},  // 1.65 V
      {3'120, Op::R16, 0x4017'0024, 0x0000},
      {4'159, Op::R16, 0x4017'0000, 0x9000},
      {4'159, Op::Raised, kScanEnd, 0},
      {4'160, Op::R16, 0x4017'0000, 0x1000},  // ADST back to 0 at the end of the scan
      {4'160, Op::R16, 0x4017'0024, 0x0FFF},  // 3.3 V
      {4'160, Op::Raised, kScanEnd, 1},
      {5'000, Op::W16, 0x4017'000E, 0x0020},  // ACE: clear after read
      {5'000, Op::R16, 0x4017'0024, 0x0FFF},
      {5'000, Op::R16, 0x4017'0024, 0x0000},
      {6'000, Op::W16, 0x4017'000E, 0x8004},  // 8 bits, left-aligned
      {6'000, Op::R16, 0x4017'000E, 0x8004},
      {6'000, Op::W16, 0x4017'0000, 0x8000},
      {8'160, Op::R16, 0x4017'0020, 0x8000},
      {8'160, Op::R16, 0x4017'0024, 0xFF00},
      {8'160, Op::Raised, kScanEnd, 2},
      {9'000, Op::W16, 0x4017'0000, 0xC000},  // continuous scan
      {12'000, Op::R16, 0x4017'0000, 0xC000},
      {13'300, Op::Raised, kScanEnd, 4},      // ends at 11.16 us and 13.24 us
      {14'000, Op::W16, 0x4017'0000, 0x0000},  // stopped
      {20'000, Op::Raised, kScanEnd, 4},
      {20'000, Op::R16, 0x4017'0000, 0x0000},
  });
}

TEST(RegisterWindows, DacDrivesItsPinWithTheCodeItsRegistersHold) {
  RegisterEngine e;
  e.run(kClockSetUp);
  e.run({
      {1'000, Op::W32, 0x4008'0838, 0x0000'8000},  // P014PFS: analogue
      {1'000, Op::R8, 0x4005'E004, 0x1F},          // DACR from reset
      {1'000, Op::W8, 0x4005'E008, 0x40},          // DAAMPCR: amplifier 0
      {1'000, Op::R8, 0x4005'E008, 0x40},
      {1'000, Op::W8, 0x4005'E004, 0x5F},          // DAOE0
      {1'000, Op::R8, 0x4005'E004, 0x5F},
      {1'000, Op::W16, 0x4005'E000, 0x0800},       // DADR0
      {1'000, Op::Millivolts, 0x000E, 1650},
      {1'000, Op::R16, 0x4005'E000, 0x0800},
      {2'000, Op::W8, 0x4005'E005, 0x80},          // DADPR: left-aligned, so the code is 0x080
      {2'000, Op::R8, 0x4005'E005, 0x80},
      {2'000, Op::Millivolts, 0x000E, 103},
      {3'000, Op::W8, 0x4005'E004, 0x1F},          // output off
      {3'000, Op::Millivolts, 0x000E, 0},
  });
}

TEST(RegisterWindows, SerialChannelSendsAndReceivesThroughItsRegisters) {
  constexpr vb::EventId kRxi = 192, kTxi = 193, kTei = 194, kEri = 195;  // SCI9
  RegisterEngine e({kRxi, kTxi, kTei, kEri});
  auto& term = e.board.add<vb::SerialTerminal>(e.board, "console", 0x0109, 0x010A);
  e.run(kClockSetUp);
  e.run({
      {1'000, Op::W32, 0x4008'0864, 0x0501'0000},  // P109PFS: TXD9
      {1'000, Op::W32, 0x4008'0868, 0x0501'0000},  // P110PFS: RXD9
      {1'000, Op::W8, 0x4011'8907, 0x40},          // SEMR: BGDM
      {1'000, Op::W8, 0x4011'8901, 53},            // BRR: 115,741 bit/s, 8.64 us a bit
      {1'000, Op::W8, 0x4011'8900, 0x00},          // SMR: 8N1
      {1'000, Op::R8, 0x4011'8906, 0xF2},          // SCMR from reset
      {1'000, Op::R8, 0x4011'8904, 0x84},          // SSR: TDRE, TEND
      {1'000, Op::W8, 0x4011'8902, 0xF0},          // SCR: TIE, RIE, TE, RE
      {1'000, Op::R8, 0x4011'8902, 0xF0},
      {1'000, Op::Raised, kTxi, 1},                // the empty data register asks at once
      {1'000, Op::Level, 0x0109, 1},               // the line idles high
      {10'000, Op::W8, 0x4011'8903, 0x55},         // TDR
      {10'000, Op::Raised, kTxi, 2},
      {10'000, Op::R8, 0x4011'8904, 0x80},
      {14'000, Op::Level, 0x0109, 0},              // start bit
      {22'000, Op::Level, 0x0109, 1},              // bit 0
      {30'000, Op::Level, 0x0109, 0},              // bit 1
      {96'399, Op::R8, 0x4011'8904, 0x80},
      {96'400, Op::R8, 0x4011'8904, 0x84},         // the frame has left the line
      {96'400, Op::Raised, kTei, 0},               // TEIE is off
  });
  EXPECT_EQ(term.received(), "\x55");
  term.send("z");
  e.run({
      {200'000, Op::Raised, kRxi, 1},
      {200'000, Op::R8, 0x4011'8904, 0xC4},  // RDRF
      {200'000, Op::R8, 0x4011'8905, 0x7A},  // RDR
      {200'000, Op::R8, 0x4011'8904, 0x84},
  });
  ASSERT_TRUE(e.board.sci(9)->inject(vb::ReceiveError::Framing));
  e.run({
      {210'000, Op::Raised, kEri, 1},
      {210'000, Op::R8, 0x4011'8904, 0x94},  // FER
      {210'000, Op::W8, 0x4011'8904, 0xFE},  // 1s clear nothing (MPBT, bit 0, is written)
      {210'000, Op::R8, 0x4011'8904, 0x94},
      {210'000, Op::W8, 0x4011'8904, 0xEE},  // a 0 into FER clears it
      {210'000, Op::R8, 0x4011'8904, 0x84},
  });
}

TEST(RegisterWindows, SerialChannelInSimpleSpiModeClocksBytesOut) {
  constexpr vb::EventId kTei = 169;  // SCI4
  RegisterEngine e({kTei});
  e.run(kClockSetUp);
  e.run({
      {1'000, Op::W32, 0x4008'089C, 0x0401'0000},  // P207PFS: TXD4/MOSI4
      {1'000, Op::W8, 0x4011'8400, 0x80},          // SMR: clock synchronous
      {1'000, Op::W8, 0x4011'8406, 0xFA},          // SCMR: MSB first
      {1'000, Op::W8, 0x4011'840D, 0x00},          // SPMR: master, second-edge data
      {1'000, Op::W8, 0x4011'8401, 4},             // BRR: 5 MHz, 200 ns a bit
      {1'000, Op::W8, 0x4011'8402, 0x24},          // SCR: TE, TEIE
      {1'000, Op::R8, 0x4011'8400, 0x80},
      {1'000, Op::Raised, kTei, 1},                // idle at once
      {1'000, Op::Level, 0x0207, 0},               // driven low from the enable
      {10'000, Op::W8, 0x4011'8403, 0xA5},
      {10'150, Op::Level, 0x0207, 1},
      {10'350, Op::Level, 0x0207, 0},
      {10'550, Op::Level, 0x0207, 1},
      {10'750, Op::Level, 0x0207, 0},
      {10'950, Op::Level, 0x0207, 0},
      {11'150, Op::Level, 0x0207, 1},
      {11'350, Op::Level, 0x0207, 0},
      {11'500, Op::Raised, kTei, 1},
      {11'550, Op::Level, 0x0207, 1},
      {11'700, Op::Raised, kTei, 2},
      {11'700, Op::R8, 0x4011'8404, 0x84},
      {12'000, Op::Level, 0x0207, 1},  // the last bit held
  });
}

TEST(RegisterWindows, SerialChannelInSimpleI2cModeMakesConditionsAndBytes) {
  constexpr vb::EventId kTxi = 163, kTei = 164;  // SCI3
  constexpr vb::PinId kSda = 0x0409, kScl = 0x0408;
  RegisterEngine e({kTxi, kTei});
  e.board.ports.attach(kSda, "pull-up").set(vb::Drive::PullUp);
  e.board.ports.attach(kScl, "pull-up").set(vb::Drive::PullUp);
  e.run(kClockSetUp);
  e.run({
      {1'000, Op::W32, 0x4008'0924, 0x0501'0040},  // P409PFS: SDA3, open drain
      {1'000, Op::W32, 0x4008'0920, 0x0501'0040},  // P408PFS: SCL3, open drain
      {1'000, Op::W8, 0x4011'8309, 0x11},          // SIMR1: IICM, SDA delay 2 cycles
      {1'000, Op::W8, 0x4011'8300, 0x00},          // SMR
      {1'000, Op::W8, 0x4011'8307, 0x00},          // SEMR
      {1'000, Op::W8, 0x4011'8301, 24},            // BRR: 8 us a bit
      {1'000, Op::W8, 0x4011'830A, 0x23},          // SIMR2: SDA released in the acknowledge clock
      {1'000, Op::W8, 0x4011'8302, 0xB4},          // SCR: TIE, TE, RE, TEIE
      {1'000, Op::R8, 0x4011'8309, 0x11},
      {1'000, Op::Level, kSda, 1},
      {1'000, Op::Level, kScl, 1},
      {10'000, Op::W8, 0x4011'830B, 0x51},  // SIMR3: start condition
      {10'000, Op::R8, 0x4011'830B, 0x51},
      {12'000, Op::Level, kSda, 0},
      {12'000, Op::Level, kScl, 1},
      {14'000, Op::Level, kScl, 0},
      {14'000, Op::R8, 0x4011'830B, 0x50},  // the request done
      {14'000, Op::Raised, kTei, 1},
      {20'000, Op::W8, 0x4011'8303, 0x78},  // TDR: address 0x3C, write
      {25'000, Op::Level, kScl, 1},
      {29'000, Op::Level, kScl, 0},
      {91'000, Op::Raised, kTxi, 0},
      {93'000, Op::Raised, kTxi, 1},        // nine clocks later
      {93'000, Op::R8, 0x4011'830C, 0x01},  // SISR: not acknowledged (nobody on the bus)
      {93'000, Op::R8, 0x4011'8305, 0x78},  // RDR: what was on SDA
      {93'000, Op::R8, 0x4011'8304, 0x84},
      {100'000, Op::W8, 0x4011'830B, 0x54},  // stop condition
      {106'000, Op::Level, kSda, 0},
      {106'000, Op::Level, kScl, 1},
      {109'000, Op::Level, kSda, 1},
      {109'000, Op::Raised, kTei, 2},
  });
}

TEST(RegisterWindows, PortRegistersAndPinFunctionsBehindTheirWriteProtection) {
  RegisterEngine e;
  e.run({
      {1'000, Op::W32, 0x4008'0080, 0x0010'0030},  // PORT4 PCNTR1: P404, P405 outputs; P404 high
      {1'000, Op::Level, 0x0404, 1},
      {1'000, Op::Level, 0x0405, 0},
      {1'000, Op::R32, 0x4008'0080, 0x0010'0030},
      {1'000, Op::W32, 0x4008'0088, 0x0010'0020},  // PCNTR3: set P405, reset P404
      {1'000, Op::Level, 0x0404, 0},
      {1'000, Op::Level, 0x0405, 1},
      {1'000, Op::R32, 0x4008'0080, 0x0020'0030},
      {1'000, Op::Drive, 0x0400, 1},
      {1'000, Op::R32, 0x4008'0084, 0x0000'0021},  // PCNTR2: P400 and P405 high
      {2'000, Op::W32, 0x4008'0914, 0x0000'0004},  // P405PFS, write-protected: not taken
      {2'000, Op::Level, 0x0405, 1},
      {2'000, Op::R8, 0x4008'0D03, 0x80},          // PWPR from reset
      {2'000, Op::W8, 0x4008'0D03, 0x40},          // PFSWE with B0WI still set: only B0WI clears
      {2'000, Op::R8, 0x4008'0D03, 0x00},
      {2'000, Op::W8, 0x4008'0D03, 0x40},
      {2'000, Op::R8, 0x4008'0D03, 0x40},
      {2'000, Op::W32, 0x4008'0914, 0x0000'0004},  // output low
      {2'000, Op::Level, 0x0405, 0},
      {2'000, Op::R32, 0x4008'0914, 0x0000'0004},
      {2'000, Op::W32, 0x4008'0914, 0x0000'0005},  // output high: PIDR shows the level
      {2'000, Op::Level, 0x0405, 1},
      {2'000, Op::R32, 0x4008'0914, 0x0000'0007},
      {2'000, Op::R32, 0x4008'0910, 0x0000'0004},  // P404PFS as PCNTR3 left it
  });
}

TEST(RegisterWindows, IcuDetectsItsPinAndLinksTheEventToASlot) {
  constexpr vb::EventId kIrq10 = 11;
  RegisterEngine e({kIrq10});
  e.run(kClockSetUp);
  e.run({
      {1'000, Op::Drive, 0x0005, 1},
      {1'000, Op::W32, 0x4008'0814, 0x0000'4000},  // P005PFS: IRQ input
      {1'000, Op::W8, 0x4000'600A, 0x00},          // IRQCR10: falling edge
      {1'000, Op::R8, 0x4000'600A, 0x00},
      {1'000, Op::W32, 0x4000'6314, 0x0000'000B},  // IELSR5: IRQ10
      {1'000, Op::R32, 0x4000'6314, 0x0000'000B},
      {10'000, Op::Drive, 0x0005, 0},
      {10'000, Op::Raised, kIrq10, 1},
      {10'000, Op::R32, 0x4000'6314, 0x0001'000B},  // IR
      {10'000, Op::W32, 0x4000'6314, 0x0001'000B},  // a 1 into IR leaves it
      {10'000, Op::R32, 0x4000'6314, 0x0001'000B},
      {10'000, Op::W32, 0x4000'6314, 0x0000'000B},  // a 0 clears it
      {10'000, Op::R32, 0x4000'6314, 0x0000'000B},
      {20'000, Op::W8, 0x4000'600A, 0x03},          // low level: the pin is low, so a request at once
      {20'000, Op::Raised, kIrq10, 2},
      {20'000, Op::W32, 0x4000'6314, 0x0000'000B},  // cleared while still low: requests again
      {20'000, Op::Raised, kIrq10, 3},
      {20'000, Op::R32, 0x4000'6314, 0x0001'000B},
      {30'000, Op::Drive, 0x0005, 1},
      {30'000, Op::W32, 0x4000'6314, 0x0000'000B},
      {30'000, Op::R32, 0x4000'6314, 0x0000'000B},
      {40'000, Op::W8, 0x4000'600A, 0xB0},          // falling edge through the filter at PCLKB / 64
      {40'000, Op::R8, 0x4000'600A, 0xB0},
      {50'000, Op::Drive, 0x0005, 0},
      {51'000, Op::Drive, 0x0005, 1},               // shorter than three samples of 1.28 us
      {60'000, Op::Raised, kIrq10, 3},
      {70'000, Op::Drive, 0x0005, 0},
      {80'000, Op::Raised, kIrq10, 4},
      {80'000, Op::W32, 0x4000'6314, 0x0100'000B},  // DTCE on, IR cleared
      {80'000, Op::R32, 0x4000'6314, 0x0100'000B},
  });
}

TEST(RegisterWindows, GptCountsWrapsAndDrivesItsOutput) {
  constexpr vb::EventId kOverflow2 = 89;
  constexpr vb::PinId kGtioc2b = 0x010E;
  RegisterEngine e({kOverflow2});
  e.run(kClockSetUp);
  e.run({
      {1'000, Op::W32, 0x4008'0878, 0x0301'0000},  // P114PFS: GTIOC2B
      {1'000, Op::W32, 0x4016'9264, 999},          // GPT2 GTPR: 1,000 counts, 10 us
      {1'000, Op::W32, 0x4016'9250, 249},          // GTCCRB
      {1'000, Op::W32, 0x4016'9234, 0x0119'0000},  // GTIOR: B high at the cycle end, low at the match, from high
      {1'000, Op::R32, 0x4016'9234, 0x0119'0000},
      {1'000, Op::R32, 0x4016'9230, 0x0000'0001},  // GTUDDTYC: counting up
      {1'000, Op::Level, kGtioc2b, 1},
      {10'000, Op::W32, 0x4016'9204, 0x0000'0004},  // GTSTR: channel 2
      {10'000, Op::R32, 0x4016'922C, 0x0000'0001},  // GTCR.CST
      {10'000, Op::R32, 0x4016'9204, 0x0000'0004},
      {10'000, Op::R32, 0x4016'9208, 0x0000'03FB},  // GTSTP: every other channel stopped
      {12'490, Op::Level, kGtioc2b, 1},
      {12'510, Op::Level, kGtioc2b, 0},
      {15'000, Op::R32, 0x4016'9248, 500},          // GTCNT
      {19'990, Op::Raised, kOverflow2, 0},
      {19'990, Op::R32, 0x4016'923C, 0x0000'0000},
      {20'000, Op::Raised, kOverflow2, 1},
      {20'000, Op::R32, 0x4016'923C, 0x0000'0040},  // GTST.TCFPO
      {20'000, Op::W32, 0x4016'923C, 0x0000'0000},
      {20'000, Op::R32, 0x4016'923C, 0x0000'0000},
      {20'010, Op::Level, kGtioc2b, 1},
      {23'000, Op::Level, kGtioc2b, 0},
      {23'000, Op::W32, 0x4016'9230, 0x0200'0001},  // OBDTY: 0 % from the next cycle end
      {23'000, Op::R32, 0x4016'9230, 0x0200'0001},
      {30'010, Op::Level, kGtioc2b, 0},
      {32'000, Op::Level, kGtioc2b, 0},
      {35'000, Op::W32, 0x4016'9230, 0x0000'0001},
      {40'010, Op::Level, kGtioc2b, 1},
      {53'000, Op::W32, 0x4016'9208, 0x0000'0004},  // GTSTP
      {53'000, Op::R32, 0x4016'922C, 0x0000'0000},
      {53'000, Op::R32, 0x4016'9248, 300},
      {53'000, Op::Level, kGtioc2b, 1},             // back to its initial level
      {53'000, Op::W32, 0x4016'920C, 0x0000'0004},  // GTCLR
      {53'000, Op::R32, 0x4016'9248, 0},
      {53'000, Op::W32, 0x4016'922C, 0x0100'0000},  // TPCS: PCLKD / 4
      {53'000, Op::R32, 0x4016'922C, 0x0100'0000},
      {60'000, Op::W32, 0x4016'9204, 0x0000'0004},
      {60'000, Op::W32, 0x4016'9268, 499},          // GTPBR
      {70'000, Op::R32, 0x4016'9248, 250},
      {70'000, Op::R32, 0x4016'9264, 999},
      {100'000, Op::Raised, kOverflow2, 5},
      {100'000, Op::R32, 0x4016'9264, 499},         // taken from the buffer at the wrap
  });
}

TEST(RegisterWindows, RtcCountsTheCalendarItsRegistersLoad) {
  constexpr vb::EventId kAlarm = 36, kPeriod = 37, kCarry = 38;
  RegisterEngine e({kAlarm, kPeriod, kCarry});
  e.run({
      {0, Op::W8, 0x4004'4028, 0x00},      // RCR4: sub-clock
      {0, Op::W8, 0x4004'4024, 0x40},      // RCR2: 24 hours, stopped
      {0, Op::W8, 0x4004'4002, 0x58},      // 2099-12-31 23:59:58, weekday 3
      {0, Op::W8, 0x4004'4004, 0x59},
      {0, Op::W8, 0x4004'4006, 0x23},
      {0, Op::W8, 0x4004'4008, 0x03},
      {0, Op::W8, 0x4004'400A, 0x31},
      {0, Op::W8, 0x4004'400C, 0x12},
      {0, Op::W16, 0x4004'400E, 0x0099},
      {0, Op::R8, 0x4004'4006, 0x23},
      {0, Op::R16, 0x4004'400E, 0x0099},
      {0, Op::W8, 0x4004'4010, 0x81},      // RSECAR: second 01
      {0, Op::R8, 0x4004'4010, 0x81},
      {0, Op::W8, 0x4004'4022, 0xE3},      // RCR1: AIE, CIE, a rate of 1 s without PIE
      {0, Op::R8, 0x4004'4022, 0xE3},
      {0, Op::W8, 0x4004'4022, 0xE7},      // and PIE
      {0, Op::R8, 0x4004'4022, 0xE7},
      {1'000'000, Op::W8, 0x4004'4024, 0x41},  // START
      {1'000'000, Op::R8, 0x4004'4024, 0x41},
      {2'000'500'000, Op::R8, 0x4004'4002, 0x59},
      {2'001'500'000, Op::R8, 0x4004'4002, 0x00},  // 2000-01-01 00:00:00
      {2'001'500'000, Op::R8, 0x4004'4004, 0x00},
      {2'001'500'000, Op::R8, 0x4004'4006, 0x00},
      {2'001'500'000, Op::R8, 0x4004'400A, 0x01},
      {2'001'500'000, Op::R8, 0x4004'400C, 0x01},
      {2'001'500'000, Op::R16, 0x4004'400E, 0x0000},
      {2'001'500'000, Op::R8, 0x4004'4008, 0x04},
      {2'001'500'000, Op::Raised, kCarry, 2},
      {2'001'500'000, Op::Raised, kPeriod, 2},
      {2'001'500'000, Op::Raised, kAlarm, 0},
      {2'001'500'000, Op::R8, 0x4004'4020, 0x06},  // RSR: CF, PF
      {2'001'500'000, Op::W8, 0x4004'4020, 0xFD},  // a 0 into CF
      {2'001'500'000, Op::R8, 0x4004'4020, 0x04},
      {2'001'500'000, Op::W8, 0x4004'4020, 0x00},
      {2'001'500'000, Op::R8, 0x4004'4020, 0x00},
      {3'001'030'000, Op::Raised, kAlarm, 0},      // a count-clock cycle after the carry
      {3'001'040'000, Op::Raised, kAlarm, 1},
      {3'001'040'000, Op::R8, 0x4004'4020, 0x07},
      {3'500'000'000, Op::W8, 0x4004'4024, 0x40},  // stopped
      {5'000'000'000, Op::R8, 0x4004'4002, 0x01},
      {5'000'000'000, Op::Raised, kCarry, 3},
  });
}

// An electrode of a fixed capacitance.
class Pad : public vb::Electrode {
 public:
  double picofarads(vb::Picos) override { return 10.0; }
};

TEST(RegisterWindows, CtsuMeasuresAChannelWhoseSettingsAreStoredAtItsWriteRequest) {
  constexpr vb::EventId kWrite = 49, kRead = 50, kEnd = 51;
  RegisterEngine e({kWrite, kRead, kEnd});
  Pad pad;
  e.board.ctsu().attach(0x040F, pad);  // TS11 on P415
  e.run(kClockSetUp);
  e.run({
      {1'000, Op::W32, 0x4008'093C, 0x0C01'0000},  // P415PFS: TS11
      {1'000, Op::W32, 0x4008'089C, 0x0C01'0000},  // P207PFS: TSCAP
      {1'000, Op::W8, 0x4008'2001, 0x11},          // CTSUCR1: power, PCLKB / 2, 80 uA
      {1'000, Op::R8, 0x4008'2001, 0x11},
      {1'000, Op::W8, 0x4008'2007, 0x08},          // CTSUCHAC1: TS11
      {1'000, Op::R8, 0x4008'2007, 0x08},
      {10'000, Op::W8, 0x4008'2000, 0x01},         // CTSUSTRT
      {10'000, Op::R8, 0x4008'2000, 0x01},
      {12'000, Op::Raised, kWrite, 1},
      {20'000, Op::W16, 0x4008'2012, 0x0000},      // CTSUSSC
      {20'000, Op::W16, 0x4008'2014, 0x0D00},      // CTSUSO0: 4 units of 256 pulses, offset 256
      {20'000, Op::W16, 0x4008'2016, 0x0700},      // CTSUSO1: drive pulses at 25 MHz / 16
      {683'000, Op::Raised, kRead, 0},             // 8 us to settle, 655.36 us to measure
      {684'000, Op::Raised, kRead, 1},
      {700'000, Op::R16, 0x4008'2018, 20684},      // CTSUSC: (51.5625 - 20) uA x 655.36 us
      {700'000, Op::R16, 0x4008'201A, 0},          // CTSURC: answers the read request
      {702'000, Op::Raised, kEnd, 1},
      {702'000, Op::R8, 0x4008'2000, 0x00},
      {702'000, Op::R16, 0x4008'201C, 0x0000},     // CTSUERRS: no ICOMP error
      {702'000, Op::R8, 0x4008'2011, 0x00},        // CTSUST: no overflow
  });
}

// The transfer controller set up and activated by stores alone: its vector table and descriptor in
// the chip's SRAM at 0x2000'0000, its slot's event the event link controller's software event.
TEST(RegisterWindows, DtcMovesDataWhenTheEventLinkControllerRaisesItsEvent) {
  constexpr vb::EventId kSoftware0 = 63;
  // A page at the chip's SRAM address, where the host has nothing.
  constexpr std::uint32_t kSram = 0x2000'0000;
  void* page = ::mmap(reinterpret_cast<void*>(std::uintptr_t{kSram}), 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (page != reinterpret_cast<void*>(std::uintptr_t{kSram})) {
    if (page != MAP_FAILED) ::munmap(page, 4096);
    GTEST_SKIP() << "0x20000000 is taken on this host";
  }
  auto* bytes = static_cast<std::uint8_t*>(page);
  const vb::dtc::Descriptor d{0x0808'0000, kSram + 0x80, kSram + 0xC0, 0, 2};  // bytes, both incremented, 2 of them
  std::memcpy(bytes + 0x40, &d, sizeof d);
  const vb::Address descriptor = kSram + 0x40;
  std::memcpy(bytes, &descriptor, sizeof descriptor);  // slot 0's vector entry
  bytes[0x80] = 0x11;
  bytes[0x81] = 0x22;

  RegisterEngine e({kSoftware0});
  e.run(kClockSetUp);
  e.run({
      {1'000, Op::W8, 0x4004'1002, 0x40},          // ELSEGR0: WE, while the controller is off
      {1'000, Op::W8, 0x4004'1002, 0x41},          // SEG: nothing
      {1'000, Op::Raised, kSoftware0, 0},
      {1'000, Op::W8, 0x4004'1000, 0x80},          // ELCR: ELCON
      {1'000, Op::W32, 0x4000'6300, 0x0100'003F},  // IELSR0: the software event, DTCE
      {1'000, Op::W32, 0x4000'5404, 0x2000'0000},  // DTCVBR
      {1'000, Op::W8, 0x4000'540C, 0x01},          // DTCST
      {1'000, Op::R8, 0x4000'540C, 0x01},
      {10'000, Op::W8, 0x4004'1002, 0x41},
      {10'000, Op::Raised, kSoftware0, 1},
      {10'000, Op::R16, 0x4000'540E, 0x8000},      // DTCSTS.ACT
      {11'000, Op::R16, 0x4000'540E, 0x0000},
      {11'000, Op::R8, 0x2000'00C0, 0x11},
      {11'000, Op::R32, 0x4000'6300, 0x0100'003F}, // the request swallowed
      {20'000, Op::W8, 0x4004'1002, 0x41},
      {21'000, Op::R8, 0x2000'00C1, 0x22},
      {21'000, Op::R32, 0x4000'6300, 0x0001'003F}, // the last transfer: DTCE off, the request on
  });
  ::munmap(page, 4096);
}

// The declarations themselves: reset values, read-only, write-only, write-1-to-clear and
// write-0-to-clear bits, reserved bits, and what the model's callback is told.
TEST(RegisterWindows, AWindowAppliesEachFieldsRulesToAStore) {
  vb::RegisterWindow w("T");
  std::vector<vb::RegisterWrite> seen;
  w.reg("R", 0x00, Width::Half,
        {{"RW", 0, 4, vb::Access::ReadWrite, 0x5},
         {"RO", 4, 2, vb::Access::ReadOnly, 0x2},
         {"WO", 6, 2, vb::Access::WriteOnly},
         {"W1C", 8, 1, vb::Access::WriteOneToClear, 1},
         {"W0C", 9, 1, vb::Access::WriteZeroToClear, 1}},
        {}, [&seen](const vb::RegisterWrite& wr) { seen.push_back(wr); });
  EXPECT_EQ(w.read(0x00), 0x0325u);  // reset; bits 10-15 reserved
  w.write(0x00, 0xFFFF);             // W1C cleared, W0C kept, RO kept, WO stored but unread
  EXPECT_EQ(w.read(0x00), 0x022Fu);
  EXPECT_EQ(w.stored(0x00), 0x02EFu);
  w.write(0x00, 0x0000);  // W0C cleared
  EXPECT_EQ(w.read(0x00), 0x0020u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].before, 0x0325u);
  EXPECT_TRUE(seen[0].clears({"W1C", 8, 1, vb::Access::WriteOneToClear}));
  EXPECT_FALSE(seen[0].clears({"W0C", 9, 1, vb::Access::WriteZeroToClear}));
  EXPECT_TRUE(seen[1].clears({"W0C", 9, 1, vb::Access::WriteZeroToClear}));
  w.reset();
  EXPECT_EQ(w.read(0x00), 0x0325u);
  EXPECT_THROW(w.reg("X", 0x02, Width::Byte, {{"A", 0, 4}, {"B", 3, 2}}), std::logic_error);  // overlap
  EXPECT_THROW(w.reg("Y", 0x03, Width::Byte, {{"A", 6, 4}}), std::logic_error);              // beyond 8 bits
}

// What the kit's drivers set on the models directly is what the windows show.
TEST(RegisterWindows, ReadsShowWhatTheKitSetOnTheModels) {
  RegisterEngine e;
  e.run(kClockSetUp);
  vb::Sci& sci = *e.board.sci(0);
  sci.set_rate(0x40, 1, 20, 0);
  sci.enable(true, true);
  sci.set_interrupts(false, true, false);
  vb::Gpt& gpt = e.board.gpt(3);
  gpt.set_prescaler(4);
  gpt.set_period(0x1234);
  gpt.start();
  e.board.icu().configure(11, {.trigger = vb::Icu::Trigger::BothEdges, .filter = true, .filter_log2_div = 5});
  e.board.rtc().set_calendar({.year = 2024, .month = 2, .day = 29, .weekday = 4, .hour = 13, .minute = 7, .second = 42});
  e.board.adc().set_scan_mask(0x1'0003);
  e.run({
      {1'000, Op::R8, 0x4011'8001, 20},            // SCI0 BRR
      {1'000, Op::R8, 0x4011'8000, 0x01},          // SMR.CKS
      {1'000, Op::R8, 0x4011'8007, 0x40},          // SEMR.BGDM
      {1'000, Op::R8, 0x4011'8002, 0x70},          // SCR: RIE, TE, RE
      {1'000, Op::R32, 0x4016'9364, 0x1234},       // GPT3 GTPR
      {1'000, Op::R32, 0x4016'932C, 0x0200'0001},  // GTCR: TPCS 2, CST
      {1'000, Op::R8, 0x4000'600B, 0xA2},          // IRQCR11: filter at PCLKB / 32, both edges
      {1'000, Op::R8, 0x4004'4002, 0x42},          // RSECCNT
      {1'000, Op::R8, 0x4004'4006, 0x13},          // RHRCNT
      {1'000, Op::R8, 0x4004'400A, 0x29},          // RDAYCNT
      {1'000, Op::R16, 0x4004'400E, 0x0024},       // RYRCNT
      {1'000, Op::R16, 0x4017'0004, 0x0003},       // ADANSA0
      {1'000, Op::R16, 0x4017'0006, 0x0001},       // ADANSA1
  });
}

// A power-on puts every window back to its reset values, and keeps the firmware's stores from the run
// before out of the next.
TEST(RegisterWindows, PowerOnResetsTheWindows) {
  RegisterEngine e;
  e.run({
      {0, Op::W8, 0x4008'0D03, 0x00},
      {0, Op::W8, 0x4008'0D03, 0x40},
      {0, Op::W8, 0x4011'8901, 0x20},   // SCI9 BRR
      {0, Op::W32, 0x4016'9238, 0x7},   // GPT2 GTINTAD
  });
  e.power_on();
  e.run({
      {0, Op::R8, 0x4008'0D03, 0x80},
      {0, Op::R8, 0x4011'8901, 0xFF},
      {0, Op::R32, 0x4016'9238, 0x0},
  });
}

}  // namespace
