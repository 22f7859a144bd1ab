// The clock generation circuit's registers in the system window (base 0x4001'E000), as the chip lays
// them out: SCKDIVCR (+0x020: the dividers of FCLK, ICLK, BCLK and PCLKA to PCLKD), SCKSCR (+0x026: the
// system clock source), PLLCCR (+0x028: the PLL's input division, source and multiplier), PLLCR (+0x02A),
// MOSCCR (+0x032) and SOSCCR (+0x480), whose stop bits start and stop the PLL and the oscillators, OSCSF
// (+0x03C: the oscillators and the PLL stable), MOSCWTCR (+0x0A2) and the register protection PRCR
// (+0x3FE: a write takes only with the key 0xA5 in its high byte; PRC0 must be set for any clock register
// to take a write, as on the chip). Each write that takes tells the clock domains, so every model
// subscribed to a domain whose rate changed re-times itself. An oscillator is stable at once.
//
// This board's own: MEMWAIT (the code flash's wait state) sits at +0x031; the HOCO and MOCO control
// registers are kept as written (the board's HOCO and MOCO always run).
#include "board/clocks.hpp"
#include "board/register_windows.hpp"

namespace vb {

namespace {
constexpr Field kPckd{"PCKD", 0, 3};
constexpr Field kPckc{"PCKC", 4, 3};
constexpr Field kPckb{"PCKB", 8, 3};
constexpr Field kPcka{"PCKA", 12, 3};
constexpr Field kBck{"BCK", 16, 3};
constexpr Field kIck{"ICK", 24, 3};
constexpr Field kFck{"FCK", 28, 3};
constexpr Field kCksel{"CKSEL", 0, 3, Access::ReadWrite, 1};
constexpr Field kPlidiv{"PLIDIV", 0, 2};
constexpr Field kPlsrcsel{"PLSRCSEL", 4};
constexpr Field kPllmul{"PLLMUL", 8, 6};
constexpr Field kStop{"STP", 0, 1, Access::ReadWrite, 1};
constexpr Field kHocosf{"HOCOSF", 0, 1, Access::ReadOnly, 1};
constexpr Field kMoscsf{"MOSCSF", 3, 1, Access::ReadOnly};
constexpr Field kPllsf{"PLLSF", 5, 1, Access::ReadOnly};
constexpr Field kMsts{"MSTS", 0, 4};
constexpr Field kMemwaitField{"MEMWAIT", 0};
constexpr Field kPrc0{"PRC0", 0};
constexpr Field kPrc1{"PRC1", 1};
constexpr Field kPrc3{"PRC3", 3};
constexpr Field kPrkey{"PRKEY", 8, 8, Access::WriteOnly};
constexpr std::uint32_t kPrcr = 0x3FE;
}  // namespace

void declare_clock_registers(RegisterWindow& w, Clocks& clocks, std::function<void()> changed) {
  // A clock register's write takes only while PRC0 is set.
  const auto guarded = [&w, changed](auto apply) {
    return [&w, changed, apply](const RegisterWrite& wr) {
      if (!kPrc0.in(w.stored(kPrcr))) return;
      apply(wr);
      changed();
    };
  };
  w.reg("SCKDIVCR", 0x020, Width::Word, {kPckd, kPckc, kPckb, kPcka, kBck, kIck, kFck},
        [&clocks](std::uint32_t) { return clocks.sckdivcr; },
        guarded([&clocks](const RegisterWrite& wr) { clocks.sckdivcr = wr.value; }));
  w.reg("SCKSCR", 0x026, Width::Byte, {kCksel}, [&clocks](std::uint32_t) { return std::uint32_t{clocks.sckscr}; },
        guarded([&clocks](const RegisterWrite& wr) { clocks.sckscr = static_cast<std::uint8_t>(wr[kCksel]); }));
  w.reg("PLLCCR", 0x028, Width::Half, {kPlidiv, kPlsrcsel, kPllmul},
        [&clocks](std::uint32_t) { return std::uint32_t{clocks.pllccr}; },
        guarded([&clocks](const RegisterWrite& wr) { clocks.pllccr = static_cast<std::uint16_t>(wr.value); }));
  w.reg("PLLCR", 0x02A, Width::Byte, {kStop}, [&clocks](std::uint32_t) { return kStop(!clocks.pll_running); },
        guarded([&clocks](const RegisterWrite& wr) { clocks.pll_running = wr[kStop] == 0; }));
  w.reg("MEMWAIT", 0x031, Width::Byte, {kMemwaitField}, [&clocks](std::uint32_t) { return std::uint32_t{clocks.memwait}; },
        guarded([&clocks](const RegisterWrite& wr) { clocks.memwait = static_cast<std::uint8_t>(wr[kMemwaitField]); }));
  w.reg("MOSCCR", 0x032, Width::Byte, {kStop}, [&clocks](std::uint32_t) { return kStop(!clocks.main_osc_running); },
        guarded([&clocks](const RegisterWrite& wr) { clocks.main_osc_running = wr[kStop] == 0; }));
  w.reg("HOCOCR", 0x036, Width::Byte, {{"HCSTP", 0}});
  w.reg("MOCOCR", 0x038, Width::Byte, {{"MCSTP", 0}});
  w.reg("OSCSF", 0x03C, Width::Byte, {kHocosf, kMoscsf, kPllsf}, [&clocks](std::uint32_t v) {
    return kPllsf.deposit(kMoscsf.deposit(v, clocks.main_osc_running), clocks.pll_running);
  });
  w.reg("MOSCWTCR", 0x0A2, Width::Byte, {kMsts}, [&clocks](std::uint32_t) { return std::uint32_t{clocks.moscwtcr}; },
        guarded([&clocks](const RegisterWrite& wr) { clocks.moscwtcr = static_cast<std::uint8_t>(wr[kMsts]); }));
  w.reg("PRCR", kPrcr, Width::Half, {kPrc0, kPrc1, kPrc3, kPrkey}, {}, [&w](const RegisterWrite& wr) {
    if (wr[kPrkey] != 0xA5) w.set_stored(kPrcr, wr.before);
  });
  w.reg("SOSCCR", 0x480, Width::Byte, {kStop}, [&clocks](std::uint32_t) { return kStop(!clocks.sub_osc_running); },
        guarded([&clocks](const RegisterWrite& wr) { clocks.sub_osc_running = wr[kStop] == 0; }));
}

}  // namespace vb
