/*
 * Converts between text with a unit and counts of picoseconds. The parser finds the unit suffix
 * first, then reads the number in 128-bit integers, so the value is not rounded through floating
 * point and excess is seen before the result is narrowed to 64 bits. It also tells why it refused,
 * which parse_duration drops and duration_too_long returns. Formatting goes the other way with
 * three decimals, so its text may lose precision.
 */
#include "board/time.hpp"

#include <array>
#include <cstdio>

namespace vb {

namespace {

// parse_duration, telling a well-formed text too long for the clock (`too_long`) from a malformed one.
std::optional<Duration> parse(std::string_view text, bool& too_long) {
  too_long = false;
  struct Unit {
    std::string_view suffix;
    Picos scale;
  };
  // Longer suffixes first so "ms" is not taken for "s" and "min" not for "m...".
  static constexpr std::array<Unit, 8> units{{{"min", 60 * kPicosPerS},
                                              {"ms", kPicosPerMs},
                                              {"us", kPicosPerUs},
                                              {"ns", kPicosPerNs},
                                              {"ps", 1},
                                              {"s", kPicosPerS},
                                              {"h", 3600 * kPicosPerS},
                                              {"m", 60 * kPicosPerS}}};
  const Unit* unit = nullptr;
  for (const auto& u : units) {
    // The text must be longer than the suffix: a bare "ms" fails the "ms" entry, then matches "s"
    // with "m" as its number, which the digit loop refuses.
    if (text.size() > u.suffix.size() && text.substr(text.size() - u.suffix.size()) == u.suffix) {
      unit = &u;
      break;
    }
  }
  if (unit == nullptr) return std::nullopt;
  std::string_view number = text.substr(0, text.size() - unit->suffix.size());
  if (!number.empty() && number.back() == ' ') number.remove_suffix(1);

  unsigned __int128 whole = 0;
  unsigned __int128 frac_num = 0;
  unsigned __int128 frac_den = 1;
  bool seen_digit = false;
  bool seen_point = false;
  for (char c : number) {
    if (c == '.') {
      if (seen_point) {
        too_long = false;
        return std::nullopt;
      }
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      seen_digit = true;
      if (seen_point) {
        // After 18 decimals further digits are still checked but no longer counted, which keeps
        // the products below within 128 bits.
        if (frac_den < static_cast<unsigned __int128>(1e18)) {
          frac_num = frac_num * 10 + static_cast<unsigned>(c - '0');
          frac_den *= 10;
        }
      } else {
        whole = whole * 10 + static_cast<unsigned>(c - '0');
        if (whole > kNever) {
          // Too long whatever follows; held there so that more digits cannot overflow the count.
          too_long = true;
          whole = static_cast<unsigned __int128>(kNever) + 1;
        }
      }
    } else {
      // A bad character outranks excess length: the flag is cleared so that the text counts as
      // malformed.
      too_long = false;
      return std::nullopt;
    }
  }
  if (!seen_digit) {
    too_long = false;
    return std::nullopt;
  }
  // Multiplying before dividing keeps the fraction: "1.5ms" gives 1,000,000,000 + 5 *
  // 1,000,000,000 / 10 = 1,500,000,000. Anything below a picosecond is cut off.
  unsigned __int128 total = whole * unit->scale + frac_num * unit->scale / frac_den;
  // kNever itself is refused too, so a parsed duration never equals it.
  if (too_long || total >= kNever) {
    too_long = true;
    return std::nullopt;
  }
  return Duration::picos(static_cast<std::uint64_t>(total));
}

}  // namespace

std::optional<Duration> parse_duration(std::string_view text) {
  bool too_long = false;
  return parse(text, too_long);
}

bool duration_too_long(std::string_view text) {
  bool too_long = false;
  return !parse(text, too_long) && too_long;
}

std::string format_duration(Picos t) {
  struct Unit {
    const char* name;
    Picos scale;
  };
  static constexpr std::array<Unit, 4> units{
      {{"s", kPicosPerS}, {"ms", kPicosPerMs}, {"us", kPicosPerUs}, {"ns", kPicosPerNs}}};
  for (const auto& u : units) {
    // Nanoseconds take whatever is left: 500 prints as "0.500 ns" and zero as "0.000 ns".
    if (t >= u.scale || u.scale == kPicosPerNs) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%llu.%03llu %s", static_cast<unsigned long long>(t / u.scale),
                    static_cast<unsigned long long>((t % u.scale) * 1000 / u.scale), u.name);
      return buf;
    }
  }
  return "0 s";
}

}  // namespace vb
