// The pin side of an I2C device: watches the SCL and SDA nets, decodes start, repeated start and stop
// conditions and the bits of every byte, hands each condition and byte to one vb::I2cTarget, and holds SDA
// low for the target's acknowledges and for the zero bits of the bytes it sends.
//
// Any number of ports may sit on the same two nets, one per device: each decodes the bus by itself and
// only the addressed one ever drives SDA, so a panel and a sensor share a bus as they do on a board.
//
// Timing as a device on the bus has it: bits are taken at the rising edge of SCL; SDA changes only while
// SCL is low, `kDataHold` after its falling edge; SDA changing while SCL is high is a start (falling) or a
// stop (rising). The port never stretches the clock and never arbitrates.
//
// It checks the controller's timing against the mode its clock implies (a bit under 10 us: Fast-mode,
// SCL low at least 1.3 us, high at least 0.6 us, data set up 100 ns before SCL rises; under 2.5 us:
// Fast-mode Plus, 0.5 us, 0.26 us and 50 ns; slower: Standard-mode, 4.7 us, 4.0 us and 250 ns), and tells
// the first violation of each kind with its instant; every one is counted.
//
// A part owns its port and calls reset() from its own reset(), so that a power-on lets go of SDA and
// forgets any transaction in flight.
//
// A not-acknowledged byte can be injected: the first byte for the target from the fault's instant on (its
// address in a start, or a byte written to it) is refused, once, without the target seeing it; told on
// standard error as it fires.
#pragma once

#include <array>

#include <cstdint>
#include <string>
#include <string_view>

#include "parts/i2c_target.hpp"
#include "parts/part.hpp"

namespace vb {

class I2cTargetPort;

// The `fault` parameter of a part on the bus: "TIME:nack" refuses the first byte for it from that virtual
// instant on (empty: nothing); and its `fault` control: "nack" refuses the next one. BadValue otherwise.
inline constexpr std::string_view kNackFaultMeaning =
    "TIME:nack, the first byte for the part from that instant on is not acknowledged";
void set_nack_fault(I2cTargetPort& port, const Value& v);
void nack_now(I2cTargetPort& port, const Value& v);

class I2cTargetPort {
 public:
  // How long after SCL falls the device moves SDA (shorter than the controller's own SDA delay, so the
  // two never change the line at one instant).
  static constexpr Duration kDataHold = ns(100);

  // `target` on the nets `sda` and `scl`; `who` names the device's SDA driver in reports ("sensor").
  I2cTargetPort(PartContext context, PinId sda, PinId scl, I2cTarget& target, std::string_view who);
  // The same from a part's wiring: its wires "sda" and "scl", each held high by a board resistor where the
  // wiring says the board has one. PartError if either wire is missing.
  I2cTargetPort(const PartSetup& setup, I2cTarget& target);
  I2cTargetPort(const I2cTargetPort&) = delete;
  I2cTargetPort& operator=(const I2cTargetPort&) = delete;

  PinId sda() const { return sda_pin_; }
  PinId scl() const { return scl_pin_; }
  // True between a start that named the target (and was acknowledged) and the stop or the next start.
  bool selected() const { return phase_ == Phase::Receive || phase_ == Phase::Send; }

  // Lets go of SDA and waits for the next start; forgets a refusal not yet made and the count.
  void reset();

  // The next byte for the target is refused; or the first one from virtual instant `when`.
  void refuse_next() { refuse_ = true; }
  void refuse_at(Picos when);
  // Bytes refused so, since reset.
  std::uint64_t refused() const { return refused_; }

 private:
  // What the current nine clocks are: a byte the controller sends (address or data), one the target
  // sends, or none the target takes part in.
  enum class Phase : std::uint8_t { Idle, Address, Receive, Send };

  void sda_changed(bool level);
  void scl_changed(bool level);
  void clock_rose();
  void clock_fell();
  // Puts `low` on SDA (true: pulled low, false: released) kDataHold from now.
  void drive_sda_later(bool low);
  void cancel_pending();
  // The controller's timing at a rising (`rose`) or falling SCL edge, against its mode.
  void check_timing(bool rose);
  // Whether an injected refusal takes this byte (`what` names it for the message).
  bool refusing(const char* what);

  Scheduler& scheduler_;
  Ports& ports_;
  I2cTarget& target_;
  PinId sda_pin_;
  PinId scl_pin_;
  PinDriver& sda_;
  Phase phase_ = Phase::Idle;
  int clocks_ = 0;            // rising SCL edges in the current nine-clock frame
  std::uint8_t shift_ = 0;    // bits taken so far, or the byte being sent
  bool acked_ = false;        // the target acknowledged the byte of this frame
  bool read_ = false;         // the address byte asked for a read
  bool master_acked_ = false; // the controller acknowledged the byte the target sent
  bool involved_ = false;     // the target acknowledged its address since the last stop
  Scheduler::Handle pending_;
  bool pending_low_ = false;
  std::string who_;
  bool refuse_ = false;
  std::uint64_t refused_ = 0;
  Picos scl_rose_ = 0, scl_fell_ = 0, sda_moved_ = 0;
  int edges_ = 0;  // SCL edges since the transfer's start
  std::array<bool, 3> timing_told_{};

 public:
  // Timing violations of the controller seen since power-on.
  std::uint64_t timing_violations() const { return timing_violations_; }

 private:
  std::uint64_t timing_violations_ = 0;
};

}  // namespace vb
