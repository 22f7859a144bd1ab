// The data transfer controller: normal, repeat and block modes with each address mode, the interrupt
// passed to the CPU at the end or after each activation, the descriptor written back, the time a transfer
// takes, requests served by slot number, transfers to a peripheral register through the bus; and the
// kit's transfer driver on it (open, enable, reset re-arming, the checks it makes).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "board/dtc.hpp"
#include "board/sci.hpp"
#include "parts/serial_terminal.hpp"
#include "r_dtc.h"
#include "cli/session.hpp"
#include "stand_in.hpp"

namespace {

using vb::Picos;
using vb::dtc::Descriptor;
using vb::dtc::Mode;
using vb::dtc::Settings;
using vb::dtc::Size;
using vb::dtc::Step;

vb::Board* g_board = nullptr;
std::vector<std::pair<int, Picos>>* g_entries = nullptr;

void note_entry() { g_entries->emplace_back(g_board->cpu.active_slot(), g_board->now()); }

vb::Address address_of(const void* p) { return reinterpret_cast<vb::Address>(p); }

// ---- the model on a bare board: an idle CPU, descriptors and a vector table of the test's own ----

class DtcModel : public ::testing::Test {
 protected:
  // Software events of the event link controller stand for the activating peripheral events.
  static constexpr std::uint16_t kEvent = vb::event::elc_software(0);

  void SetUp() override {
    g_board = &board;
    g_entries = &entries;
    board.power_on([] {});
    stand_in::set_board_clocks(board);
    board.on_warning = [this](const std::string& line) { warnings.push_back(line); };
    dtc.set_vector_base(address_of(vectors.data()));
    dtc.start();
  }
  void TearDown() override { board.cpu.power_off(); }

  // Slot `slot` activates `d` on `event`; its interrupt, when it reaches the CPU, is noted.
  void arm(int slot, Descriptor& d, std::uint16_t event = kEvent) {
    vectors[static_cast<std::size_t>(slot)] = address_of(&d);
    stand_in::route(board, slot, event, note_entry);
    board.irqs.enable(slot, 1);
    board.irqs.set_transfer(slot, true);
  }
  // Raises the event and lets the transfer and any interrupt finish.
  void activate(std::uint16_t event = kEvent) {
    board.events.raise(event);
    board.run_for(vb::us(5));
  }
  // Entering a handler: 12 cycles of the 100 MHz core clock.
  static constexpr Picos kEntry = vb::ns(120);

  vb::Board board;
  vb::Dtc& dtc = board.dtc();
  std::array<vb::Address, vb::kIrqSlots> vectors{};
  std::vector<std::pair<int, Picos>> entries;
  std::vector<std::string> warnings;
};

Descriptor make(Settings s, const void* src, void* dst, std::uint16_t cra, std::uint16_t crb = 0) {
  return {s.encode(), address_of(src), address_of(dst), crb, cra};
}

TEST(DtcSettings, TheSettingsWordCarriesEachFieldWhereTheChipHasIt) {
  struct Case {
    Settings s;
    std::uint32_t word;
  };
  const Case cases[] = {
      {{}, 0},
      {{.mode = Mode::Block}, 0x8000'0000},
      {{.mode = Mode::Repeat, .size = Size::Word}, 0x6000'0000},
      {{.size = Size::Half, .source = Step::Increment}, 0x1800'0000},
      {{.source = Step::Decrement, .destination = Step::Increment}, 0x0C08'0000},
      {{.source_is_repeat_area = true}, 0x0010'0000},
      {{.interrupt_each = true}, 0x0020'0000},
      {{.chain = true}, 0x0080'0000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.encode(), c.word);
    const Settings back = Settings::decode(c.word);
    EXPECT_EQ(back.encode(), c.word);
  }
  // An address field of 1 leaves the address fixed, as 0 does.
  EXPECT_EQ(Settings::decode(0x0404'0000).source, Step::Fixed);
  EXPECT_EQ(Settings::decode(0x0404'0000).destination, Step::Fixed);
}

TEST_F(DtcModel, NormalModeMovesOneUnitPerActivationAndInterruptsAfterTheLast) {
  struct Case {
    const char* what;
    Size size;
    Step src, dst;
    unsigned dst_offset;                  // first destination byte
    std::array<std::uint32_t, 3> expected;  // destination after three activations
    int src_moved, dst_moved;             // in units
  };
  const Case cases[] = {
      {"bytes, both incremented", Size::Byte, Step::Increment, Step::Increment, 0, {0x00332211, 0, 0}, 3, 3},
      {"halfwords from a fixed source", Size::Half, Step::Fixed, Step::Increment, 0, {0x22112211, 0x2211, 0}, 0, 3},
      {"words to a fixed destination", Size::Word, Step::Increment, Step::Fixed, 0, {0xCCBBAA99, 0, 0}, 3, 0},
      {"bytes, destination decremented", Size::Byte, Step::Increment, Step::Decrement, 3, {0x11223300, 0, 0}, 3, -3},
  };
  for (const auto& c : cases) {
    entries.clear();
    const std::array<std::uint32_t, 3> src{0x44332211, 0x88776655, 0xCCBBAA99};
    std::array<std::uint32_t, 3> dst{};
    Descriptor d = make({.size = c.size, .source = c.src, .destination = c.dst}, src.data(),
                        reinterpret_cast<std::uint8_t*>(dst.data()) + c.dst_offset, 3);
    const Descriptor start = d;
    arm(0, d);
    for (int i = 0; i < 3; ++i) {
      activate();
      EXPECT_EQ(entries.size(), i < 2 ? 0u : 1u) << c.what << ": interrupts after activation " << i + 1;
    }
    EXPECT_EQ(dst, c.expected) << c.what;
    EXPECT_EQ(d.cra, 0) << c.what;
    const auto bytes = static_cast<std::int64_t>(1u << static_cast<unsigned>(c.size));
    EXPECT_EQ(static_cast<std::int64_t>(d.source - start.source), c.src_moved * bytes) << c.what;
    EXPECT_EQ(static_cast<std::int64_t>(d.destination - start.destination), c.dst_moved * bytes) << c.what;
    EXPECT_FALSE(board.irqs.slot(0).transfer) << c.what << ": the transfer enable goes off at the end";
    // Disarmed, the next request goes straight to the CPU and moves nothing.
    activate();
    EXPECT_EQ(entries.size(), 2u) << c.what;
    EXPECT_EQ(dst, c.expected) << c.what;
  }
}

TEST_F(DtcModel, RepeatModeReturnsItsAreaToTheStartAndNeverEnds) {
  struct Case {
    bool each;
    std::size_t interrupts;
  };
  for (const Case c : {Case{false, 0}, Case{true, 5}}) {
    entries.clear();
    std::array<std::uint16_t, 5> src{1, 2, 3, 4, 5};
    std::array<std::uint16_t, 2> dst{};
    Descriptor d = make({.mode = Mode::Repeat, .size = Size::Half, .source = Step::Increment,
                         .destination = Step::Increment, .interrupt_each = c.each},
                        src.data(), dst.data(), 0x0202);
    arm(0, d);
    std::vector<std::array<std::uint16_t, 2>> seen;
    for (int i = 0; i < 5; ++i) {
      activate();
      seen.push_back(dst);
    }
    EXPECT_EQ(seen, (std::vector<std::array<std::uint16_t, 2>>{{1, 0}, {1, 2}, {3, 2}, {3, 4}, {5, 4}}));
    EXPECT_EQ(d.destination, address_of(dst.data()) + 2) << "one unit into its second repeat";
    EXPECT_EQ(d.source, address_of(src.data()) + 10);
    EXPECT_EQ(d.cra, 0x0201);
    EXPECT_EQ(entries.size(), c.interrupts);
    EXPECT_TRUE(board.irqs.slot(0).transfer) << "a repeat transfer stays armed";
  }
}

// The scanlog pattern: a block of three halfwords, the source returning to its start after each block.
TEST_F(DtcModel, BlockModeMovesAWholeBlockAndWritesTheDescriptorBack) {
  struct Case {
    bool each;
    std::vector<std::size_t> interrupts_after;  // entries counted after each of the two blocks
  };
  for (const Case& c : {Case{false, {0, 1}}, Case{true, {1, 2}}}) {
    entries.clear();
    std::array<std::uint16_t, 3> src{0x0FFF, 0, 0x0800};
    std::array<std::uint16_t, 6> dst{};
    Descriptor d = make({.mode = Mode::Block, .size = Size::Half, .source = Step::Increment,
                         .destination = Step::Increment, .source_is_repeat_area = true, .interrupt_each = c.each},
                        src.data(), dst.data(), 0x0303, 2);
    arm(0, d);
    activate();
    EXPECT_EQ(entries.size(), c.interrupts_after[0]);
    EXPECT_EQ(d.source, address_of(src.data())) << "the block area is back at its start";
    EXPECT_EQ(d.destination, address_of(dst.data()) + 6);
    EXPECT_EQ(d.cra, 0x0303);
    EXPECT_EQ(d.crb, 1);
    src = {1, 2, 3};
    activate();
    EXPECT_EQ(entries.size(), c.interrupts_after[1]);
    EXPECT_EQ(dst, (std::array<std::uint16_t, 6>{0x0FFF, 0, 0x0800, 1, 2, 3}));
    EXPECT_EQ(d.crb, 0);
    EXPECT_FALSE(board.irqs.slot(0).transfer);
  }
}

TEST_F(DtcModel, TheInterruptReachesTheCpuOnceTheTransferHasTakenItsCycles) {
  std::array<std::uint16_t, 3> src{7, 8, 9};
  std::array<std::uint16_t, 3> dst{};
  Descriptor d = make({.mode = Mode::Block, .size = Size::Half, .source = Step::Increment,
                       .destination = Step::Increment, .source_is_repeat_area = true},
                      src.data(), dst.data(), 0x0303, 1);
  arm(0, d);
  const Picos t0 = board.now();
  board.events.raise(kEvent);
  // 7 cycles to start, a read and a write of 1 cycle for each of the 3 units, 3 to write the descriptor
  // back: 16 cycles of 10 ns.
  const Picos done = t0 + vb::ns(160);
  board.run_until(done - 1);
  EXPECT_EQ(dst, (std::array<std::uint16_t, 3>{})) << "nothing has landed before the transfer's end";
  EXPECT_TRUE(dtc.busy());
  board.run_until(done + kEntry);
  EXPECT_EQ(dst, src);
  EXPECT_FALSE(dtc.busy());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], std::make_pair(0, t0 + vb::ns(280)));
}

TEST_F(DtcModel, RequestsThatMeetAreServedOneAfterAnotherLowestSlotFirst) {
  std::uint8_t a = 0xA, b = 0xB, out_a = 0, out_b = 0;
  Descriptor da = make({}, &a, &out_a, 1);
  Descriptor db = make({}, &b, &out_b, 1);
  arm(5, db);
  arm(3, da);
  const Picos t0 = board.now();
  board.events.raise(kEvent);  // both slots hear it
  board.run_for(vb::us(5));
  EXPECT_EQ(out_a, 0xA);
  EXPECT_EQ(out_b, 0xB);
  // A transfer of one byte takes 12 cycles (start, read, write, write-back): 120 ns, then 120 ns to enter.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], std::make_pair(3, t0 + vb::ns(240)));
  EXPECT_EQ(entries[1].first, 5);
  EXPECT_GE(entries[1].second, t0 + vb::ns(360)) << "slot 5's transfer waited for slot 3's";
  EXPECT_EQ(dtc.transfers(), 2u);
}

// The console fed by the controller, one byte per transmit-data-empty, as a driver without CPU work does.
TEST_F(DtcModel, ANormalTransferFeedsASerialChannelThroughItsDataRegister) {
  constexpr vb::PinId kTxd = 0x0109, kRxd = 0x010A;
  auto& term = board.add<vb::SerialTerminal>(board, "console", kTxd, kRxd);
  vb::Sci& sci = *board.sci(9);
  board.ports.configure(kTxd, 0x05010000);
  board.ports.configure(kRxd, 0x05010000);
  sci.set_rate(0x40, 0, 53, 0);
  const char text[] = "DTC!";
  Descriptor d = make({.source = Step::Increment}, text + 1, nullptr, 3);
  d.destination = vb::sci_base(9) + 3;  // TDR
  arm(1, d, vb::event::sci(9, vb::SciEvent::Txi));
  sci.enable(true, false);
  sci.write_tdr(static_cast<std::uint8_t>(text[0]));  // the first byte by hand, the rest on each TXI
  sci.set_interrupts(true, false, false);
  board.run_for(vb::us(500));
  EXPECT_EQ(term.received(), "DTC!");
  // The CPU hears the request that carried the last byte, then the next one, the transfer disarmed.
  EXPECT_EQ(entries.size(), 2u);
}

TEST_F(DtcModel, WithoutADescriptorOrStoppedTheRequestGoesToTheCpu) {
  stand_in::route(board, 2, kEvent, note_entry);
  board.irqs.enable(2, 1);
  board.irqs.set_transfer(2, true);
  activate();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(board.irqs.slot(2).transfer);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("slot 2"), std::string::npos) << warnings[0];

  std::uint8_t byte = 1, out = 0;
  Descriptor d = make({}, &byte, &out, 1);
  arm(2, d);
  dtc.stop();
  activate();
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(out, 0) << "a stopped controller moves nothing";
}

// ---- the kit's driver ----

std::vector<std::string>* g_log = nullptr;
void record(const std::string& s) { g_log->push_back(s); }

std::array<std::uint16_t, 3> g_registers{};
std::array<std::uint16_t, 3> g_buffer{};
transfer_info_t g_info;
dtc_instance_ctrl_t g_ctrl;
const dtc_extended_cfg_t g_extend{.activation_source = 0};
const transfer_cfg_t g_cfg{.p_info = &g_info, .p_extend = &g_extend};

void rearm_on_entry() {
  record("interrupt");
  if (R_DTC_Reset(&g_ctrl, g_registers.data(), g_buffer.data(), 1) != FSP_SUCCESS) record("reset failed");
}

transfer_info_t scan_info() {
  transfer_info_t info{};
  info.mode = TRANSFER_MODE_BLOCK;
  info.size = TRANSFER_SIZE_2_BYTE;
  info.src_addr_mode = TRANSFER_ADDR_MODE_INCREMENTED;
  info.dest_addr_mode = TRANSFER_ADDR_MODE_INCREMENTED;
  info.repeat_area = TRANSFER_REPEAT_AREA_SOURCE;
  info.irq = TRANSFER_IRQ_END;
  info.chain_mode = TRANSFER_CHAIN_MODE_DISABLED;
  info.num_blocks = 1;
  info.length = 3;
  return info;
}

class DtcKit : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log;
    g_info = scan_info();
    g_ctrl = {};
    g_registers = {};
    g_buffer = {};
  }
  stand_in::KitBoard kit;
  std::vector<std::string> log;
};

TEST_F(DtcKit, OpenEnableAndAResetFromTheInterruptCopyEveryBlock) {
  kit.power_on(
      [] {
        g_info.p_src = g_registers.data();
        g_info.p_dest = g_buffer.data();
        if (R_DTC_Open(&g_ctrl, &g_cfg) != FSP_SUCCESS) record("open failed");
        if (R_DTC_Enable(&g_ctrl) != FSP_SUCCESS) record("enable failed");
      },
      [](vb::Board& b) {
        stand_in::route(b, 0, vb::event::elc_software(0), rearm_on_entry);
        b.irqs.enable(0, 0);
      });
  kit.run_for(vb::us(10));
  EXPECT_EQ(g_info.length, 0x0303) << "the block size and its counter";
  EXPECT_TRUE(kit.board().irqs.slot(0).transfer);
  for (std::uint16_t pass = 1; pass <= 3; ++pass) {
    g_registers = {pass, static_cast<std::uint16_t>(pass * 10), 4095};
    kit.board().events.raise(vb::event::elc_software(0));
    kit.run_for(vb::us(10));
    EXPECT_EQ(g_buffer, g_registers) << "pass " << pass;
    EXPECT_EQ(log.size(), pass) << "the interrupt after each block";
    EXPECT_EQ(g_info.p_src, g_registers.data());
    EXPECT_EQ(g_info.p_dest, g_buffer.data()) << "re-armed at its start";
    EXPECT_EQ(g_info.num_blocks, 1);
    EXPECT_TRUE(kit.board().irqs.slot(0).transfer);
  }
}

TEST_F(DtcKit, TheDescriptionAsTheControllerLeftItWithoutARearm) {
  kit.power_on(
      [] {
        g_info.p_src = g_registers.data();
        g_info.p_dest = g_buffer.data();
        R_DTC_Open(&g_ctrl, &g_cfg);
        R_DTC_Enable(&g_ctrl);
      },
      [](vb::Board& b) {
        stand_in::route(b, 0, vb::event::elc_software(0), [] { record("interrupt"); });
        b.irqs.enable(0, 0);
      });
  kit.run_for(vb::us(10));
  g_registers = {1, 2, 3};
  kit.board().events.raise(vb::event::elc_software(0));
  kit.run_for(vb::us(10));
  EXPECT_EQ(g_info.p_src, g_registers.data());
  EXPECT_EQ(g_info.p_dest, g_buffer.data() + 3);
  EXPECT_EQ(g_info.num_blocks, 0);
  EXPECT_FALSE(kit.board().irqs.slot(0).transfer) << "disarmed after its last block";
  g_registers = {7, 7, 7};
  kit.board().events.raise(vb::event::elc_software(0));
  kit.run_for(vb::us(10));
  EXPECT_EQ(g_buffer, (std::array<std::uint16_t, 3>{1, 2, 3}));
  EXPECT_EQ(log, (std::vector<std::string>{"interrupt", "interrupt"}));
}

TEST_F(DtcKit, OperationsCheckTheirArgumentsAndState) {
  static std::vector<std::pair<std::string, fsp_err_t>> results;
  results.clear();
  kit.power_on([] {
    auto note = [](const char* what, fsp_err_t e) { results.emplace_back(what, e); };
    transfer_properties_t props{};
    note("enable before open", R_DTC_Enable(&g_ctrl));
    note("open without a configuration", R_DTC_Open(&g_ctrl, nullptr));
    static transfer_info_t chained = scan_info();
    chained.chain_mode = TRANSFER_CHAIN_MODE_END;
    static const transfer_cfg_t chained_cfg{.p_info = &chained, .p_extend = &g_extend};
    note("chained", R_DTC_Open(&g_ctrl, &chained_cfg));
    static transfer_info_t long_block = scan_info();
    long_block.length = 257;
    static const transfer_cfg_t long_cfg{.p_info = &long_block, .p_extend = &g_extend};
    note("block of 257", R_DTC_Open(&g_ctrl, &long_cfg));
    static const dtc_extended_cfg_t no_slot{.activation_source = FSP_INVALID_VECTOR};
    static const transfer_cfg_t no_slot_cfg{.p_info = &g_info, .p_extend = &no_slot};
    note("no activation slot", R_DTC_Open(&g_ctrl, &no_slot_cfg));
    note("open", R_DTC_Open(&g_ctrl, &g_cfg));
    note("open again", R_DTC_Open(&g_ctrl, &g_cfg));
    static dtc_instance_ctrl_t other{};
    note("another on the same slot", R_DTC_Open(&other, &g_cfg));
    note("software start", R_DTC_SoftwareStart(&g_ctrl, TRANSFER_START_MODE_SINGLE));
    note("info", R_DTC_InfoGet(&g_ctrl, &props));
    results.emplace_back("blocks remaining " + std::to_string(props.block_count_remaining) + ", length " +
                             std::to_string(props.transfer_length_remaining),
                         FSP_SUCCESS);
    note("close", R_DTC_Close(&g_ctrl));
    note("reset after close", R_DTC_Reset(&g_ctrl, nullptr, nullptr, 1));
  });
  kit.run_for(vb::us(100));
  const std::vector<std::pair<std::string, fsp_err_t>> expected = {
      {"enable before open", FSP_ERR_NOT_OPEN},
      {"open without a configuration", FSP_ERR_ASSERTION},
      {"chained", FSP_ERR_UNSUPPORTED},
      {"block of 257", FSP_ERR_INVALID_ARGUMENT},
      {"no activation slot", FSP_ERR_ASSERTION},
      {"open", FSP_SUCCESS},
      {"open again", FSP_ERR_ALREADY_OPEN},
      {"another on the same slot", FSP_ERR_IN_USE},
      {"software start", FSP_ERR_UNSUPPORTED},
      {"info", FSP_SUCCESS},
      {"blocks remaining 1, length 3", FSP_SUCCESS},
      {"close", FSP_SUCCESS},
      {"reset after close", FSP_ERR_NOT_OPEN},
  };
  EXPECT_EQ(results, expected);
}

}  // namespace

// ---- firmware waiting for what the controller writes ----

namespace {

// A loop that spins on a byte the controller writes, with no interrupt to tell it: the loop is taken for
// idle and moved on by whole turns, yet it must see the byte as soon as it lands, not at the next event.
TEST(DtcFirmware, ALoopWaitingForTheCopySeesItAsSoonAsItLands) {
  constexpr vb::PinId kLed2 = 0x0404;
  vboard::Session s("dtcwait");
  s.start();
  s.run_for(vb::ms(1));
  auto& board = s.board();
  ASSERT_FALSE(board.ports.level(kLed2));
  EXPECT_GT(board.cpu.idle_turns_skipped(), 0u) << "the loop is known idle";
  // The activating event comes in the middle of a span the firmware runs, as a peripheral's would.
  const Picos raised = board.now() + vb::ms(1);
  board.scheduler.at(raised, [&board] { board.events.raise(vb::event::elc_software(0)); });
  s.run_for(vb::ms(5));
  const auto* landed = s.image().find<std::uint8_t>("landed");
  ASSERT_NE(landed, nullptr);
  EXPECT_EQ(landed[0], 0x55);
  Picos lit = vb::kNever;
  for (const auto& c : board.ports.trace()) {
    if (c.pin == kLed2 && c.level) lit = c.when;
  }
  EXPECT_LT(lit, raised + vb::us(5)) << "LED2 lit at " << vb::format_duration(lit);
}

}  // namespace
