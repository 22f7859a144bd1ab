// The board on an engine of the test's own (tests/script_engine.hpp): no firmware and no kit, only a
// script of register accesses at instants through the bus, as the chip's own code would make them. Each
// case is a table of writes and reads, and what the reads must see, the interrupt slots entered and the
// pins: the models behind the register windows work with no engine of their own knowing them.
#include <gtest/gtest.h>

#include <vector>

#include "board/board.hpp"
#include "board/ports.hpp"
#include "tests/script_engine.hpp"

namespace {

using script_engine::Entered;
using script_engine::ScriptEngine;
using script_engine::Step;
using vb::Width;

constexpr vb::Picos us(double n) { return static_cast<vb::Picos>(n * 1e6); }

Step write(double at_us, vb::Address a, Width w, std::uint32_t v) { return {us(at_us), true, a, w, v}; }
Step read(double at_us, vb::Address a, Width w) { return {us(at_us), false, a, w}; }

struct Case {
  const char* what;
  std::vector<Step> script;
  std::vector<std::uint32_t> reads;
  std::vector<Entered> entered;
};

// The converter at its reset clock (PCLKC 8 MHz: a state is 125 ns): a scan of AN000 and AN001 from
// 1 us takes 4 start states and 52 states a channel, so it ends at 1 + 0.5 + 2 * 6.5 = 14.5 us, when the
// scan-end event reaches slot 3; the data registers hold 1.65 V and 0.825 V as 12-bit codes.
TEST(ScriptEngine, DrivesTheConverterThroughItsRegisters) {
  const Case cases[] = {
      {"single scan of AN000 and AN001",
       {write(1, 0x4017'0004, Width::Half, 0x0003), write(1, 0x4017'0000, Width::Half, 0x8000),
        read(2, 0x4017'0000, Width::Half), read(20, 0x4017'0000, Width::Half), read(20, 0x4017'0020, Width::Half),
        read(20, 0x4017'0022, Width::Half)},
       {0x8000, 0x0000, 2048, 1024},
       {{3, us(14.5)}}},
      {"10-bit, cleared after a read, stopped before its end",
       {write(1, 0x4017'000E, Width::Half, 0x0022), write(1, 0x4017'0004, Width::Half, 0x0001),
        write(1, 0x4017'0000, Width::Half, 0x8000), read(20, 0x4017'0020, Width::Half),
        read(20, 0x4017'0020, Width::Half), write(30, 0x4017'0000, Width::Half, 0x8000),
        write(31, 0x4017'0000, Width::Half, 0x0000), read(40, 0x4017'0000, Width::Half)},
       {512, 0, 0x0000},
       {{3, us(8)}}},
  };
  for (const auto& c : cases) {
    vb::Board board;
    ScriptEngine engine(board);
    vb::PinDriver& an0 = board.ports.attach(0x0000, "source 0");
    vb::PinDriver& an1 = board.ports.attach(0x0001, "source 1");
    engine.load(c.script);
    engine.power_on([&board] {
      board.irqs.slot(3).event = vb::event::kAdc0ScanEnd;
      board.irqs.enable(3, 2);
    });
    an0.set_voltage(1.65);
    an1.set_voltage(0.825);
    engine.run_until(us(50));
    EXPECT_EQ(engine.reads(), c.reads) << c.what;
    EXPECT_EQ(engine.entered(), c.entered) << c.what;
    EXPECT_EQ(board.now(), us(50)) << c.what;
  }
}

// The D/A converter: data and control registers read back as written (DACR's reserved bits read 1),
// and channel 0's pin takes the voltage of its code at the write that enables its output.
TEST(ScriptEngine, DrivesTheDacThroughItsRegisters) {
  vb::Board board;
  ScriptEngine engine(board);
  engine.load({write(1, 0x4005'E000, Width::Half, 2048), read(2, 0x4005'E004, Width::Byte),
               write(3, 0x4005'E004, Width::Byte, 0x40), read(4, 0x4005'E004, Width::Byte),
               read(4, 0x4005'E000, Width::Half), write(6, 0x4005'E000, Width::Half, 1024)});
  engine.power_on([&board] { board.ports.configure(0x000E, vb::pfs::kAnalog); });
  engine.run_until(us(2.5));
  EXPECT_DOUBLE_EQ(board.ports.voltage(0x000E), 0.0) << "the output is off";
  engine.run_until(us(5));
  EXPECT_DOUBLE_EQ(board.ports.voltage(0x000E), 1.65);
  engine.run_until(us(7));
  EXPECT_DOUBLE_EQ(board.ports.voltage(0x000E), 0.825);
  EXPECT_EQ(engine.reads(), (std::vector<std::uint32_t>{0x1F, 0x5F, 2048}));
  EXPECT_TRUE(engine.entered().empty());
}

// A run cut into spans sees the same instants as one run: the engine contract holds for the stand-in.
TEST(ScriptEngine, SpansGiveTheInstantsOfOneRun) {
  const auto run = [](std::vector<vb::Picos> stops) {
    vb::Board board;
    ScriptEngine engine(board);
    engine.load({write(1, 0x4017'0004, Width::Half, 0x0001), write(1, 0x4017'0000, Width::Half, 0x4000 | 0x8000)});
    engine.power_on([&board] {
      board.irqs.slot(0).event = vb::event::kAdc0ScanEnd;
      board.irqs.enable(0, 1);
    });
    for (vb::Picos t : stops) engine.run_until(t);
    return engine.entered();
  };
  const auto whole = run({us(40)});
  EXPECT_EQ(whole.size(), 5u) << "continuous scans end every 6.5 us from 8 us";
  EXPECT_EQ(run({us(3), us(8), us(8), us(21), us(40)}), whole);
}

}  // namespace
