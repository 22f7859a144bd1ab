// A regular expression found in a stream of bytes as they come (the console's output), keeping only a
// bounded tail of them: the bytes a match that has begun but not ended still needs, and what the
// pattern may look behind at. Each new byte costs a match over that tail, not over all the output, so a
// wait costs about the same however long the console has run.
//
// Patterns are Perl-compatible (PCRE2), matched byte by byte (no UTF-8 decoding). A match may span at
// most kWindow bytes: a match begun longer ago than that is given up and looked for again from later on.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vboard {

class StreamRegex {
 public:
  static constexpr std::size_t kWindow = 32 * 1024;

  // Throws UsageError naming what is wrong with the pattern (and where in it).
  explicit StreamRegex(const std::string& pattern);
  ~StreamRegex();
  StreamRegex(StreamRegex&&) noexcept;
  StreamRegex& operator=(StreamRegex&&) noexcept;

  // Whether the pattern matches the empty text (it would match anything at once).
  bool matches_empty() const;

  // The next bytes of the stream. Returns true once a match is complete; match_end() is then where it
  // ends, counted from the first byte ever fed, and further bytes are not looked at.
  // Throws UsageError when the pattern needs more than the matcher allows (backtracking without end).
  bool feed(std::string_view bytes);
  std::optional<std::size_t> match_end() const { return match_end_; }
  // How many of the bytes fed are kept: at most kWindow and the last piece fed.
  std::size_t kept() const { return tail_.size(); }
  // A match begun earlier than kWindow bytes back was given up at least once.
  bool gave_up_long_match() const { return gave_up_; }

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
  std::string tail_;          // the bytes kept, the last of the stream
  std::size_t base_ = 0;      // where tail_ starts in the stream
  std::size_t from_ = 0;      // where in tail_ a match may still begin
  std::optional<std::size_t> match_end_;
  bool gave_up_ = false;
};

}  // namespace vboard
