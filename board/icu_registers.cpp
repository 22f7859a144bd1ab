// The interrupt controller unit's register window (base 0x4000'6000), as the chip lays it out: the
// external pin interrupts' control registers IRQCR0 to IRQCR15 (+i: detection mode, filter clock and
// enable) and the event link setting registers IELSR0 to IELSR95 (+0x300 + 4n: the event linked to
// slot n, its request flag IR, and DTCE, which hands the event to the transfer controller). A write of
// 0 to IR clears the slot's request; for a pin interrupt detecting a low level, a level still low
// requests again, as clearing the request on the chip does. Priorities and enables are the core's
// interrupt controller's (outside the peripheral region) and stay with the kit.
#include <string>

#include "board/icu.hpp"
#include "board/interrupts.hpp"
#include "board/register_windows.hpp"

namespace vb {

namespace {
constexpr Field kIrqmd{"IRQMD", 0, 2};
constexpr Field kFclksel{"FCLKSEL", 4, 2};
constexpr Field kFlten{"FLTEN", 7};
constexpr Field kIels{"IELS", 0, 9};
constexpr Field kIr{"IR", 16, 1, Access::WriteZeroToClear};
constexpr Field kDtce{"DTCE", 24};

// FCLKSEL's divisions of PCLKB: 1, 8, 32, 64.
constexpr unsigned kFilterLog2[] = {0, 3, 5, 6};
std::uint32_t fclksel_of(unsigned log2) { return log2 >= 6 ? 3 : log2 >= 5 ? 2 : log2 >= 3 ? 1 : 0; }
}  // namespace

void declare_icu_registers(RegisterWindow& w, Icu& icu, InterruptController& irqs) {
  for (int i = 0; i < event::kIcuIrqs; ++i) {
    w.reg("IRQCR" + std::to_string(i), static_cast<std::uint32_t>(i), Width::Byte, {kIrqmd, kFclksel, kFlten},
          [&icu, i](std::uint32_t) {
            const Icu::Detection& d = icu.detection(i);
            return kIrqmd(static_cast<std::uint32_t>(d.trigger)) | kFclksel(fclksel_of(d.filter_log2_div)) |
                   kFlten(d.filter);
          },
          [&icu, i](const RegisterWrite& wr) {
            icu.configure(i, {.trigger = static_cast<Icu::Trigger>(wr[kIrqmd]),
                              .filter = wr[kFlten] != 0,
                              .filter_log2_div = kFilterLog2[wr[kFclksel]]});
          });
  }
  for (int n = 0; n < kIrqSlots; ++n) {
    w.reg("IELSR" + std::to_string(n), static_cast<std::uint32_t>(0x300 + 4 * n), Width::Word, {kIels, kIr, kDtce},
          [&irqs, n](std::uint32_t) {
            const IrqSlot& s = irqs.slot(n);
            return kIels(static_cast<EventId>(s.event)) | kIr(s.pending) | kDtce(s.transfer);
          },
          [&icu, &irqs, n](const RegisterWrite& wr) {
            IrqSlot& s = irqs.slot(n);
            if (static_cast<EventId>(s.event) != wr[kIels]) s.event = static_cast<EventId>(wr[kIels]);
            if (static_cast<bool>(s.transfer) != (wr[kDtce] != 0)) irqs.set_transfer(n, wr[kDtce] != 0);
            if (!wr.clears(kIr)) return;
            irqs.clear_pending(n);
            const EventId e = s.event;
            if (e >= event::icu_irq(0) && e < event::icu_irq(event::kIcuIrqs)) icu.clear_request(e - event::icu_irq(0));
          });
  }
}

}  // namespace vb
