// Events through the board's router: one raise reaching an interrupt slot, an event link user and a
// transfer controller at the same instant, and the event link registers keeping each event's slots.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "board/gpt.hpp"
#include "stand_in.hpp"

namespace {

using vb::Picos;

vb::Board* g_board = nullptr;
std::vector<std::pair<int, Picos>>* g_entries = nullptr;  // (slot, instant) of each handler entry

void note_entry() { g_entries->emplace_back(g_board->cpu.active_slot(), g_board->now()); }

// A transfer controller in the part of the chip's: each activation moves one unit; the request passes to
// the CPU only with the last of `units`, after which the slot's transfer enable is off, as the chip
// clears it.
class StandInTransfers : public vb::TransferController {
 public:
  StandInTransfers(vb::Board& board, int units) : board_(board), units_(units) {}
  bool activate(int slot) override {
    activations.emplace_back(slot, board_.now());
    if (--units_ > 0) return false;
    board_.irqs.set_transfer(slot, false);
    return true;
  }
  std::vector<std::pair<int, Picos>> activations;

 private:
  vb::Board& board_;
  int units_;
};

// GPT2 wrapping every microsecond (100 counts of PCLKD at 100 MHz) on an idle CPU.
class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    g_board = &board;
    g_entries = &entries;
    board.power_on([] {});
    stand_in::set_board_clocks(board);
    board.gpt(2).set_period(99);
  }
  void TearDown() override { board.cpu.power_off(); }

  void link(int slot, std::uint8_t priority) {
    stand_in::route(board, slot, vb::event::gpt_overflow(2), note_entry);
    board.irqs.enable(slot, priority);
  }
  // Starts the timer now; wrap k comes k microseconds later.
  Picos start() {
    board.gpt(2).start();
    return board.now();
  }
  // Entering a handler takes 12 cycles of the 100 MHz core clock.
  static Picos entered(Picos raised) { return raised + vb::ns(120); }
  std::vector<Picos> entries_of(int slot) const {
    std::vector<Picos> out;
    for (const auto& [s, t] : entries) {
      if (s == slot) out.push_back(t);
    }
    return out;
  }

  vb::Board board;
  std::vector<std::pair<int, Picos>> entries;
};

TEST_F(Routing, OneRaiseReachesTheLinkedSlotAndAnEventUserAtTheSameInstant) {
  link(5, 1);
  std::vector<Picos> user;
  const auto sub = board.events.subscribe(vb::event::gpt_overflow(2), [&] { user.push_back(board.now()); });
  // A one-shot user (a conversion started by the first wrap) unsubscribes from its own action.
  std::vector<Picos> once;
  vb::EventRouter::Subscription once_sub = 0;
  once_sub = board.events.subscribe(vb::event::gpt_overflow(2), [&] {
    once.push_back(board.now());
    board.events.unsubscribe(once_sub);
  });
  const Picos t0 = start();
  board.run_for(vb::ns(3500));
  const Picos us = vb::us(1);
  EXPECT_EQ(user, (std::vector<Picos>{t0 + us, t0 + 2 * us, t0 + 3 * us}));
  EXPECT_EQ(once, (std::vector<Picos>{t0 + us}));
  EXPECT_EQ(entries_of(5), (std::vector<Picos>{entered(t0 + us), entered(t0 + 2 * us), entered(t0 + 3 * us)}));

  // A user that unsubscribes hears no more; the slot goes on.
  board.events.unsubscribe(sub);
  board.run_for(vb::us(1));
  EXPECT_EQ(user.size(), 3u);
  EXPECT_EQ(entries_of(5).size(), 4u);
}

TEST_F(Routing, TransferControllerHoldsItsSlotsRequestUntilTheLastUnitWhileAnotherSlotHearsEveryWrap) {
  StandInTransfers transfers(board, 3);
  board.events.attach_transfer_controller(transfers);
  link(6, 1);
  board.irqs.set_transfer(6, true);
  link(7, 2);  // the same event, no transfer: an interrupt at every wrap
  const Picos t0 = start();
  board.run_for(vb::ns(4500));
  const Picos us = vb::us(1);
  EXPECT_EQ(transfers.activations, (std::vector<std::pair<int, Picos>>{{6, t0 + us}, {6, t0 + 2 * us}, {6, t0 + 3 * us}}));
  // The third wrap's request passes with the last unit; the fourth goes straight to the CPU.
  EXPECT_EQ(entries_of(6), (std::vector<Picos>{entered(t0 + 3 * us), entered(t0 + 4 * us)}));
  const auto plain = entries_of(7);
  ASSERT_EQ(plain.size(), 4u);
  for (std::size_t k = 0; k < plain.size(); ++k) {
    EXPECT_GE(plain[k], t0 + static_cast<Picos>(k + 1) * us) << k;
    EXPECT_LT(plain[k], t0 + static_cast<Picos>(k + 1) * us + vb::ns(500)) << k;
  }
  board.events.attach_transfer_controller(nullptr);
}

TEST_F(Routing, AnEventLinkRegisterWriteMovesTheSlotToItsNewEvent) {
  constexpr vb::EventId kA = vb::event::kRtcAlarm, kB = vb::event::sci(9, vb::SciEvent::Rxi);
  constexpr vb::EventId kBeyondTheChip = 700;  // no chip event has this number, a link may still hold it
  struct Case {
    vb::EventId linked;
    vb::EventId raised;
    bool pending;
  };
  const Case cases[] = {{kA, kA, true},  {kB, kA, false}, {kB, kB, true},
                        {0, 0, false},   {kBeyondTheChip, kBeyondTheChip, true}, {kA, kBeyondTheChip, false}};
  for (const auto& c : cases) {
    board.irqs.slot(9).event = c.linked;
    board.irqs.clear_pending(9);
    board.events.raise(c.raised);
    EXPECT_EQ(static_cast<bool>(board.irqs.slot(9).pending), c.pending) << c.linked << " raised " << c.raised;
    EXPECT_EQ(board.irqs.any_pending(), c.pending) << c.linked << " raised " << c.raised;
  }
  // A copy of a slot is a record: writing its link changes nothing on the controller.
  board.irqs.slot(9).event = kA;
  vb::IrqSlot copy = board.irqs.slot(9);
  copy.event = kB;
  EXPECT_EQ(board.irqs.slot(9).event, kA);
  EXPECT_TRUE(board.irqs.linked(kA).test(9));
  EXPECT_FALSE(board.irqs.linked(kB).test(9));
}

}  // namespace
