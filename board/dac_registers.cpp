// The D/A converter's register window (base 0x4005'E000), as the chip lays it out: the two data
// registers, the control register's output enables (its low five bits read as 1), the format select and
// the output amplifiers. DAE (both channels' outputs together), the A/D synchronisation and the
// amplifier's charge-pump select are kept as written and change nothing here.
#include "board/dac.hpp"
#include "board/register_windows.hpp"

namespace vb {

namespace {
constexpr Field kDadr{"DADR", 0, 16};
namespace dacr {
constexpr Field kReserved{"", 0, 5, Access::ReadOnly, 0x1F};
constexpr Field kDae{"DAE", 5};
constexpr Field kDaoe0{"DAOE0", 6};
constexpr Field kDaoe1{"DAOE1", 7};
}  // namespace dacr
constexpr Field kDpsel{"DPSEL", 7};
constexpr Field kDaadst{"DAADST", 7};
constexpr Field kDaamp0{"DAAMP0", 6};
constexpr Field kDaamp1{"DAAMP1", 7};
}  // namespace

void declare_dac_registers(RegisterWindow& w, Dac& dac) {
  for (int ch = 0; ch < kDacChannels; ++ch) {
    w.reg(ch == 0 ? "DADR0" : "DADR1", static_cast<std::uint32_t>(2 * ch), Width::Half, {kDadr},
          [&dac, ch](std::uint32_t) { return std::uint32_t{dac.data(ch)}; },
          [&dac, ch](const RegisterWrite& wr) { dac.write(ch, static_cast<std::uint16_t>(wr[kDadr])); });
  }
  using namespace dacr;
  w.reg("DACR", 0x04, Width::Byte, {kReserved, kDae, kDaoe0, kDaoe1},
        [&dac](std::uint32_t v) { return kDaoe1.deposit(kDaoe0.deposit(v, dac.output_enabled(0)), dac.output_enabled(1)); },
        [&dac](const RegisterWrite& wr) {
          dac.enable_output(0, wr[kDaoe0] != 0);
          dac.enable_output(1, wr[kDaoe1] != 0);
        });
  w.reg("DADPR", 0x05, Width::Byte, {kDpsel}, [&dac](std::uint32_t) { return kDpsel(dac.left_aligned()); },
        [&dac](const RegisterWrite& wr) { dac.set_format(wr[kDpsel] != 0); });
  w.reg("DAADSCR", 0x06, Width::Byte, {kDaadst});
  w.reg("DAAMPCR", 0x08, Width::Byte, {kDaamp0, kDaamp1},
        [&dac](std::uint32_t) { return kDaamp0(dac.amplifier(0)) | kDaamp1(dac.amplifier(1)); },
        [&dac](const RegisterWrite& wr) {
          dac.set_amplifier(0, wr[kDaamp0] != 0);
          dac.set_amplifier(1, wr[kDaamp1] != 0);
        });
}

}  // namespace vb
