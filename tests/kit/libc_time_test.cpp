// Time of the C library's calls in firmware: the memory and string functions by the bytes their loops
// take, formatted output by its characters and conversions, a masked window around a long call, and
// nothing charged for calls made off the CPU's thread.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "kit/sim/libc.hpp"
#include "stand_in.hpp"

// The tests call the __wrap_ names directly, so this one needs C linkage; declared as a C++
// function, its name would be mangled and the call would not link.
extern "C" int __wrap_printf(const char* format, ...);

namespace {

using vb::Picos;
namespace libc = kit::sim::libc;

// The 16-byte alignment makes an offset into the array an offset from a word boundary as well, and
// 8192 bytes leave room to look at the byte after a 5000-byte fill.
alignas(16) unsigned char g_area[8192];
alignas(16) unsigned char g_other[8192];

class LibraryTime : public ::testing::Test {
 protected:
  // Runs `call` as firmware on the stand-in board at 100 MHz and gives the virtual time it took.
  Picos took(const std::function<void()>& call) {
    // The firmware lambda writes both through references. If the call has not returned within the
    // 50 ms run, end is still 0 and the check after the run reports it.
    Picos start = 0;
    Picos end = 0;
    kit.power_on([&] {
      start = kit.board().now();
      call();
      end = kit.board().now();
    });
    kit.run_for(vb::ms(50));
    EXPECT_NE(end, 0u) << "the call did not finish";
    return end - start;
  }
  // Turns a count from the cost table into virtual time. At 100 MHz a cycle is 10 ns, so 30 +
  // 312.5 * 8 = 2530 cycles come to 25,300 ns.
  Picos cycles(std::uint64_t n) { return n * kit.board().cpu.cycle_time(); }

  stand_in::KitBoard kit;
};

TEST_F(LibraryTime, MemsetOver5000BytesTakesItsByteAndWordLoops) {
  const auto& rates = libc::kCosts.memset;
  struct Case {
    std::size_t offset;  // from a word boundary
    std::size_t single_bytes;
    std::size_t word_bytes;
  };
  // At offset 2, two bytes lead up to the boundary; of the 4998 left, 4996 go by words and two
  // trail, so four are single again.
  const Case cases[] = {
      {0, 0, 5000},  // word-aligned: 312.5 turns of 16 bytes
      {1, 4, 4996},  // three bytes up to the boundary, one after the last word
      {2, 4, 4996},
  };
  for (const auto& c : cases) {
    // The cases overlap, so without this the first byte checked could still hold 0xA5 from the
    // case before.
    std::memset(g_area, 0, sizeof g_area);
    const Picos t = took([&] { __wrap_memset(g_area + c.offset, 0xA5, 5000); });
    EXPECT_EQ(t, cycles(libc::cycles(rates, c.single_bytes, c.word_bytes))) << "offset " << c.offset;
    EXPECT_EQ(g_area[c.offset], 0xA5);
    EXPECT_EQ(g_area[c.offset + 4999], 0xA5);
    EXPECT_EQ(g_area[c.offset + 5000], 0x00) << "offset " << c.offset;
  }
  // On the board's 100 MHz: 30 cycles of call and 8 per 16 bytes, about 25 us.
  EXPECT_EQ(took([] { __wrap_memset(g_area, 0, 5000); }), vb::ns(25'300));
}

// The handler is a plain function without arguments, so it finds the board and leaves its entry
// time through these globals.
vb::Board* g_board = nullptr;
Picos g_entered = 0;
void note_entry() { g_entered = g_board->now(); }

// The interrupt is raised 5 us into a 25.3 us memset. Unmasked, it is entered at 5.12 us and the
// whole call takes 25.52 us, handler included; masked, the call keeps its 25.3 us and the entry
// comes at 25.42 us.
TEST_F(LibraryTime, AMaskedWindowAroundALongMemsetHoldsOffAnInterruptUntilItEnds) {
  g_board = &kit.board();
  for (const bool masked : {false, true}) {
    // Zero means not entered, so the first round's time must not carry over into the second.
    g_entered = 0;
    Picos start = 0;
    Picos end = 0;
    kit.power_on(
        [&] {
          vb::Board& b = kit.board();
          start = b.now();
          b.scheduler.at(start + vb::us(5), [&b] { b.irqs.raise(150); });
          b.cpu.set_irq_masked(masked);
          __wrap_memset(g_area, 0, 5000);
          // Read before unmasking, so that the held-off handler's entry and exit do not count as
          // part of the window.
          end = b.now();
          b.cpu.set_irq_masked(false);
          b.cpu.spend_cycles(1);
        },
        [](vb::Board& b) {
          stand_in::route(b, 0, 150, note_entry);
          b.irqs.enable(0, 1);
        });
    const Picos memset_time = cycles(libc::cycles(libc::kCosts.memset, 0, 5000));
    // Entering and leaving a handler: 12 and 10 cycles of the 100 MHz core clock.
    const Picos entry = vb::ns(120);
    const Picos exit = vb::ns(100);
    kit.run_for(vb::ms(1));
    ASSERT_NE(g_entered, 0u) << (masked ? "masked" : "unmasked");
    if (masked) {
      EXPECT_EQ(end - start, memset_time);
      EXPECT_EQ(g_entered, end + entry) << "entered before the window ended";
    } else {
      EXPECT_EQ(g_entered, start + vb::us(5) + entry) << "not entered on the way";
      EXPECT_EQ(end - start, memset_time + entry + exit);
    }
  }
}

TEST_F(LibraryTime, AFloatConversionCostsMarkedlyMoreThanAnInteger) {
  const auto& rates = libc::kCosts.format;
  char text[32] = {};
  const Picos integer = took([&] { __wrap_snprintf(text, sizeof text, "%d", 66); });
  EXPECT_STREQ(text, "66");
  // "66" is two characters and one integer conversion on top of the fixed cost of the call; the
  // "66.20" below is five characters and one floating conversion.
  EXPECT_EQ(integer, cycles(rates.call + 2 * rates.per_char + rates.integer));
  const Picos floating = took([&] { __wrap_snprintf(text, sizeof text, "%.2f", 66.2); });
  EXPECT_STREQ(text, "66.20");
  EXPECT_EQ(floating, cycles(rates.call + 5 * rates.per_char + rates.floating));
  EXPECT_GT(floating, integer + vb::us(10));

  // The same holds printing to standard output, and for each conversion in one format.
  const Picos printed_integer = took([] { __wrap_printf("int_i=%d\n", 55); });
  const Picos printed_float = took([] { __wrap_printf("float_i=%.2f\n", 66.2); });
  EXPECT_GT(printed_float, printed_integer + vb::us(10));
  // The output has 14 characters: 2 + 1 + 5 + 1 + 2 + 1 + 1 + 1. The %% adds its one character but
  // no conversion cost.
  const Picos both = took([&] { __wrap_sprintf(text, "%d %.2f %s %c%%", 55, 66.2, "ab", 'z'); });
  EXPECT_STREQ(text, "55 66.20 ab z%");
  EXPECT_EQ(both, cycles(rates.call + 14 * rates.per_char + rates.integer + rates.floating + rates.string +
                         rates.character));
}

TEST_F(LibraryTime, StringAndMemoryFunctionsGiveTheHostsAnswersAndTakeTime) {
  // Static, so the lambdas in the table can use it without capturing it. The offsets expected
  // below count from its start: '?' at 7, '\n' at 9, "OK" at 10, the terminator at 14.
  static char text[64];
  std::strcpy(text, "AT+NAME?\r\nOK\r\n");
  struct Case {
    const char* what;
    std::function<bool()> call;  // true when the answer is right
  };
  const Case cases[] = {
      {"strlen", [] { return __wrap_strlen(text) == 14; }},
      {"strcmp", [] { return __wrap_strcmp(text, "AT+NAME?") > 0 && __wrap_strcmp("AT", "AT") == 0; }},
      {"strncmp", [] { return __wrap_strncmp(text, "AT+NAMX", 6) == 0 && __wrap_strncmp(text, "AT+NAMX", 7) < 0; }},
      {"strncmp of an unterminated array",
       [] {
         // Four characters and no terminator: the comparison has to stop at its count.
         const char reply[4] = {'A', 'T', '+', 'N'};
         return __wrap_strncmp(reply, "AT+N", 4) == 0;
       }},
      {"strchr", [] { return __wrap_strchr(text, '?') == text + 7 && __wrap_strchr(text, 'Z') == nullptr; }},
      {"strchr of the end", [] { return __wrap_strchr(text, '\0') == text + 14; }},
      {"strstr", [] { return __wrap_strstr(text, "OK\r") == text + 10 && __wrap_strstr(text, "ERROR") == nullptr; }},
      {"memchr", [] { return __wrap_memchr(text, '\n', 14) == text + 9 && __wrap_memchr(text, 'Z', 14) == nullptr; }},
      {"memcmp", [] { return __wrap_memcmp(text, "AT+N", 4) == 0 && __wrap_memcmp(text, "AT+O", 4) < 0; }},
      {"strcpy",
       [] {
         char copy[20];
         return __wrap_strcpy(copy, text + 1) == copy && std::strcmp(copy, "T+NAME?\r\nOK\r\n") == 0;
       }},
      {"memcpy",
       [] {
         char copy[20] = {};
         return __wrap_memcpy(copy + 1, text, 5) == copy + 1 && std::memcmp(copy, "\0AT+NA", 6) == 0;
       }},
      {"memmove overlapping",
       [] {
         // The destination starts two bytes into the source, so a plain forward byte copy would
         // repeat "01" all along instead of shifting the text.
         char line[] = "0123456789abcdefghij";
         __wrap_memmove(line + 2, line, 16);
         return std::strcmp(line, "010123456789abcdefij") == 0;
       }},
  };
  for (const auto& c : cases) {
    bool right = false;
    const Picos t = took([&] { right = c.call(); });
    EXPECT_TRUE(right) << c.what;
    EXPECT_GT(t, 0u) << c.what << " took no time";
  }
}

TEST_F(LibraryTime, ComparisonsTakeTimeUpToWhereTheInputsDiffer) {
  // Both areas start out equal, and each lambda below puts back the byte it changes, so every call
  // meets exactly one differing or matching byte.
  std::memset(g_area, 'x', 4096);
  std::memset(g_other, 'x', 4096);
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  // Each pair: the inputs differ at their first byte, then only at their last.
  const Case early[] = {
      {"memcmp", [] { g_other[0] = 'y'; __wrap_memcmp(g_area, g_other, 4096); g_other[0] = 'x'; }},
      {"memchr", [] { g_area[0] = 'y'; __wrap_memchr(g_area, 'y', 4096); g_area[0] = 'x'; }},
  };
  const Case late[] = {
      {"memcmp", [] { g_other[4095] = 'y'; __wrap_memcmp(g_area, g_other, 4096); g_other[4095] = 'x'; }},
      {"memchr", [] { g_area[4095] = 'y'; __wrap_memchr(g_area, 'y', 4096); g_area[4095] = 'x'; }},
  };
  // The two tables are paired by index, so they must list the same functions in the same order.
  for (std::size_t i = 0; i < std::size(early); ++i) {
    const Picos soon = took(early[i].call);
    const Picos long_way = took(late[i].call);
    EXPECT_LT(soon, cycles(100)) << early[i].what;
    EXPECT_GT(long_way, cycles(2000)) << late[i].what;
  }
}

TEST_F(LibraryTime, NothingIsChargedForCallsOffTheCpuThread) {
  // The firmware is empty; the calls below run on the test's own thread. They must still give real
  // results while the board's clock stands still.
  kit.power_on([] {});
  kit.run_for(vb::ms(1));
  const Picos before = kit.board().now();
  char text[32];
  __wrap_memset(g_area, 1, 5000);
  __wrap_memcpy(g_other, g_area, 5000);
  EXPECT_EQ(__wrap_memcmp(g_area, g_other, 5000), 0);
  EXPECT_EQ(__wrap_snprintf(text, sizeof text, "%.2f", 66.2), 5);
  EXPECT_EQ(__wrap_strlen(text), 5u);
  __wrap_printf("off the CPU thread %d\n", 1);
  EXPECT_EQ(kit.board().now(), before);
  EXPECT_STREQ(text, "66.20");
  EXPECT_EQ(g_other[4999], 1);
}

}  // namespace
