// Pins as nets: the level resolved from every driver on a pin, contention made visible, analogue values,
// and peripherals that reach a pin only through the function its configuration selects.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board/clock_settings.hpp"
#include "board/sci.hpp"
#include "board/wiring.hpp"
#include "bsp_elc.h"
#include "cli/session.hpp"
#include "cli/vcd.hpp"
#include "cli_runner.hpp"
#include "parts/serial_terminal.hpp"

namespace {

constexpr vb::PinId kSda = 0x0407;  // P407
constexpr vb::PinId kTxd = 0x0109, kRxd = 0x010A;

// A bus line as on an I2C pair: the chip's open-drain output, two parts that can pull it low, a pull-up.
struct OpenDrainLine : ::testing::Test {
  OpenDrainLine() {
    board.on_warning = [this](const std::string& w) { warnings.push_back(w); };
    board.ports.configure(kSda, vb::pfs::kOutput | vb::pfs::kNmos | vb::pfs::kOutputHigh);  // released
  }
  vb::Board board;
  vb::Ports& ports = board.ports;
  vb::PinDriver& sensor = ports.attach(kSda, "sensor SDA");
  vb::PinDriver& panel = ports.attach(kSda, "panel SDA");
  vb::PinDriver& resistor = ports.attach(kSda, "R20 pull-up");
  std::vector<std::string> warnings;
};

TEST_F(OpenDrainLine, AnyDriverPullsLowAndThePullUpHoldsItHighOtherwise) {
  struct Step {
    const char* what;
    std::function<void()> act;
    bool level;
  };
  const Step steps[] = {
      {"nothing drives: floating reads low", [] {}, false},
      {"the pull-up alone", [&] { resistor.set(vb::Drive::PullUp); }, true},
      {"the sensor pulls low", [&] { sensor.set(vb::Drive::Low); }, false},
      {"the panel pulls low too", [&] { panel.set(vb::Drive::Low); }, false},
      {"the sensor lets go, the panel still holds it", [&] { sensor.release(); }, false},
      {"the panel lets go", [&] { panel.release(); }, true},
      {"the chip pulls low", [&] { ports.write(kSda, false); }, false},
      {"the chip lets go", [&] { ports.write(kSda, true); }, true},
      {"a pull-down against the pull-up: mid-rail, read low", [&] { panel.set(vb::Drive::PullDown); }, false},
      {"the sensor drives high over both pulls", [&] { sensor.set(vb::Drive::High); }, true},
      {"both let go", [&] { sensor.release(); panel.release(); }, true},
      {"the pull-up removed", [&] { resistor.release(); }, false},
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(ports.level(kSda), s.level) << s.what;
    EXPECT_FALSE(ports.contention(kSda)) << s.what;
    EXPECT_DOUBLE_EQ(ports.voltage(kSda), s.level ? vb::kVcc : 0.0) << s.what;
  }
  EXPECT_TRUE(warnings.empty());
}

TEST_F(OpenDrainLine, PushPullHighAgainstAPartPullingLowIsAContentionWarnedOnce) {
  resistor.set(vb::Drive::PullUp);
  ports.configure(kSda, vb::pfs::kOutput | vb::pfs::kOutputHigh);  // a wrong table: push-pull
  EXPECT_FALSE(ports.contention(kSda));
  sensor.set(vb::Drive::Low);
  EXPECT_TRUE(ports.contention(kSda));
  EXPECT_TRUE(ports.level(kSda));  // the chip reads back its own output
  sensor.release();
  EXPECT_FALSE(ports.contention(kSda));
  sensor.set(vb::Drive::Low);  // the same fight again: no second warning
  EXPECT_TRUE(ports.contention(kSda));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("contention on P407"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("chip output high"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("sensor SDA low"), std::string::npos) << warnings[0];
}

// A board's resistor holds a switch's pin high from power-on, before and after the pin table.
TEST(NetPowerOn, DriversKeepTheirDriveAcrossPowerOn) {
  vb::Board board;
  constexpr vb::PinId kSw1 = 0x0005;  // P005
  board.ports.attach(kSw1, "R (SW1 pull-up)").set(vb::Drive::PullUp);
  board.power_on([] {});
  EXPECT_TRUE(board.ports.initial_level(kSw1));
  board.ports.configure(kSw1, 0);  // a plain input, as keymirror's table makes it
  EXPECT_TRUE(board.ports.level(kSw1));
  board.ports.drive(kSw1, vb::Drive::Low);  // pressed
  EXPECT_FALSE(board.ports.level(kSw1));
  EXPECT_FALSE(board.ports.contention(kSw1));
}

// A level forced on a pin from outside and a part's drive of it are two drivers: where they disagree it
// is a contention, warned once from before power-on, naming both.
TEST(NetPowerOn, APinForcedAgainstAPartsDriveIsAContentionWarnedOnceNamingBoth) {
  const auto r = cli_runner::cli("run framedump --for 500ms --set pin.P110=low --send 200ms:AB");
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t warned = 0;
  for (auto at = r.err.find("contention on P110"); at != std::string::npos; at = r.err.find("contention on P110", at + 1)) {
    ++warned;
  }
  EXPECT_EQ(warned, 1u) << r.err;
  EXPECT_NE(r.err.find("contention on P110 at 0.000 ns: outside low, console high"), std::string::npos) << r.err;
}

// A net nothing drives and nothing pulls reads low; the firmware reading it is warned once per pin, and
// the trace shows it `z` for as long as it floats.
TEST(NetPowerOn, AFloatingInputReadByTheFirmwareIsWarnedOncePerPinAndTracedAsZ) {
  const std::string path = testing::TempDir() + "floating.vcd";
  const auto r = cli_runner::cli("run keymirror --for 100ms --set pin.P005=float --watch P405 --vcd " + path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t warned = 0;
  for (auto at = r.err.find("reads P0"); at != std::string::npos; at = r.err.find("reads P0", at + 1)) ++warned;
  EXPECT_EQ(warned, 1u) << r.err;
  EXPECT_NE(r.err.find("the firmware reads P005 at "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[vboard] P405=1\n"), std::string::npos) << r.err;  // read low: as if SW1 were pressed
  std::ifstream in(path);
  std::stringstream vcd;
  vcd << in.rdbuf();
  const std::string text = vcd.str();
  const auto var = text.find(" P005 $end");
  ASSERT_NE(var, std::string::npos);
  const std::string id = text.substr(text.rfind(' ', var - 1) + 1, var - text.rfind(' ', var - 1) - 1);
  EXPECT_NE(text.find("$dumpvars\nz" + id + "\n"), std::string::npos) << text.substr(0, 600);
  EXPECT_EQ(text.find("\n0" + id + "\n"), std::string::npos) << "P005 never driven low";
}

TEST(NetVcd, AnalogueValueIsARealSignalAndContentionAnX) {
  vb::Board board;
  board.on_warning = [](const std::string&) {};
  auto& ports = board.ports;
  ports.enable_trace(true);
  constexpr vb::PinId kAdcIn = 0x000E;  // P014
  auto& source = ports.attach(kAdcIn, "potentiometer");
  auto& part = ports.attach(kSda, "sensor SDA");
  ports.configure(kAdcIn, vb::pfs::kAnalog);
  ports.configure(kSda, vb::pfs::kOutput | vb::pfs::kOutputHigh);
  board.scheduler.set_now(vb::us(2));
  source.set(vb::Drive::High);  // digital first: 3.3 V
  board.scheduler.set_now(vb::us(5));
  source.set_voltage(1.65);
  part.set(vb::Drive::Low);
  board.scheduler.set_now(vb::us(7));
  source.set_voltage(0.4);
  part.release();
  EXPECT_DOUBLE_EQ(ports.voltage(kAdcIn), 0.4);
  EXPECT_DOUBLE_EQ(ports.voltage(kSda), vb::kVcc);

  std::ostringstream out;
  vboard::write_vcd(out, ports, {kSda, kAdcIn}, vb::us(10), vb::us(1));
  const std::string vcd = out.str();
  // P407 is "!", P014 is the real-valued '"': 0 V, 3.3 V driven high, then 1.65 V and 0.4 V from the source.
  for (const char* line : {"$var wire 1 ! P407 $end", "$var real 64 \" P014 $end", "r0 \"", "#2\nr3.3 \"",
                           "#5\nr1.65 \"\nx!", "#7\nr0.4 \"\n1!", "#10"}) {
    EXPECT_NE(vcd.find(line), std::string::npos) << line << " in\n" << vcd;
  }
}

TEST(NetAnalogue, PeripheralAnalogueOutputReachesItsPinOnlyInAnalogueMode) {
  vb::Board board;
  constexpr vb::PinId kDacOut = 0x000E;  // P014
  auto& dac = board.ports.peripheral_output(kDacOut, 0, "DAC0");
  dac.set_voltage(1.2);
  struct Case {
    const char* what;
    std::uint32_t word;
    double volts;
  };
  const Case cases[] = {{"a plain input", 0, 0.0}, {"analogue mode", vb::pfs::kAnalog, 1.2},
                        {"a port output, high", vb::pfs::kOutput | vb::pfs::kOutputHigh, vb::kVcc}};
  for (const auto& c : cases) {
    board.ports.configure(kDacOut, c.word);
    EXPECT_DOUBLE_EQ(board.ports.voltage(kDacOut), c.volts) << c.what;
  }
}

// A serial channel and a terminal on the console pins, the pins configured by the test; the CPU idles.
struct PinFunction : ::testing::Test {
  PinFunction() {
    board.power_on([] {});
    vb::clock_settings::apply(board.clocks);
    board.clocks_changed();
    sci.set_rate(0x40, 0, 53, 0);
    sci.enable(true, true);
    sci.set_interrupts(false, true, false);
    board.irqs.slot(0).event = ELC_EVENT_SCI9_RXI;
  }
  vb::Board board;
  vb::Sci& sci = board.add<vb::Sci>(board, 9, vb::SciPins{kTxd, kRxd});
  vb::SerialTerminal& term = board.add<vb::SerialTerminal>(board, "console", kTxd, kRxd);
};

TEST_F(PinFunction, ChannelReachesItsPinsOnlyThroughItsFunction) {
  const std::uint32_t own = vb::pfs::peripheral(vb::wiring::sci_function(9));
  const std::uint32_t other = vb::pfs::peripheral(vb::wiring::sci_function(0));
  // A pin left without the channel idles high on its pull-up, so the terminal sees no break either.
  struct Case {
    const char* what;
    std::uint32_t txd, rxd;
    bool sent, received;
  };
  const Case cases[] = {
      {"both pins with the channel's function", own, own, true, true},
      {"transmit pin given another channel's function", other | vb::pfs::kPullUp, own, false, true},
      {"transmit pin a plain input", vb::pfs::kPullUp, own, false, true},
      {"receive pin a plain input", own, vb::pfs::kPullUp, true, false},
      {"receive pin given another channel's function", own, other, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    board.ports.configure(kTxd, c.txd);
    board.ports.configure(kRxd, c.rxd);
    const std::string before = term.received();
    const vb::Picos t0 = board.now();
    sci.write_tdr('A');
    term.send("z");
    board.run_until(t0 + vb::us(200));
    EXPECT_EQ(term.received(), before + (c.sent ? "A" : ""));
    EXPECT_EQ(term.framing_errors(), 0u);
    EXPECT_EQ(sci.rdr_full(), c.received);
    if (sci.rdr_full()) {
      EXPECT_EQ(sci.read_rdr(), 'z');
    }
    EXPECT_TRUE(sci.transmit_end());  // the channel sent its byte either way
  }
  // The terminal's line driven low against the channel's output is a contention named by both.
  std::vector<std::string> warnings;
  board.on_warning = [&](const std::string& w) { warnings.push_back(w); };
  board.ports.configure(kTxd, own);
  board.ports.drive(kTxd, vb::Drive::Low);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("SCI9 TXD high, outside low"), std::string::npos) << warnings[0];
}

// greeter prints a block every second; with its transmit pin given another function after the first
// one, nothing more reaches the line.
TEST(PinFunctionProgram, GreeterWithItsTransmitPinOnAnotherFunctionPutsNothingOnTheLine) {
  struct Case {
    const char* what;
    std::uint32_t word;
    bool prints;
  };
  const std::uint32_t sci9 = vb::pfs::peripheral(vb::wiring::sci_function(9));
  const std::uint32_t sci0 = vb::pfs::peripheral(vb::wiring::sci_function(0));
  const Case cases[] = {{"its own function again", sci9, true},
                        {"another channel's function", sci0 | vb::pfs::kPullUp, false}};
  for (const auto& c : cases) {
    vboard::Session s("greeter");
    s.start();
    const std::string& out = s.console()->received();
    const std::string first = "RA E2STUDIO\nHello World!.\nint_i=55\nfloat_i=66.20\nchar_i='hello e2studio'\n";
    ASSERT_TRUE(s.run_until_condition(vb::seconds(2), [&] { return out == first; }));
    s.run_for(vb::ms(1));
    s.board().ports.configure(kTxd, c.word);
    const vb::Picos changed = s.board().now();
    s.run_for(vb::seconds(3));
    EXPECT_EQ(out.size() > first.size(), c.prints) << c.what << ": " << out;
    std::size_t edges = 0;
    for (const auto& ch : s.board().ports.trace()) {
      if (ch.pin == kTxd && ch.when > changed) ++edges;
    }
    EXPECT_EQ(edges > 0, c.prints) << c.what;
  }
}

}  // namespace
