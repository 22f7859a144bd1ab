// A GPT channel's register window (channel n at 0x4016'9000 + 0x100 n), as the chip lays it out. GTSTR,
// GTSTP and GTCLR are the channels' common registers, seen in every channel's window: a 1 in bit k
// starts, stops or clears channel k. GTCR's CST starts and stops this channel and TPCS selects the count
// clock (PCLKD / 4^TPCS); GTIOR sets the two outputs (the five-bit mode field, the output enable);
// GTUDDTYC's OADTY and OBDTY of 2 hold an output at its compare-match level (0 % duty); GTCNT, GTCCRA and
// GTCCRB, GTPR are the count, compares and period, GTCCRC and GTCCRE the compares' buffers and GTPBR the
// period's. GTST.TCFPO is set at each overflow and cleared by writing 0.
//
// Kept as written and acting on nothing (only the saw-wave up-count is modelled): the write protection,
// the hardware start, stop, clear and count sources, the count mode and direction, the other status
// flags, the buffer-enable register, the interrupt-output settings, GTCCRD and GTCCRF.
#include <string>

#include "board/event_router.hpp"
#include "board/gpt.hpp"
#include "board/register_windows.hpp"

namespace vb {

namespace {
constexpr Field kChannels{"CH", 0, 10};
constexpr Field kWord{"", 0, 32};
namespace gtcr {
constexpr Field kCst{"CST", 0};
constexpr Field kMd{"MD", 16, 3};
constexpr Field kTpcs{"TPCS", 24, 3};
}  // namespace gtcr
namespace gtuddtyc {
constexpr Field kUd{"UD", 0, 1, Access::ReadWrite, 1};
constexpr Field kUdf{"UDF", 1};
constexpr Field kOadty{"OADTY", 16, 2};
constexpr Field kOadtyf{"OADTYF", 18};
constexpr Field kOadtyr{"OADTYR", 19};
constexpr Field kObdty{"OBDTY", 24, 2};
constexpr Field kObdtyf{"OBDTYF", 26};
constexpr Field kObdtyr{"OBDTYR", 27};
}  // namespace gtuddtyc
namespace gtior {
constexpr Field kGtioa{"GTIOA", 0, 5};
constexpr Field kOadflt{"OADFLT", 6};
constexpr Field kOahld{"OAHLD", 7};
constexpr Field kOae{"OAE", 8};
constexpr Field kOadf{"OADF", 9, 2};
constexpr Field kNfaen{"NFAEN", 13};
constexpr Field kNfcsa{"NFCSA", 14, 2};
constexpr Field kGtiob{"GTIOB", 16, 5};
constexpr Field kObdflt{"OBDFLT", 22};
constexpr Field kObhld{"OBHLD", 23};
constexpr Field kObe{"OBE", 24};
constexpr Field kObdf{"OBDF", 25, 2};
constexpr Field kNfben{"NFBEN", 29};
constexpr Field kNfcsb{"NFCSB", 30, 2};
}  // namespace gtior
constexpr Field kTcfpo{"TCFPO", 6, 1, Access::WriteZeroToClear};
constexpr Field kTcfa{"TCFA", 0, 6, Access::WriteZeroToClear};
constexpr Field kTcfpu{"TCFPU", 7, 1, Access::WriteZeroToClear};
constexpr std::uint32_t kGtst = 0x3C;

using Output = Gpt::Output;

std::uint32_t field_of(const Gpt::OutputSetup& o) {
  return (o.initial_high ? 0x10u : 0u) | static_cast<std::uint32_t>(o.at_cycle_end) << 2 |
         static_cast<std::uint32_t>(o.at_compare);
}
}  // namespace

void declare_gpt_registers(RegisterWindow& w, EventRouter& events, const std::array<Gpt*, 10>& channels, int channel) {
  Gpt& g = *channels[static_cast<std::size_t>(channel)];
  const auto each = [channels](std::uint32_t bits, auto&& act) {
    for (std::size_t k = 0; k < channels.size(); ++k) {
      if ((bits >> k) & 1u) act(*channels[k]);
    }
  };
  const auto running = [channels] {
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < channels.size(); ++k) bits |= (channels[k]->running() ? 1u : 0u) << k;
    return bits;
  };
  w.reg("GTWP", 0x00, Width::Word, {kWord});
  w.reg("GTSTR", 0x04, Width::Word, {kChannels}, [running](std::uint32_t) { return running(); },
        [each](const RegisterWrite& wr) { each(wr.raw, [](Gpt& c) { if (!c.running()) c.start(); }); });
  w.reg("GTSTP", 0x08, Width::Word, {kChannels}, [running](std::uint32_t) { return ~running() & 0x3FFu; },
        [each](const RegisterWrite& wr) { each(wr.raw, [](Gpt& c) { if (c.running()) c.stop(); }); });
  w.reg("GTCLR", 0x0C, Width::Word, {{"CCLR", 0, 10, Access::WriteOnly}}, {},
        [each](const RegisterWrite& wr) { each(wr.raw, [](Gpt& c) { c.clear(); }); });
  for (const auto& [name, offset] : {std::pair{"GTSSR", 0x10u}, {"GTPSR", 0x14u}, {"GTCSR", 0x18u}, {"GTUPSR", 0x1Cu},
                                     {"GTDNSR", 0x20u}, {"GTICASR", 0x24u}, {"GTICBSR", 0x28u}}) {
    w.reg(name, offset, Width::Word, {kWord});
  }
  using namespace gtcr;
  w.reg("GTCR", 0x2C, Width::Word, {kCst, kMd, kTpcs},
        [&g](std::uint32_t v) { return kTpcs.deposit(kCst.deposit(v, g.running()), g.prescaler() / 2); },
        [&g](const RegisterWrite& wr) {
          g.set_prescaler(2 * wr[kTpcs]);
          if (wr[kCst] != 0 && !g.running()) g.start();
          if (wr[kCst] == 0 && g.running()) g.stop();
        });
  using namespace gtuddtyc;
  const auto duty = [&g](Output o, std::uint32_t v) {
    if (g.zero_duty(o)) return 2u;
    return v == 2 ? 0u : v;
  };
  w.reg("GTUDDTYC", 0x30, Width::Word, {kUd, kUdf, kOadty, kOadtyf, kOadtyr, kObdty, kObdtyf, kObdtyr},
        [duty](std::uint32_t v) {
          return kObdty.deposit(kOadty.deposit(v, duty(Output::A, kOadty.of(v))), duty(Output::B, kObdty.of(v)));
        },
        [&g](const RegisterWrite& wr) {
          for (const auto& [o, f] : {std::pair{Output::A, kOadty}, {Output::B, kObdty}}) {
            const bool zero = wr[f] == 2;
            if (zero != g.zero_duty(o)) g.set_zero_duty(o, zero);
          }
        });
  using namespace gtior;
  w.reg("GTIOR", 0x34, Width::Word,
        {kGtioa, kOadflt, kOahld, kOae, kOadf, kNfaen, kNfcsa, kGtiob, kObdflt, kObhld, kObe, kObdf, kNfben, kNfcsb},
        [&g](std::uint32_t v) {
          v = kOae.deposit(kGtioa.deposit(v, field_of(g.output(Output::A))), g.output(Output::A).enabled);
          return kObe.deposit(kGtiob.deposit(v, field_of(g.output(Output::B))), g.output(Output::B).enabled);
        },
        [&g](const RegisterWrite& wr) {
          for (const auto& [o, mode, enable] : {std::tuple{Output::A, kGtioa, kOae}, {Output::B, kGtiob, kObe}}) {
            const auto setup = Gpt::OutputSetup::from_field(static_cast<std::uint8_t>(wr[mode]), wr[enable] != 0);
            if (field_of(setup) != field_of(g.output(o)) || setup.enabled != g.output(o).enabled) g.set_output(o, setup);
          }
        });
  w.reg("GTINTAD", 0x38, Width::Word, {kWord});
  w.reg("GTST", kGtst, Width::Word, {kTcfa, kTcfpo, kTcfpu});
  w.reg("GTBER", 0x40, Width::Word, {kWord});
  const Field count{"", 0, static_cast<std::uint8_t>(g.wide() ? 32 : 16)};
  w.reg("GTCNT", 0x48, Width::Word, {count}, [&g](std::uint32_t) { return g.count(); },
        [&g, count](const RegisterWrite& wr) { g.set_count(wr[count]); });
  w.reg("GTCCRA", 0x4C, Width::Word, {count}, [&g](std::uint32_t) { return g.compare(Output::A); },
        [&g, count](const RegisterWrite& wr) { g.set_compare(Output::A, wr[count]); });
  w.reg("GTCCRB", 0x50, Width::Word, {count}, [&g](std::uint32_t) { return g.compare(Output::B); },
        [&g, count](const RegisterWrite& wr) { g.set_compare(Output::B, wr[count]); });
  w.reg("GTCCRC", 0x54, Width::Word, {count}, [&g](std::uint32_t) { return g.compare_buffer(Output::A); },
        [&g, count](const RegisterWrite& wr) { g.set_compare_buffer(Output::A, wr[count]); });
  w.reg("GTCCRE", 0x58, Width::Word, {count}, [&g](std::uint32_t) { return g.compare_buffer(Output::B); },
        [&g, count](const RegisterWrite& wr) { g.set_compare_buffer(Output::B, wr[count]); });
  w.reg("GTCCRD", 0x5C, Width::Word, {count});
  w.reg("GTCCRF", 0x60, Width::Word, {count});
  w.reg("GTPR", 0x64, Width::Word, {count}, [&g](std::uint32_t) { return g.period(); },
        [&g, count](const RegisterWrite& wr) { g.set_period(wr[count]); });
  w.reg("GTPBR", 0x68, Width::Word, {count}, [&g](std::uint32_t) { return g.period_buffer(); },
        [&g, count](const RegisterWrite& wr) { g.set_period_buffer(wr[count]); });
  // The overflow flag follows the channel's overflow event.
  events.subscribe(g.overflow_event(), [&w] { w.set_stored(kGtst, kTcfpo.deposit(w.stored(kGtst), 1)); });
}

}  // namespace vb
