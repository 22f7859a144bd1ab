// The I/O ports' register windows, as the chip lays them out: port n's PCNTR1 to PCNTR4 at 0x4008'0000 +
// 0x20 n (direction and output data of all sixteen pins; their levels; set and reset of the outputs;
// event outputs) and the pin function registers PmnPFS at 0x4008'0800 + 0x40 m + 4 n, behind the write
// protection of PWPR (0x4008'0D03): PFSWE can be set only while B0WI is clear, and a pin function
// register takes a write only while PFSWE is set, as on the chip. A read of PIDR shows the pin's level
// now; a write of PDR or PODR changes the direction or output bit of the pin's configuration word and
// nothing else, as the chip's port registers and its pin function registers are two views of one latch.
//
// This board's own layout: bit 7 of PmnPFS selects the P-channel open-drain output (the chip's bit is
// reserved there), as the board's pin configuration words have it. The event output registers (PCNTR4)
// and the port event inputs (EIDR) are kept as written or read as 0.
#include <string>

#include "board/ports.hpp"
#include "board/register_windows.hpp"

namespace vb {

namespace {
constexpr Field kPdrAll{"PDR", 0, 16};
constexpr Field kPodrAll{"PODR", 16, 16};
constexpr Field kPidrAll{"PIDR", 0, 16, Access::ReadOnly};
constexpr Field kEidr{"EIDR", 16, 16, Access::ReadOnly};
constexpr Field kPosr{"POSR", 0, 16, Access::WriteOnly};
constexpr Field kPorr{"PORR", 16, 16, Access::WriteOnly};
constexpr Field kEosr{"EOSR", 0, 16};
constexpr Field kEorr{"EORR", 16, 16};
namespace pfsr {
constexpr Field kPodr{"PODR", 0};
constexpr Field kPidr{"PIDR", 1, 1, Access::ReadOnly};
constexpr Field kPdr{"PDR", 2};
constexpr Field kPcr{"PCR", 4};
constexpr Field kPim{"PIM", 5};
constexpr Field kNcodr{"NCODR", 6};
constexpr Field kPcodr{"PCODR", 7};
constexpr Field kDscr{"DSCR", 10, 2};
constexpr Field kEofr{"EOFR", 12, 2};
constexpr Field kIsel{"ISEL", 14};
constexpr Field kAsel{"ASEL", 15};
constexpr Field kPmr{"PMR", 16};
constexpr Field kPsel{"PSEL", 24, 5};
}  // namespace pfsr
constexpr Field kPfswe{"PFSWE", 6};
constexpr Field kB0wi{"B0WI", 7, 1, Access::ReadWrite, 1};
constexpr std::uint32_t kPwpr = 0x503;

PinId pin_of(int port, int n) { return static_cast<PinId>(port * 256 + n); }
}  // namespace

void declare_port_registers(RegisterWindow& w, Ports& ports, int port) {
  w.reg("PCNTR1", 0x00, Width::Word, {kPdrAll, kPodrAll},
        [&ports, port](std::uint32_t) {
          std::uint32_t dir = 0, out = 0;
          for (int n = 0; n < kPinsPerPort; ++n) {
            const std::uint32_t word = ports.config(pin_of(port, n));
            dir |= ((word & pfs::kOutput) != 0 ? 1u : 0u) << n;
            out |= ((word & pfs::kOutputHigh) != 0 ? 1u : 0u) << n;
          }
          return kPdrAll(dir) | kPodrAll(out);
        },
        [&ports, port](const RegisterWrite& wr) {
          for (int n = 0; n < kPinsPerPort; ++n) {
            const PinId pin = pin_of(port, n);
            const std::uint32_t word = ports.config(pin);
            std::uint32_t next = word & ~(pfs::kOutput | pfs::kOutputHigh);
            if ((wr[kPdrAll] >> n) & 1u) next |= pfs::kOutput;
            if ((wr[kPodrAll] >> n) & 1u) next |= pfs::kOutputHigh;
            if (next != word) ports.configure(pin, next);
          }
        });
  w.reg("PCNTR2", 0x04, Width::Word, {kPidrAll, kEidr}, [&ports, port](std::uint32_t) {
    std::uint32_t levels = 0;
    for (int n = 0; n < kPinsPerPort; ++n) levels |= (ports.level(pin_of(port, n)) ? 1u : 0u) << n;
    return kPidrAll(levels);
  });
  w.reg("PCNTR3", 0x08, Width::Word, {kPosr, kPorr}, {}, [&ports, port](const RegisterWrite& wr) {
    for (int n = 0; n < kPinsPerPort; ++n) {
      if ((wr[kPosr] >> n) & 1u) ports.write(pin_of(port, n), true);
      if ((wr[kPorr] >> n) & 1u) ports.write(pin_of(port, n), false);
    }
  });
  w.reg("PCNTR4", 0x0C, Width::Word, {kEosr, kEorr});
}

void declare_pfs_registers(RegisterWindow& w, Ports& ports) {
  for (int port = 0; port < kPorts; ++port) {
    for (int n = 0; n < kPinsPerPort; ++n) {
      const PinId pin = pin_of(port, n);
      using namespace pfsr;
      w.reg(pin_name(pin) + "PFS", static_cast<std::uint32_t>(0x40 * port + 4 * n), Width::Word,
            {kPodr, kPidr, kPdr, kPcr, kPim, kNcodr, kPcodr, kDscr, kEofr, kIsel, kAsel, kPmr, kPsel},
            [&ports, pin](std::uint32_t) { return kPidr.deposit(ports.config(pin), ports.level(pin)); },
            [&ports, &w, pin](const RegisterWrite& wr) {
              if (kPfswe.in(w.stored(kPwpr))) ports.configure(pin, kPidr.deposit(wr.value, 0));
            });
    }
  }
  w.reg("PWPR", kPwpr, Width::Byte, {kPfswe, kB0wi}, {}, [&w](const RegisterWrite& wr) {
    // PFSWE changes only while B0WI was clear before the write.
    if (kB0wi.in(wr.before)) w.set_stored(kPwpr, kPfswe.deposit(wr.value, kPfswe.of(wr.before)));
  });
}

}  // namespace vb
