// Where the board's console port goes: this terminal, a pseudo-terminal that a terminal program opens,
// or nowhere.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace vboard {

class ConsoleEndpoint {
 public:
  // "stdio", "pty", "pty:LINK", "tcp:[ADDR:]PORT" or "none"; throws UsageError for anything else, or for a
  // pty or a socket that cannot open. `wait_client` (pty and tcp) makes wait_for_client wait for a
  // terminal program (a client) to open it, and then holds the run to the pace the client reads at.
  static std::unique_ptr<ConsoleEndpoint> open(std::string_view spec, bool wait_client = false);
  virtual ~ConsoleEndpoint() = default;
  // A byte the board sent.
  virtual void output(unsigned char byte) = 0;
  // Bytes typed (or piped in) since the last call (never blocks).
  virtual std::string input() = 0;
  // Waits until a terminal program has opened the console, so nothing the board sends first is lost;
  // false if `give_up` became true first. An endpoint without a far end to wait for is ready at once.
  virtual bool wait_for_client(const std::atomic<bool>& give_up) {
    (void)give_up;
    return true;
  }
  // Bytes leave at once, not as the far end reads them: the run needs a wall-clock pace to be watched.
  virtual bool watched_live() const { return false; }
  // More input may still come (the far end is open): a run looks for it often.
  virtual bool may_type() const { return true; }
  // Makes sure what was output has been handed on.
  virtual void flush() {}
  // What is typed, shown back as typed (--local-echo): the far end sees it, but nothing records it as
  // console output.
  virtual void echo(const std::string& typed) { (void)typed; }
  // As the run ends: with a client waited for, waits (until `give_up`) for it to read what was sent.
  virtual void drain(const std::atomic<bool>& give_up) { (void)give_up; }
  // The error (an errno value) that stopped the output from being handed on, 0 while none has; output
  // after it is dropped. EPIPE: the reader of a pipe went away.
  virtual int write_error() const { return 0; }
};

}  // namespace vboard
