// When each console byte reached the terminal: the instants a logic analyser on the board's transmit pin
// would give for the end of each frame, one per byte of the terminal's received() text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/session.hpp"

namespace console_times {

class Recorder {
 public:
  // Hooks into the session's console terminal; the session's own hook keeps working.
  explicit Recorder(vboard::Session& session) : board_(session.board()), terminal_(*session.console()) {
    previous_ = terminal_.on_byte;
    terminal_.on_byte = [this](std::uint8_t byte) {
      at_.push_back(board_.now());
      if (previous_) previous_(byte);
    };
  }
  ~Recorder() { terminal_.on_byte = previous_; }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Instant byte `i` of the received text was complete.
  vb::Picos at(std::size_t i) const { return at_.at(i); }
  std::size_t size() const { return at_.size(); }

 private:
  vb::Machine& board_;
  vb::SerialTerminal& terminal_;
  std::function<void(std::uint8_t)> previous_;
  std::vector<vb::Picos> at_;
};

// Time one byte takes on a line at `baud`, 8N1.
constexpr vb::Picos byte_time(std::uint64_t baud = 115200) { return 10 * vb::bit_time_for(baud); }

}  // namespace console_times
