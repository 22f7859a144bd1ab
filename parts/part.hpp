// What every part wired to the board has in common: a type and an id, its parameters and its controls
// declared as data, and what it shows. The runner sets `ID.PARAM=VALUE` and runs a scenario's controls
// by name through these declarations, so it needs no code of its own for any part type.
//
// Parameters are state set before a run or at a scenario step's instant (a terminal's baud rate, a switch
// held down); controls are things done to the part while it runs (a bounce, bytes typed). Each is declared
// with its name, unit or argument, default and a one-line meaning: `./vboard list PROGRAM` prints them.
//
// A part sees only what it is wired to: the scheduler for time, the ports for the pins it was given, and
// the runner's hook for news. Never the whole board.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "board/device.hpp"
#include "board/settings.hpp"
#include "board/ports.hpp"
#include "board/scheduler.hpp"
#include "board/time.hpp"

namespace vb {

// A part refused a name or a value. The message is one line naming the part, the parameter or control,
// and what it takes.
struct PartError : SettingError {
  using SettingError::SettingError;
};

class Electrode;
struct AdcErrors;

// What a part may touch.
struct PartContext {
  Scheduler& scheduler;
  Ports& ports;
  // Something a runner waiting on a condition may want to look at has happened (a byte arrived).
  std::function<void()> changed;
  // The chip's models a part is wired to, where the runner wires it (a part built without them is
  // wired by whoever built it): the sensing unit takes electrodes by pin, the converter its errors.
  std::function<void(PinId, Electrode&)> attach_electrode;
  std::function<void(const AdcErrors&)> converter_errors;

  PartContext(Scheduler& s, Ports& p, std::function<void()> news = {})
      : scheduler(s), ports(p), changed(std::move(news)) {}
  // A board's scheduler and ports, and nothing else of it.
  template <class B>
    requires(!std::same_as<std::remove_cvref_t<B>, PartContext>) && requires(B& b) {
      { b.scheduler } -> std::convertible_to<Scheduler&>;
      { b.ports } -> std::convertible_to<Ports&>;
    }
  PartContext(B& board) : PartContext(board.scheduler, board.ports) {}  // NOLINT: implicit on purpose

  void notify() const {
    if (changed) changed();
  }
};

// A pin a part is wired to, under the role the part gives it ("pin", "txd", "rxd").
struct Wire {
  std::string role;
  PinId pin;
  bool pull_up = false;  // the board holds the pin high through a resistor
};

// What a part type gets to build one part.
struct PartSetup {
  PartContext context;
  std::string id;
  std::vector<Wire> wires;
  // The wire of `role`; PartError if the part was not given one.
  const Wire& wire(std::string_view role) const;
};

class Part;
class Visual;

struct ControlDecl {
  std::string_view name;
  std::string_view argument;  // what it takes: "press|release", "text"
  std::string_view meaning;
  std::function<void(Part&, const Value&)> apply;
};

// A part type as the registry holds it.
struct PartType {
  std::string_view name;
  std::string_view summary;
  std::vector<std::string_view> pins;  // the roles it is wired by
  std::function<std::unique_ptr<Part>(const PartSetup&)> make;
  std::vector<ParamDecl> params;
  std::vector<ControlDecl> controls;

  const ParamDecl* param(std::string_view n) const { return find_named(params, n); }
  const ControlDecl* control(std::string_view n) const { return find_named(controls, n); }
};

class Part : public Device {
 public:
  Part(std::string_view type, std::string id) : type_(type), id_(std::move(id)) {}
  std::string_view type_name() const { return type_; }
  const std::string& id() const { return id_; }
  // The declarations of this part's type; PartError if the type was never registered.
  const PartType& type() const;

  // Sets a declared parameter from text; PartError naming the part, the parameter and what it takes.
  void set(std::string_view param, std::string_view value);
  // Runs a declared control now; PartError as for set.
  void control(std::string_view name, std::string_view value);

  // What the part shows now, in a few words ("P404 lit"), for the end of a run; empty for nothing.
  virtual std::string status() const { return {}; }
  // What the part measured over the run in full, one line per item, for a run that asks for detail
  // (one with a waveform file); empty for nothing beyond the status.
  virtual std::vector<std::string> details() const { return {}; }
  // Bytes the part has received since power-on, for a scenario to wait for; null for a part that
  // receives nothing.
  virtual const std::string* received_bytes() const { return nullptr; }
  // Faults this part has put on the board since power-on (line faults, refused acknowledges, and what
  // the board sent to it while it was absent), so a test or a run's summary can tell an injected fault
  // that fired from one that never met the program.
  virtual std::uint64_t faults_injected() const { return 0; }
  // The part as a picture, for screenshots; null for one that draws nothing.
  virtual const Visual* visual() const { return nullptr; }

  // What every part publishes (board/observable.hpp): its `status` and its `faults`, then what its
  // type shows (publish_state).
  void publish(Readings& out) const final;

 protected:
  virtual void publish_state(Readings& out) const { (void)out; }

 private:
  std::string_view type_;
  std::string id_;
};

// A part type's declarations written against its own class, so each entry takes that class.
template <class P>
struct PartDeclaration {
  struct Param {
    std::string_view name, unit, default_value, meaning;
    void (*apply)(P&, const Value&);
  };
  struct Control {
    std::string_view name, argument, meaning;
    void (*apply)(P&, const Value&);
  };
  std::string_view name;
  std::string_view summary;
  std::vector<std::string_view> pins;
  std::unique_ptr<P> (*make)(const PartSetup&);
  std::vector<Param> params;
  std::vector<Control> controls;
};

// Adds a part type to the registry; a second type of the same name is a programming error.
void register_part_type(PartType type);

// A static object of this in a part's own .cpp registers its type before main. The part libraries are
// object libraries, so the linker keeps every such object.
template <class P>
struct PartRegistration {
  explicit PartRegistration(PartDeclaration<P> d) {
    PartType t{d.name, d.summary, std::move(d.pins), {}, {}, {}};
    t.make = [make = d.make](const PartSetup& s) -> std::unique_ptr<Part> { return make(s); };
    for (const auto& p : d.params) {
      t.params.push_back({p.name, p.unit, p.default_value, p.meaning,
                          [f = p.apply](Device& part, const Value& v) { f(static_cast<P&>(part), v); }});
    }
    for (const auto& c : d.controls) {
      t.controls.push_back(
          {c.name, c.argument, c.meaning, [f = c.apply](Part& part, const Value& v) { f(static_cast<P&>(part), v); }});
    }
    register_part_type(std::move(t));
  }
};

}  // namespace vb
