// Virtual time: an integer count of picoseconds since power-on.
#pragma once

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

constexpr Picos ns(std::uint64_t n) { return n * kPicosPerNs; }
constexpr Picos us(std::uint64_t n) { return n * kPicosPerUs; }
constexpr Picos ms(std::uint64_t n) { return n * kPicosPerMs; }
constexpr Picos seconds(std::uint64_t n) { return n * kPicosPerS; }

// Parses a duration such as "500ms", "2.5s", "90s", "1h", "20us", "100ns", "1.5min".
// Decimal fractions are exact; returns nothing for malformed, negative or overflowing text.
std::optional<Picos> parse_duration(std::string_view text);

// Renders a duration for people, e.g. "2.500 s", "86.400 us".
std::string format_duration(Picos t);

}  // namespace vb
