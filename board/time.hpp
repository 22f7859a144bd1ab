// Virtual time: an instant is an integer count of picoseconds since power-on; a span of it is a Duration.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vb {

using Picos = std::uint64_t;

inline constexpr Picos kPicosPerNs = 1'000;
inline constexpr Picos kPicosPerUs = 1'000'000;
inline constexpr Picos kPicosPerMs = 1'000'000'000;
inline constexpr Picos kPicosPerS = 1'000'000'000'000;
inline constexpr Picos kNever = ~Picos{0};

// A span of virtual time. A bare number never becomes one by accident: it is made by saying its unit
// (`ms(5)`, `Duration::picos(n)`). It turns into its count of picoseconds wherever one is taken, so an
// instant plus a duration (`now() + ms(1)`) is an instant, and the interfaces that still take a count
// accept a duration unchanged. Durations add and subtract (a duration is never negative); integers scale
// them; a duration divided by another is their ratio.
class Duration {
 public:
  constexpr Duration() = default;
  static constexpr Duration picos(std::uint64_t n) { return Duration(n); }
  constexpr std::uint64_t count() const { return ps_; }
  constexpr operator std::uint64_t() const { return ps_; }

  friend constexpr Duration operator+(Duration a, Duration b) { return Duration(a.ps_ + b.ps_); }
  friend constexpr Duration operator-(Duration a, Duration b) { return Duration(a.ps_ - b.ps_); }
  template <std::integral N>
  friend constexpr Duration operator*(Duration d, N k) { return Duration(d.ps_ * static_cast<std::uint64_t>(k)); }
  template <std::integral N>
  friend constexpr Duration operator*(N k, Duration d) { return d * k; }
  template <std::integral N>
  friend constexpr Duration operator/(Duration d, N k) { return Duration(d.ps_ / static_cast<std::uint64_t>(k)); }
  friend constexpr std::uint64_t operator/(Duration a, Duration b) { return a.ps_ / b.ps_; }
  friend constexpr Duration operator%(Duration a, Duration b) { return Duration(a.ps_ % b.ps_); }
  friend constexpr auto operator<=>(Duration, Duration) = default;

  constexpr Duration& operator+=(Duration d) { return *this = *this + d; }
  constexpr Duration& operator-=(Duration d) { return *this = *this - d; }
  template <std::integral N>
  constexpr Duration& operator*=(N k) { return *this = *this * k; }
  template <std::integral N>
  constexpr Duration& operator/=(N k) { return *this = *this / k; }

 private:
  explicit constexpr Duration(std::uint64_t ps) : ps_(ps) {}
  std::uint64_t ps_ = 0;
};

constexpr Duration ns(std::uint64_t n) { return Duration::picos(n * kPicosPerNs); }
constexpr Duration us(std::uint64_t n) { return Duration::picos(n * kPicosPerUs); }
constexpr Duration ms(std::uint64_t n) { return Duration::picos(n * kPicosPerMs); }
constexpr Duration seconds(std::uint64_t n) { return Duration::picos(n * kPicosPerS); }

// A count already computed in picoseconds (the difference of two instants, say), which interfaces that
// take a Duration still accept until instants have a type of their own. Only that exact type passes: a
// literal such as `500` does not.
template <class T>
concept PicosCount = std::same_as<T, Picos>;

// Parses a duration such as "500ms", "2.5s", "90s", "1h", "20us", "100ns", "1.5min".
// Decimal fractions are exact; returns nothing for malformed, negative or overflowing text.
std::optional<Duration> parse_duration(std::string_view text);
// Whether `text` is a well-formed duration longer than the board's clock counts (parse_duration refuses
// it); the longest whole number of hours it takes is kLongestDurationText.
bool duration_too_long(std::string_view text);
inline constexpr std::string_view kLongestDurationText = "5124h";

// Renders a duration, or an instant counted from power-on, for people, e.g. "2.500 s", "86.400 us".
std::string format_duration(Picos t);

}  // namespace vb
