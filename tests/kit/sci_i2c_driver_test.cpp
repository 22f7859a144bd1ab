// The SCI I2C master driver on SCI3 in simple-I2C mode: transfers as a device on the bus sees them, the
// events the callback gets, and the waveform on P409 (SDA) and P408 (SCL).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/sci_i2c.hpp"
#include "board/wiring.hpp"
#include "bsp_elc.h"
#include "i2c_by_hand.hpp"
#include "parts/i2c_bus.hpp"
#include "r_sci_i2c.h"
#include "stand_in.hpp"

namespace {

using i2c_test::ScriptedTarget;
using i2c_test::kScl;
using i2c_test::kSda;

// One transfer the firmware starts.
struct Op {
  bool read;
  std::vector<std::uint8_t> bytes;  // to write, or as many to read
  bool restart;
};

// What the firmware saw: each callback's event, and the buffers of its reads.
std::vector<i2c_master_event_t> g_events;
std::vector<vb::Picos> g_started, g_ended;  // when each transfer was started, and each callback came
std::vector<std::vector<std::uint8_t>> g_buffers;
const std::vector<Op>* g_ops = nullptr;

void note_event(i2c_master_callback_args_t* args) {
  g_events.push_back(args->event);
  g_ended.push_back(kit::sim::board().now());
}

sci_i2c_instance_ctrl_t g_ctrl;
const sci_i2c_extended_cfg_t g_extend = {{true, 3, 0, 131, 30, 1}};
const i2c_master_cfg_t g_cfg = {
    .channel = 3,
    .rate = I2C_MASTER_RATE_FAST,
    .slave = 0x44,
    .addr_mode = I2C_MASTER_ADDR_MODE_7BIT,
    .ipl = 2,
    .rxi_irq = FSP_INVALID_VECTOR,
    .txi_irq = 0,
    .tei_irq = 1,
    .eri_irq = FSP_INVALID_VECTOR,
    .p_transfer_tx = nullptr,
    .p_transfer_rx = nullptr,
    .p_callback = note_event,
    .p_context = nullptr,
    .p_extend = &g_extend,
};

// Opens the bus and runs the transfers one after the other, 300 us apart (each takes under 100 us).
void run_ops() {
  g_ctrl = {};
  if (R_SCI_I2C_Open(&g_ctrl, &g_cfg) != FSP_SUCCESS) return;
  for (std::size_t i = 0; i < g_ops->size(); ++i) {
    const Op& op = (*g_ops)[i];
    g_buffers[i] = op.bytes;
    g_started.push_back(kit::sim::board().now());
    const fsp_err_t e = op.read ? R_SCI_I2C_Read(&g_ctrl, g_buffers[i].data(), static_cast<uint32_t>(op.bytes.size()), op.restart)
                                : R_SCI_I2C_Write(&g_ctrl, g_buffers[i].data(), static_cast<uint32_t>(op.bytes.size()), op.restart);
    if (e != FSP_SUCCESS) return;
    R_BSP_SoftwareDelay(300, BSP_DELAY_UNITS_MICROSECONDS);
  }
}

// The board with SCI3's pins in their I2C function, the bus pulled up, a device at 0x44 and the driver's
// two interrupts routed as the programs route them.
struct I2cBoard {
  explicit I2cBoard(const std::vector<Op>& ops) {
    g_events.clear();
    g_started.clear();
    g_ended.clear();
    g_buffers.assign(ops.size(), {});
    g_ops = &ops;
    vb::Board& b = kit.board();
    b.ports.drive(kSda, vb::Drive::PullUp);
    b.ports.drive(kScl, vb::Drive::PullUp);
    b.ports.enable_trace(true);
    kit.power_on(run_ops, [](vb::Board& board) {
      const std::uint32_t pin = vb::pfs::peripheral(vb::wiring::sci_function(3)) | vb::pfs::kNmos;
      board.ports.configure(kSda, pin);
      board.ports.configure(kScl, pin);
      stand_in::route(board, 0, ELC_EVENT_SCI3_TXI, sci_i2c_txi_isr);
      stand_in::route(board, 1, ELC_EVENT_SCI3_TEI, sci_i2c_tei_isr);
    });
  }
  stand_in::KitBoard kit;
  ScriptedTarget device{0x44};
  vb::I2cTargetPort port{{kit.board().scheduler, kit.board().ports}, kSda, kScl, device, "device"};
};

TEST(SciI2cDriver, TransfersReachTheDeviceAndEndWithTheirEvent) {
  struct Case {
    const char* what;
    std::vector<Op> ops;
    bool present;
    int refuse;
    std::vector<std::uint8_t> device_sends;
    std::vector<i2c_master_event_t> events;
    std::vector<std::string> device_log;
    std::vector<std::uint8_t> read_back;  // the last op's buffer afterwards
  };
  const Case cases[] = {
      {"a write acknowledged throughout ends with a stop and TX_COMPLETE",
       {{false, {0x12, 0x34}, false}}, true, -1, {},
       {I2C_MASTER_EVENT_TX_COMPLETE}, {"start write", "write 12", "write 34", "stop"}, {0x12, 0x34}},
      {"an address nobody acknowledges ends the write with a stop and ABORTED",
       {{false, {0x12, 0x34}, false}}, false, -1, {},
       {I2C_MASTER_EVENT_ABORTED}, {"start write"}, {0x12, 0x34}},
      {"a data byte not acknowledged ends the write there: the next byte is never sent",
       {{false, {0x12, 0x34, 0x56}, false}}, true, 0x34, {},
       {I2C_MASTER_EVENT_ABORTED}, {"start write", "write 12", "write 34", "stop"}, {0x12, 0x34, 0x56}},
      {"a read acknowledges every byte but the last and ends with RX_COMPLETE",
       {{true, {0, 0, 0}, false}}, true, -1, {0x1C, 0xCC, 0x64},
       {I2C_MASTER_EVENT_RX_COMPLETE}, {"start read", "read 1C", "ack", "read CC", "ack", "read 64", "nack", "stop"},
       {0x1C, 0xCC, 0x64}},
      {"a read nobody answers leaves the buffer as it was",
       {{true, {0, 0, 0, 0}, false}}, false, -1, {0x1C, 0xCC, 0x64, 0xD8},
       {I2C_MASTER_EVENT_ABORTED}, {"start read"}, {0, 0, 0, 0}},
      {"writes with restart follow each other through repeated starts, never a stop",
       {{false, {0x00, 0xAE}, true}, {false, {0x00, 0xAF}, true}}, true, -1, {},
       {I2C_MASTER_EVENT_TX_COMPLETE, I2C_MASTER_EVENT_TX_COMPLETE},
       {"start write", "write 00", "write AE", "start write", "write 00", "write AF"}, {0x00, 0xAF}},
      {"a transfer after an aborted one starts afresh",
       {{false, {0x12}, false}, {false, {0x13}, false}}, true, 0x12, {},
       {I2C_MASTER_EVENT_ABORTED, I2C_MASTER_EVENT_TX_COMPLETE},
       {"start write", "write 12", "stop", "start write", "write 13", "stop"}, {0x13}},
  };
  for (const auto& c : cases) {
    I2cBoard bus(c.ops);
    bus.device.present = c.present;
    bus.device.refuse = c.refuse;
    bus.device.to_send = c.device_sends;
    bus.kit.run_for(vb::ms(2));
    EXPECT_EQ(g_events, c.events) << c.what;
    EXPECT_EQ(bus.device.log, c.device_log) << c.what;
    EXPECT_EQ(g_buffers.back(), c.read_back) << c.what;
    // After a stop the bus is free; a repeated start holds it (SDA and SCL low) for the next transfer.
    const bool held = c.ops.back().restart;
    EXPECT_EQ(bus.kit.board().ports.level(kSda), !held) << c.what;
    EXPECT_EQ(bus.kit.board().ports.level(kScl), !held) << c.what;
  }
}

// The wire: SCL at 399,780 bit/s from the clock settings within each byte (between bytes the transmit
// interrupt takes its time), SDA moving only while SCL is low except for the start and the stop, never
// right after SCL falls, and the controller's changes the output delay of 300 ns after it.
TEST(SciI2cDriver, TheWaveformHasTheConfiguredBitRateAndItsConditions) {
  const std::vector<Op> ops{{false, {0x00, 0x00}, false}};
  I2cBoard bus(ops);
  bus.kit.run_for(vb::ms(1));
  ASSERT_EQ(g_events, std::vector<i2c_master_event_t>{I2C_MASTER_EVENT_TX_COMPLETE});
  std::vector<vb::Picos> rises;
  vb::Picos last_scl_fall = 0;
  bool scl = true;
  int sda_moves_with_scl_high = 0;
  int moves_at_the_output_delay = 0;
  for (const vb::PinChange& ch : bus.kit.board().ports.trace()) {
    if (ch.pin == kScl) {
      scl = ch.level;
      if (ch.level) rises.push_back(ch.when);
      if (!ch.level) last_scl_fall = ch.when;
    } else if (ch.pin == kSda) {
      if (scl) {
        ++sda_moves_with_scl_high;
      } else {
        // Both sides hold SDA a while after SCL falls: the device kDataHold, the controller longer.
        EXPECT_GE(ch.when - last_scl_fall, vb::I2cTargetPort::kDataHold.count()) << "hold time";
        if (ch.when - last_scl_fall == vb::Picos{300'000}) ++moves_at_the_output_delay;
      }
    }
  }
  EXPECT_EQ(sda_moves_with_scl_high, 2) << "the start's fall and the stop's rise";
  EXPECT_GT(moves_at_the_output_delay, 0);
  ASSERT_EQ(rises.size(), 3u * 9 + 1) << "three bytes with acknowledges, and the stop";
  const vb::Picos bit = bus.kit.board().sci_i2c(3)->bit_time();
  for (std::size_t i = 1; i < 27; ++i) {
    if (i % 9 == 0) continue;  // the first clock of the next byte
    EXPECT_EQ(rises[i] - rises[i - 1], bit) << "clock " << i;
  }
  EXPECT_NEAR(1e12 / static_cast<double>(bit), 399'780.0, 0.5);
}

// As the panel's configuration has it: the transmit slots 3 and 4, the error slot left 0, where another
// driver's interrupt sits.
// The panel's transfers: a control byte and a payload, each ended by a repeated start, their completion
// well within the 100 one-microsecond polls its driver waits.
TEST(SciI2cDriver, ATwoByteWriteWithRestartCompletesWithinAHundredMicroseconds) {
  const std::vector<Op> ops{{false, {0x00, 0xAE}, true}, {false, {0x40, 0xFF}, true}};
  I2cBoard bus(ops);
  bus.device.present = true;
  bus.kit.run_for(vb::ms(1));
  ASSERT_EQ(g_ended.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Start or repeated start, three bytes of nine bits, the closing repeated start: about 75 us.
    EXPECT_GT(g_ended[i] - g_started[i], vb::us(70).count()) << i;
    EXPECT_LT(g_ended[i] - g_started[i], vb::us(90).count()) << i;
  }
}

TEST(SciI2cDriver, OpenEnablesItsTwoTransmitSlotsAndLeavesTheOthersAlone) {
  const std::vector<Op> none;
  I2cBoard bus(none);
  static i2c_master_cfg_t cfg;
  cfg = g_cfg;
  cfg.txi_irq = 3;
  cfg.tei_irq = 4;
  cfg.eri_irq = 0;
  cfg.ipl = 12;
  static fsp_err_t opened;
  bus.kit.power_on(
      [] {
        g_ctrl = {};
        opened = R_SCI_I2C_Open(&g_ctrl, &cfg);
      },
      [](vb::Board& board) { board.irqs.enable(0, 5); });
  bus.kit.run_for(vb::ms(1));
  ASSERT_EQ(opened, FSP_SUCCESS);
  const vb::InterruptController& irqs = bus.kit.board().irqs;
  EXPECT_EQ(irqs.slot(0).priority, 5);
  for (int n : {3, 4}) {
    EXPECT_TRUE(irqs.slot(n).enabled) << n;
    EXPECT_EQ(irqs.slot(n).priority, 12) << n;
  }
  EXPECT_FALSE(irqs.slot(1).enabled);
}

TEST(SciI2cDriver, OperationsRefuseWhatTheyCannotDo) {
  static std::vector<fsp_err_t> results;
  results.clear();
  const std::vector<Op> none;
  I2cBoard bus(none);
  bus.kit.power_on([] {
    static sci_i2c_instance_ctrl_t ctrl;
    ctrl = {};
    static uint8_t data[2] = {1, 2};
    results.push_back(R_SCI_I2C_Write(&ctrl, data, 2, false));  // not open
    results.push_back(R_SCI_I2C_Open(&ctrl, &g_cfg));
    results.push_back(R_SCI_I2C_Open(&ctrl, &g_cfg));  // twice
    results.push_back(R_SCI_I2C_Read(&ctrl, data, 0, false));
    results.push_back(R_SCI_I2C_Write(&ctrl, nullptr, 2, false));
    results.push_back(R_SCI_I2C_Write(&ctrl, data, 2, false));
    results.push_back(R_SCI_I2C_Write(&ctrl, data, 2, false));  // the first one still on the wire
    results.push_back(R_SCI_I2C_SlaveAddressSet(&ctrl, 0x3C, I2C_MASTER_ADDR_MODE_7BIT));  // likewise
    results.push_back(R_SCI_I2C_SlaveAddressSet(&ctrl, 0x80, I2C_MASTER_ADDR_MODE_7BIT));  // beyond 7 bits
  });
  bus.kit.run_for(vb::ms(1));
  EXPECT_EQ(results, (std::vector<fsp_err_t>{FSP_ERR_NOT_OPEN, FSP_SUCCESS, FSP_ERR_ALREADY_OPEN, FSP_ERR_ASSERTION,
                                             FSP_ERR_ASSERTION, FSP_SUCCESS, FSP_ERR_IN_USE, FSP_ERR_IN_USE,
                                             FSP_ERR_INVALID_ARGUMENT}));
}

}  // namespace
