#include "cli/stream_regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <new>

#include "cli/usage.hpp"

namespace vboard {

namespace {

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

struct StreamRegex::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_data* match = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  std::size_t lookbehind = 0;

  ~Compiled() {
    pcre2_jit_stack_free(jit_stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(match);
    pcre2_code_free(code);
  }
  // pcre2_match over `subject` from `from`; PCRE2's result code.
  int run(std::string_view subject, std::size_t from, std::uint32_t options) const {
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, options, match,
                       context);
  }
};

StreamRegex::StreamRegex(const std::string& pattern) : compiled_(std::make_unique<Compiled>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset,
                                  nullptr);
  if (compiled_->code == nullptr) {
    throw UsageError(error_text(error) + " at offset " + std::to_string(offset));
  }
  // The compiled machine code is much faster; without it (a host PCRE2 has no JIT for) the interpreter
  // gives the same matches.
  pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD);
  compiled_->match = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
  compiled_->context = pcre2_match_context_create(nullptr);
  // Room for a pattern that backtracks over the whole window, (.|\n)* say.
  compiled_->jit_stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
  if (compiled_->match == nullptr || compiled_->context == nullptr || compiled_->jit_stack == nullptr) {
    throw std::bad_alloc();
  }
  pcre2_jit_stack_assign(compiled_->context, nullptr, compiled_->jit_stack);
  // Enough for any pattern over the whole window; a pattern that backtracks beyond it is refused as it
  // runs rather than holding the run for minutes at a byte.
  pcre2_set_match_limit(compiled_->context, 1'000'000);
  std::uint32_t lookbehind = 0;
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_MAXLOOKBEHIND, &lookbehind);
  compiled_->lookbehind = lookbehind;
}

StreamRegex::~StreamRegex() = default;
StreamRegex::StreamRegex(StreamRegex&&) noexcept = default;
StreamRegex& StreamRegex::operator=(StreamRegex&&) noexcept = default;

bool StreamRegex::matches_empty() const { return compiled_->run(std::string_view(), 0, 0) >= 0; }

bool StreamRegex::feed(std::string_view bytes) {
  if (match_end_) return true;
  tail_.append(bytes);
  // Where the stream began is behind the tail once bytes have been dropped: `^` no longer matches there.
  const std::uint32_t notbol = base_ > 0 ? PCRE2_NOTBOL : 0;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(compiled_->match);
  // A complete match in what is kept: an ordinary search, with all its shortcuts (a text a match needs
  // and the output lacks ends it at once).
  int rc = compiled_->run(tail_, from_, notbol);
  if (rc >= 0) {
    match_end_ = base_ + ov[1];
    return true;
  }
  if (rc != PCRE2_ERROR_NOMATCH) {
    throw UsageError("the pattern cannot be matched within the matcher's limits (" + error_text(rc) + ")");
  }
  // None yet: where the earliest match that more bytes could complete begins. A hard partial match
  // stops at the first start that reaches the end of what is kept; earlier starts can never match.
  rc = compiled_->run(tail_, from_, notbol | PCRE2_PARTIAL_HARD);
  std::size_t begun = tail_.size();
  if (rc == PCRE2_ERROR_PARTIAL || rc >= 0) {
    begun = ov[0];
  } else if (rc != PCRE2_ERROR_NOMATCH) {
    throw UsageError("the pattern cannot be matched within the matcher's limits (" + error_text(rc) + ")");
  }
  // A match begun too long ago is given up: looking again from half a window back keeps memory and the
  // cost of each byte bounded.
  if (tail_.size() - begun > kWindow) {
    begun = tail_.size() - kWindow / 2;
    gave_up_ = true;
  }
  const std::size_t keep_from = begun - std::min(begun, compiled_->lookbehind);
  tail_.erase(0, keep_from);
  base_ += keep_from;
  from_ = begun - keep_from;
  return false;
}

}  // namespace vboard
