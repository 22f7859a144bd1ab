// The D/A converter: codes from the data register in either format, the output on P014 over time and its
// registers; the kit's driver (Start's wait for the amplifier, Write storing the value unchanged); and
// rampout's staircase as the level record holds it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "board/dac.hpp"
#include "cli/session.hpp"
#include "cli_runner.hpp"
#include "kit/sim/sim.hpp"
#include "r_dac.h"
#include "stand_in.hpp"

namespace {

using vb::Picos;
constexpr vb::PinId kP014 = 0x000E;

// ---- the model ----

class DacModel : public ::testing::Test {
 protected:
  void SetUp() override {
    board.power_on([] {});
    board.ports.enable_trace(true);
    board.ports.configure(kP014, vb::pfs::kAnalog);
  }
  void TearDown() override { board.cpu.power_off(); }
  vb::Board board;
};

TEST_F(DacModel, TheCodeIsTwelveBitsOfTheDataRegisterAndThePinCarriesItsShareOfTheReference) {
  struct Case {
    std::uint16_t data;
    bool left;
    std::uint16_t code;
  };
  const Case cases[] = {
      {512, false, 512},     {3584, false, 3584}, {4096, false, 0},  // rampout's writes: 4096 leaves 0
      {0xFFFF, false, 4095}, {0x8000, true, 0x800}, {0x000F, true, 0},
  };
  vb::Dac& dac = board.dac();
  dac.enable_output(0, true);
  for (const auto& c : cases) {
    dac.set_left_aligned(c.left);
    dac.write(0, c.data);
    EXPECT_EQ(dac.data(0), c.data);
    EXPECT_EQ(dac.code(0), c.code) << c.data << (c.left ? " left" : " right");
    EXPECT_DOUBLE_EQ(board.ports.voltage(kP014), 3.3 * c.code / 4096.0) << c.data;
  }
  EXPECT_TRUE(board.ports.carries_analog(kP014));
}

TEST_F(DacModel, OutputOffLetsGoAndAPinOutOfItsAnalogueModeDoesNotCarryIt) {
  vb::Dac& dac = board.dac();
  dac.write(0, 2048);
  EXPECT_EQ(board.ports.voltage(kP014), 0.0) << "output not enabled yet";
  dac.enable_output(0, true);
  EXPECT_DOUBLE_EQ(board.ports.voltage(kP014), 1.65);
  board.ports.configure(kP014, 0);  // a plain input
  EXPECT_EQ(board.ports.voltage(kP014), 0.0);
  board.ports.configure(kP014, vb::pfs::kAnalog);
  EXPECT_DOUBLE_EQ(board.ports.voltage(kP014), 1.65);
  dac.enable_output(0, false);
  EXPECT_EQ(board.ports.voltage(kP014), 0.0);
  // Power-on: the register back to 0, the output off.
  dac.enable_output(0, true);
  board.power_on([] {});
  EXPECT_EQ(dac.data(0), 0);
  EXPECT_FALSE(dac.output_enabled(0));
}

// With a settling time a new code reaches the pin over it, in eight equal steps from the voltage the pin
// held; a code written meanwhile starts from where the output has got to.
TEST_F(DacModel, ANewCodeSettlesOverTheSettlingTimeInEightSteps) {
  vb::Dac& dac = board.dac();
  dac.enable_output(0, true);
  dac.set_settling(vb::us(8));
  const Picos t0 = board.now();
  dac.write(0, 2048);  // 1.65 V from 0
  struct Case {
    Picos after;
    double volts;
  };
  for (const Case& c : {Case{0, 1.65 / 8}, Case{vb::us(1), 1.65 * 2 / 8}, Case{vb::us(4), 1.65 * 5 / 8},
                        Case{vb::us(7), 1.65}, Case{vb::us(20), 1.65}}) {
    board.run_until(t0 + c.after);
    EXPECT_NEAR(board.ports.voltage(kP014), c.volts, 1e-6) << c.after;
  }
  dac.write(0, 0);
  board.run_until(board.now() + vb::us(3));
  EXPECT_NEAR(board.ports.voltage(kP014), 1.65 * 4 / 8, 1e-6);
  dac.set_settling({});
  dac.write(0, 4095);
  EXPECT_NEAR(board.ports.voltage(kP014), 3.3 * 4095 / 4096, 1e-6);  // at once, as without settling
}

TEST_F(DacModel, RegistersOnTheBus) {
  auto& bus = board.bus;
  bus.write(vb::kDacBase + 0x08, 0x40, vb::Width::Byte);  // DAAMPCR: amplifier 0
  bus.write(vb::kDacBase + 0x04, 0x5F, vb::Width::Byte);  // DACR: output 0
  bus.write(vb::kDacBase + 0x00, 0x0400, vb::Width::Half);
  EXPECT_TRUE(board.dac().amplifier(0));
  EXPECT_TRUE(board.dac().output_enabled(0));
  EXPECT_EQ(bus.read(vb::kDacBase + 0x00, vb::Width::Half), 0x0400u);
  EXPECT_DOUBLE_EQ(board.ports.voltage(kP014), 3.3 / 4);
  bus.write(vb::kDacBase + 0x05, 0x80, vb::Width::Byte);  // DADPR: left-aligned
  EXPECT_EQ(board.dac().code(0), 0x040);
  EXPECT_EQ(bus.read(vb::kDacBase + 0x04, vb::Width::Byte), 0x5Fu);
  EXPECT_EQ(bus.register_name(vb::kDacBase + 0x02), "DAC12.DADR1");
}

// ---- the kit's driver ----

dac_extended_cfg_t g_ext{};
dac_cfg_t g_cfg{};

TEST(DacKit, StartWaitsForTheAmplifierAndWriteStoresTheValueUnchanged) {
  struct Case {
    bool amplifier;
    Picos output_after;  // from Start's call to the output on the pin, at least
  };
  const Case cases[] = {{true, vb::us(4)}, {false, 0}};
  for (const auto& c : cases) {
    static dac_instance_ctrl_t ctrl;
    static Picos called, returned;
    static fsp_err_t results[3];
    ctrl = {};
    g_ext = {false, DAC_DATA_FORMAT_FLUSH_RIGHT, c.amplifier};
    g_cfg = {0, false, &g_ext};
    stand_in::KitBoard kit;
    kit.power_on(
        [] {
          results[0] = R_DAC_Open(&ctrl, &g_cfg);
          results[1] = R_DAC_Write(&ctrl, 0xF200);
          called = kit::sim::board().now();
          results[2] = R_DAC_Start(&ctrl);
          returned = kit::sim::board().now();
        },
        [](vb::Board& b) {
          b.ports.enable_trace(true);
          b.ports.configure(kP014, vb::pfs::kAnalog);
        });
    kit.run_for(vb::us(20));
    auto& b = kit.board();
    for (fsp_err_t r : results) EXPECT_EQ(r, FSP_SUCCESS);
    EXPECT_EQ(b.dac().data(0), 0xF200) << "stored as written";
    EXPECT_EQ(b.dac().code(0), 0x200) << "the low twelve bits";
    EXPECT_EQ(b.dac().amplifier(0), c.amplifier);
    Picos on = 0;
    for (const auto& ch : b.ports.trace()) {
      if (ch.pin == kP014 && ch.volts > 0 && on == 0) on = ch.when;
    }
    ASSERT_GT(on, 0u);
    EXPECT_GE(on - called, c.output_after) << "amplifier " << c.amplifier;
    EXPECT_LE(on, returned);
    EXPECT_NEAR(b.ports.voltage(kP014), 3.3 * 0x200 / 4096, 1e-9);
  }
}

TEST(DacKit, OperationsCheckTheirArguments) {
  static dac_instance_ctrl_t ctrl;
  static std::vector<fsp_err_t> got;
  got.clear();
  ctrl = {};
  stand_in::KitBoard kit;
  kit.power_on([] {
    static dac_cfg_t bad{2, false, nullptr};
    got.push_back(R_DAC_Write(&ctrl, 1));
    got.push_back(R_DAC_Open(&ctrl, nullptr));
    got.push_back(R_DAC_Open(&ctrl, &bad));
    static dac_cfg_t plain{0, false, nullptr};  // no extension: right-aligned, no amplifier
    got.push_back(R_DAC_Open(&ctrl, &plain));
    got.push_back(R_DAC_Open(&ctrl, &plain));
    got.push_back(R_DAC_Start(&ctrl));
    got.push_back(R_DAC_Start(&ctrl));
    got.push_back(R_DAC_Close(&ctrl));
    got.push_back(R_DAC_Start(&ctrl));
  });
  kit.run_for(vb::us(50));
  const std::vector<fsp_err_t> want = {FSP_ERR_NOT_OPEN, FSP_ERR_ASSERTION,    FSP_ERR_INVALID_CHANNEL,
                                       FSP_SUCCESS,      FSP_ERR_ALREADY_OPEN, FSP_SUCCESS,
                                       FSP_ERR_IN_USE,   FSP_SUCCESS,          FSP_ERR_NOT_OPEN};
  EXPECT_EQ(got, want);
}

// ---- rampout ----

struct Level {
  Picos from;
  int code;
};

// The codes P014 carries over time, from the record's volts.
std::vector<Level> levels(const vb::Ports& ports) {
  std::vector<Level> out;
  for (const auto& c : ports.trace()) {
    if (c.pin != kP014 || !c.edge) continue;
    const int code = static_cast<int>(std::lround(c.volts * 4096.0 / 3.3));
    if (out.empty() || out.back().code != code) out.push_back({c.when, code});
  }
  return out;
}

TEST(Rampout, CodesFrom512To3584ThenZeroNeverZeroFirstEachHeld512PassesTheZero508) {
  vboard::Session s("rampout");
  s.start();
  s.run_for(vb::ms(3));
  const auto l = levels(s.board().ports);
  ASSERT_GT(l.size(), 30u);
  // The output sits at 0 from Start until the first write (no change in the record: the net only goes
  // from floating to driven at 0 V), then the staircase.
  EXPECT_EQ(s.board().ports.initial_voltage(kP014), 0.0);
  EXPECT_TRUE(s.board().ports.initial_floating(kP014));
  std::vector<int> codes;
  for (std::size_t i = 0; i < 17; ++i) codes.push_back(l[i].code);
  const std::vector<int> want = {512, 1024, 1536, 2048, 2560, 3072, 3584, 0,    512,
                                 1024, 1536, 2048, 2560, 3072, 3584, 0,    512};
  EXPECT_EQ(codes, want) << "the first write is 512, never 0";
  // Each level's length: the non-zero levels all alike (512 passes), the 0 level four passes shorter.
  const Picos step = l[1].from - l[0].from;
  for (std::size_t i = 0; i + 1 < l.size(); ++i) {
    const Picos held = l[i + 1].from - l[i].from;
    if (l[i].code != 0) {
      EXPECT_EQ(held, step) << "level " << i << " (code " << l[i].code << ")";
      continue;
    }
    const double pass = static_cast<double>(step) / 512;
    const double shorter_by = static_cast<double>(step - held) / pass;
    EXPECT_GT(shorter_by, 3.5) << "0 level " << i;
    EXPECT_LT(shorter_by, 4.5) << "0 level " << i;
  }
  EXPECT_TRUE(s.board().assertions.empty());
}

TEST(Rampout, TheVcdCarriesP014AsARealSignalAndTheRunShowsTheLevels) {
  const std::string vcd = testing::TempDir() + "rampout.vcd";
  const auto r = cli_runner::cli("run rampout --for 2ms --vcd " + vcd);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("DA0 P014 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("8 levels: 0.000 0.412 0.825 1.237 1.650 2.062 2.475 2.888 V"), std::string::npos) << r.err;
  const auto text = cli_runner::slurp(vcd);
  EXPECT_NE(text.find("$var real 64 ! P014 $end"), std::string::npos) << text.substr(0, 300);
  EXPECT_NE(text.find("r0.4125 !"), std::string::npos);
  EXPECT_NE(text.find("r2.8875 !"), std::string::npos);
}

}  // namespace
