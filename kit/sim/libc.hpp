// The time the chip's C library takes. Firmware calls into the C library are not instrumented, so
// program images are linked to reach the functions below instead of the host's; each charges the
// core cycles the chip's library would take for the same call, then does the work with the host's
// function. A busy charge runs the events that fall due and lets interrupts in, as the library's loop
// would; with interrupts masked nothing preempts it. Only calls on the CPU's own thread are charged:
// static initialisers and host code call these functions too and run free.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace kit::sim::libc {

// A memory or string function: a fixed cost per call (branch in, set-up, return), the bytes its loops
// take one at a time, and the bytes its loops take a word at a time, counted per 16 bytes.
struct ByteRates {
  unsigned call;
  unsigned per_byte;
  unsigned per_16_bytes;
};

// Formatted output: a fixed cost per call, each character produced (literal text and converted
// digits alike), and each conversion by kind on top.
struct FormatRates {
  unsigned call;
  unsigned per_char;
  unsigned integer;    // d i u o x X p
  unsigned string;     // s
  unsigned character;  // c
  unsigned floating;   // f F e E g G a A
};

struct Costs {
  ByteRates memset, memcpy, memcpy_unaligned, memmove, memcmp, memchr;
  ByteRates strlen, strcpy, strcmp, strcmp_unaligned, strncmp, strchr, strstr;
  FormatRates format;                // printf, vprintf, snprintf, vsnprintf, sprintf, vsprintf
  ByteRates stream_write, putchar;   // puts, fputs and fwrite on standard output; putchar, fputc, putc
};

// Core cycles at ICLK. Calibrated once against the target toolchain's library (Debian's
// gcc-arm-none-eabi 12.2 with newlib, the thumb/v8-m.main+fp/hard multilib that
// -mcpu=cortex-m33 -mthumb -mfloat-abi=hard -mfpu=fpv5-sp-d16 selects): `arm-none-eabi-objdump -d`
// of each member of its libc.a, counting Cortex-M33 cycles per loop turn with one-cycle ALU and
// store instructions, two-cycle loads (one behind another load), two-cycle taken branches, one-cycle
// multiplies and code from flash through the cache without wait states.
// - memset: one byte a turn until the destination is word-aligned and for the last 0-3 bytes (5);
//   four word stores a 16-byte turn (8).
// - memcpy: 64 bytes a turn of load/store word pairs (53 per 64 bytes) when both are aligned, and
//   from 8 bytes on whatever the alignment: the core's unaligned accesses cost a cycle more each
//   (17 per 16) unless aligning the destination aligns the source too; fewer misaligned bytes and
//   the last 0-3 one a turn (6).
// - memmove: forwards a word at a time when both are aligned and more than 15 bytes (17 per 16),
//   otherwise and backwards a byte at a time (6).
// - memcmp, memchr, strncmp: word turns when aligned (11, 12 and 16 cycles a word), byte turns (9, 9, 11)
//   otherwise and from the first differing or matching word on.
// - strlen: always word turns from the aligned-down start (9 a word), the tail found by clz.
// - strcpy: two words a turn when the pointers share their alignment (15), the last word and a copy
//   between differently aligned pointers a byte a turn (6).
// - strcmp: a word a turn when the pointers share their alignment (10), shifted words otherwise (16).
// - strchr: a word a turn (11), bytes up to the boundary and in the last word (8).
// - strstr: needles up to 4 characters by a rolling compare of 7 cycles a haystack character; longer
//   ones by a skip table (set-up per needle character) and memcmp at each candidate: 7 a character.
// - Formatted output is the full newlib _svfprintf_r: a set-up of about 120 cycles (stack frame, FILE
//   on the stack, locale), 8 per character for the scan of literal text and the copy out, an integer
//   conversion about 200 (flags, width, the digit loop's 26 cycles per decimal digit for a few digits,
//   padding), a string 80 (its strlen and dispatch), a character 60. A floating-point conversion goes
//   through _dtoa_r with double arithmetic in software (the FPU is single precision), five soft-float
//   calls per digit of about 60 cycles each plus the conversion's set-up: about 2200.
// - puts, fputs, fwrite and putchar keep the library's stream cost as first estimated.
inline constexpr Costs kCosts{
    .memset = {.call = 30, .per_byte = 5, .per_16_bytes = 8},
    .memcpy = {.call = 20, .per_byte = 6, .per_16_bytes = 13},
    .memcpy_unaligned = {.call = 20, .per_byte = 6, .per_16_bytes = 17},
    .memmove = {.call = 25, .per_byte = 6, .per_16_bytes = 17},
    .memcmp = {.call = 20, .per_byte = 9, .per_16_bytes = 44},
    .memchr = {.call = 15, .per_byte = 9, .per_16_bytes = 48},
    .strlen = {.call = 20, .per_byte = 0, .per_16_bytes = 36},
    .strcpy = {.call = 15, .per_byte = 6, .per_16_bytes = 30},
    .strcmp = {.call = 20, .per_byte = 9, .per_16_bytes = 40},
    .strcmp_unaligned = {.call = 20, .per_byte = 9, .per_16_bytes = 64},
    .strncmp = {.call = 20, .per_byte = 11, .per_16_bytes = 64},
    .strchr = {.call = 20, .per_byte = 8, .per_16_bytes = 44},
    .strstr = {.call = 40, .per_byte = 7, .per_16_bytes = 0},
    .format = {.call = 120, .per_char = 8, .integer = 200, .string = 80, .character = 60, .floating = 2200},
    .stream_write = {.call = 30, .per_byte = 2, .per_16_bytes = 0},
    .putchar = {.call = 20, .per_byte = 0, .per_16_bytes = 0},
};

// Cycles of a call whose loops took `single_bytes` one at a time and `word_bytes` a word at a time.
constexpr std::uint64_t cycles(const ByteRates& rates, std::size_t single_bytes, std::size_t word_bytes) {
  return rates.call + std::uint64_t{single_bytes} * rates.per_byte +
         (std::uint64_t{word_bytes} * rates.per_16_bytes + 15) / 16;
}

// Cycles of a formatted output from `format` that came to `chars` characters.
std::uint64_t format_cycles(const char* format, std::size_t chars);

// Charges library time on the firmware's CPU; nothing when called on any other thread.
void charge(std::uint64_t cycles);

}  // namespace kit::sim::libc

// What the program images call in place of the host's functions of these names.
extern "C" {
void* __wrap_memset(void* dst, int value, std::size_t n);
void* __wrap_memcpy(void* dst, const void* src, std::size_t n);
void* __wrap_memmove(void* dst, const void* src, std::size_t n);
int __wrap_memcmp(const void* a, const void* b, std::size_t n);
void* __wrap_memchr(const void* p, int value, std::size_t n);
std::size_t __wrap_strlen(const char* s);
char* __wrap_strcpy(char* dst, const char* src);
int __wrap_strcmp(const char* a, const char* b);
int __wrap_strncmp(const char* a, const char* b, std::size_t n);
char* __wrap_strchr(const char* s, int c);
char* __wrap_strstr(const char* haystack, const char* needle);
int __wrap_vsnprintf(char* buffer, std::size_t size, const char* format, va_list args);
int __wrap_snprintf(char* buffer, std::size_t size, const char* format, ...);
int __wrap_vsprintf(char* buffer, const char* format, va_list args);
int __wrap_sprintf(char* buffer, const char* format, ...);
}
