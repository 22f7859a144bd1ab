// The capacitive touch sensing unit (CTSU) in self-capacitance multi-scan mode: the enabled channels are
// measured one after the other, each on its electrode pin, and each measurement follows the same three
// steps as on the chip:
//   write request (event CTSU_WRITE): the unit asks for the channel's settings and waits for them;
//   measurement: after a short settling time the channel's drive pulses charge the electrode while the
//     offset current takes part of that charge away; the sensor counter counts what is left;
//   read request (event CTSU_READ): the unit holds the channel's counts until they are read.
// After the last channel's read the unit raises CTSU_END and is idle again.
//
// The count of a measurement: the electrode's current C x V x f (capacitance, the I/O supply, the drive
// pulse rate) less the offset current (the 10-bit offset setting in steps of 1/1024 of the current
// range), times the measurement time, at one count per microampere-microsecond. The measurement time is
// (snum + 1) units of 256 drive pulses, the drive pulse rate the unit's clock (PCLKB, divided as the
// driver selects) over 2 (sdpa + 1). So a channel with padlamp's settings takes 532 us, about 1 690
// counts per picofarad on the electrode and 42 counts per offset step. The sensor counter is 16 bits: a
// measurement beyond it stops at 65535 and sets the overflow flag. The spread-spectrum setting is kept
// but changes no count.
//
// Clocks in: PCLKB, read at the start of each measurement (a scan is over within milliseconds).
// Pins: each channel's electrode pin counts only while its configuration selects the unit's function; an
// electrode pin in another function measures nothing on it. The TSCAP pin (the smoothing capacitor of the
// unit's internal supply) must select the unit's function too: a scan without it ends with the ICOMP
// error flag set, as a supply that cannot hold its voltage does. Electrodes are attached by pin (parts
// implement Electrode); which channel sits on which pin is the board's wiring.
// Faults for tests: an ICOMP error or an overflow can be injected into the next scan.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "board/clocks.hpp"
#include "board/device.hpp"
#include "board/event_router.hpp"
#include "board/ports.hpp"
#include "board/scheduler.hpp"
#include "board/settings.hpp"
#include "board/time.hpp"

namespace vb {


// What an electrode presents to the unit.
class Electrode {
 public:
  virtual ~Electrode() = default;
  // Its capacitance to ground at `now`, in picofarads; asked once per measurement, so an electrode with
  // noise draws a new sample each time.
  virtual double picofarads(Picos now) = 0;
  // The sensor count the unit reached for it, at the end of a measurement.
  virtual void measured(std::uint16_t count) { (void)count; }
};

// The settings the driver writes for one channel at its write request.
struct CtsuChannelSettings {
  std::uint16_t offset = 0;      // sensor offset setting, 10 bits
  std::uint8_t snum = 0;         // snum + 1 measurement units
  std::uint8_t sdpa = 0;         // drive pulse: unit clock / (2 (sdpa + 1))
  std::uint8_t ssdiv = 0;        // spread-spectrum division
};

class Ctsu : public Device {
 public:
  static constexpr int kChannels = 36;                // TS00 to TS35
  static constexpr unsigned kPulsesPerUnit = 256;
  static constexpr double kCountsPerMicroampMicrosecond = 1.0;
  static constexpr Duration kSettle = us(8);          // from the settings written to the first pulse
  static constexpr Duration kRequestDelay = us(1);    // from one step to the next request

  // `electrodes`: the channels the board brings out (TSn), each with its pin; `tscap`: the TSCAP pin.
  Ctsu(Scheduler& scheduler, EventRouter& events, const Ports& ports, const ClockDomain& pclkb,
       std::vector<std::pair<int, PinId>> electrodes, PinId tscap);

  // Power of the unit (its internal supply). Powering off stops a scan and clears the error flags.
  void power(bool on);
  bool powered() const { return powered_; }
  // Channel enable bits, bit n for TSn.
  void set_channels(std::uint64_t mask) { channels_ = mask & ((std::uint64_t{1} << kChannels) - 1); }
  std::uint64_t channels() const { return channels_; }
  // Division of PCLKB that makes the unit's clock: 1, 2 or 4 (log2: 0, 1, 2).
  void set_clock_division(unsigned log2) { clock_log2_ = log2 > 2 ? 2 : log2; }
  // Full scale of the offset current, in microamperes (80, 40, 20, 160).
  void set_current_range(double microamps) { range_ua_ = microamps; }

  // Starts a scan of the enabled channels in ascending order; ignored while one runs or powered off.
  void start();
  // Stops a scan where it is; no further request or end is raised for it.
  void stop();
  bool busy() const { return busy_; }
  // The channel being measured (or waiting for its settings or its read); -1 when idle.
  int channel() const { return busy_ ? order_[index_] : -1; }
  // The enabled channels in the order a scan measures them.
  std::vector<int> scan_order() const;

  // Answer to a write request: the settings of the channel now due; its measurement follows.
  void write_settings(const CtsuChannelSettings& s);
  // Answer to a read request: the channel's sensor count (the unit goes on to the next channel).
  std::uint16_t read_count();
  // The sensor counter as it stands, without answering the read request.
  std::uint16_t counter() const { return counter_; }

  // Status flags: a sensor counter overflowed in this scan; the ICOMP error. Cleared by software (and
  // the ICOMP error by a power cycle).
  bool overflow() const { return overflow_; }
  bool icomp_error() const { return icomp_; }
  void clear_overflow() { overflow_ = false; }

  // The time one channel's measurement takes with `s`, at the current clocks.
  Duration measurement_time(const CtsuChannelSettings& s) const;
  // The drive pulse rate with `s`, in Hz.
  double drive_hz(const CtsuChannelSettings& s) const;

  // Electrodes, by the pin they are on.
  void attach(PinId pin, Electrode& electrode);
  // The pin channel `ts` is brought out on, and the TSCAP pin (the board's wiring).
  PinId pin_of(int ts) const;
  PinId tscap_pin() const { return tscap_; }
  // The last count measured on channel `ts` since power-on, 0 before any.
  std::uint16_t last_count(int ts) const { return last_[static_cast<std::size_t>(ts)]; }
  // Scans ended since power-on.
  std::uint64_t scans() const { return scans_; }

  // Fault injection into the next scan (or the running one): the ICOMP error flag is set at its end;
  // every counter of it overflows.
  // The next `scans` scans end with the fault (a fault that lasts, as a noisy supply makes it).
  void inject_icomp(unsigned scans = 1) { inject_icomp_ += scans; }
  void inject_overflow(unsigned scans = 1) { inject_overflow_ += scans; }
  // Injected faults that a scan has taken, since reset.
  std::uint64_t faults_injected() const { return faults_injected_; }
  // From `when` on, the next `scans` scans end with the ICOMP error (or every counter over).
  void fault_at(Picos when, bool icomp, unsigned scans);
  // What `--set ctsu.fault=` takes.
  static const ModelDecl& settings();
  // `faults` and `scans` (told as each scan ends).
  void publish(Readings& out) const override;

  void reset() override;

 private:
  void request_write();
  void measure();
  void finish();
  std::uint16_t count_of(int ts, const CtsuChannelSettings& s);

  EventRouter& events_;
  const Ports& ports_;
  const ClockDomain& pclkb_;
  Scheduler& scheduler_;
  bool powered_ = false;
  std::uint64_t channels_ = 0;
  unsigned clock_log2_ = 1;
  double range_ua_ = 80;
  bool busy_ = false;
  bool waiting_write_ = false;
  bool waiting_read_ = false;
  std::array<int, kChannels> order_{};
  int count_ = 0;  // channels in this scan
  int index_ = 0;
  CtsuChannelSettings settings_;
  std::uint16_t counter_ = 0;
  bool overflow_ = false;
  bool icomp_ = false;
  unsigned inject_icomp_ = 0;  // scans still to end with the fault
  unsigned inject_overflow_ = 0;
  std::uint64_t faults_injected_ = 0;
  bool scan_overflow_ = false;
  std::uint64_t scans_ = 0;
  std::array<std::uint16_t, kChannels> last_{};
  std::vector<std::pair<PinId, Electrode*>> electrodes_;
  std::vector<std::pair<int, PinId>> wired_;  // TSn and its pin
  PinId tscap_;
  Scheduler::Handle step_;
};

}  // namespace vb
