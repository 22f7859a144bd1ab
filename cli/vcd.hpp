// Writes the board's pin record as a Value Change Dump that GTKWave, PulseView and sigrok-cli read.
#pragma once

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <string_view>
#include <string>
#include <vector>

#include "board/ports.hpp"
#include "cli/output_file.hpp"

namespace vboard {

class Session;

// Timescales offered for VCD files, in picoseconds per tick ("1us" -> 1'000'000).
std::optional<vb::Picos> parse_timescale(std::string_view text);

// The coarsest timescale, 1 us at most, under which no pin in `pins` changes twice in one step of the
// record: the fastest edge the program made is resolved. Changes at one instant are not an edge.
vb::Picos default_timescale(const vb::Ports& ports, const std::vector<vb::PinId>& pins);

// Writes every pin in `pins` from time 0 to `end`, at `tick` picoseconds per VCD time unit: a digital pin
// as a one-bit signal (`z` until a configuration first writes it while nothing outside drives it, `x`
// while strong drivers fight over it), a pin that carries an analogue value as a real-valued signal in
// volts, each named by its pin and, where `uses` names it, also by its board use ("LED1", "SCI9_TXD").
// Two changes of a pin within one step keep the later level. Returns the first pin that changed twice
// within one step, if any (the timescale cannot resolve it).
std::optional<vb::PinId> write_vcd(std::ostream& out, const vb::Ports& ports, const std::vector<vb::PinId>& pins,
                                   vb::Picos end, vb::Picos tick,
                                   const std::map<vb::PinId, std::string>& uses = {});
// The same from changes that `changes` hands to its visitor in time order, instead of the ports' record.
using ChangeVisitor = std::function<void(const vb::PinChange&)>;
using ChangeSource = std::function<void(const ChangeVisitor&)>;
std::optional<vb::PinId> write_vcd(std::ostream& out, const vb::Ports& ports, const std::vector<vb::PinId>& pins,
                                   vb::Picos end, vb::Picos tick, const std::map<vb::PinId, std::string>& uses,
                                   const ChangeSource& changes);

// What a run traces: every pin the program configured and every pin an LED sits on, but the debug port's
// pins (SWDIO P108, SWCLK P300) only if they changed or `debug_pins` asks for them.
std::vector<vb::PinId> traced_pins(const Session& session, bool debug_pins);
// The same, with `changed` telling which pins changed during the run.
std::vector<vb::PinId> traced_pins(const Session& session, bool debug_pins,
                                   const std::function<bool(vb::PinId)>& changed);

// Names of pins by their use on the board: the board's wiring (LED1, SW1, SCI9_TXD), then the parts
// the program's manifest plugs in elsewhere ("sensor_SDA").
std::map<vb::PinId, std::string> board_uses(const Session& session);

// A run's VCD file, recorded as the run goes: every pin change is spooled to a temporary file in a
// compact form, so that a run of any length holds none of its record in memory. The file itself is
// written by `finish()`, once the run is over and the pins to show, their kinds and the timescale are
// known: the traced pins, at `timescale` (empty: the coarsest that resolves the fastest edge, as
// default_timescale), said on `log` in one line, with a warning if the chosen timescale merges two
// changes of a pin. Whatever ends the run (its end, an error, a signal) calls `finish()`; the destructor
// does if nothing did. Recording starts at construction, which comes after power-on. The file is put in
// place only once it is whole (see OutputFile): until then an earlier file of that name stays as it was.
class VcdStream : public vb::PinRecorder {
 public:
  // Opens the file; throws UsageError if it cannot be written.
  VcdStream(std::string path, Session& session, std::string timescale, bool debug_pins);
  ~VcdStream() override;
  VcdStream(const VcdStream&) = delete;
  VcdStream& operator=(const VcdStream&) = delete;

  void record(const vb::PinChange& change) override;
  // Writes the file from the changes up to now and says so on `log`; later calls do nothing. Returns 0,
  // or the error (errno) that kept the file from being written whole, and then says nothing.
  int finish(std::ostream& log = std::cerr);
  // Stops recording and drops the file: an earlier file of its name stays as it was.
  void discard();
  // Finishes every stream still open: for a way out of the process that unwinds nothing (a fatal
  // signal's handler, an exit from deep inside a run). The board must not be running meanwhile.
  static void finish_open_streams(std::ostream& log = std::cerr);

  static std::size_t slot(vb::PinId pin) { return (pin >> 8) * vb::kPinsPerPort + (pin & 0xFF); }

 private:
  static constexpr std::size_t kPins = vb::kPorts * vb::kPinsPerPort;
  std::string path_;
  Session& session_;
  std::string timescale_;
  bool debug_pins_;
  OutputFile out_;
  static constexpr std::size_t kSpoolPiece = 1 << 16;
  // Hands what waits in `pending_` on to the spool file.
  void spill();
  std::FILE* spool_ = nullptr;
  std::vector<std::uint8_t> pending_;
  int spool_error_ = 0;
  vb::Picos spooled_until_ = 0;
  bool finished_ = false;
  std::array<bool, kPins> changed_{};
  std::array<vb::Picos, kPins> last_{};
  std::array<std::uint16_t, kPins> unresolved_at_{};  // bit n: two changes in one step at the nth scale
};

}  // namespace vboard
