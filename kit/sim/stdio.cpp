// The C library's standard output stream as the programs see it on the chip: line-buffered through a
// 1024-byte buffer that reaches the program's own `_write` hook at each newline and whenever it is full.
// Program images are linked so that their printf, puts and putchar come here instead of the host's.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/sim/libc.hpp"
#include "kit/sim/sim.hpp"
#include "kit/sim/stdio.hpp"

namespace {

namespace libc = kit::sim::libc;

constexpr std::size_t kBufferSize = 1024;
char g_buffer[kBufferSize];
std::size_t g_used = 0;

using WriteHook = int (*)(int, char*, int);

void flush() {
  if (g_used == 0) return;
  auto* hook = reinterpret_cast<WriteHook>(kit::sim::image().find<void>("_write"));
  // The stream is emptied before the hook runs: output from an interrupt during the hook starts afresh.
  char piece[kBufferSize];
  const std::size_t n = g_used;
  for (std::size_t i = 0; i < n; ++i) piece[i] = g_buffer[i];
  g_used = 0;
  if (hook != nullptr) hook(1, piece, static_cast<int>(n));
}

void put(char c) {
  g_buffer[g_used++] = c;
  if (c == '\n' || g_used == kBufferSize) flush();
}

int emit(const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) put(text[i]);
  return static_cast<int>(n);
}

// A zero-terminated string, as puts and fputs take it, with the library's time for it.
void emit_string(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  libc::charge(libc::cycles(libc::kCosts.stream_write, n, 0));
  emit(text, n);
}

int format(const char* fmt, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return n;
  libc::charge(libc::format_cycles(fmt, static_cast<std::size_t>(n)));
  if (static_cast<std::size_t>(n) < sizeof small) return emit(small, static_cast<std::size_t>(n));
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, args);
  return emit(big.data(), static_cast<std::size_t>(n));
}

}  // namespace

namespace kit::sim {
void reset_stdio() { g_used = 0; }
}  // namespace kit::sim

extern "C" {

int __wrap_vprintf(const char* fmt, va_list args) { return format(fmt, args); }

int __wrap_printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = format(fmt, args);
  va_end(args);
  return n;
}

int __wrap_puts(const char* text) {
  emit_string(text);
  put('\n');
  return 1;
}

int __wrap_putchar(int c) {
  libc::charge(libc::kCosts.putchar.call);
  put(static_cast<char>(c));
  return static_cast<unsigned char>(c);
}

// The compiler turns some printf calls into these; only standard output is the program's, other streams
// go to the host's library as they are.
int __wrap_fputs(const char* text, FILE* stream) {
  if (stream != stdout) return std::fputs(text, stream);
  emit_string(text);
  return 1;
}

std::size_t __wrap_fwrite(const void* data, std::size_t size, std::size_t count, FILE* stream) {
  if (stream != stdout) return std::fwrite(data, size, count, stream);
  libc::charge(libc::cycles(libc::kCosts.stream_write, size * count, 0));
  emit(static_cast<const char*>(data), size * count);
  return count;
}

int __wrap_fputc(int c, FILE* stream) {
  if (stream != stdout) return std::fputc(c, stream);
  return __wrap_putchar(c);
}

int __wrap_putc(int c, FILE* stream) { return __wrap_fputc(c, stream); }

int __wrap_fflush(FILE* stream) {
  (void)stream;
  flush();
  return 0;
}

}  // extern "C"
