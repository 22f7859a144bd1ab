// The SCI UART driver's rate handling on the board: the divider settings the rate calculation gives at
// PCLKA 100 MHz, and a rate change on an open channel with a write in flight.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "board/sci.hpp"
#include "bsp_elc.h"
#include "r_sci_uart.h"
#include "stand_in.hpp"

namespace {

using vb::Picos;

TEST(SciUartRate, CalculationGivesTheDividerOfSmallestErrorFirstInTableOrder) {
  struct Case {
    const char* what;
    std::uint32_t baud;
    std::uint32_t limit_x_1000;
    std::optional<baud_setting_t> want;  // none: the calculation fails
    double bits_per_second;
  };
  auto setting = [](std::uint8_t semr, std::uint8_t cks, std::uint8_t brr) {
    baud_setting_t b{};
    b.semr_baudrate_bits = semr;
    b.cks = cks & 3u;
    b.brr = brr;
    b.mddr = 128;  // not applied: BRME is 0
    return b;
  };
  const Case cases[] = {
      {"38400: BGDM alone, CKS 0 beats the equal CKS 1 setting", 38400, 5000, setting(0x40, 0, 161), 38580.2},
      {"115200: BGDM alone, CKS 0", 115200, 5000, setting(0x40, 0, 53), 115740.7},
      {"9600: too slow for CKS 0", 9600, 5000, setting(0x40, 1, 161), 9645.1},
      {"3 Mbit/s: +4.17 %, BGDM alone before the equal 8-clock setting", 3'000'000, 5000, setting(0x40, 0, 1), 3'125'000.0},
      {"12.5 Mbit/s: only 8 clocks a bit reach it", 12'500'000, 5000, setting(0x50, 0, 0), 12'500'000.0},
      {"3 Mbit/s within 1 %: none", 3'000'000, 1000, std::nullopt, 0},
      {"50 bit/s: BRR does not fit at any divider", 50, 5000, std::nullopt, 0},
  };
  static std::vector<std::pair<fsp_err_t, baud_setting_t>> results;
  static const Case* all = cases;
  static std::size_t count = std::size(cases);
  results.clear();
  stand_in::KitBoard kit;
  kit.power_on([] {
    for (std::size_t i = 0; i < count; ++i) {
      baud_setting_t b{};
      const fsp_err_t e = R_SCI_UART_BaudCalculate(all[i].baud, false, all[i].limit_x_1000, &b);
      results.emplace_back(e, b);
    }
  });
  kit.run_for(vb::ms(1));
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto& [err, got] = results[i];
    if (!c.want) {
      EXPECT_NE(err, FSP_SUCCESS) << c.what;
      continue;
    }
    ASSERT_EQ(err, FSP_SUCCESS) << c.what;
    EXPECT_EQ(got.semr_baudrate_bits, c.want->semr_baudrate_bits) << c.what;
    EXPECT_EQ(got.cks, c.want->cks) << c.what;
    EXPECT_EQ(got.brr, c.want->brr) << c.what;
    EXPECT_EQ(got.mddr, c.want->mddr) << c.what;
    const Picos bit = vb::sci_bit_time(100'000'000, got.semr_baudrate_bits, got.cks, got.brr, got.mddr);
    EXPECT_NEAR(1e12 / static_cast<double>(bit), c.bits_per_second, 0.1) << c.what;
  }
}

// Bit-rate modulation skips clocks: with BRME set the rate is MDDR/256 of the rate without it.
TEST(SciUartRate, ModulationLowersTheRateByItsDuty) {
  const auto bit = [](std::uint8_t semr, std::uint8_t mddr) {
    return static_cast<double>(vb::sci_bit_time(100'000'000, semr, 0, 53, mddr));
  };
  EXPECT_DOUBLE_EQ(bit(0x44, 128), 2 * bit(0x40, 128));       // half the clocks: twice the bit time
  EXPECT_NEAR(bit(0x44, 192) / bit(0x40, 192), 256.0 / 192, 1e-6);
  EXPECT_DOUBLE_EQ(bit(0x40, 128), bit(0x40, 255));            // without BRME the duty is not applied
}

// Events of the test's UART instance, with the instant of each.
std::vector<std::pair<uart_event_t, Picos>> g_events;
void rate_test_callback(uart_callback_args_t* p_args) { g_events.emplace_back(p_args->event, kit::sim::board().now()); }

TEST(SciUartRate, RateChangeEndsAWriteInFlightWithoutCompletionAndTheNextWriteRunsAtTheNewRate) {
  static sci_uart_instance_ctrl_t ctrl;
  static baud_setting_t baud;
  static sci_uart_extended_cfg_t ext;
  static uart_cfg_t cfg;
  static const std::uint8_t text[] = "0123456789";
  static fsp_err_t second_while_busy, changed, after_change;
  static Picos rewritten_at;
  ctrl = {};
  ext = {};
  ext.p_baud_setting = &baud;
  cfg = {};
  cfg.channel = 0;
  cfg.data_bits = UART_DATA_BITS_8;
  cfg.p_callback = rate_test_callback;
  cfg.p_extend = &ext;
  cfg.rxi_irq = 4, cfg.txi_irq = 5, cfg.tei_irq = 6, cfg.eri_irq = 7;
  cfg.rxi_ipl = cfg.txi_ipl = cfg.tei_ipl = cfg.eri_ipl = 2;
  g_events.clear();
  stand_in::KitBoard kit;
  kit.power_on(
      [] {
        R_SCI_UART_BaudCalculate(38400, false, 5000, &baud);
        R_SCI_UART_Open(&ctrl, &cfg);
        R_SCI_UART_Write(&ctrl, text, 10);
        second_while_busy = R_SCI_UART_Write(&ctrl, text, 10);
        R_BSP_SoftwareDelay(1, BSP_DELAY_UNITS_MILLISECONDS);  // about four bytes on the line
        R_SCI_UART_BaudCalculate(115200, false, 5000, &baud);
        changed = R_SCI_UART_BaudSet(&ctrl, &baud);
        R_BSP_SoftwareDelay(5, BSP_DELAY_UNITS_MILLISECONDS);
        rewritten_at = kit::sim::board().now();
        after_change = R_SCI_UART_Write(&ctrl, text, 10);
        R_BSP_SoftwareDelay(5, BSP_DELAY_UNITS_MILLISECONDS);
      },
      [](vb::Board& b) {
        const vb::Handler handlers[] = {sci_uart_rxi_isr, sci_uart_txi_isr, sci_uart_tei_isr, sci_uart_eri_isr};
        for (int s = 0; s < 4; ++s) stand_in::route(b, 4 + s, static_cast<std::uint16_t>(ELC_EVENT_SCI0_RXI + s), handlers[s]);
      });
  kit.run_for(vb::ms(20));
  // A second write while one is in flight is refused.
  EXPECT_EQ(second_while_busy, FSP_ERR_IN_USE);
  EXPECT_EQ(changed, FSP_SUCCESS);
  EXPECT_EQ(after_change, FSP_SUCCESS);
  // Only the write after the change completes, its ten bytes at 115,740.7 bit/s (864 us).
  std::vector<Picos> completions;
  for (const auto& [event, at] : g_events) {
    if (event == UART_EVENT_TX_COMPLETE) completions.push_back(at);
  }
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_GT(completions[0], rewritten_at + vb::us(864));
  EXPECT_LT(completions[0], rewritten_at + vb::us(900));
}

}  // namespace
