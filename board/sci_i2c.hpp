// A serial channel in simple-I2C master mode: it generates start, repeated start and stop conditions and
// clocks bytes out and in on SCL and SDA, bit by bit at the channel's rate, as the chip's controller does.
//
// Pins: SDA on the channel's transmit pin and SCL on its receive pin, each driven only while the pin's
// configuration selects the channel's function. The outputs only ever pull low or let go; the pins'
// open-drain configuration and the bus's pull-ups make the high level. SDA moves a set delay (the SDA
// output delay) after SCL falls; the level on SDA is taken when SCL rises. The controller does not wait
// for a device that stretches the clock and does not arbitrate: it is the bus's only controller.
//
// Events (the channel's own numbers): a condition finished raises transmit-end (the chip's STI shares it);
// every byte finished, acknowledge clock included, raises transmit-data-empty, and receive-full too when
// that request is enabled. The acknowledge the device gave is read through acknowledged().
// Clock: the rate follows PCLKA from the saved rate settings; a bit already on the wire finishes at the
// rate it started with, the next one takes the new rate.
//
// Not modelled: clock synchronisation, arbitration lost, the noise filter (the inputs are clean), and a
// second controller on the bus.
#pragma once

#include <cstdint>
#include <string>

#include "board/clocks.hpp"
#include "board/device.hpp"
#include "board/event_router.hpp"
#include "board/ports.hpp"
#include "board/scheduler.hpp"
#include "board/events.hpp"

namespace vb {

class SciI2cMaster : public Device {
 public:
  enum class Condition : std::uint8_t { Start, RepeatedStart, Stop };
  struct Interrupts {
    bool transmit = false;      // transmit-data-empty after each byte
    bool receive = false;       // receive-full after each byte
    bool transmit_end = false;  // transmit-end after each condition
  };

  SciI2cMaster(Scheduler& scheduler, EventRouter& events, Ports& ports, ClockDomain& pclka, Warn warn, int channel,
               PinId sda, PinId scl);
  int channel() const { return channel_; }
  PinId sda() const { return sda_pin_; }
  PinId scl() const { return scl_pin_; }

  // Rate as for the asynchronous mode's clock (the modulation enable `brme` with `mddr`, the clock select
  // and the bit rate register) at PCLKA; `sda_delay_cycles` of the undivided SCI clock (PCLKA) is the SDA
  // output delay.
  void set_rate(bool brme, std::uint8_t cks, std::uint8_t brr, std::uint8_t mddr, unsigned sda_delay_cycles);
  Duration bit_time() const { return bit_; }

  // Takes the pins (lines released: the bus idles high) or lets them go.
  void enable(bool on);
  bool enabled() const { return enabled_; }
  void set_interrupts(Interrupts i) { interrupts_ = i; }

  // Generates a condition on the wire; transmit-end follows when it is done.
  void generate(Condition c);
  // The acknowledge the controller gives to the next byte it receives (false: not acknowledged, for the
  // last byte of a read).
  void set_acknowledge(bool ack) { ack_out_ = ack; }
  // Clocks a byte out (a received byte is clocked in by writing 0xFF: SDA stays released for the device).
  void write_tdr(std::uint8_t byte);
  // The byte clocked in last.
  std::uint8_t read_rdr() const { return rdr_; }
  // The device acknowledged the last byte sent.
  bool acknowledged() const { return acked_; }
  // Nothing on the wire in progress.
  bool idle() const { return step_ == Step::None; }

  void reset() override;

 private:
  enum class Step : std::uint8_t { None, Condition, Byte };

  void retime();
  // The channel drives both levels; the pins' open-drain configuration (NMOS) is what lets a high go, so
  // a bus pin left push-pull fights a device that pulls the line low.
  void set_sda(bool high) { sda_.set(high ? Drive::High : Drive::Low); }
  void set_scl(bool high) { scl_.set(high ? Drive::High : Drive::Low); }
  // The next bit of the byte on the wire: SDA after the delay, SCL up half a bit later, SCL down at the
  // end of the bit.
  void bit(int index);
  void byte_done();
  void condition_done();
  void raise(SciEvent e) { events_.raise(event::sci(channel_, e)); }
  void after(Duration d, Scheduler::Action a) { pending_ = scheduler_.after(d, std::move(a)); }

  Scheduler& scheduler_;
  EventRouter& events_;
  Ports& ports_;
  ClockDomain& pclka_;
  Warn warn_;
  bool delay_told_ = false;  // a delay that cannot be honoured was said, for the rate set
  int channel_;
  PinId sda_pin_, scl_pin_;
  PinDriver& sda_;
  PinDriver& scl_;
  struct RateBits {
    bool brme = false;
    std::uint8_t cks = 0, brr = 0xFF, mddr = 0;
    unsigned sda_delay = 0;
  } rate_;
  Duration bit_;
  Duration sda_delay_;
  ClockDomain::Subscription pclka_follow_;
  bool enabled_ = false;
  Interrupts interrupts_;
  Step step_ = Step::None;
  Scheduler::Handle pending_;
  std::uint8_t tdr_ = 0xFF;
  std::uint8_t rdr_ = 0;
  std::uint8_t shift_in_ = 0;
  bool ack_out_ = false;
  bool acked_ = false;
};

}  // namespace vb
