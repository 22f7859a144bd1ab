// The data transfer controller's register window (base 0x4000'5400), as the chip lays it out: DTCCR
// (RRS, kept as written: descriptors are read anew at every activation), DTCVBR (the vector table's base),
// DTCST (the module started) and DTCSTS (ACT while a transfer runs). Which slots activate the controller
// is each slot's IELSR.DTCE, in the interrupt controller's window.
//
// This board's own: DTCVBR is 32 bits wide, as the chip's addresses are; a vector table beyond 4 GiB of
// the host (firmware data on the native engine) is set through the kit, and the register then reads its
// low 32 bits as last written. VECN reads 0.
#include "board/dtc.hpp"
#include "board/register_windows.hpp"

namespace vb {

namespace {
constexpr Field kRrs{"RRS", 4};
constexpr Field kVbr{"DTCVBR", 0, 32};
constexpr Field kDtcst{"DTCST", 0};
constexpr Field kVecn{"VECN", 0, 8, Access::ReadOnly};
constexpr Field kAct{"ACT", 15, 1, Access::ReadOnly};
}  // namespace

void declare_dtc_registers(RegisterWindow& w, Dtc& dtc) {
  w.reg("DTCCR", 0x00, Width::Byte, {kRrs});
  w.reg("DTCVBR", 0x04, Width::Word, {kVbr}, {},
        [&dtc](const RegisterWrite& wr) { dtc.set_vector_base(static_cast<Address>(wr[kVbr])); });
  w.reg("DTCST", 0x0C, Width::Byte, {kDtcst}, [&dtc](std::uint32_t) { return kDtcst(dtc.started()); },
        [&dtc](const RegisterWrite& wr) {
          if (wr[kDtcst] != 0 && !dtc.started()) dtc.start();
          if (wr[kDtcst] == 0 && dtc.started()) dtc.stop();
        });
  w.reg("DTCSTS", 0x0E, Width::Half, {kVecn, kAct}, [&dtc](std::uint32_t) { return kAct(dtc.busy()); });
}

}  // namespace vb
