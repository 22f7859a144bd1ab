// Where the board's console port goes: this terminal, a pseudo-terminal that a terminal program opens,
// or nowhere.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vboard {

class ConsoleEndpoint {
 public:
  // "stdio", "pty", "pty:LINK" or "none"; throws UsageError for anything else or a pty that can't open.
  static std::unique_ptr<ConsoleEndpoint> open(std::string_view spec);
  virtual ~ConsoleEndpoint() = default;
  // A byte the board sent.
  virtual void output(unsigned char byte) = 0;
  // Bytes typed since the last call (never blocks).
  virtual std::string input() = 0;
  // Makes sure what was output has been handed on.
  virtual void flush() {}
};

}  // namespace vboard
