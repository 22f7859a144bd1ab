// Serial communications interface, asynchronous mode: a transmit data register feeding a shift register,
// a receive data register, the error flags, and the four interrupt requests of the channel (receive
// full, transmit data empty, transmit end, error) at the instants the chip raises them.
//
// Pins: the channel's transmit output and its receiver reach their pins only while the pins'
// configuration selects the channel's function (`wiring::sci_function`); otherwise the output is off the
// line and the receiver sees an idle (high) line, so a wrong pin table puts nothing on the wire.
// Clock: the bit time follows PCLKA. At a change of PCLKA the channel re-times from its saved rate
// settings; a frame already on the line finishes at the rate it started with (the chip would stretch or
// shrink its remaining bits, which no receiver takes anyway: firmware changes clocks with its channels
// idle).
//
// Registers on the bus (channel n at 0x4011'8000 + 0x100 * n), declared in board/sci_registers.cpp, so that
// a transfer controller, or code that stores to them, can set up, feed and drain the channel.
//
// Simple-SPI master mode (SMR.CM set, SPMR.SSE clear): the transmit data register feeds a clocked shift
// register instead (board/clocked_line.hpp), eight bits a byte at PCLKA / (4 x 4^CKS x (BRR + 1)), in the
// bit order, clock phase and polarity set, with the clock on the channel's clock pin when the board brings
// one out. Transmit-data-empty and transmit-end come as in asynchronous mode, so a transfer controller fed
// by transmit-data-empty keeps the bytes back to back. The transmit line is driven low from the moment
// the transmitter is enabled and holds each byte's last bit; the receiver is not modelled in this mode
// (nothing is received, no receive interrupt comes).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/clocks.hpp"
#include "board/device.hpp"
#include "board/event_router.hpp"
#include "board/ports.hpp"
#include "board/scheduler.hpp"
#include "board/bus.hpp"
#include "board/clocked_line.hpp"
#include "board/events.hpp"
#include "board/settings.hpp"
#include "board/uart_line.hpp"

namespace vb {

// Status register bits.
namespace ssr {
inline constexpr std::uint8_t kTdre = 0x80;  // transmit data register empty
inline constexpr std::uint8_t kRdrf = 0x40;  // receive data register full
inline constexpr std::uint8_t kOrer = 0x20;  // overrun
inline constexpr std::uint8_t kFer = 0x10;   // framing error
inline constexpr std::uint8_t kPer = 0x08;   // parity error
inline constexpr std::uint8_t kTend = 0x04;  // transmit end
}  // namespace ssr

// Base address of serial channel `channel`'s registers.
constexpr Address sci_base(int channel) { return 0x4011'8000 + 0x100 * static_cast<Address>(channel); }

struct SciPins {
  PinId txd;
  PinId rxd;
  std::optional<PinId> sck{};  // the clock pin of the clocked modes, where the board brings one out
};

// Errors that can be put on a channel's receiver without a frame on the line (parity and overrun cannot
// happen on an 8N1 line with a reader that keeps up).
enum class ReceiveError : std::uint8_t { Framing, Parity, Overrun, Break };

class Sci : public Device {
 public:
  Sci(Scheduler& scheduler, EventRouter& events, Ports& ports, ClockDomain& pclka, int channel, SciPins pins);
  int channel() const { return channel_; }
  SciPins pins() const { return pins_; }

  // Rate from the serial extended mode bits (BGDM bit 6, ABCS bit 4, ABCSE bit 3, BRME bit 2), the clock
  // select, the bit rate register and the modulation duty, at PCLKA.
  void set_rate(std::uint8_t semr, std::uint8_t cks, std::uint8_t brr, std::uint8_t mddr);
  Duration bit_time() const { return bit_; }
  // The pin function that connects this channel's pins.
  int pin_function() const;
  // The asynchronous frame format; it puts a channel left in simple-SPI mode back in asynchronous mode.
  void set_format(FrameFormat f);
  // Simple-SPI master with the given bit order, clock phase and polarity; back to asynchronous mode.
  // Either is chosen with the transmitter off, as the chip requires.
  void set_spi_master(ClockedFormat f);
  void set_async();
  bool spi_master() const { return spi_; }
  // Transmitter and receiver enables (TE, RE) and the interrupt enables (TIE, RIE, TEIE).
  void enable(bool tx, bool rx);
  void set_interrupts(bool tie, bool rie, bool teie);
  // The interrupt enables as set: transmit-data-empty, receive (and error), transmit-end.
  bool transmit_interrupt() const { return tie_; }
  bool receive_interrupt() const { return rie_; }
  bool transmit_end_interrupt() const { return teie_; }
  // The rate bits as last set (for the register window's reads).
  std::uint8_t semr() const { return rate_.semr; }
  std::uint8_t cks() const { return rate_.cks; }
  std::uint8_t brr() const { return rate_.brr; }
  std::uint8_t mddr() const { return rate_.mddr; }
  bool transmitter_enabled() const { return te_; }
  // The receiver is enabled: a frame that reaches the receive pin now is taken in.
  bool receiving() const { return re_; }

  // Transmit data register: written when empty; the byte moves to the shift register as soon as it is
  // idle, which raises transmit-data-empty; transmit-end follows once the line is idle and the register
  // empty.
  bool tdr_empty() const { return !tdr_; }
  void write_tdr(std::uint16_t byte);
  bool transmit_end() const { return tdr_empty() && !shifting(); }

  // Receive data register and error flags (overrun, framing, parity).
  std::uint16_t read_rdr();
  bool rdr_full() const { return rdr_full_; }
  bool overrun() const { return orer_; }
  bool framing_error() const { return fer_; }
  bool parity_error() const { return per_; }
  bool break_seen() const { return break_; }
  void clear_errors() { orer_ = fer_ = per_ = break_ = false; }
  // Clears the chosen error flags only, as a write of 0 to them in the status register does.
  void clear_errors(bool overrun, bool framing, bool parity) {
    orer_ = orer_ && !overrun;
    fer_ = fer_ && !framing;
    break_ = break_ && !framing;
    per_ = per_ && !parity;
  }
  // The status register as the chip shows it.
  std::uint8_t status() const;

  // Fault injection. The next transmit-end the channel would raise is lost: TEND still reads as the line
  // is, but no transmit-end interrupt comes, so a write waiting for it never completes.
  void lose_next_transmit_end() { lose_tei_ = true; }
  // Sets the error's flags as a received frame would and raises the error interrupt, if the receiver is
  // on; returns whether it was.
  bool inject(ReceiveError e);
  // Told when an armed transmit-end is lost, with what happened.
  std::function<void(const std::string&)> on_fault;
  // A fault at `when` (hang, framing, parity, overrun, break), told on standard error as it fires;
  // SettingError for a kind there is not.
  void fault_at(Picos when, std::string_view kind);
  // What `--set sciN.fault=` takes.
  static const ModelDecl& settings();
  // `faults` (as faults_injected), `receiving`.
  void publish(Readings& out) const override;
  // Faults that met the channel since reset: transmit-ends lost and receive errors put on a receiver
  // that was on.
  std::uint64_t faults_injected() const { return faults_injected_; }

  void reset() override;

 private:
  void retime();
  void shift_next();
  void received(const ReceivedFrame& f);
  void raise(SciEvent e);
  void raise_transmit_end();
  bool shifting() const { return spi_ ? shifter_.busy() : encoder_.busy(); }

  Scheduler& scheduler_;  // for faults set to come at an instant
  EventRouter& events_;
  Ports& ports_;
  ClockDomain& pclka_;
  int channel_;
  SciPins pins_;
  PinDriver& txd_;
  FrameEncoder encoder_;
  FrameDecoder decoder_;
  PinDriver* sck_ = nullptr;
  ClockedShifter shifter_;
  bool spi_ = false;
  Duration bit_;
  struct RateBits {
    std::uint8_t semr = 0, cks = 0, brr = 0xFF, mddr = 0;
  } rate_;
  ClockDomain::Subscription pclka_follow_;
  bool te_ = false, re_ = false, tie_ = false, rie_ = false, teie_ = false;
  std::optional<std::uint16_t> tdr_;
  std::uint16_t rdr_ = 0;
  bool rdr_full_ = false;
  bool orer_ = false, fer_ = false, per_ = false, break_ = false;
  bool lose_tei_ = false;
  std::uint64_t faults_injected_ = 0;
};

// Bit time of an asynchronous channel for the given rate bits at clock `pclk_hz`.
Duration sci_bit_time(std::uint64_t pclk_hz, std::uint8_t semr, std::uint8_t cks, std::uint8_t brr, std::uint8_t mddr);

}  // namespace vb
