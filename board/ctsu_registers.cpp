// The capacitive sensing unit's register window (base 0x4008'2000), as the chip lays the first-generation
// unit out: CTSUCR0 (CTSUSTRT starts a scan and reads 1 while one runs; CTSUINIT stops it), CTSUCR1
// (CTSUPON powers the unit, CTSUCLK divides PCLKB, CTSUATUNE1:0 the current range), the channel enables
// CTSUCHAC0 to CTSUCHAC4 (TS00 to TS35), the status register (CTSUSOVF, written 0 to clear), and the three
// registers the write request asks for (CTSUSSC, CTSUSO0, CTSUSO1: a write of CTSUSO1 completes the
// settings and starts the measurement) and the two the read request offers (CTSUSC, the count; reading
// CTSURC after it answers the request), so a transfer controller can serve the unit as on the chip.
//
// This board's own layout: CTSUATUNE1:0 as one code of the range (0: 80 uA, 1: 40 uA, 2: 20 uA, 3: 160
// uA); CTSURC reads 0 (no reference counter is modelled). Kept as written: the snooze and capacitor
// switch bits, the measurement mode, the pulse counts, the spread-spectrum and high-pass settings.
#include <array>
#include <memory>
#include <string>

#include "board/ctsu.hpp"
#include "board/register_windows.hpp"

namespace vb {

namespace {
namespace cr0 {
constexpr Field kStrt{"CTSUSTRT", 0};
constexpr Field kCap{"CTSUCAP", 1};
constexpr Field kSnz{"CTSUSNZ", 2};
constexpr Field kInit{"CTSUINIT", 4, 1, Access::WriteOnly};
}  // namespace cr0
namespace cr1 {
constexpr Field kPon{"CTSUPON", 0};
constexpr Field kCsw{"CTSUCSW", 1};
constexpr Field kAtune{"CTSUATUNE", 2, 2};
constexpr Field kClk{"CTSUCLK", 4, 2};
constexpr Field kMd{"CTSUMD", 6, 2};
}  // namespace cr1
constexpr Field kByte{"", 0, 8};
constexpr Field kChac{"CTSUCHAC", 0, 8};
namespace st {
constexpr Field kStc{"CTSUSTC", 0, 3, Access::ReadOnly};
constexpr Field kDtsr{"CTSUDTSR", 4, 1, Access::ReadOnly};
constexpr Field kSovf{"CTSUSOVF", 5, 1, Access::WriteZeroToClear};
constexpr Field kRovf{"CTSUROVF", 6, 1, Access::WriteZeroToClear};
constexpr Field kPs{"CTSUPS", 7, 1, Access::ReadOnly};
}  // namespace st
constexpr Field kSsdiv{"CTSUSSDIV", 8, 4};
constexpr Field kSo{"CTSUSO", 0, 10};
constexpr Field kSnum{"CTSUSNUM", 10, 6};
constexpr Field kRicoa{"CTSURICOA", 0, 8};
constexpr Field kSdpa{"CTSUSDPA", 8, 5};
constexpr Field kIcog{"CTSUICOG", 13, 2};
constexpr Field kCount{"", 0, 16, Access::ReadOnly};
constexpr Field kIcomp{"CTSUICOMP", 15, 1, Access::ReadOnly};

constexpr double kRangeUa[] = {80, 40, 20, 160};
constexpr std::uint32_t kSsc = 0x12, kSo0 = 0x14;
}  // namespace

void declare_ctsu_registers(RegisterWindow& w, Ctsu& ctsu) {
  using namespace cr0;
  w.reg("CTSUCR0", 0x00, Width::Byte, {kStrt, kCap, kSnz, kInit},
        [&ctsu](std::uint32_t v) { return kStrt.deposit(v, ctsu.busy()); },
        [&ctsu](const RegisterWrite& wr) {
          if (wr.wrote_one(kInit)) ctsu.stop();
          if (wr[kStrt] != 0 && !ctsu.busy()) ctsu.start();
          if (wr[kStrt] == 0 && ctsu.busy()) ctsu.stop();
        });
  using namespace cr1;
  w.reg("CTSUCR1", 0x01, Width::Byte, {kPon, kCsw, kAtune, kClk, kMd},
        [&ctsu](std::uint32_t v) { return kPon.deposit(v, ctsu.powered()); },
        [&ctsu](const RegisterWrite& wr) {
          if ((wr[kPon] != 0) != ctsu.powered()) ctsu.power(wr[kPon] != 0);
          ctsu.set_clock_division(wr[kClk]);
          ctsu.set_current_range(kRangeUa[wr[kAtune]]);
        });
  w.reg("CTSUSDPRS", 0x02, Width::Byte, {kByte});
  w.reg("CTSUSST", 0x03, Width::Byte, {kByte});
  w.reg("CTSUMCH0", 0x04, Width::Byte, {kByte});
  w.reg("CTSUMCH1", 0x05, Width::Byte, {kByte});
  for (int i = 0; i < 5; ++i) {
    const unsigned shift = 8 * static_cast<unsigned>(i);
    w.reg("CTSUCHAC" + std::to_string(i), static_cast<std::uint32_t>(0x06 + i), Width::Byte, {kChac},
          [&ctsu, shift](std::uint32_t) { return static_cast<std::uint32_t>((ctsu.channels() >> shift) & 0xFF); },
          [&ctsu, shift](const RegisterWrite& wr) {
            const std::uint64_t others = ctsu.channels() & ~(std::uint64_t{0xFF} << shift);
            ctsu.set_channels(others | std::uint64_t{wr[kChac]} << shift);
          });
    w.reg("CTSUCHTRC" + std::to_string(i), static_cast<std::uint32_t>(0x0B + i), Width::Byte, {kByte});
  }
  w.reg("CTSUDCLKC", 0x10, Width::Byte, {kByte});
  using namespace st;
  w.reg("CTSUST", 0x11, Width::Byte, {kStc, kDtsr, kSovf, kRovf, kPs},
        [&ctsu](std::uint32_t v) { return kSovf.deposit(v, ctsu.overflow()); },
        [&ctsu](const RegisterWrite& wr) {
          if (wr.clears(kSovf)) ctsu.clear_overflow();
        });
  w.reg("CTSUSSC", kSsc, Width::Half, {kSsdiv});
  w.reg("CTSUSO0", kSo0, Width::Half, {kSo, kSnum});
  w.reg("CTSUSO1", 0x16, Width::Half, {kRicoa, kSdpa, kIcog}, {}, [&ctsu, &w](const RegisterWrite& wr) {
    const std::uint32_t so0 = w.stored(kSo0);
    ctsu.write_settings({.offset = static_cast<std::uint16_t>(kSo.of(so0)),
                         .snum = static_cast<std::uint8_t>(kSnum.of(so0)),
                         .sdpa = static_cast<std::uint8_t>(wr[kSdpa]),
                         .ssdiv = static_cast<std::uint8_t>(kSsdiv.of(w.stored(kSsc)))});
  });
  w.reg("CTSUSC", 0x18, Width::Half, {kCount}, [&ctsu](std::uint32_t) { return std::uint32_t{ctsu.counter()}; });
  w.reg("CTSURC", 0x1A, Width::Half, {kCount}, [&ctsu](std::uint32_t) {
    ctsu.read_count();
    return 0u;
  });
  w.reg("CTSUERRS", 0x1C, Width::Half, {kIcomp}, [&ctsu](std::uint32_t) { return kIcomp(ctsu.icomp_error()); });
}

}  // namespace vb
