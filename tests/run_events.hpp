// Runs a board's events for a span of virtual time with no CPU: the peripherals and the parts alone.
#pragma once

#include "engine/machine.hpp"

inline void run_events(vb::Machine& board, vb::Duration span) {
  const vb::Picos until = board.now() + span;
  while (board.scheduler.next_due() <= until) {
    board.scheduler.set_now(board.scheduler.next_due());
    board.scheduler.run_due();
  }
  board.scheduler.set_now(until);
}
