/*
 * Turns the YAML text of a board into a list of model entries and a list of places, and gives
 * typed access to both. Parsing checks the outline and reads the places in full, but leaves each
 * model's settings as a YAML node. Those are checked later, when a kind's builder asks for them
 * through the entry's accessors. Entries carry a text saying where they stand, which the accessors
 * put in front of their error messages.
 */
#include "board/description.hpp"

#include <algorithm>

namespace vb {

// The text of board/ek-ra4m2.yaml, built in (see CMakeLists.txt).
extern const char kBoardDescriptionText[];

namespace {

// Gives nothing for a map or list as well as for an unreadable pin name, so the caller can report
// the failure with its own entry and key.
std::optional<PinId> pin_of(const YAML::Node& n) {
  if (!n.IsScalar()) return std::nullopt;
  return parse_pin(n.Scalar());
}

}  // namespace

YAML::Node ModelEntry::at(std::string_view key) const {
  // Lookup on a const node does not add the key, so asking for a missing setting leaves the
  // description unchanged.
  const YAML::Node n = node_[std::string(key)];
  if (!n.IsDefined()) throw DescriptionError(where_ + ": no '" + std::string(key) + "'");
  return n;
}

std::uint64_t ModelEntry::number(std::string_view key) const {
  const YAML::Node n = at(key);
  try {
    return n.as<std::uint64_t>();
  } catch (const YAML::Exception&) {
    // The library's conversion error is replaced, so the message names the entry and the key.
    throw DescriptionError(where_ + ": '" + std::string(key) + "' is not a number");
  }
}

std::string ModelEntry::text(std::string_view key) const {
  const YAML::Node n = at(key);
  if (!n.IsScalar()) throw DescriptionError(where_ + ": '" + std::string(key) + "' is not a word");
  return n.Scalar();
}

PinId ModelEntry::pin(std::string_view key) const {
  const auto p = pin_of(at(key));
  if (!p) throw DescriptionError(where_ + ": '" + std::string(key) + "' is not a pin (P000 to PB15)");
  return *p;
}

std::vector<std::pair<std::string, PinId>> ModelEntry::pins(std::string_view key) const {
  std::vector<std::pair<std::string, PinId>> out;
  // An absent key is an empty result, but a key that is present and malformed is an error; one bad
  // pin rejects the whole map.
  if (!has(key)) return out;
  const YAML::Node m = at(key);
  if (!m.IsMap()) throw DescriptionError(where_ + ": '" + std::string(key) + "' is not a map of names to pins");
  for (const auto& kv : m) {
    const auto p = pin_of(kv.second);
    if (!p) throw DescriptionError(where_ + ": " + std::string(key) + "." + kv.first.Scalar() + " is not a pin");
    out.emplace_back(kv.first.Scalar(), *p);
  }
  return out;
}

std::vector<ModelEntry> ModelEntry::entries(std::string_view key) const {
  std::vector<ModelEntry> out;
  if (!has(key)) return out;
  const YAML::Node l = at(key);
  if (!l.IsSequence()) throw DescriptionError(where_ + ": '" + std::string(key) + "' is not a list");
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (!l[i].IsMap()) throw DescriptionError(where_ + ": " + std::string(key) + " " + std::to_string(i + 1) + " is not a map");
    // A nested entry keeps its parent's kind and extends its location, counting from 1, so a fault
    // in the second item under "outputs" reads "model 4 (sci), outputs 2: ...".
    out.emplace_back(kind_, l[i], where_ + ", " + std::string(key) + " " + std::to_string(i + 1));
  }
  return out;
}

void ModelEntry::only(std::initializer_list<std::string_view> keys) const {
  for (const auto& kv : node_) {
    const std::string k = kv.first.Scalar();
    // "model" is accepted without being listed, since it is the key that chose the kind. An empty
    // list therefore allows no settings at all.
    if (k == "model" || std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
    throw DescriptionError(where_ + ": no setting '" + k + "' for a " + kind_);
  }
}

BoardDescription BoardDescription::parse(std::string_view text, std::string_view source) {
  const std::string src(source);
  YAML::Node doc;
  try {
    doc = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    // The parser counts lines from 0, people from 1.
    throw DescriptionError(src + ": not YAML (line " + std::to_string(e.mark.line + 1) + ": " + e.msg + ")");
  }
  if (!doc.IsMap()) throw DescriptionError(src + ": a description is a map of models and places");
  for (const auto& kv : doc) {
    const std::string k = kv.first.Scalar();
    // Unknown sections are refused, so a misspelt "places" is reported instead of passing as a
    // board without places.
    if (k != "models" && k != "places") throw DescriptionError(src + ": no section '" + k + "' (models, places)");
  }
  BoardDescription d;
  const YAML::Node models = doc["models"];
  // A missing "models" fails here too, as an undefined node is not a sequence; "places" may be
  // left out.
  if (!models.IsSequence()) throw DescriptionError(src + ": 'models' is a list of models");
  for (std::size_t i = 0; i < models.size(); ++i) {
    const YAML::Node m = models[i];
    const std::string where = src + ": model " + std::to_string(i + 1);
    if (!m.IsMap() || !m["model"].IsScalar()) throw DescriptionError(where + ": has no 'model' kind");
    const std::string kind = m["model"].Scalar();
    d.models_.emplace_back(kind, m, where + " (" + kind + ")");
  }
  const YAML::Node places = doc["places"];
  if (places.IsDefined()) {
    if (!places.IsMap()) throw DescriptionError(src + ": 'places' is a map of names to pins");
    for (const auto& kv : places) {
      Place p{kv.first.Scalar(), {}, std::nullopt};
      const std::string where = src + ": place " + p.name;
      if (!kv.second.IsMap()) throw DescriptionError(where + ": is not a map of roles to pins");
      for (const auto& role : kv.second) {
        const std::string r = role.first.Scalar();
        // This role holds a serial channel number, not a pin, so it must be taken out before the
        // pin parsing below.
        if (r == "sci") {
          p.sci = role.second.as<int>();
          continue;
        }
        const YAML::Node v = role.second;
        // A role is written either as a bare pin or as a map with "pin" and an optional "pull-up";
        // the bare form means no resistor.
        const auto pin = pin_of(v.IsMap() ? v["pin"] : v);
        if (!pin) throw DescriptionError(where + ": " + r + " is not a pin");
        const bool pull_up = v.IsMap() && v["pull-up"].IsDefined() && v["pull-up"].as<bool>();
        p.pins.push_back({r, *pin, pull_up});
      }
      d.places_.push_back(std::move(p));
    }
  }
  return d;
}

const BoardDescription& BoardDescription::standard() {
  // Parsed once, on the first call. If parsing throws, the object stays unset and the next call
  // tries again.
  static const BoardDescription d = parse(kBoardDescriptionText, "board/ek-ra4m2.yaml");
  return d;
}

const Place* BoardDescription::place(std::string_view name) const {
  for (const auto& p : places_) {
    // The pointer refers into this description and is good only while that lives. Of two places
    // with the same name, the first is found.
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::vector<PinId> BoardDescription::model_pins(std::string_view kind, std::string_view key) const {
  std::vector<PinId> out;
  for (const auto& m : models_) {
    if (m.kind() != kind) continue;
    // Models of the kind without the key add nothing, while a malformed map throws from here.
    for (const auto& [name, pin] : m.pins(key)) out.push_back(pin);
  }
  return out;
}

std::string BoardDescription::place_names() const {
  std::string out;
  for (const auto& p : places_) out += (out.empty() ? "" : ", ") + p.name;
  return out;
}

}  // namespace vb
