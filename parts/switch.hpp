// A switch or other input wired to a port pin: drives it high or low, lets it float, or bounces.
#pragma once

#include <string>
#include <vector>

#include "board/board.hpp"

namespace vb {

class Switch : public Device {
 public:
  Switch(Board& board, std::string name, PinId pin) : board_(board), name_(std::move(name)), pin_(pin) {}
  const std::string& name() const { return name_; }
  PinId pin() const { return pin_; }

  // Drives the pin now; cancels any bounce still in progress.
  void set(Drive d) {
    cancel_bounce();
    board_.ports.drive(pin_, d);
  }
  Drive state() const { return board_.ports.external(pin_); }

  // A mechanical contact settling at `final`: `edges` alternating edges, `spacing` apart, starting now
  // with a move towards `final` and ending at it (an odd count does that).
  void bounce(Drive final, int edges, Picos spacing) {
    cancel_bounce();
    const Drive other = final == Drive::High ? Drive::Low : Drive::High;
    if (edges % 2 == 0) ++edges;
    for (int i = 0; i < edges; ++i) {
      const Drive d = i % 2 == 0 ? final : other;
      pending_.push_back(board_.scheduler.after(spacing * static_cast<Picos>(i), [this, d] {
        board_.ports.drive(pin_, d);
      }));
    }
  }

  void reset() override { cancel_bounce(); }

 private:
  void cancel_bounce() {
    for (auto& h : pending_) board_.scheduler.cancel(h);
    pending_.clear();
  }
  Board& board_;
  std::string name_;
  PinId pin_;
  std::vector<Scheduler::Handle> pending_;
};

}  // namespace vb
