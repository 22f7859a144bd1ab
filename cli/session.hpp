// One program on the board with its parts: what `run`, `scenario` and the tests drive.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/machine.hpp"
#include "cli/manifest.hpp"
#include "cli/usage.hpp"
#include "kit/sim/image.hpp"
#include "board/settings.hpp"
#include "parts/part.hpp"
#include "parts/serial_terminal.hpp"
#include "parts/switch.hpp"

namespace vboard {

// The image of a program, in the folder of its manifest (program_dir()).
std::string program_image_path(const std::string& program);

// Every loaded image built for coverage writes out what it has counted (a process that ends without
// unloading them, as a worker does, calls this first).
void flush_image_coverage();

// Turns C escapes (\r \n \t \\ \xHH \0 and octal) into bytes; throws UsageError on a bad one.
std::string unescape(std::string_view text);

// Parses a level as users write it: high/low/1/0 (and float when allowed).
std::optional<vb::Drive> parse_drive(std::string_view text, bool allow_float);

class Session;

// An execution engine other than the native one, for the runner built with it (vboard-arm registers
// "arm"): what it keeps for one run, its reset entry, and how it reads the program's globals.
struct EngineRun {
  std::shared_ptr<void> state;
  std::function<void()> reset_entry;
  // A global's bytes and size as the engine's program holds them; nullopt if it has none of that name.
  std::function<std::optional<std::pair<const std::uint8_t*, std::size_t>>(const std::string&)> global;
  // A line for the end of the run (instructions, the deepest stack), or empty.
  std::function<std::string()> summary;
};
using EngineFactory = std::function<EngineRun(Session&)>;
// Makes `name` a choice of --engine in this runner.
void register_engine(const std::string& name, EngineFactory factory);
// The engines this runner has besides "native".
std::vector<std::string> registered_engines();

class Session {
 public:
  // Loads the program and builds the parts its manifest lists, through the part registry; throws
  // UsageError for an unknown or unbuilt program or a manifest that does not hold.
  // `image_path` replaces the built image of the program (a differently built variant of it).
  explicit Session(const std::string& program, const std::string& image_path = "");
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Manifest& manifest() const { return manifest_; }
  vb::Machine& board() { return *board_; }
  kit::sim::ProgramImage& image() { return *image_; }

  // The pins as settings know them (`pin.PNNN`), beside the board's declared models (vb::board_models()).
  static const vb::BoardModel& pin_model();
  // A part's or a model's declared parameter ("console.baud", "SW1.pressed", "sci0.fault") or a pin driven from outside
  // ("pin.P005" = high, low, float, bounce:high, bounce:low); throws UsageError naming what is wrong.
  void set(std::string_view key, std::string_view value);
  // Runs a part's declared control now (a bounce, bytes typed); throws UsageError as set does.
  void control(std::string_view part_id, std::string_view name, std::string_view value);
  // The engine the program runs on from the next start(): "native" (the default) or one registered;
  // throws UsageError for one this runner does not have.
  void use_engine(const std::string& name);
  const std::string& engine() const { return engine_; }
  // The engine's line for the end of the run, empty for the native engine.
  std::string engine_summary() const { return run_.summary ? run_.summary() : ""; }
  // Power-on reset; parameters set before stay in force and hold from the first instant (the trace's
  // first values and every part's power-on state are taken from them).
  void start();
  void run_for(vb::Duration span) { run_until(board_->now() + span); }
  template <vb::PicosCount T>
  void run_for(T span_ps) { run_for(vb::Duration::picos(span_ps)); }
  void run_until(vb::Picos t);
  // Runs until `condition` holds or until `t`; returns whether it was met. The condition is checked at
  // every pin change and every console byte; one on firmware globals also needs `poll`, a span of
  // virtual time after which it is looked at again (each look costs a hand-over between threads).
  bool run_until_condition(vb::Picos t, std::function<bool()> condition, vb::Picos poll = vb::kNever);
  // Something the current wait may be waiting for has happened (parts call this).
  void notify_change();

  // A firmware global, a pin level, or a value a part or a model publishes (`SW1.pressed`,
  // `touch.pads.0.count`, `sci0.faults`), formatted for people (an array element by element, "[1, 2]", and a
  // structure field by field, "{a=1, b=[2, 3]}", where the debug information says so); throws UsageError
  // if there is none.
  std::string watch(std::string_view name) const;
  // The same as a number (pins: 0 or 1).
  double numeric(std::string_view name) const;

  // Injected faults that fired since power-on, by where they were injected ("SCI0", a part's id), for
  // the channels and parts with at least one.
  std::vector<std::pair<std::string, std::uint64_t>> faults_injected() const;

  // The parts of the manifest, in its order.
  const std::vector<vb::Part*>& parts() const { return parts_; }
  vb::Part* part(std::string_view id) const;
  // The terminal on the console port (SCI9, P109/P110), for programs that use it; null otherwise.
  vb::SerialTerminal* console() const { return console_; }
  // The program has enabled the console's receiver, so bytes sent to it now are taken in.
  bool console_receiving() const;
  // Where scenario steps go on looking in the console output: an index into the bytes received since
  // power-on (the terminal keeps only those after the earliest place a reader still looks at).
  std::uint64_t serial_cursor = 0;
  // The switch on `pin`, or a driver of the pin from outside made for it.
  vb::Switch& input(vb::PinId pin);

 private:
  struct Value {
    std::string text;
    double number;
    bool scalar;  // one value, so `number` is it
  };
  Value read(std::string_view name) const;
  // What publishes `value` under the name `owner`: a model of the board, else a part; null for neither.
  const vb::Device* observed(std::string_view owner, std::string_view value) const;
  std::pair<const vb::BoardModel*, vb::Device*> settable(std::string_view owner, std::string_view param);
  vb::PartContext context();
  void build_part(const PartEntry& entry);

  Manifest manifest_;
  kit::sim::ProgramImage* image_;
  std::unique_ptr<vb::Machine> board_;
  std::vector<vb::Part*> parts_;
  std::map<vb::PinId, vb::Switch*> inputs_;
  vb::SerialTerminal* console_ = nullptr;
  std::function<bool()> condition_;
  std::string engine_ = "native";
  EngineRun run_;
};

}  // namespace vboard
