// The board description: which of the chip's models the board has, each with its register window and its
// pins, and the places where parts attach, with their pins and pull-up resistors. One file
// (board/ek-ra4m2.yaml, built into the board and read at start); a test may build a board from another.
// A kind of model is registered by its own file (board/model_kinds.hpp), so adding a peripheral model
// takes its file and its lines in the description.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/bus.hpp"
#include "board/ports.hpp"

namespace vb {

// A description that cannot be built from: its one line names the entry and what is wrong.
class DescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One model's line: its kind and its own settings, read by the kind's builder.
class ModelEntry {
 public:
  ModelEntry(std::string kind, YAML::Node node, std::string where)
      : kind_(std::move(kind)), node_(std::move(node)), where_(std::move(where)) {}
  const std::string& kind() const { return kind_; }
  // "model 4 (sci)", for messages.
  const std::string& where() const { return where_; }

  bool has(std::string_view key) const { return node_[std::string(key)].IsDefined(); }
  // Each throws DescriptionError for a missing or malformed setting.
  std::uint64_t number(std::string_view key) const;
  std::uint64_t number_or(std::string_view key, std::uint64_t otherwise) const {
    return has(key) ? number(key) : otherwise;
  }
  PinId pin(std::string_view key) const;
  // A map of names to pins ({ DA0: P014 }), in the order written; empty where the key is absent.
  std::vector<std::pair<std::string, PinId>> pins(std::string_view key) const;
  // A list of entries ([ { channel: 2, output: B, pin: P114 } ]); empty where the key is absent.
  std::vector<ModelEntry> entries(std::string_view key) const;
  std::string text(std::string_view key) const;
  // A setting the kind does not know: DescriptionError. Kinds call it with the keys they read.
  void only(std::initializer_list<std::string_view> keys) const;

 private:
  YAML::Node at(std::string_view key) const;
  std::string kind_;
  YAML::Node node_;
  std::string where_;
};

// A pin of a place under the role a part plugged in there gives it: "pin" for an LED or a switch, "txd"
// and "rxd" (the board's transmit and receive pins) for a serial channel.
struct PlacePin {
  std::string role;
  PinId pin;
  bool pull_up = false;  // a resistor on the board holds the pin high
};

struct Place {
  std::string name;
  std::vector<PlacePin> pins;
  std::optional<int> sci;  // the serial channel a serial place is on
};

class BoardDescription {
 public:
  // Reads a description; DescriptionError (naming `source`) if it is not one.
  static BoardDescription parse(std::string_view text, std::string_view source);
  // The evaluation board's, read at first use.
  static const BoardDescription& standard();

  const std::vector<ModelEntry>& models() const { return models_; }
  std::vector<ModelEntry>& models() { return models_; }
  const std::vector<Place>& places() const { return places_; }
  // The place named `name`, or null.
  const Place* place(std::string_view name) const;
  // The pins under `key` of every model of `kind` (the D/A converter's outputs).
  std::vector<PinId> model_pins(std::string_view kind, std::string_view key) const;
  // The names of the places, for messages ("LED1, LED2, ...").
  std::string place_names() const;

 private:
  std::vector<ModelEntry> models_;
  std::vector<Place> places_;
};

}  // namespace vb
