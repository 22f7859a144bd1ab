// The event link controller's register window (base 0x4004'1000), as the chip lays it out: ELCR (ELCON,
// the controller on), the software event generation registers ELSEGR0 and ELSEGR1, and the event link
// setting registers ELSR0 to ELSR18. Writing SEG = 1 to ELSEGRn while its WE bit is set (WE is written
// while WI is 0, as on the chip) and the controller is on raises the software event `elc_software(n)`
// through the board's router, where interrupt slots and transfers linked to it take it.
//
// This board's own: no peripheral is started by an event link yet, so ELSRn is kept as written and
// routes nothing.
#include <string>

#include "board/event_router.hpp"
#include "board/events.hpp"
#include "board/register_windows.hpp"

namespace vb {

namespace {
constexpr Field kElcon{"ELCON", 7};
constexpr Field kSeg{"SEG", 0, 1, Access::WriteOnly};
constexpr Field kWe{"WE", 6};
constexpr Field kWi{"WI", 7, 1, Access::WriteOnly};
constexpr Field kEls{"ELS", 0, 9};
constexpr std::uint32_t kElcr = 0x00;
}  // namespace

void declare_elc_registers(RegisterWindow& w, EventRouter& events) {
  w.reg("ELCR", kElcr, Width::Byte, {kElcon});
  for (int n = 0; n < 2; ++n) {
    const std::uint32_t at = static_cast<std::uint32_t>(0x02 + 2 * n);
    w.reg("ELSEGR" + std::to_string(n), at, Width::Byte, {kSeg, kWe, kWi}, {},
          [&w, &events, n, at](const RegisterWrite& wr) {
            // WE changes only in a write with WI = 0; SEG acts only with WE set before the write.
            if (wr[kWi] != 0) w.set_stored(at, kWe.deposit(wr.value, kWe.of(wr.before)));
            if (wr.wrote_one(kSeg) && kWe.in(wr.before) && kElcon.in(w.stored(kElcr))) {
              events.raise(event::elc_software(n));
            }
          });
  }
  for (int n = 0; n <= 18; ++n) {
    w.reg("ELSR" + std::to_string(n), static_cast<std::uint32_t>(0x10 + 4 * n), Width::Half, {kEls});
  }
}

}  // namespace vb
