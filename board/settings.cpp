/*
 * Reads the text given to a setting as a flag, number, time, option, span or bytes, and reports
 * text that does not fit. A reader that refuses its text throws BadValue saying what it takes;
 * apply_param, which builds the Value and hands it to the parameter's own function, turns that
 * into a SettingError with the key and the text. The time readers rest on parse_duration, and
 * timed() peels off a leading instant and hands back the rest as a new Value. Notes about virtual
 * instants go to standard error under one shared switch.
 */
#include "board/settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace vb {

// The match is exact and case-sensitive, so "On" or an empty text is refused rather than read as
// off.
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
  // from_chars stops at the first character it cannot use, so the check on end is what refuses
  // "12x"; a sign, a leading space or a number past 64 bits fails too.
  if (text_.empty() || ec != std::errc{} || end != text_.data() + text_.size() || v < min || v > max) {
    throw BadValue{"a whole number from " + std::to_string(min) + " to " + std::to_string(max)};
  }
  return v;
}

double Value::number(double min, double max) const {
  double v = 0;
  // Fixed format stops at an exponent, so "1e3" leaves "e3" unread and is refused.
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
        // Two hex digits at most, so "\x414" is the byte 0x41 followed by the character 4.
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
        // Up to three octal digits count, the first already in v: "\101" runs through 1, 8 and 65.
        // "\777" reaches 511, which the mask below cuts to 255.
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

std::pair<Picos, Value> Value::timed() const {
  const auto colon = text_.find(':');
  // The first colon ends the time, so a value that itself holds a colon needs a time in front.
  if (colon == std::string_view::npos) return {now_, *this};
  const auto t = parse_duration(text_.substr(0, colon));
  // A SettingError passes through apply_param unchanged, since that catches only BadValue.
  if (!t) throw SettingError("bad time '" + std::string(text_.substr(0, colon)) + "' for " + std::string(key_));
  // An instant already past becomes now_; the new Value still carries now_, not the parsed time,
  // and views the same text.
  return {std::max(Picos(*t), now_), Value(text_.substr(colon + 1), key_, now_)};
}

namespace {
bool notes_shown = true;
}  // namespace

void show_instant_notes(bool shown) { notes_shown = shown; }

void tell_at(Picos now, std::string_view what) {
  if (!notes_shown) return;
  std::fprintf(stderr, "[vboard] %s: %.*s\n", format_duration(now).c_str(), static_cast<int>(what.size()),
               what.data());
}

void apply_param(const ParamDecl& decl, Device& owner, std::string_view key, std::string_view value, Picos now) {
  try {
    // The Value only views these strings, so an apply that keeps the text for later must copy it.
    decl.apply(owner, Value(value, key, now));
  } catch (const BadValue& bad) {
    throw SettingError("bad value '" + std::string(value) + "' for " + std::string(key) + ": it takes " + bad.takes);
  }
}

}  // namespace vb
