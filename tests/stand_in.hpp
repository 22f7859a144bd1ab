// Stand-in firmware for driving peripherals and their kit drivers without a program: a board with the
// kit attached (through a session of a program that uses no interrupts), its clocks as start-up sets
// them, and a flow of control of the test's own in place of the reset handler.
#pragma once

#include <functional>

#include "board/clock_settings.hpp"
#include "cli/session.hpp"
#include "kit/sim/sim.hpp"

namespace stand_in {

// Routes `event` to interrupt slot `slot` with `handler`, as start-up does from the program's tables.
inline void route(vb::Machine& board, int slot, std::uint16_t event, vb::Handler handler) {
  board.irqs.slot(slot).event = event;
  board.irqs.slot(slot).handler = handler;
}

// The clock set-up of the board's programs: ICLK, PCLKA and PCLKD at 100 MHz from the PLL.
inline void set_board_clocks(vb::Machine& board) {
  vb::clock_settings::apply(board.clocks);
  board.clocks_changed();
}

class KitBoard {
 public:
  KitBoard() : session_("keymirror") {}
  vb::Machine& board() { return session_.board(); }
  // Powers the board on with `flow` as the firmware; `setup` runs after the reset, before anything runs
  // (routing slots, say). Once the flow returns the CPU idles, still serving interrupts.
  void power_on(std::function<void()> flow, const std::function<void(vb::Machine&)>& setup = {}) {
    board().power_on(std::move(flow));
    set_board_clocks(board());
    if (setup) setup(board());
  }
  void run_for(vb::Picos span) { board().run_for(span); }

 private:
  vboard::Session session_;
};

}  // namespace stand_in
