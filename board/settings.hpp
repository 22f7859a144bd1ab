// Settings as data: what a model of the chip or a part wired to the board takes from `--set NAME=VALUE`
// and a scenario's `set:`, declared by the model or the part itself with its name, what it takes and a
// one-line meaning, so that the runner sets any of them and `./vboard list` prints them without code of
// its own for any of them.
//
// A part's parameters are named `ID.PARAM` by its id in the manifest (parts/part.hpp). A model's are
// named by the model's own name on the board (`sci0.fault`, `ctsu.fault`, `dac.settling`); the board's
// table of declared models (board_models()) says which models there are under which names.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/device.hpp"
#include "board/ports.hpp"
#include "board/time.hpp"

namespace vb {

class Board;

// A setting refused a name or a value: one line naming the setting and what it takes.
struct SettingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown by a Value reader: what that reader takes, for the owner to put into its SettingError.
struct BadValue {
  std::string takes;
};

// Text given to a parameter or a control, read as what it stands for.
class Value {
 public:
  // `key`: the setting's whole name, for messages; `now`: the instant it is applied at.
  explicit Value(std::string_view text, std::string_view key = {}, Picos now = 0) : text_(text), key_(key), now_(now) {}
  std::string_view text() const { return text_; }
  // The setting's whole name as it was given ("sci0.fault"), for messages; empty where none was.
  std::string_view key() const { return key_; }
  bool flag() const;  // 1/0, on/off, true/false, yes/no
  std::uint64_t whole(std::uint64_t min, std::uint64_t max) const;
  Duration duration() const;  // 200us, 5ms, 1.5s
  double number(double min, double max) const;  // a decimal number such as 45, -12.5, 21.25
  // Which of `options` the text is, by position.
  std::size_t choice(std::initializer_list<std::string_view> options) const;
  std::string bytes() const;  // C escapes (\r \n \xFF) turned into bytes
  // A span of virtual time, "FROM:LENGTH" ("5s:2s": from 5 s for 2 s).
  struct Span {
    Picos from;
    Duration length;
    bool holds(Picos t) const { return t >= from && t - from < length.count(); }
  };
  Span span() const;
  // The instant the value is applied at.
  Picos now() const { return now_; }
  // "[TIME:]WHAT": the virtual instant (now without one, and never before now) and what. SettingError
  // "bad time 'T' for KEY" for a time that is not one.
  std::pair<Picos, Value> timed() const;

 private:
  std::string_view text_;
  std::string_view key_;
  Picos now_ = 0;
};

// Turns C escapes (\r \n \t \\ \xHH \0 and octal) into bytes; on a bad one gives nothing and says why.
std::optional<std::string> decode_escapes(std::string_view text, std::string& problem);

// One line on standard error, "[vboard] INSTANT: what", for what happens at a virtual instant; none
// while notes are off (a quiet scenario run prints only failures and its summary).
void tell_at(Picos now, std::string_view what);
void show_instant_notes(bool shown);

// The entry of `list` whose `name` is `n`, or null.
template <class T>
const T* find_named(const std::vector<T>& list, std::string_view n) {
  for (const auto& e : list) {
    if (e.name == n) return &e;
  }
  return nullptr;
}

// One parameter: its name, its unit (empty for a flag or a word), its default (set when the owner is
// made), what it means, and how it is applied to its owner. A parameter that has no default to show
// says what it takes instead (`[TIME:]hang|framing`), which `list` prints in the default's place.
struct ParamDecl {
  std::string_view name;
  std::string_view unit;
  std::string_view default_value;
  std::string_view meaning;
  std::function<void(Device&, const Value&)> apply;
  std::string_view takes = {};
};

// The settings a kind of model declares, with the heading `list` groups them under. A meaning of more
// than one line holds its line breaks.
struct ModelDecl {
  std::string_view heading;  // "capacitive sensing unit", "serial channels"
  std::string_view kind;     // one of them, for "no serial channel 'sci3'"
  std::vector<ParamDecl> params;
  // The parameter's name picks the instance and the one parameter declared stands for every name
  // (`pin.P005`: the pin); `find` is asked with the parameter's name.
  bool named_by_param = false;

  const ParamDecl* param(std::string_view n) const {
    if (named_by_param) return params.empty() ? nullptr : &params.front();
    return find_named(params, n);
  }
};

// A model on the board under the name its settings and its published values go by.
struct BoardModel {
  std::string name;   // "sci0", "ctsu"
  std::string label;  // as a summary names it: "SCI0", "CTSU"
  std::string role;   // what it serves on this board, where that is worth saying: "module", "console"
  const ModelDecl* decl = nullptr;  // null: it publishes values but takes no settings
  // `list` shows the settings to programs with a part on one of these pins; empty: to every program.
  std::vector<PinId> pins;
  // The model on `board` that a parameter of it (by name) reaches; SettingError when there is none.
  std::function<Device*(Board&, std::string_view param)> find;
};

// The board's declared models, in the order `list` and the summaries show them. A test may add one.
std::vector<BoardModel>& board_models();

// Applies `value` to `owner` at `now` as `decl` declares it; a BadValue becomes one line naming the
// setting `key` and what it takes.
void apply_param(const ParamDecl& decl, Device& owner, std::string_view key, std::string_view value, Picos now);

}  // namespace vb
