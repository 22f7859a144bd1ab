/*
 * Models a serial channel that sends through an encoder in asynchronous mode or a clocked shifter
 * in SPI mode, and receives through a decoder. write_tdr() leaves a byte in tdr_, and shift_next()
 * moves it to the active transmitter. The end of each frame calls shift_next() again, which sends
 * the waiting byte or reports transmit end. Received frames end up in rdr_ or in the error flags,
 * and the interrupt enables decide which events are raised. Rate settings, the mode and the
 * peripheral clock all meet in retime().
 */
#include "board/sci.hpp"

#include <algorithm>
#include <string>

#include "board/model_kinds.hpp"
#include "board/wiring.hpp"

namespace vb {

Duration sci_bit_time(std::uint64_t pclk_hz, std::uint8_t semr, std::uint8_t cks, std::uint8_t brr,
                   std::uint8_t mddr) {
  // A stopped clock gets a long bit time instead of a division by zero.
  if (pclk_hz == 0) return seconds(1);
  const bool bgdm = (semr & 0x40) != 0, abcs = (semr & 0x10) != 0, abcse = (semr & 0x08) != 0;
  const bool brme = (semr & 0x04) != 0;
  // Base clocks per bit at CKS 0, doubled: 64/2 with neither, halved by each of BGDM and ABCS; ABCSE
  // gives 12 (24 without BGDM).
  unsigned twice_clocks = 64;
  // ABCSE overrides ABCS, which is not looked at in this branch.
  if (abcse) {
    twice_clocks = bgdm ? 12 : 24;
  } else {
    if (bgdm) twice_clocks /= 2;
    if (abcs) twice_clocks /= 2;
  }
  // At 100 MHz with BRR 26, CKS 0 and no mode bits this is 10^12 * 27 * 64 over 2 * 10^8, or
  // 8,640,000 ps per bit. The slowest settings with modulation bring the numerator to about 2.7 *
  // 10^20, too large for 64 bits.
  unsigned __int128 num = static_cast<unsigned __int128>(kPicosPerS) * (brr + 1u) * twice_clocks;
  // Each CKS step makes the bit four times longer, hence two places of shift per step.
  num <<= 2 * (cks & 3u);
  unsigned __int128 den = static_cast<unsigned __int128>(pclk_hz) * 2;
  if (brme && mddr >= 128) {  // modulation skips clocks: the rate is MDDR/256 of the base, the bit longer
    num *= 256;
    den *= mddr;
  }
  // Adding half the divisor rounds to the nearest picosecond.
  return Duration::picos(static_cast<std::uint64_t>((num + den / 2) / den));
}

namespace {

// Channel `channel` on pins `txd`, `rxd` (and `sck`, where brought out), its window at `window`.
BuiltModels build_sci(const ModelEntry& e, const ModelServices& s) {
  e.only({"channel", "window", "txd", "rxd", "sck"});
  const auto channel = static_cast<int>(e.number("channel"));
  if (channel < 0 || channel > 9) throw DescriptionError(e.where() + ": channel is 0 to 9");
  SciPins pins{e.pin("txd"), e.pin("rxd")};
  // The clock pin is optional; without it sck_ stays null and the shifter gets an empty clock
  // callback.
  if (e.has("sck")) pins.sck = e.pin("sck");
  auto sci = std::make_unique<Sci>(s.scheduler, s.events, s.ports, s.clocks.domain(Clock::Pclka), channel, pins);
  BuiltModels built;
  built.emplace_back("sci" + std::to_string(channel), std::move(sci));
  return built;
}
const ModelKindRegistration kSci({"sci", build_sci});

}  // namespace

Sci::Sci(Scheduler& scheduler, EventRouter& events, Ports& ports, ClockDomain& pclka, int channel, SciPins pins)
    : scheduler_(scheduler),
      events_(events),
      ports_(ports),
      pclka_(pclka),
      channel_(channel),
      pins_(pins),
      txd_(ports.peripheral_output(pins.txd, wiring::sci_function(channel),
                                         "SCI" + std::to_string(channel) + " TXD")),
      encoder_(scheduler, [this](bool level) { txd_.set(level ? Drive::High : Drive::Low); }),
      decoder_(scheduler, ports, pins.rxd, wiring::sci_function(channel)),
      sck_(pins.sck ? &ports.peripheral_output(*pins.sck, wiring::sci_function(channel),
                                                     "SCI" + std::to_string(channel) + " SCK")
                    : nullptr),
      shifter_(scheduler, [this](bool level) { txd_.set(level ? Drive::High : Drive::Low); },
               sck_ == nullptr ? std::function<void(bool)>{}
                               : [this](bool level) { sck_->set(level ? Drive::High : Drive::Low); }) {
  // Both transmitters report to the same place, so the chain from one byte to the next is the same
  // in either mode.
  encoder_.on_frame_done = [this] { shift_next(); };
  shifter_.on_byte_done = [this] { shift_next(); };
  decoder_.on_frame = [this](const ReceivedFrame& f) { received(f); };
  pclka_follow_ = pclka_.subscribe([this] { retime(); });
}

int Sci::pin_function() const { return wiring::sci_function(channel_); }

void Sci::raise(SciEvent e) { events_.raise(event::sci(channel_, e)); }

std::uint8_t Sci::status() const {
  // The status is put together from the channel's state at each read, so there is no stored copy
  // to keep in step.
  return static_cast<std::uint8_t>((tdr_empty() ? ssr::kTdre : 0) | (rdr_full_ ? ssr::kRdrf : 0) |
                                   (orer_ ? ssr::kOrer : 0) | (fer_ ? ssr::kFer : 0) | (per_ ? ssr::kPer : 0) |
                                   (transmit_end() ? ssr::kTend : 0));
}

void Sci::set_rate(std::uint8_t semr, std::uint8_t cks, std::uint8_t brr, std::uint8_t mddr) {
  // The settings are kept because a change of mode or of the peripheral clock needs them again.
  rate_ = {semr, cks, brr, mddr};
  retime();
}

void Sci::retime() {
  const std::uint64_t pclka = pclka_.hz();
  // spi_ chooses the formula, so whoever changes the mode must set it before calling here.
  bit_ = spi_ ? sci_clocked_bit_time(pclka, rate_.cks, rate_.brr, rate_.semr, rate_.mddr)
              : sci_bit_time(pclka, rate_.semr, rate_.cks, rate_.brr, rate_.mddr);
  encoder_.set_bit_time(bit_);
  decoder_.set_bit_time(bit_);
  shifter_.set_bit_time(bit_);
}

void Sci::set_spi_master(ClockedFormat f) {
  // The transmitter is shut down under the old mode, which drops its unfinished byte and releases
  // the pins. It stays off until enable() is called again.
  if (te_) enable(false, re_);
  spi_ = true;
  shifter_.set_format(f);
  retime();
}

void Sci::set_async() {
  if (te_) enable(false, re_);
  spi_ = false;
  retime();
}

void Sci::set_format(FrameFormat f) {
  if (spi_) set_async();  // a frame format is the asynchronous mode's: a UART opened on the channel
  encoder_.set_format(f);
  decoder_.set_format(f);
}

void Sci::enable(bool tx, bool rx) {
  // The pins are taken and released only when tx changes, so repeating the present setting leaves
  // a running frame alone.
  if (tx && !te_) {
    if (spi_) {
      // The clock only where the board brings the channel's clock pin out in its function.
      shifter_.set_clock_out(sck_ != nullptr && ports_.selects(sck_->pin(), pin_function()));
      shifter_.idle();
    } else {
      txd_.set(Drive::High);  // the line idles high (mark)
    }
  }
  if (!tx && te_) {
    encoder_.cancel();
    shifter_.cancel();
    tdr_.reset();
    txd_.release();
    if (sck_ != nullptr) sck_->release();
  }
  te_ = tx;
  re_ = rx;
  // The decoder reads asynchronous frames only, so it stays off in clocked mode even with the
  // receiver enabled.
  decoder_.set_enabled(rx && !spi_);
}

void Sci::set_interrupts(bool tie, bool rie, bool teie) {
  // Worked out before the new enables are stored, because the test needs the old ones: only an
  // enable going from off to on raises a request here. A driver that turns on TIE with an empty
  // data register thus gets its first TXI at once.
  const bool raise_txi = tie && !tie_ && te_ && tdr_empty();
  const bool raise_tei = teie && !teie_ && te_ && transmit_end();
  tie_ = tie;
  rie_ = rie;
  teie_ = teie;
  // Requests that hold when they are enabled are raised at once.
  if (raise_txi) raise(SciEvent::Txi);
  if (raise_tei) raise_transmit_end();
}

void Sci::raise_transmit_end() {
  // The loss is used up by one transmit end; the next one is raised normally.
  if (lose_tei_) {
    lose_tei_ = false;
    ++faults_injected_;
    if (on_fault) on_fault("SCI" + std::to_string(channel_) + " transmit-end lost: the write never completes");
    return;
  }
  raise(SciEvent::Tei);
}

bool Sci::inject(ReceiveError e) {
  // With the receiver off nothing is flagged or counted, and the caller learns it from the result.
  if (!re_) return false;
  ++faults_injected_;
  switch (e) {
    case ReceiveError::Framing: fer_ = true; break;
    case ReceiveError::Parity: per_ = true; break;
    case ReceiveError::Overrun: orer_ = true; break;
    case ReceiveError::Break:
      // A break also counts as a framing error and leaves a zero in the data register.
      fer_ = break_ = true;
      rdr_ = 0;
      break;
  }
  if (rie_) raise(SciEvent::Eri);
  return true;
}

void Sci::write_tdr(std::uint16_t byte) {
  // A byte written while the transmitter is off is dropped.
  if (!te_) return;
  // A second write before the waiting byte has moved on replaces it.
  tdr_ = byte;
  // An idle channel has no frame end to wait for, so the byte is started from here.
  if (!shifting()) shift_next();
}

void Sci::shift_next() {
  // With A and then B written to an idle channel, A starts at once and B waits. The end of A
  // starts B, and the end of B finds nothing waiting and reports transmit end. With TIE on, each
  // start raises TXI.
  if (tdr_) {
    const std::uint16_t byte = *tdr_;
    // Emptied before TXI is raised, since TXI announces room for another byte.
    tdr_.reset();
    if (spi_) {
      shifter_.start(static_cast<std::uint8_t>(byte));
    } else {
      encoder_.start(byte);
    }
    if (tie_) raise(SciEvent::Txi);
    return;
  }
  if (teie_) raise_transmit_end();
}

std::uint16_t Sci::read_rdr() {
  // Reading clears only the full flag; the value and the error flags stay.
  rdr_full_ = false;
  return rdr_;
}

void Sci::received(const ReceivedFrame& f) {
  if (!re_) return;
  // Errors are handled before the overrun test: a bad frame replaces rdr_ without marking it full,
  // and raises ERI instead of RXI. Its flags add to those already set.
  if (f.framing_error || f.parity_error) {
    fer_ = fer_ || f.framing_error;
    per_ = per_ || f.parity_error;
    break_ = break_ || f.line_break;
    rdr_ = f.data;
    if (rie_) raise(SciEvent::Eri);
    return;
  }
  if (rdr_full_) {  // the previous byte was never read: it stays, this one is lost
    orer_ = true;
    if (rie_) raise(SciEvent::Eri);
    return;
  }
  rdr_ = f.data;
  rdr_full_ = true;
  if (rie_) raise(SciEvent::Rxi);
}

void Sci::reset() {
  encoder_.cancel();
  shifter_.cancel();
  txd_.release();
  if (sck_ != nullptr) sck_->release();
  spi_ = false;
  rate_ = {};  // the rate registers' reset values
  // Must follow the two lines above, because retime() reads both the mode and the rate.
  retime();
  decoder_.set_enabled(false);
  te_ = re_ = tie_ = rie_ = teie_ = false;
  tdr_.reset();
  rdr_ = 0;
  rdr_full_ = false;
  lose_tei_ = false;
  faults_injected_ = 0;
  clear_errors();
}

}  // namespace vb

namespace vb {

void Sci::fault_at(Picos when, std::string_view kind) {
  // From index 1 on, the order must follow the values of ReceiveError, as the event below casts
  // index - 1 to it; "parity" at index 2 becomes value 1.
  static constexpr std::string_view kinds[] = {"hang", "framing", "parity", "overrun", "break"};
  const auto* k = std::find(std::begin(kinds), std::end(kinds), kind);
  if (k == std::end(kinds)) {
    throw SettingError("bad fault '" + std::string(kind) + "' for SCI" + std::to_string(channel_) +
                       " (hang, framing, parity, overrun or break)");
  }
  Scheduler& scheduler = scheduler_;
  auto say = [&scheduler](const std::string& what) { tell_at(scheduler.now(), what); };
  // A lost transmit end comes to light only later, in raise_transmit_end(), which reports through
  // this callback.
  on_fault = say;
  const auto index = static_cast<std::size_t>(k - std::begin(kinds));
  // An instant already past is moved up to now by the scheduler.
  scheduler.at(when, [this, index, say] {
    if (index == 0) {
      lose_next_transmit_end();
      return;
    }
    const auto error = static_cast<ReceiveError>(index - 1);
    const std::string what = std::string(kinds[index]) + (index == 4 ? "" : " error");
    // inject() runs while the message is being built, and its result decides whether the ending
    // about the receiver is added.
    say("SCI" + std::to_string(channel_) + " receiver: " + what + (inject(error) ? "" : " (receiver off: nothing seen)"));
  });
}

const ModelDecl& Sci::settings() {
  static const ModelDecl decl{
      .heading = "serial channels",
      .kind = "serial channel",
      .params = {{"fault", "", "", "hang: the next transmit never completes",
                  [](Device& d, const Value& v) {
                    const auto [when, kind] = v.timed();
                    // The cast is unchecked, so this setting may be applied only to an Sci.
                    static_cast<Sci&>(d).fault_at(when, kind.text());
                  },
                  "[TIME:]hang|framing|parity|overrun|break"}},
  };
  return decl;
}

void Sci::publish(Readings& out) const {
  // Counts injected receive errors and lost transmit ends since the last reset.
  out.add("faults", faults_injected_);
  out.add("receiving", re_);
}

}  // namespace vb
