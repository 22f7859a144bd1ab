// The I/O ports: every port pin with its configuration word and output latch, and the net outside it.
// A pin's level is resolved from every driver on the net: the chip's output (push-pull, or open drain:
// NMOS drives only low, PMOS only high), the chip's input pull-up, and any number of outside drivers
// (parts, the board's resistors), each strong or weak. A peripheral reaches a pin only through the
// function number the pin's configuration selects. A trace records every change in virtual time.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/scheduler.hpp"

namespace vb {

// Pin identifier: port number times 256 plus pin number (P414 is 0x040E).
using PinId = std::uint16_t;

inline constexpr int kPorts = 12;
inline constexpr int kPinsPerPort = 16;

// Bits of the pin configuration word (the chip's pin function register).
namespace pfs {
inline constexpr std::uint32_t kOutputHigh = 1u << 0;
inline constexpr std::uint32_t kOutput = 1u << 2;
inline constexpr std::uint32_t kPullUp = 1u << 4;
inline constexpr std::uint32_t kTtl = 1u << 5;
inline constexpr std::uint32_t kNmos = 1u << 6;
inline constexpr std::uint32_t kPmos = 1u << 7;
inline constexpr std::uint32_t kDriveMask = 3u << 10;
inline constexpr std::uint32_t kEventMask = 3u << 12;
inline constexpr std::uint32_t kIrq = 1u << 14;
inline constexpr std::uint32_t kAnalog = 1u << 15;
inline constexpr std::uint32_t kPeripheral = 1u << 16;
inline constexpr std::uint32_t kFunctionShift = 24;
inline constexpr std::uint32_t kFunctionMask = 0x1Fu << 24;
// The configuration word that hands a pin to peripheral function `function`.
constexpr std::uint32_t peripheral(int function) {
  return kPeripheral | ((static_cast<std::uint32_t>(function) << kFunctionShift) & kFunctionMask);
}
// The peripheral function a configuration word hands its pin to; -1 for a plain port pin.
constexpr int function_of(std::uint32_t word) {
  return (word & kPeripheral) == 0 ? -1 : static_cast<int>((word & kFunctionMask) >> kFunctionShift);
}
}  // namespace pfs

inline bool valid_pin(PinId id) { return (id >> 8) < kPorts && (id & 0xFF) < kPinsPerPort; }
// "P405" <-> 0x0405; ports above 9 are written "PA05", "PB05".
std::optional<PinId> parse_pin(std::string_view name);
std::string pin_name(PinId id);

// What a driver does to a net. Low and High are strong (a push-pull output, a switch to ground, a signal
// source); PullDown and PullUp are weak (a resistor): any strong driver overrides them.
enum class Drive : std::uint8_t { Float, Low, High, PullDown, PullUp };

// Supply voltage of the board's I/O: a digital level's analogue value is its level times this.
inline constexpr double kVcc = 3.3;

struct PinChange {
  Picos when;
  PinId pin;
  bool level;
  bool contention = false;  // strong drivers disagree: the level is not defined on the board
  float volts = 0;          // the analogue value from this instant (the level times the supply, or a source's)
  bool floating = false;    // nothing drives the net and nothing pulls it: it reads low, but is undefined
  bool edge = true;         // the level, contention or value changed (not only floating to driven or back)
};

class Ports;

// Where the level record of the pins goes while something reads it as the run goes (a waveform file
// streamed to disk), instead of, or beside, the record kept in memory.
class PinRecorder {
 public:
  virtual ~PinRecorder() = default;
  virtual void record(const PinChange& change) = 0;
};

// One driver on a net, held by whoever drives it (a part, a board resistor, a peripheral's output). Any
// number may sit on one pin; the handle lives as long as the ports. A driver that carries an analogue value
// is a strong source at that voltage: it reads high at or above half the supply.
class PinDriver {
 public:
  PinId pin() const { return pin_; }
  const std::string& who() const { return who_; }
  Drive drive() const { return drive_; }
  bool analog() const { return analog_; }
  double volts() const { return volts_; }

  void set(Drive d);
  void set_voltage(double volts);
  void release() { set(Drive::Float); }

 private:
  friend class Ports;
  PinDriver(Ports& ports, PinId pin, std::string who, int function)
      : ports_(&ports), pin_(pin), who_(std::move(who)), function_(function) {}
  // The drive this driver adds to the net's count of strong and weak drivers.
  Drive effective() const;

  Ports* ports_;
  PinId pin_;
  std::string who_;
  int function_;  // for a peripheral's output: the function that connects it; -1 for the outside
  Drive drive_ = Drive::Float;
  bool analog_ = false;
  double volts_ = 0;
  PinDriver* next_ = nullptr;
};

// What a peripheral's input sees of a pin: the net's level while the pin's configuration selects the
// peripheral's function, an idle level otherwise. The listener hears every change of what it sees.
class PinInput {
 public:
  PinId pin() const { return pin_; }
  bool level() const { return seen_; }

 private:
  friend class Ports;
  PinInput(PinId pin, int function, bool idle, std::function<void(bool)> listener)
      : pin_(pin), function_(function), idle_(idle), seen_(idle), listener_(std::move(listener)) {}
  PinId pin_;
  int function_;
  bool idle_;
  bool seen_;
  std::function<void(bool)> listener_;
  PinInput* next_ = nullptr;
};

class Ports {
 public:
  explicit Ports(Scheduler& scheduler) : scheduler_(scheduler) {}
  Ports(const Ports&) = delete;
  Ports& operator=(const Ports&) = delete;

  // Pin function register write, as the chip takes it.
  void configure(PinId pin, std::uint32_t word);
  // Output data register write for one pin.
  void write(PinId pin, bool level);
  // Input data register bit: the level on the pin.
  bool level(PinId pin) const { return state(pin).level; }
  std::uint32_t config(PinId pin) const { return state(pin).word; }
  bool configured(PinId pin) const { return state(pin).configured; }
  // The instant of the pin's first configuration write since reset (meaningful while configured()).
  Picos configured_at(PinId pin) const { return state(pin).configured_at; }
  bool is_output(PinId pin) const;
  // Pins written by a configuration since reset, in ascending order.
  std::vector<PinId> configured_pins() const;
  // True while the pin's configuration hands it to the peripheral function `function`.
  bool selects(PinId pin, int function) const { return pfs::function_of(state(pin).word) == function; }

  // The pin's default outside driver: what `pin.PNNN=` and tests set.
  void drive(PinId pin, Drive d);
  Drive external(PinId pin) const { return state(pin).external; }
  // A further driver on the net, named for reports (`who`: "SW1", "sensor SDA").
  PinDriver& attach(PinId pin, std::string_view who);
  // A peripheral's output, on the pin only while its configuration selects `function`.
  PinDriver& peripheral_output(PinId pin, int function, std::string_view who);
  // A peripheral's input, seeing the pin only while its configuration selects `function`.
  PinInput& peripheral_input(PinId pin, int function, bool idle, std::function<void(bool)> listener);

  // Strong drivers disagree on the pin now. The first time a pin gets there after reset, `on_contention`
  // is told (the board turns it into a warning).
  bool contention(PinId pin) const { return state(pin).contention; }
  std::function<void(PinId)> on_contention;
  // Nothing drives the pin and nothing pulls it (it reads low all the same).
  bool floating(PinId pin) const { return state(pin).floating; }
  // The input data register bit as the firmware reads it: a floating pin is told once per pin after
  // reset through `on_floating_read` (the board turns it into a warning).
  bool read_by_firmware(PinId pin);
  std::function<void(PinId)> on_floating_read;
  // Who drives the pin and how, for people: "chip output high, chip pull-up, SW1 low".
  std::string describe_drivers(PinId pin) const;

  // The pin's analogue value in volts: that of a driver carrying one, else the level times the supply.
  double voltage(PinId pin) const;
  // True if a driver has given the pin an analogue value since reset (it is traced as a real value).
  bool carries_analog(PinId pin) const { return state(pin).analog; }

  using Listener = std::function<void(PinId, bool level)>;
  // Calls `listener` at every level change of `pin`.
  void watch(PinId pin, Listener listener);
  // Called at every change of any pin (level, or analogue value on a pin that carries one).
  Listener on_any_change;

  // Level-over-time record of every pin, kept in memory (off until enabled): it grows for the whole run,
  // so only what reads it afterwards (a test) turns it on.
  void enable_trace(bool on) {
    tracing_ = on;
    recording_ = tracing_ || !recorders_.empty();
  }
  // Every change also goes to each recorder added, whether or not the record is kept in memory; a
  // recorder is removed before it goes.
  void add_recorder(PinRecorder& recorder) {
    recorders_.push_back(&recorder);
    recording_ = true;
  }
  void remove_recorder(PinRecorder& recorder) {
    std::erase(recorders_, &recorder);
    recording_ = tracing_ || !recorders_.empty();
  }
  // Level changes of any pin since power-on: what reads pins can tell whether any changed meanwhile.
  const std::uint64_t& changes() const { return changes_; }
  const std::vector<PinChange>& trace() const { return trace_; }
  // Every configuration word written, in order, while tracing.
  const std::vector<std::pair<PinId, std::uint32_t>>& config_writes() const { return config_writes_; }
  // The level each pin had at power-on, the start of the trace, and whether it floated then.
  bool initial_level(PinId pin) const { return state(pin).initial; }
  bool initial_floating(PinId pin) const { return state(pin).initial_floating; }
  double initial_voltage(PinId pin) const { return state(pin).initial_volts; }

  // Power-on: configurations, latches and records cleared; every driver on a net keeps its drive.
  void reset();

 private:
  friend class PinDriver;
  struct PinState {
    std::uint32_t word = 0;
    bool configured = false;
    Picos configured_at = 0;
    bool latch = false;
    bool level = false;
    bool initial = false;
    bool contention = false;
    bool contention_told = false;
    bool floating = false;
    bool initial_floating = false;
    bool floating_told = false;
    bool analog = false;
    Drive external = Drive::Float;
    // Outside drivers by kind, the default one included: the net is resolved from these counts.
    std::uint16_t highs = 0, lows = 0, ups = 0, downs = 0;
    float volts = 0;
    float initial_volts = 0;
    PinDriver* drivers = nullptr;  // attached outside drivers
    PinDriver* outputs = nullptr;  // peripheral outputs, by function
    PinDriver* source = nullptr;   // the driver whose analogue value the pin carries
    PinInput* inputs = nullptr;
    std::vector<Listener> listeners;
  };
  struct Resolved {
    bool level;
    bool contention;
    bool floating = false;
  };
  static std::size_t index(PinId pin) {
    if (!valid_pin(pin)) [[unlikely]] no_such_pin(pin);
    return static_cast<std::size_t>((pin >> 8) * kPinsPerPort + (pin & 0xFF));
  }
  [[noreturn]] static void no_such_pin(PinId pin);
  PinState& state(PinId pin) { return pins_[index(pin)]; }
  const PinState& state(PinId pin) const { return pins_[index(pin)]; }
  static void count(PinState& s, Drive d, int delta);
  // The chip's own drive of the pin: -1 none, else the level it drives.
  static int chip_drive(const PinState& s);
  static int peripheral_level(const PinState& s);
  static Resolved compute(const PinState& s);
  static double volts_of(const PinState& s, bool level);
  void resolve(PinId pin, PinState& s);
  // Takes a changed resolution into the pin's state and tells whoever listens.
  void settle(PinId pin, PinState& s, Resolved r);
  void update_inputs(PinState& s);
  void record(const PinChange& change);
  void driver_changed(PinDriver& d, Drive old_effective, bool was_analog);
  // Which driver's analogue value the pin carries, after `d` set or dropped one.
  void analog_changed(PinState& s, PinDriver& d);

  Scheduler& scheduler_;
  std::array<PinState, kPorts * kPinsPerPort> pins_{};
  std::deque<PinDriver> drivers_;  // stable addresses for the handles
  std::deque<PinInput> inputs_;
  bool tracing_ = false;
  bool recording_ = false;  // tracing, or a recorder set
  std::vector<PinRecorder*> recorders_;
  std::uint64_t changes_ = 0;
  std::vector<PinChange> trace_;
  std::vector<std::pair<PinId, std::uint32_t>> config_writes_;
};

}  // namespace vb
