// A serial channel's register window (channel n at 0x4011'8000 + 0x100 n), as the chip lays it out, in
// its three modes: asynchronous, simple SPI (SMR.CM set, SPMR.SSE clear) and simple I2C (SIMR1.IICM
// set). The mode, frame format and clock format are taken from SMR, SCMR and SPMR when the transmitter or
// receiver is enabled (SCR.TE or RE from both clear), as the chip requires them written before; the rate
// (SMR.CKS, BRR, SEMR, MDDR, and SIMR1.IICDL for the SDA delay) whenever one of them is written.
//
// In simple-I2C mode SIMR3's request bits generate a start, repeated start or stop condition (each reads 1
// until the bus is idle again), TDR clocks a byte out (0xFF releases SDA to receive one), RDR is the byte
// clocked in, SIMR2.IICACKT the acknowledge sent and SISR.IICACKR the one received. A channel the board
// wires only as an I2C bus is in that mode whatever SIMR1 says.
//
// Reads show the channel as it runs, whoever set it up (the kit calls the model): the enables, the
// interrupt enables, the rate registers and the status flags.
//
// This board's own reading: the clock phase is SPMR.CKPH set for data taken on the first edge, clear for
// the second; CKPOL set for a clock that idles high. The status flags that the chip lets firmware clear
// by writing 0 are the error flags (ORER, FER, PER); TDRE and RDRF follow the data registers only. Read as
// written: the frame format bits of SMR and SCMR, IICSTIF, and the simple-I2C channel's rate. Not
// modelled: the noise filter, multi-processor mode and the FIFO registers.
#include "board/register_windows.hpp"
#include "board/sci.hpp"
#include "board/sci_i2c.hpp"

namespace vb {

namespace {
namespace smr {
constexpr Field kCks{"CKS", 0, 2};
constexpr Field kMp{"MP", 2};
constexpr Field kStop{"STOP", 3};
constexpr Field kPm{"PM", 4};
constexpr Field kPe{"PE", 5};
constexpr Field kChr{"CHR", 6};
constexpr Field kCm{"CM", 7};
}  // namespace smr
namespace scr {
constexpr Field kCke{"CKE", 0, 2};
constexpr Field kTeie{"TEIE", 2};
constexpr Field kMpie{"MPIE", 3};
constexpr Field kRe{"RE", 4};
constexpr Field kTe{"TE", 5};
constexpr Field kRie{"RIE", 6};
constexpr Field kTie{"TIE", 7};
}  // namespace scr
namespace ssrf {
constexpr Field kMpbt{"MPBT", 0};
constexpr Field kMpb{"MPB", 1, 1, Access::ReadOnly};
constexpr Field kTend{"TEND", 2, 1, Access::ReadOnly, 1};
constexpr Field kPer{"PER", 3, 1, Access::WriteZeroToClear};
constexpr Field kFer{"FER", 4, 1, Access::WriteZeroToClear};
constexpr Field kOrer{"ORER", 5, 1, Access::WriteZeroToClear};
constexpr Field kRdrf{"RDRF", 6, 1, Access::ReadOnly};
constexpr Field kTdre{"TDRE", 7, 1, Access::ReadOnly, 1};
}  // namespace ssrf
namespace scmr {
constexpr Field kSmif{"SMIF", 0};
constexpr Field kOnes{"", 1, 1, Access::ReadOnly, 1};
constexpr Field kSinv{"SINV", 2};
constexpr Field kSdir{"SDIR", 3};
constexpr Field kChr1{"CHR1", 4, 1, Access::ReadWrite, 1};
constexpr Field kMoreOnes{"", 5, 2, Access::ReadOnly, 3};
constexpr Field kBcp2{"BCP2", 7, 1, Access::ReadWrite, 1};
}  // namespace scmr
namespace semr {
constexpr Field kBrme{"BRME", 2};
constexpr Field kAbcse{"ABCSE", 3};
constexpr Field kAbcs{"ABCS", 4};
constexpr Field kNfen{"NFEN", 5};
constexpr Field kBgdm{"BGDM", 6};
constexpr Field kRxdesel{"RXDESEL", 7};
}  // namespace semr
constexpr Field kBrr{"BRR", 0, 8, Access::ReadWrite, 0xFF};
constexpr Field kTdr{"TDR", 0, 8, Access::ReadWrite, 0xFF};
constexpr Field kRdr{"RDR", 0, 8, Access::ReadOnly};
constexpr Field kMddr{"MDDR", 0, 8, Access::ReadWrite, 0xFF};
constexpr Field kNfcs{"NFCS", 0, 3};
namespace simr1 {
constexpr Field kIicm{"IICM", 0};
constexpr Field kIicdl{"IICDL", 3, 5};
}  // namespace simr1
namespace simr2 {
constexpr Field kIicintm{"IICINTM", 0};
constexpr Field kIiccsc{"IICCSC", 1};
constexpr Field kIicackt{"IICACKT", 5};
}  // namespace simr2
namespace simr3 {
constexpr Field kStareq{"IICSTAREQ", 0};
constexpr Field kRstareq{"IICRSTAREQ", 1};
constexpr Field kStpreq{"IICSTPREQ", 2};
constexpr Field kStif{"IICSTIF", 3, 1, Access::WriteZeroToClear};
constexpr Field kSdas{"IICSDAS", 4, 2};
constexpr Field kScls{"IICSCLS", 6, 2};
}  // namespace simr3
constexpr Field kIicackr{"IICACKR", 0, 1, Access::ReadOnly};
namespace spmr {
constexpr Field kSse{"SSE", 0};
constexpr Field kCtse{"CTSE", 1};
constexpr Field kMss{"MSS", 2};
constexpr Field kMff{"MFF", 4};
constexpr Field kCkpol{"CKPOL", 6};
constexpr Field kCkph{"CKPH", 7};
}  // namespace spmr

// Offsets.
constexpr std::uint32_t kSmr = 0x00, kBrrAt = 0x01, kScr = 0x02, kSemr = 0x07, kSimr1 = 0x09, kSimr2 = 0x0A,
                        kSimr3 = 0x0B, kSpmr = 0x0D, kMddrAt = 0x12, kScmr = 0x06;

class SciWindow {
 public:
  SciWindow(RegisterWindow& w, Sci* sci, SciI2cMaster* i2c) : w_(w), sci_(sci), i2c_(i2c) {}

  bool i2c_mode() const { return i2c_ != nullptr && (sci_ == nullptr || simr1::kIicm.in(w_.stored(kSimr1))); }

  void apply_rate() {
    const std::uint32_t smr = w_.stored(kSmr), semr = w_.stored(kSemr);
    const auto brr = static_cast<std::uint8_t>(w_.stored(kBrrAt));
    const auto mddr = static_cast<std::uint8_t>(w_.stored(kMddrAt));
    const auto cks = static_cast<std::uint8_t>(smr::kCks.of(smr));
    if (i2c_mode()) {
      i2c_->set_rate(semr::kBrme.in(semr), cks, brr, mddr, simr1::kIicdl.of(w_.stored(kSimr1)));
    } else if (sci_ != nullptr) {
      sci_->set_rate(static_cast<std::uint8_t>(semr), cks, brr, mddr);
    }
  }

  // The mode and formats of SMR, SCMR and SPMR, taken as the channel is enabled.
  void apply_mode() {
    const std::uint32_t smr = w_.stored(kSmr), scmr = w_.stored(kScmr), spmr = w_.stored(kSpmr);
    if (smr::kCm.in(smr) && !spmr::kSse.in(spmr)) {
      sci_->set_spi_master({.msb_first = scmr::kSdir.in(scmr),
                            .clock_idle_high = spmr::kCkpol.in(spmr),
                            .data_on_second_edge = !spmr::kCkph.in(spmr)});
    } else {
      FrameFormat f;
      f.data_bits = !scmr::kChr1.in(scmr) ? 9 : smr::kChr.in(smr) ? 7 : 8;
      f.parity = !smr::kPe.in(smr) ? Parity::None : smr::kPm.in(smr) ? Parity::Odd : Parity::Even;
      f.stop_bits = smr::kStop.in(smr) ? 2 : 1;
      sci_->set_format(f);
    }
    apply_rate();
  }

  void control(const RegisterWrite& wr) {
    using namespace scr;
    const bool te = wr[kTe] != 0, re = wr[kRe] != 0;
    if (i2c_mode()) {
      if ((te || re) != i2c_->enabled()) i2c_->enable(te || re);
      i2c_->set_interrupts({.transmit = wr[kTie] != 0, .receive = wr[kRie] != 0, .transmit_end = wr[kTeie] != 0});
      return;
    }
    if (sci_ == nullptr) return;
    if ((te || re) && !sci_->transmitter_enabled() && !sci_->receiving()) apply_mode();
    sci_->enable(te, re);
    sci_->set_interrupts(wr[kTie] != 0, wr[kRie] != 0, wr[kTeie] != 0);
  }

  std::uint32_t control_read(std::uint32_t v) const {
    using namespace scr;
    if (i2c_mode()) return kTe.deposit(v, i2c_->enabled());
    if (sci_ == nullptr) return v;
    v = kRe.deposit(kTe.deposit(v, sci_->transmitter_enabled()), sci_->receiving());
    v = kTie.deposit(kRie.deposit(v, sci_->receive_interrupt()), sci_->transmit_interrupt());
    return kTeie.deposit(v, sci_->transmit_end_interrupt());
  }

  // The rate registers as the channel runs (the kit sets them on the model), in asynchronous and SPI mode.
  bool live_rate() const { return sci_ != nullptr && !i2c_mode(); }

  std::uint32_t status_read(std::uint32_t v) const {
    using namespace ssrf;
    const std::uint32_t flags = kTdre.mask() | kRdrf.mask() | kOrer.mask() | kFer.mask() | kPer.mask() | kTend.mask();
    if (i2c_mode()) return kTend.deposit(kTdre.deposit(v, i2c_->idle()), i2c_->idle());
    return sci_ == nullptr ? v : (v & ~flags) | (sci_->status() & flags);
  }

  void data_written(const RegisterWrite& wr) {
    if (i2c_mode()) {
      i2c_->write_tdr(static_cast<std::uint8_t>(wr[kTdr]));
    } else if (sci_ != nullptr) {
      sci_->write_tdr(static_cast<std::uint16_t>(wr[kTdr]));
    }
  }

  std::uint32_t data_read() {
    if (i2c_mode()) return i2c_->read_rdr();
    return sci_ == nullptr ? 0 : sci_->read_rdr();
  }

  void conditions(const RegisterWrite& wr) {
    if (!i2c_mode()) return;
    using namespace simr3;
    using C = SciI2cMaster::Condition;
    if (wr[kStareq] != 0) i2c_->generate(C::Start);
    if (wr[kRstareq] != 0) i2c_->generate(C::RepeatedStart);
    if (wr[kStpreq] != 0) i2c_->generate(C::Stop);
  }

  std::uint32_t conditions_read(std::uint32_t v) const {
    using namespace simr3;
    if (i2c_ == nullptr || i2c_->idle()) v &= ~(kStareq.mask() | kRstareq.mask() | kStpreq.mask());
    return v;
  }

 private:
  RegisterWindow& w_;
  Sci* sci_;
  SciI2cMaster* i2c_;
};

}  // namespace

void declare_sci_registers(RegisterWindow& w, Sci* sci, SciI2cMaster* i2c) {
  // The window's behaviour lives as long as the window: it is held by its callbacks.
  auto s = std::make_shared<SciWindow>(w, sci, i2c);
  const auto rate = [s](const RegisterWrite&) { s->apply_rate(); };
  using namespace smr;
  w.reg("SMR", kSmr, Width::Byte, {kCks, kMp, kStop, kPm, kPe, kChr, kCm},
        [s, sci](std::uint32_t v) {
          if (!s->live_rate()) return v;
          return kCks.deposit(kCm.deposit(v, sci->spi_master()), sci->cks());
        },
        rate);
  w.reg("BRR", kBrrAt, Width::Byte, {kBrr}, [s, sci](std::uint32_t v) { return s->live_rate() ? sci->brr() : v; },
        rate);
  using namespace scr;
  w.reg("SCR", kScr, Width::Byte, {kCke, kTeie, kMpie, kRe, kTe, kRie, kTie},
        [s](std::uint32_t v) { return s->control_read(v); }, [s](const RegisterWrite& wr) { s->control(wr); });
  w.reg("TDR", 0x03, Width::Byte, {kTdr}, {}, [s](const RegisterWrite& wr) { s->data_written(wr); });
  using namespace ssrf;
  w.reg("SSR", 0x04, Width::Byte, {kMpbt, kMpb, kTend, kPer, kFer, kOrer, kRdrf, kTdre},
        [s](std::uint32_t v) { return s->status_read(v); },
        [sci](const RegisterWrite& wr) {
          if (sci != nullptr) sci->clear_errors(wr.clears(kOrer), wr.clears(kFer), wr.clears(kPer));
        });
  w.reg("RDR", 0x05, Width::Byte, {kRdr}, [s](std::uint32_t) { return s->data_read(); });
  using namespace scmr;
  w.reg("SCMR", kScmr, Width::Byte, {kSmif, kOnes, kSinv, kSdir, kChr1, kMoreOnes, kBcp2});
  using namespace semr;
  w.reg("SEMR", kSemr, Width::Byte, {kBrme, kAbcse, kAbcs, kNfen, kBgdm, kRxdesel},
        [s, sci](std::uint32_t v) {
          constexpr std::uint32_t kRateBits = kBrme.mask() | kAbcse.mask() | kAbcs.mask() | kBgdm.mask();
          return s->live_rate() ? (v & ~kRateBits) | (sci->semr() & kRateBits) : v;
        },
        rate);
  w.reg("SNFR", 0x08, Width::Byte, {kNfcs});
  w.reg("SIMR1", kSimr1, Width::Byte, {simr1::kIicm, simr1::kIicdl},
        [s](std::uint32_t v) { return s->i2c_mode() ? simr1::kIicm.deposit(v, 1) : v; }, rate);
  w.reg("SIMR2", kSimr2, Width::Byte, {simr2::kIicintm, simr2::kIiccsc, simr2::kIicackt}, {},
        [s, i2c](const RegisterWrite& wr) {
          if (s->i2c_mode()) i2c->set_acknowledge(wr[simr2::kIicackt] == 0);
        });
  using namespace simr3;
  w.reg("SIMR3", kSimr3, Width::Byte, {kStareq, kRstareq, kStpreq, kStif, kSdas, kScls},
        [s](std::uint32_t v) { return s->conditions_read(v); }, [s](const RegisterWrite& wr) { s->conditions(wr); });
  w.reg("SISR", 0x0C, Width::Byte, {kIicackr},
        [i2c](std::uint32_t) { return i2c != nullptr && !i2c->acknowledged() ? 1u : 0u; });
  using namespace spmr;
  w.reg("SPMR", kSpmr, Width::Byte, {kSse, kCtse, kMss, kMff, kCkpol, kCkph});
  w.reg("MDDR", kMddrAt, Width::Byte, {kMddr}, [s, sci](std::uint32_t v) { return s->live_rate() ? sci->mddr() : v; },
        rate);
}

}  // namespace vb
