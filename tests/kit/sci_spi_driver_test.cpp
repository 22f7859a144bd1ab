// The SCI simple-SPI driver on the board: a write fed by the transmit interrupt when no transfer unit is
// configured, its completion at transmit end, a write refused while one runs, and the checks of its
// arguments. (Writes fed by the transfer controller are pixelchain's, in pixelchain_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/sci.hpp"
#include "board/wiring.hpp"
#include "bsp_elc.h"
#include "r_sci_spi.h"
#include "stand_in.hpp"

namespace {

using vb::Picos;
constexpr vb::PinId kMosi = 0x0207;

std::vector<std::pair<spi_event_t, Picos>> g_events;
void spi_test_callback(spi_callback_args_t* p_args) {
  EXPECT_EQ(p_args->channel, 4u);
  g_events.emplace_back(p_args->event, kit::sim::board().now());
}

sci_spi_instance_ctrl_t g_ctrl;
sci_spi_extended_cfg_t g_ext;
spi_cfg_t g_cfg;

// SCI4 at 6.25 Mbit/s, MSB first, no transfer units, its four interrupts in slots 0 to 3.
void configure() {
  g_ctrl = {};
  g_ext = {};
  g_ext.clk_div.brr = 3;
  g_cfg = {};
  g_cfg.channel = 4;
  g_cfg.rxi_irq = 0, g_cfg.txi_irq = 1, g_cfg.tei_irq = 2, g_cfg.eri_irq = 3;
  g_cfg.rxi_ipl = g_cfg.txi_ipl = g_cfg.tei_ipl = g_cfg.eri_ipl = 2;
  g_cfg.operating_mode = SPI_MODE_MASTER;
  g_cfg.bit_order = SPI_BIT_ORDER_MSB_FIRST;
  g_cfg.p_callback = spi_test_callback;
  g_cfg.p_extend = &g_ext;
  g_events.clear();
}

void route_slots(vb::Board& b) {
  const vb::Handler handlers[] = {sci_spi_rxi_isr, sci_spi_txi_isr, sci_spi_tei_isr, sci_spi_eri_isr};
  for (int s = 0; s < 4; ++s) stand_in::route(b, s, static_cast<std::uint16_t>(ELC_EVENT_SCI4_RXI + s), handlers[s]);
  b.ports.configure(kMosi, vb::pfs::peripheral(vb::wiring::sci_function(4)));
  b.ports.enable_trace(true);
}

TEST(SciSpi, WriteFedByTheTransmitInterruptCompletesAtTransmitEndAndRefusesASecondMeanwhile) {
  static const std::uint8_t bytes[] = {0xF8, 0xC0, 0x01};
  static fsp_err_t first, busy, after;
  static Picos started, restarted;
  configure();
  stand_in::KitBoard kit;
  kit.power_on(
      [] {
        R_SCI_SPI_Open(&g_ctrl, &g_cfg);
        started = kit::sim::board().now();
        first = R_SCI_SPI_Write(&g_ctrl, bytes, 3, SPI_BIT_WIDTH_8_BITS);
        busy = R_SCI_SPI_Write(&g_ctrl, bytes, 3, SPI_BIT_WIDTH_8_BITS);
        R_BSP_SoftwareDelay(10, BSP_DELAY_UNITS_MICROSECONDS);
        restarted = kit::sim::board().now();
        after = R_SCI_SPI_Write(&g_ctrl, bytes, 1, SPI_BIT_WIDTH_8_BITS);
        R_BSP_SoftwareDelay(10, BSP_DELAY_UNITS_MICROSECONDS);
      },
      route_slots);
  kit.run_for(vb::us(100));
  EXPECT_EQ(first, FSP_SUCCESS);
  EXPECT_EQ(busy, FSP_ERR_IN_USE);
  EXPECT_EQ(after, FSP_SUCCESS);
  ASSERT_EQ(g_events.size(), 2u);
  // Three bytes of 1.28 us back to back, then the transmit-end interrupt; one byte the second time.
  EXPECT_EQ(g_events[0].first, SPI_EVENT_TRANSFER_COMPLETE);
  EXPECT_GT(g_events[0].second, started + vb::ns(3840));
  EXPECT_LT(g_events[0].second, started + vb::ns(3840) + vb::us(2));
  EXPECT_GT(g_events[1].second, restarted + vb::ns(1280));
  EXPECT_LT(g_events[1].second, restarted + vb::ns(1280) + vb::us(2));
  EXPECT_FALSE(kit.board().sci(4)->transmitter_enabled());  // the channel is off between writes
  // The bytes on the line, back to back: 0xF8, 0xC0, then 0x01 whose last bit leaves the line high
  // until the channel lets it go.
  std::vector<Picos> rises;
  for (const auto& c : kit.board().ports.trace()) {
    if (c.pin == kMosi && c.level && c.when < restarted) rises.push_back(c.when);
  }
  ASSERT_EQ(rises.size(), 3u);
  EXPECT_EQ(rises[1] - rises[0], vb::ns(1280));
  EXPECT_EQ(rises[2] - rises[1], vb::ns(1280) + vb::ns(1120));
}

TEST(SciSpi, OperationsCheckTheirInstanceAndArguments) {
  struct Result {
    std::string what;
    fsp_err_t got, want;
  };
  static std::vector<Result> results;
  static std::uint8_t byte;
  results.clear();
  configure();
  stand_in::KitBoard kit;
  kit.power_on(
      [] {
        auto note = [](std::string what, fsp_err_t got, fsp_err_t want) { results.push_back({what, got, want}); };
        note("write before open", R_SCI_SPI_Write(&g_ctrl, &byte, 1, SPI_BIT_WIDTH_8_BITS), FSP_ERR_NOT_OPEN);
        spi_cfg_t slave = g_cfg;
        slave.operating_mode = SPI_MODE_SLAVE;
        note("open as a slave", R_SCI_SPI_Open(&g_ctrl, &slave), FSP_ERR_UNSUPPORTED);
        spi_cfg_t other = g_cfg;
        other.channel = 5;
        note("open a channel the board does not bring out", R_SCI_SPI_Open(&g_ctrl, &other), FSP_ERR_INVALID_CHANNEL);
        spi_cfg_t bare = g_cfg;
        bare.p_extend = nullptr;
        note("open without extension", R_SCI_SPI_Open(&g_ctrl, &bare), FSP_ERR_ASSERTION);
        note("open", R_SCI_SPI_Open(&g_ctrl, &g_cfg), FSP_SUCCESS);
        note("open again", R_SCI_SPI_Open(&g_ctrl, &g_cfg), FSP_ERR_ALREADY_OPEN);
        note("write without source", R_SCI_SPI_Write(&g_ctrl, nullptr, 1, SPI_BIT_WIDTH_8_BITS), FSP_ERR_ASSERTION);
        note("write of nothing", R_SCI_SPI_Write(&g_ctrl, &byte, 0, SPI_BIT_WIDTH_8_BITS), FSP_ERR_ASSERTION);
        note("write of 16-bit words", R_SCI_SPI_Write(&g_ctrl, &byte, 1, SPI_BIT_WIDTH_16_BITS), FSP_ERR_UNSUPPORTED);
        note("read", R_SCI_SPI_Read(&g_ctrl, &byte, 1, SPI_BIT_WIDTH_8_BITS), FSP_ERR_UNSUPPORTED);
        note("close", R_SCI_SPI_Close(&g_ctrl), FSP_SUCCESS);
        note("write after close", R_SCI_SPI_Write(&g_ctrl, &byte, 1, SPI_BIT_WIDTH_8_BITS), FSP_ERR_NOT_OPEN);
      },
      route_slots);
  kit.run_for(vb::us(100));
  ASSERT_EQ(results.size(), 12u);
  for (const auto& r : results) EXPECT_EQ(r.got, r.want) << r.what;
  EXPECT_TRUE(g_events.empty());
}

}  // namespace
