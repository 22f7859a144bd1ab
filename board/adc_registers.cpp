// ADC unit 0's register window (base 0x4017'0000), as the chip lays it out. Group A's single and
// continuous scans are modelled: ADCSR.ADST starts a scan of the ADANSA channels and reads 1 until the
// scan ends; ADCER sets resolution, clear-after-read and alignment. The other control bits (interrupt
// enable, trigger selection, group B, addition) are kept as written and act on nothing: the scan-end
// event is raised whatever ADIE says, and no trigger starts a scan.
#include <string>

#include "board/adc.hpp"
#include "board/register_windows.hpp"

namespace vb {

namespace {
namespace adcsr {
constexpr Field kDblans{"DBLANS", 0, 5};
constexpr Field kGbadie{"GBADIE", 6};
constexpr Field kDble{"DBLE", 7};
constexpr Field kExtrg{"EXTRG", 8};
constexpr Field kTrge{"TRGE", 9};
constexpr Field kAdhsc{"ADHSC", 10};
constexpr Field kAdie{"ADIE", 12};
constexpr Field kAdcs{"ADCS", 13, 2};
constexpr Field kAdst{"ADST", 15};
}  // namespace adcsr
namespace adcer {
constexpr Field kAdprc{"ADPRC", 1, 2};
constexpr Field kAce{"ACE", 5};
constexpr Field kDiagval{"DIAGVAL", 8, 2};
constexpr Field kDiagld{"DIAGLD", 10};
constexpr Field kDiagm{"DIAGM", 11};
constexpr Field kAdrfmt{"ADRFMT", 15};
}  // namespace adcer
constexpr Field kAnsa0{"ANSA0", 0, 16};
constexpr Field kAnsa1{"ANSA1", 0, 13};
constexpr Field kAnsb0{"ANSB0", 0, 16};
constexpr Field kAnsb1{"ANSB1", 0, 13};
constexpr Field kTrsb{"TRSB", 0, 6};
constexpr Field kTrsa{"TRSA", 8, 6};
constexpr Field kData{"AD", 0, 16, Access::ReadOnly};

constexpr unsigned bits_of_adprc(std::uint32_t adprc) { return adprc == 1 ? 10 : adprc == 2 ? 8 : 12; }
constexpr std::uint32_t adprc_of_bits(unsigned bits) { return bits == 10 ? 1 : bits == 8 ? 2 : 0; }
}  // namespace

void declare_adc_registers(RegisterWindow& w, Adc& adc) {
  using namespace adcsr;
  w.reg("ADCSR", 0x00, Width::Half, {kDblans, kGbadie, kDble, kExtrg, kTrge, kAdhsc, kAdie, kAdcs, kAdst},
        [&adc](std::uint32_t v) {
          return kAdcs.deposit(kAdst.deposit(v, adc.scanning()), static_cast<std::uint32_t>(adc.settings().scan));
        },
        [&adc](const RegisterWrite& wr) {
          AdcSettings s = adc.settings();
          s.scan = wr[kAdcs] == 2 ? AdcScan::Continuous : AdcScan::Single;
          adc.configure(s);
          if (wr[kAdst] != 0) {
            adc.start_scan();
          } else {
            adc.stop_scan();
          }
        });
  w.reg("ADANSA0", 0x04, Width::Half, {kAnsa0}, [&adc](std::uint32_t) { return kAnsa0(adc.scan_mask()); },
        [&adc](const RegisterWrite& wr) { adc.set_scan_mask((adc.scan_mask() & ~0xFFFFu) | wr[kAnsa0]); });
  w.reg("ADANSA1", 0x06, Width::Half, {kAnsa1}, [&adc](std::uint32_t) { return kAnsa1(adc.scan_mask() >> 16); },
        [&adc](const RegisterWrite& wr) { adc.set_scan_mask((adc.scan_mask() & 0xFFFFu) | wr[kAnsa1] << 16); });
  using namespace adcer;
  w.reg("ADCER", 0x0E, Width::Half, {kAdprc, kAce, kDiagval, kDiagld, kDiagm, kAdrfmt},
        [&adc](std::uint32_t v) {
          const AdcSettings& s = adc.settings();
          v = kAdprc.deposit(v, adprc_of_bits(s.bits));
          v = kAce.deposit(v, s.clear_after_read);
          return kAdrfmt.deposit(v, s.left_aligned);
        },
        [&adc](const RegisterWrite& wr) {
          AdcSettings s = adc.settings();
          s.bits = bits_of_adprc(wr[kAdprc]);
          s.clear_after_read = wr[kAce] != 0;
          s.left_aligned = wr[kAdrfmt] != 0;
          adc.configure(s);
        });
  w.reg("ADSTRGR", 0x10, Width::Half, {kTrsb, kTrsa});
  w.reg("ADANSB0", 0x14, Width::Half, {kAnsb0});
  w.reg("ADANSB1", 0x16, Width::Half, {kAnsb1});
  for (int ch = 0; ch < kAdcChannels; ++ch) {
    w.reg("ADDR" + std::to_string(ch), static_cast<std::uint32_t>(adc0_data_register(ch) - kAdc0Base), Width::Half,
          {kData}, [&adc, ch](std::uint32_t) { return std::uint32_t{adc.read(ch)}; });
  }
}

}  // namespace vb
