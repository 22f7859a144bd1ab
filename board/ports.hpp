// The I/O ports: every port pin with its configuration word, output latch, external drive and the
// resulting level. Parts drive and watch pins; a trace records every level change in virtual time.
#pragma once

#include <array>
#include <cstdint>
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
}  // namespace pfs

inline bool valid_pin(PinId id) { return (id >> 8) < kPorts && (id & 0xFF) < kPinsPerPort; }
// "P405" <-> 0x0405; ports above 9 are written "PA05", "PB05".
std::optional<PinId> parse_pin(std::string_view name);
std::string pin_name(PinId id);

// What a part does to a pin from outside the chip.
enum class Drive : std::uint8_t { Float, Low, High };

struct PinChange {
  Picos when;
  PinId pin;
  bool level;
};

class Ports {
 public:
  explicit Ports(Scheduler& scheduler) : scheduler_(scheduler) {}

  // Pin function register write, as the chip takes it.
  void configure(PinId pin, std::uint32_t word);
  // Output data register write for one pin.
  void write(PinId pin, bool level);
  // Input data register bit: the level on the pin.
  bool read(PinId pin) const { return state(pin).level; }
  bool level(PinId pin) const { return read(pin); }
  std::uint32_t config(PinId pin) const { return state(pin).word; }
  bool configured(PinId pin) const { return state(pin).configured; }
  bool is_output(PinId pin) const;
  // Pins written by a configuration since reset, in ascending order.
  std::vector<PinId> configured_pins() const;

  // From outside: a part drives the pin high or low, or lets it float.
  void drive(PinId pin, Drive d);
  Drive external(PinId pin) const { return state(pin).external; }
  // A peripheral that owns the pin drives it (nothing = it lets go).
  void peripheral_drive(PinId pin, std::optional<bool> level);

  using Listener = std::function<void(PinId, bool level)>;
  // Calls `listener` at every level change of `pin`.
  void watch(PinId pin, Listener listener);
  // Called at every level change of any pin.
  Listener on_any_change;

  // Level-over-time record of every pin (off until enabled).
  void enable_trace(bool on) { tracing_ = on; }
  const std::vector<PinChange>& trace() const { return trace_; }
  // Every configuration word written, in order, while tracing.
  const std::vector<std::pair<PinId, std::uint32_t>>& config_writes() const { return config_writes_; }
  // The level each pin had at power-on, the start of the trace.
  bool initial_level(PinId pin) const { return state(pin).initial; }

  void reset();

 private:
  struct PinState {
    std::uint32_t word = 0;
    bool configured = false;
    bool latch = false;
    bool level = false;
    bool initial = false;
    Drive external = Drive::Float;
    std::optional<bool> peripheral;
    std::vector<Listener> listeners;
  };
  static std::size_t index(PinId pin) {
    if (!valid_pin(pin)) [[unlikely]] no_such_pin(pin);
    return static_cast<std::size_t>((pin >> 8) * kPinsPerPort + (pin & 0xFF));
  }
  [[noreturn]] static void no_such_pin(PinId pin);
  PinState& state(PinId pin) { return pins_[index(pin)]; }
  const PinState& state(PinId pin) const { return pins_[index(pin)]; }
  void resolve(PinId pin);

  Scheduler& scheduler_;
  std::array<PinState, kPorts * kPinsPerPort> pins_{};
  bool tracing_ = false;
  std::vector<PinChange> trace_;
  std::vector<std::pair<PinId, std::uint32_t>> config_writes_;
};

}  // namespace vb
