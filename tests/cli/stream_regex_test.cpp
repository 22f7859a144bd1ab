// Patterns found in console output as it comes: the same match whatever pieces the bytes arrive in, a
// match that begins before bytes are dropped, and memory that stays bounded however long the output.
#include "cli/stream_regex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/usage.hpp"

namespace {

using vboard::StreamRegex;

// Where the first match of `pattern` ends when `stream` is fed `piece` bytes at a time.
std::optional<std::size_t> match_end(const std::string& pattern, const std::string& stream, std::size_t piece) {
  StreamRegex regex(pattern);
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    if (regex.feed(std::string_view(stream).substr(at, piece))) return regex.match_end();
  }
  return std::nullopt;
}

TEST(StreamRegex, FindsTheSameMatchWhateverPiecesTheBytesComeIn) {
  struct Case {
    const char* pattern;
    std::string stream;
    std::optional<std::size_t> end;  // fed one byte at a time: the first instant a match is complete
  };
  const std::string noise(5000, '.');
  const Case cases[] = {
      {"int_i=\\d+", "xx int_i=55\n", 10},  // complete at its first digit, as the output stands
      {"NEVER[0-9]", noise + "NEVER" + noise + "NEVER7", 10011},
      {"^RA", "RA E2STUDIO", 2},
      {"^Hello", "RA\nHello", std::nullopt},          // the start of the output, not of a line
      {"(?<=int_i=)5", "int_i=5", 7},                 // looks behind at bytes fed before
      {"(?<=abc)d", "ab" + noise + "abcd", 5006},
      {"2021 y(.|\\n)*NEVER", "2021 y 1 m\n 2021 y 2 m\nNEVER", 28},
      {"\\bend\\b", "legend end.", 10},
      {"a\\x00b", std::string("a\0b", 3), 3},          // bytes, not text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_end(c.pattern, c.stream, 1), c.end) << c.pattern;
    // In larger pieces a match is found by the end of the piece it completes in.
    for (std::size_t piece : {3u, 64u, 100000u}) {
      const auto end = match_end(c.pattern, c.stream, piece);
      ASSERT_EQ(end.has_value(), c.end.has_value()) << c.pattern << " in pieces of " << piece;
      if (end) {
        EXPECT_GE(*end, *c.end) << c.pattern << " in pieces of " << piece;
      }
    }
  }
}

TEST(StreamRegex, AMatchLongerThanTheWindowIsGivenUpAndMemoryStaysBounded) {
  // A match that has begun and never ends would keep every byte; it is given up past the window, and a
  // match that fits is still found afterwards.
  StreamRegex regex("BEGIN(.|\\n)*END");
  EXPECT_FALSE(regex.feed("BEGIN"));
  const std::string line(1000, 'x');
  for (int i = 0; i < 200; ++i) {
    EXPECT_FALSE(regex.feed(line + "\n"));
    EXPECT_LE(regex.kept(), StreamRegex::kWindow + line.size() + 1);
  }
  EXPECT_TRUE(regex.gave_up_long_match());
  EXPECT_TRUE(regex.feed("BEGIN short END"));
}

TEST(StreamRegex, ABadPatternSaysWhatAndWhere) {
  try {
    StreamRegex regex("int_i=(\\d+");
    FAIL() << "accepted";
  } catch (const vboard::UsageError& e) {
    EXPECT_STREQ(e.what(), "missing closing parenthesis at offset 10");
  }
  EXPECT_TRUE(StreamRegex("(x)?").matches_empty());
  EXPECT_FALSE(StreamRegex("x+").matches_empty());
}

}  // namespace
