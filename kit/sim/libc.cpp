// The C library's memory, string and formatted-output functions as the program images reach them:
// each works out which loops the chip's library would run for the call, charges their cycles from
// the table in libc.hpp, and does the work with the host's function. Time passes first and the
// call's effect lands at its end; a function whose time depends on its answer (a scan) looks at the
// memory as it is when the call starts. Alignment is read from the host addresses: the programs'
// arrays start on a word boundary here as on the chip, so an offset into them has the same alignment.
#include "kit/sim/libc.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/cpu.hpp"
#include "kit/sim/sim.hpp"

namespace kit::sim::libc {

std::uint64_t format_cycles(const char* format, std::size_t chars) {
  const FormatRates& rates = kCosts.format;
  std::uint64_t total = rates.call + std::uint64_t{chars} * rates.per_char;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    p += 1 + std::strspn(p + 1, "-+ #0'*.0123456789hlLqjzt");  // flags, width, precision, length
    if (*p == '\0') break;
    if (std::strchr("diouxXp", *p) != nullptr) total += rates.integer;
    else if (*p == 's') total += rates.string;
    else if (*p == 'c') total += rates.character;
    else if (std::strchr("fFeEgGaA", *p) != nullptr) total += rates.floating;
  }
  return total;
}

void charge(std::uint64_t cycles) {
  if (vb::Cpu::current() != nullptr) kit::sim::charge(static_cast<unsigned>(cycles));
}

}  // namespace kit::sim::libc

namespace {

using kit::sim::libc::ByteRates;
using kit::sim::libc::kCosts;

unsigned misalignment(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p) & 3); }

// Charges a call whose loops took `n` bytes from `p` as the library's usually do: one at a time up
// to the first word boundary, whole words, then the last 0-3 bytes one at a time.
void charge_aligned_run(const ByteRates& rates, const void* p, std::size_t n) {
  const std::size_t head = std::min<std::size_t>(n, (4 - misalignment(p)) & 3);
  const std::size_t words = (n - head) / 4 * 4;
  kit::sim::libc::charge(kit::sim::libc::cycles(rates, n - words, words));
}

void charge_single_bytes(const ByteRates& rates, std::size_t n) {
  kit::sim::libc::charge(kit::sim::libc::cycles(rates, n, 0));
}

// Bytes up to and including the first that differs between `a` and `b` or, when `stop_at_zero`,
// that ends them; at most `n`.
std::size_t compared_extent(const void* a, const void* b, std::size_t n, bool stop_at_zero) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i] || (stop_at_zero && x[i] == 0)) return i + 1;
  }
  return n;
}

int measure(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  return n;
}

void charge_format(const char* format, int chars) {
  kit::sim::libc::charge(kit::sim::libc::format_cycles(format, chars < 0 ? 0 : static_cast<std::size_t>(chars)));
}

}  // namespace

extern "C" {

void* __wrap_memset(void* dst, int value, std::size_t n) {
  charge_aligned_run(kCosts.memset, dst, n);
  return n == 0 ? dst : std::memset(dst, value, n);
}

void* __wrap_memcpy(void* dst, const void* src, std::size_t n) {
  const bool aligned = misalignment(dst) == 0 && misalignment(src) == 0;
  if (!aligned && n < 8) {
    charge_single_bytes(kCosts.memcpy, n);
  } else {
    // With the source aligned the library goes word-wise at once; otherwise it aligns the destination.
    const bool in_step = misalignment(dst) == misalignment(src);
    charge_aligned_run(in_step ? kCosts.memcpy : kCosts.memcpy_unaligned, misalignment(src) == 0 ? src : dst, n);
  }
  return n == 0 ? dst : std::memcpy(dst, src, n);
}

void* __wrap_memmove(void* dst, const void* src, std::size_t n) {
  const auto d = reinterpret_cast<std::uintptr_t>(dst);
  const auto s = reinterpret_cast<std::uintptr_t>(src);
  const bool backwards = d > s && d < s + n;
  if (!backwards && n > 15 && misalignment(dst) == 0 && misalignment(src) == 0) {
    charge_aligned_run(kCosts.memmove, dst, n);
  } else {
    charge_single_bytes(kCosts.memmove, n);
  }
  return n == 0 ? dst : std::memmove(dst, src, n);
}

int __wrap_memcmp(const void* a, const void* b, std::size_t n) {
  if (n == 0) {
    charge_single_bytes(kCosts.memcmp, 0);
    return 0;
  }
  const int result = std::memcmp(a, b, n);
  const std::size_t extent = compared_extent(a, b, n, false);
  if (n > 3 && misalignment(a) == 0 && misalignment(b) == 0) {
    charge_aligned_run(kCosts.memcmp, a, extent);
  } else {
    charge_single_bytes(kCosts.memcmp, extent);
  }
  return result;
}

void* __wrap_memchr(const void* p, int value, std::size_t n) {
  if (n == 0) {
    charge_single_bytes(kCosts.memchr, 0);
    return nullptr;
  }
  const void* found = std::memchr(p, value, n);
  const std::size_t extent =
      found == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(found) - static_cast<const char*>(p)) + 1;
  charge_aligned_run(kCosts.memchr, p, extent);
  return const_cast<void*>(found);
}

std::size_t __wrap_strlen(const char* s) {
  const std::size_t n = std::strlen(s);
  // Whole words from the word the string starts in to the one holding its end.
  const std::size_t words = (misalignment(s) + n + 1 + 3) / 4 * 4;
  kit::sim::libc::charge(kit::sim::libc::cycles(kCosts.strlen, 0, words));
  return n;
}

char* __wrap_strcpy(char* dst, const char* src) {
  const std::size_t n = std::strlen(src) + 1;
  if (misalignment(dst) == misalignment(src)) {
    charge_aligned_run(kCosts.strcpy, src, n);
  } else {
    charge_single_bytes(kCosts.strcpy, n);
  }
  return std::strcpy(dst, src);
}

int __wrap_strcmp(const char* a, const char* b) {
  const int result = std::strcmp(a, b);
  const std::size_t extent = compared_extent(a, b, std::numeric_limits<std::size_t>::max(), true);
  if (misalignment(a) == misalignment(b)) {
    // Word turns from the aligned-down start: the bytes before the strings are masked off.
    const std::size_t words = (misalignment(a) + extent + 3) / 4 * 4;
    kit::sim::libc::charge(kit::sim::libc::cycles(kCosts.strcmp, 0, words));
  } else {
    charge_aligned_run(kCosts.strcmp_unaligned, a, extent);
  }
  return result;
}

int __wrap_strncmp(const char* a, const char* b, std::size_t n) {
  const int result = n == 0 ? 0 : std::strncmp(a, b, n);
  const std::size_t extent = compared_extent(a, b, n, true);
  if (n > 3 && misalignment(a) == 0 && misalignment(b) == 0) {
    charge_aligned_run(kCosts.strncmp, a, extent);
  } else {
    charge_single_bytes(kCosts.strncmp, extent);
  }
  return result;
}

char* __wrap_strchr(const char* s, int c) {
  const char* found = std::strchr(s, c);
  const std::size_t extent = (found != nullptr ? static_cast<std::size_t>(found - s) : std::strlen(s)) + 1;
  charge_aligned_run(kCosts.strchr, s, extent);
  return const_cast<char*>(found);
}

char* __wrap_strstr(const char* haystack, const char* needle) {
  const char* found = std::strstr(haystack, needle);
  const std::size_t needle_length = std::strlen(needle);
  const std::size_t scanned =
      found != nullptr ? static_cast<std::size_t>(found - haystack) + needle_length : std::strlen(haystack);
  charge_single_bytes(kCosts.strstr, scanned + needle_length);
  return const_cast<char*>(found);
}

int __wrap_vsnprintf(char* buffer, std::size_t size, const char* format, va_list args) {
  charge_format(format, measure(format, args));
  return std::vsnprintf(buffer, size, format, args);
}

int __wrap_snprintf(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = __wrap_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

int __wrap_vsprintf(char* buffer, const char* format, va_list args) {
  charge_format(format, measure(format, args));
  return std::vsprintf(buffer, format, args);
}

int __wrap_sprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = __wrap_vsprintf(buffer, format, args);
  va_end(args);
  return n;
}

}  // extern "C"
