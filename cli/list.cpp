/*
 * Prints what can be run: for an empty program name a two-column table of the manifests that are
 * not hidden, otherwise one program in full. The full description joins each part of the manifest
 * with its declaration in the part registry, then gathers the board models that concern the
 * program into groups and prints their parameters, then the globals. Nothing is kept between
 * calls, and a manifest that cannot be loaded leaves as an exception before anything is written.
 */
#include "cli/list.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "board/settings.hpp"
#include "cli/manifest.hpp"
#include "cli/session.hpp"
#include "parts/registry.hpp"

namespace vboard {

namespace {

// "on P404", "txd P109, rxd P110", with the board's pull-ups said.
std::string pins_of(const PartEntry& e) {
  std::string out;
  for (const auto& p : e.pins) {
    if (!out.empty()) out += ", ";
    // With one pin the role would tell nothing apart, so it is left out; from two pins on, each is
    // named by its role.
    out += (e.pins.size() == 1 ? "on " : p.role + " ") + vb::pin_name(p.pin);
    if (p.pull_up) out += " (pulled up by the board)";
  }
  return out;
}

std::string padded(std::string text, std::size_t width) {
  // Longer text is not cut, and the two spaces added below still part it from the next column: at
  // width 6, both "uint8" and "uint16" come out eight characters long.
  if (text.size() < width) text.resize(width, ' ');
  return text + "  ";
}

// The models that share one declaration, listed under one heading: "serial channels SCI0 (module) and
// SCI9 (console)", each parameter once, named by the first of them.
struct ModelGroup {
  // Compared by address: two models share a group only when they point at the same declaration
  // object.
  const vb::ModelDecl* decl;
  std::vector<const vb::BoardModel*> models;
};

// The pin model always makes the first group; the others follow in the order the board lists their
// first model. The groups point at the models rather than copy them.
std::vector<ModelGroup> groups_for(const Manifest& m, const vb::BoardModel& pins) {
  const auto concerns = [&m](const vb::BoardModel& model) {
    // A model without pins cannot be ruled out by the wiring, so it is listed for every program;
    // one with pins needs a part wired to at least one of them.
    if (model.pins.empty()) return true;
    return std::any_of(m.parts.begin(), m.parts.end(), [&model](const PartEntry& e) {
      return std::any_of(e.pins.begin(), e.pins.end(), [&model](const auto& p) {
        return std::find(model.pins.begin(), model.pins.end(), p.pin) != model.pins.end();
      });
    });
  };
  std::vector<ModelGroup> groups{{pins.decl, {&pins}}};
  for (const auto& model : vb::board_models()) {
    if (model.decl == nullptr || model.decl->params.empty() || !concerns(model)) continue;
    auto g = std::find_if(groups.begin(), groups.end(), [&model](const ModelGroup& g) { return g.decl == model.decl; });
    if (g == groups.end()) {
      groups.push_back({model.decl, {&model}});
    } else {
      g->models.push_back(&model);
    }
  }
  return groups;
}

void list_group(const ModelGroup& g, std::ostream& out) {
  std::string who;
  for (const auto* model : g.models) {
    // A model without a role adds nothing to the heading, though its parameters are still listed.
    if (model->role.empty()) continue;
    who += (who.empty() ? " " : " and ") + model->label + " (" + model->role + ")";
  }
  out << g.decl->heading << who << " (--set, scenario set:):\n";
  for (const auto& p : g.decl->params) {
    const std::string_view shown = p.takes.empty() ? p.default_value : p.takes;
    const std::string unit = p.unit.empty() ? "" : " (" + std::string(p.unit) + ")";
    std::string meaning(p.meaning);
    // Indents continuation lines. One newline becomes five characters, and stepping over all five
    // keeps the search from finding the newline just inserted and looping forever.
    for (std::size_t at = 0; (at = meaning.find('\n', at)) != std::string::npos; at += 5) meaning.replace(at, 1, "\n    ");
    out << "  " << g.models.front()->name << "." << p.name << "=" << shown << unit << "   " << meaning << '\n';
  }
}

}  // namespace

int list(const std::string& program, std::ostream& out) {
  if (program.empty()) {
    const auto manifests = load_manifests();
    std::size_t width = 0;  // the longest name sets the column
    for (const auto& m : manifests) {
      if (!m.hidden) width = std::max(width, m.name.size());
    }
    for (const auto& m : manifests) {
      if (!m.hidden) out << padded(m.name, width) << m.summary << '\n';
    }
    return 0;
  }
  const Manifest m = load_manifest(program);
  const bool console = std::any_of(m.parts.begin(), m.parts.end(), [](const PartEntry& e) { return e.at == "console"; });
  out << m.name << ": " << m.summary << '\n';
  if (!m.parts.empty()) out << "parts:\n";
  for (const auto& e : m.parts) {
    // Not tested for null: the manifest reader has already refused any part type the registry does
    // not know.
    const vb::PartType* type = vb::find_part_type(e.type);
    out << "  " << e.id << "  " << e.type << (e.at.empty() || e.at == e.id ? "" : " at " + e.at) << " " << pins_of(e)
        << (e.note.empty() ? "" : ": " + e.note) << '\n';
    out << "      " << type->summary << '\n';
    for (const auto& p : type->params) {
      std::string value(p.default_value);
      // The manifest's own setting replaces the declared default; were a name set twice, the later
      // entry would show.
      for (const auto& [name, v] : e.set) {
        if (name == p.name) value = v;
      }
      const std::string unit = p.unit.empty() ? "" : " (" + std::string(p.unit) + ")";
      const std::string setting = e.id + "." + std::string(p.name) + "=" + value + unit;
      out << "      --set " << padded(setting, 34) << p.meaning << '\n';
    }
    for (const auto& c : type->controls) {
      out << "      control " << padded(std::string(c.name) + " " + std::string(c.argument), 32) << c.meaning << '\n';
    }
  }
  for (const auto& g : groups_for(m, Session::pin_model())) list_group(g, out);
  out << "inputs left unset: a pin nothing drives reads low, unless a pull-up (the board's or one the\n"
         "  program enables) holds it high; each parameter above holds the value shown"
      << (console ? "; the console receives nothing\n  unless --send, piped input or a terminal types it" : "") << '\n';
  if (!m.globals.empty()) {
    out << "globals (--watch NAME, expect-var):\n";
    for (const auto& v : m.globals) {
      out << "  " << padded(v.name, 22) << padded(std::string(type_name(v.type)), 6) << v.meaning << '\n';
    }
  }
  out << "pins can be watched by name too (--watch P405); controls are scenario steps:\n"
         "  set-control: { part-id: ID, control: NAME, value: VALUE }\n";
  return 0;
}

}  // namespace vboard
