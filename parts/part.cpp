#include "parts/part.hpp"

#include <charconv>
#include <cstdio>

#include "parts/registry.hpp"

namespace vb {

bool Value::flag() const {
  for (std::string_view on : {"1", "on", "true", "yes"}) {
    if (text_ == on) return true;
  }
  for (std::string_view off : {"0", "off", "false", "no"}) {
    if (text_ == off) return false;
  }
  throw BadValue{"1 or 0"};
}

std::uint64_t Value::whole(std::uint64_t min, std::uint64_t max) const {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (text_.empty() || ec != std::errc{} || end != text_.data() + text_.size() || v < min || v > max) {
    throw BadValue{"a whole number from " + std::to_string(min) + " to " + std::to_string(max)};
  }
  return v;
}

double Value::number(double min, double max) const {
  double v = 0;
  const auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v, std::chars_format::fixed);
  // Not a number, or outside the range (a NaN fails both comparisons and is refused with them).
  if (text_.empty() || ec != std::errc{} || end != text_.data() + text_.size() || !(v >= min && v <= max)) {
    char range[64];
    std::snprintf(range, sizeof range, "a number from %g to %g", min, max);
    throw BadValue{range};
  }
  return v;
}

Duration Value::duration() const {
  const auto t = parse_duration(text_);
  if (!t) throw BadValue{"a time such as 200us, 5ms or 1.5s"};
  return Duration::picos(*t);
}

std::size_t Value::choice(std::initializer_list<std::string_view> options) const {
  std::size_t i = 0;
  std::string takes;
  for (auto o : options) {
    if (text_ == o) return i;
    takes += (i == 0 ? "" : i + 1 == options.size() ? " or " : ", ") + std::string(o);
    ++i;
  }
  throw BadValue{takes};
}

Value::Span Value::span() const {
  const auto colon = text_.find(':');
  const auto from = colon == std::string_view::npos ? std::nullopt : parse_duration(text_.substr(0, colon));
  const auto length = colon == std::string_view::npos ? std::nullopt : parse_duration(text_.substr(colon + 1));
  if (!from || !length) throw BadValue{"FROM:LENGTH, two times such as 5s:2s (from 5 s for 2 s)"};
  return {Picos(*from), *length};
}

std::string Value::bytes() const {
  std::string problem;
  auto out = decode_escapes(text_, problem);
  if (!out) throw BadValue{"text with C escapes such as \\r \\n \\xFF (" + problem + ")"};
  return *out;
}

std::optional<std::string> decode_escapes(std::string_view text, std::string& problem) {
  auto hex = [](char h) {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= text.size()) {
      problem = "text ends in a lone backslash";
      return std::nullopt;
    }
    const char e = text[i];
    switch (e) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'e': out.push_back('\x1b'); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case '\'': out.push_back('\''); break;
      case 'x': {
        int v = 0, digits = 0;
        while (digits < 2 && i + 1 < text.size() && hex(text[i + 1]) >= 0) v = v * 16 + hex(text[++i]), ++digits;
        if (digits == 0) {
          problem = "\\x without hex digits";
          return std::nullopt;
        }
        out.push_back(static_cast<char>(v));
        break;
      }
      default:
        if (e < '0' || e > '7') {
          problem = std::string("unknown escape \\") + e;
          return std::nullopt;
        }
        int v = e - '0', digits = 1;
        while (digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
          v = v * 8 + (text[++i] - '0');
          ++digits;
        }
        out.push_back(static_cast<char>(v & 0xFF));
    }
  }
  return out;
}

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
    const std::string key =
        kind == "parameter" ? part.id() + "." + std::string(name) : part.id() + " control " + std::string(name);
    throw PartError("bad value '" + std::string(value) + "' for " + key + ": it takes " + takes);
  }
}

}  // namespace

void Part::set(std::string_view param, std::string_view value) {
  const PartType& t = type();
  const ParamDecl* p = t.param(param);
  apply_declared(*this, t.params, "parameter", param, value, p == nullptr ? std::string_view() : p->unit);
}

void Part::control(std::string_view name, std::string_view value) {
  apply_declared(*this, type().controls, "control", name, value, {});
}

}  // namespace vb
