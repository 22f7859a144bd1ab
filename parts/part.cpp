/*
 * Turns text into action on a part: a name is looked up among the declarations of the part's
 * registered type, and the match applies the value to the part. Parameters and controls share that
 * path and differ in the list searched and the wording of a refusal. An unregistered type, an
 * unknown name and a BadValue each leave as a PartError naming the part.
 */
#include "parts/part.hpp"

#include <charconv>
#include <cstdio>

#include "parts/registry.hpp"

namespace vb {

const Wire& PartSetup::wire(std::string_view role) const {
  for (const auto& w : wires) {
    if (w.role == role) return w;
  }
  throw PartError(id + " needs a '" + std::string(role) + "' pin");
}

const PartType& Part::type() const {
  const PartType* t = find_part_type(type_);
  if (t == nullptr) throw PartError(id_ + " is of a part type nobody registered ('" + std::string(type_) + "')");
  return *t;
}

namespace {

template <class Decl>
std::string names_of(const std::vector<Decl>& decls) {
  std::string out;
  for (const auto& d : decls) out += (out.empty() ? "" : ", ") + std::string(d.name);
  return out.empty() ? "none" : out;
}

// Finds the declaration `name` among `decls` (parameters or controls) and applies `value` through it.
template <class Decl>
void apply_declared(Part& part, const std::vector<Decl>& decls, std::string_view kind, std::string_view name,
                    std::string_view value, std::string_view unit) {
  const Decl* d = find_named(decls, name);
  if (d == nullptr) {
    throw PartError(part.id() + " has no " + std::string(kind) + " '" + std::string(name) + "' (its " +
                    std::string(kind) + "s: " + names_of(decls) + ")");
  }
  try {
    d->apply(part, Value(value));
  } catch (const BadValue& bad) {
    std::string takes = bad.takes;
    if (!unit.empty()) takes += " (" + std::string(unit) + ")";
    // The BadValue tells only what is accepted, so the key is built here: parameter `seed` of a
    // part `oled` reads `oled.seed`, its control `fault` reads `oled control fault`.
    const std::string key =
        kind == "parameter" ? part.id() + "." + std::string(name) : part.id() + " control " + std::string(name);
    throw PartError("bad value '" + std::string(value) + "' for " + key + ": it takes " + takes);
  }
}

}  // namespace

void Part::set(std::string_view param, std::string_view value) {
  const PartType& t = type();
  const ParamDecl* p = t.param(param);
  // An unknown name has no unit; the empty one passed instead goes unused, because apply_declared
  // throws on the same failed lookup.
  apply_declared(*this, t.params, "parameter", param, value, p == nullptr ? std::string_view() : p->unit);
}

void Part::publish(Readings& out) const {
  out.add("status", status());
  out.add("faults", faults_injected());
  publish_state(out);
}

void Part::control(std::string_view name, std::string_view value) {
  apply_declared(*this, type().controls, "control", name, value, {});
}

}  // namespace vb
