// Bad input from the user (an option, a scenario, a manifest, a value): reported as one line, exit status 2.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vboard {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Text the user gave, as a message shows it: in single quotes, with C escapes for a line break, a tab, a
// backslash and any other byte that is not printable ASCII, so that it can neither break the message's
// line nor hide what it holds.
inline std::string in_quotes(std::string_view text) {
  std::string out = "'";
  for (const unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return out + "'";
}

// A message on one line: line breaks and other control bytes in it shown as C escapes.
inline std::string one_line(std::string_view message) {
  std::string out;
  for (const unsigned char c : message) {
    if (c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
    } else {
      const std::string q = in_quotes(std::string_view(reinterpret_cast<const char*>(&c), 1));
      out += q.substr(1, q.size() - 2);
    }
  }
  return out;
}

}  // namespace vboard
