// One rule for every kit driver: an operation given no control block answers FSP_ERR_ASSERTION (the
// kit's parameter check), before it looks at anything else, whatever else it was given; a control block
// that is there but not open answers FSP_ERR_NOT_OPEN. Every operation of every driver, as a table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "r_adc.h"
#include "r_ctsu.h"
#include "r_dac.h"
#include "r_dtc.h"
#include "r_gpt.h"
#include "r_icu.h"
#include "r_ioport.h"
#include "r_rtc.h"
#include "r_sci_i2c.h"
#include "r_sci_spi.h"
#include "r_sci_uart.h"
#include "stand_in.hpp"

namespace {

// One row of the table that the first two tests walk. The control block is left as a parameter so
// the same row can be called with null in one test and with a zeroed block in the other. The name
// is more than a label for failure messages: the closed-block test picks the operations it skips
// by matching text in it, so a row's name has to be the operation's real name.
struct Operation {
  std::string name;
  // Calls the operation with `p_ctrl` as its control block and arguments that are otherwise good.
  std::function<fsp_err_t(void* p_ctrl)> call;
};

// Arguments an operation may take; what they hold does not matter, since no call gets past its checks.
uint8_t g_bytes[16];
// These objects are shared by all the rows that need such an argument. The whole array goes to
// R_CTSU_DataGet, while R_ADC_Read gets only its first element.
uint16_t g_halfwords[8];
uint32_t g_word;
adc_status_t g_adc_status;
adc_info_t g_adc_info;
adc_callback_args_t g_adc_args;
ctsu_callback_args_t g_ctsu_args;
transfer_info_t g_info;
transfer_properties_t g_properties;
timer_info_t g_timer_info;
timer_status_t g_timer_status;
timer_callback_args_t g_timer_args;
external_irq_callback_args_t g_irq_args;
rtc_time_t g_time;
rtc_alarm_time_t g_alarm;
rtc_info_t g_rtc_info;
rtc_error_adjustment_cfg_t g_err_cfg;
rtc_callback_args_t g_rtc_args;
// Unlike its neighbours, this one has a value that matters: the last test sets its open flag
// beforehand and reads it back after StatusGet.
i2c_master_status_t g_i2c_status;
i2c_master_callback_args_t g_i2c_args;
spi_callback_args_t g_spi_args;
uart_info_t g_uart_info;
uart_callback_args_t g_uart_args;
bsp_io_level_t g_level;

// The callbacks do nothing, but they are real functions, so a CallbackSet that answers with an
// error cannot be objecting to a null callback.
void on_adc(adc_callback_args_t*) {}
void on_ctsu(ctsu_callback_args_t*) {}
void on_timer(timer_callback_args_t*) {}
void on_irq(external_irq_callback_args_t*) {}
void on_rtc(rtc_callback_args_t*) {}
void on_i2c(i2c_master_callback_args_t*) {}
void on_spi(spi_callback_args_t*) {}
void on_uart(uart_callback_args_t*) {}

// Configurations as the generated tables give them: each with its extension, where it takes one.
const adc_extended_cfg_t g_adc_extend{};
// A lambda called on the spot lets the object be const although a field is assigned after the
// zeroing. Fields not named stay zero. The other configurations with an extension are built in the
// same way.
const adc_cfg_t g_adc_cfg = [] {
  adc_cfg_t c{};
  c.p_extend = &g_adc_extend;
  return c;
}();
const adc_channel_cfg_t g_adc_channels{};
const ctsu_cfg_t g_ctsu_cfg{};
const dac_cfg_t g_dac_cfg{};
const dtc_extended_cfg_t g_dtc_extend{};
// This one carries two pointers, the transfer description as well as the extension, so that
// neither is null when R_DTC_Open is given a null control block.
const transfer_cfg_t g_dtc_cfg = [] {
  transfer_cfg_t c{};
  c.p_info = &g_info;
  c.p_extend = &g_dtc_extend;
  return c;
}();
const gpt_extended_cfg_t g_gpt_extend{};
const timer_cfg_t g_gpt_cfg = [] {
  timer_cfg_t c{};
  c.p_extend = &g_gpt_extend;
  return c;
}();
const external_irq_cfg_t g_irq_cfg{};
const ioport_pin_cfg_t g_pin{.pin_cfg = 0, .pin = BSP_IO_PORT_04_PIN_04};
// The count has to agree with the data pointer, which here points at a single pin entry and not at
// an array.
const ioport_cfg_t g_pins{.number_of_pins = 1, .p_pin_cfg_data = &g_pin, .p_extend = nullptr};
const rtc_cfg_t g_rtc_cfg{};
const sci_i2c_extended_cfg_t g_i2c_extend{};
const i2c_master_cfg_t g_i2c_cfg = [] {
  i2c_master_cfg_t c{};
  c.p_extend = &g_i2c_extend;
  return c;
}();
const sci_spi_extended_cfg_t g_spi_extend{};
const spi_cfg_t g_spi_cfg = [] {
  spi_cfg_t c{};
  c.p_extend = &g_spi_extend;
  return c;
}();
// Used twice: R_SCI_UART_BaudSet gets it directly, and R_SCI_UART_Open reaches it through the
// configuration, its extension and the pointer set there.
baud_setting_t g_baud{};
const sci_uart_extended_cfg_t g_uart_extend = [] {
  sci_uart_extended_cfg_t c{};
  c.p_baud_setting = &g_baud;
  return c;
}();
const uart_cfg_t g_uart_cfg = [] {
  uart_cfg_t c{};
  c.p_extend = &g_uart_extend;
  return c;
}();

// Gives the untyped pointer of a table row the type its driver's functions take. A null pointer
// stays null through the cast, which the first test relies on; nothing checks that the memory
// behind a non-null one is large enough for the type.
template <class Ctrl>
Ctrl* as(void* p) {
  return static_cast<Ctrl*>(p);
}

// Builds the table anew at each call, grouped by driver. A new operation is covered by both table
// tests once it has a row here. Any name containing "Open" or beginning with "R_IOPORT_" is left
// out of the closed-block test, so a row whose name matches by chance would be checked with null
// only. The lambdas capture nothing: they take the control block as their argument and the rest
// from the globals above.
std::vector<Operation> operations() {
  return {
      {"R_ADC_Open", [](void* c) { return R_ADC_Open(as<adc_ctrl_t>(c), &g_adc_cfg); }},
      {"R_ADC_ScanCfg", [](void* c) { return R_ADC_ScanCfg(as<adc_ctrl_t>(c), &g_adc_channels); }},
      {"R_ADC_ScanStart", [](void* c) { return R_ADC_ScanStart(as<adc_ctrl_t>(c)); }},
      {"R_ADC_ScanStop", [](void* c) { return R_ADC_ScanStop(as<adc_ctrl_t>(c)); }},
      {"R_ADC_StatusGet", [](void* c) { return R_ADC_StatusGet(as<adc_ctrl_t>(c), &g_adc_status); }},
      {"R_ADC_Read", [](void* c) { return R_ADC_Read(as<adc_ctrl_t>(c), ADC_CHANNEL_0, &g_halfwords[0]); }},
      {"R_ADC_Read32", [](void* c) { return R_ADC_Read32(as<adc_ctrl_t>(c), ADC_CHANNEL_0, &g_word); }},
      {"R_ADC_Calibrate", [](void* c) { return R_ADC_Calibrate(as<adc_ctrl_t>(c), &g_adc_extend); }},
      {"R_ADC_OffsetSet", [](void* c) { return R_ADC_OffsetSet(as<adc_ctrl_t>(c), ADC_CHANNEL_0, 0); }},
      {"R_ADC_CallbackSet",
       [](void* c) { return R_ADC_CallbackSet(as<adc_ctrl_t>(c), on_adc, nullptr, &g_adc_args); }},
      {"R_ADC_Close", [](void* c) { return R_ADC_Close(as<adc_ctrl_t>(c)); }},
      {"R_ADC_InfoGet", [](void* c) { return R_ADC_InfoGet(as<adc_ctrl_t>(c), &g_adc_info); }},

      {"R_CTSU_Open", [](void* c) { return R_CTSU_Open(as<ctsu_ctrl_t>(c), &g_ctsu_cfg); }},
      {"R_CTSU_ScanStart", [](void* c) { return R_CTSU_ScanStart(as<ctsu_ctrl_t>(c)); }},
      {"R_CTSU_DataGet", [](void* c) { return R_CTSU_DataGet(as<ctsu_ctrl_t>(c), g_halfwords); }},
      {"R_CTSU_ScanStop", [](void* c) { return R_CTSU_ScanStop(as<ctsu_ctrl_t>(c)); }},
      {"R_CTSU_CallbackSet",
       [](void* c) { return R_CTSU_CallbackSet(as<ctsu_ctrl_t>(c), on_ctsu, nullptr, &g_ctsu_args); }},
      {"R_CTSU_Close", [](void* c) { return R_CTSU_Close(as<ctsu_ctrl_t>(c)); }},

      {"R_DAC_Open", [](void* c) { return R_DAC_Open(as<dac_ctrl_t>(c), &g_dac_cfg); }},
      {"R_DAC_Write", [](void* c) { return R_DAC_Write(as<dac_ctrl_t>(c), 0x800); }},
      {"R_DAC_Start", [](void* c) { return R_DAC_Start(as<dac_ctrl_t>(c)); }},
      {"R_DAC_Stop", [](void* c) { return R_DAC_Stop(as<dac_ctrl_t>(c)); }},
      {"R_DAC_Close", [](void* c) { return R_DAC_Close(as<dac_ctrl_t>(c)); }},

      {"R_DTC_Open", [](void* c) { return R_DTC_Open(as<transfer_ctrl_t>(c), &g_dtc_cfg); }},
      {"R_DTC_Reconfigure", [](void* c) { return R_DTC_Reconfigure(as<transfer_ctrl_t>(c), &g_info); }},
      {"R_DTC_Reset", [](void* c) { return R_DTC_Reset(as<transfer_ctrl_t>(c), g_bytes, g_bytes + 8, 1); }},
      {"R_DTC_Enable", [](void* c) { return R_DTC_Enable(as<transfer_ctrl_t>(c)); }},
      {"R_DTC_Disable", [](void* c) { return R_DTC_Disable(as<transfer_ctrl_t>(c)); }},
      {"R_DTC_SoftwareStart",
       [](void* c) { return R_DTC_SoftwareStart(as<transfer_ctrl_t>(c), TRANSFER_START_MODE_SINGLE); }},
      {"R_DTC_SoftwareStop", [](void* c) { return R_DTC_SoftwareStop(as<transfer_ctrl_t>(c)); }},
      {"R_DTC_InfoGet", [](void* c) { return R_DTC_InfoGet(as<transfer_ctrl_t>(c), &g_properties); }},
      {"R_DTC_Close", [](void* c) { return R_DTC_Close(as<transfer_ctrl_t>(c)); }},

      {"R_GPT_Open", [](void* c) { return R_GPT_Open(as<timer_ctrl_t>(c), &g_gpt_cfg); }},
      {"R_GPT_Stop", [](void* c) { return R_GPT_Stop(as<timer_ctrl_t>(c)); }},
      {"R_GPT_Start", [](void* c) { return R_GPT_Start(as<timer_ctrl_t>(c)); }},
      {"R_GPT_Reset", [](void* c) { return R_GPT_Reset(as<timer_ctrl_t>(c)); }},
      {"R_GPT_PeriodSet", [](void* c) { return R_GPT_PeriodSet(as<timer_ctrl_t>(c), 1000); }},
      {"R_GPT_DutyCycleSet",
       [](void* c) { return R_GPT_DutyCycleSet(as<timer_ctrl_t>(c), 500, GPT_IO_PIN_GTIOCB); }},
      {"R_GPT_CounterSet", [](void* c) { return R_GPT_CounterSet(as<timer_ctrl_t>(c), 0); }},
      {"R_GPT_InfoGet", [](void* c) { return R_GPT_InfoGet(as<timer_ctrl_t>(c), &g_timer_info); }},
      {"R_GPT_StatusGet", [](void* c) { return R_GPT_StatusGet(as<timer_ctrl_t>(c), &g_timer_status); }},
      {"R_GPT_CallbackSet",
       [](void* c) { return R_GPT_CallbackSet(as<timer_ctrl_t>(c), on_timer, nullptr, &g_timer_args); }},
      {"R_GPT_Close", [](void* c) { return R_GPT_Close(as<timer_ctrl_t>(c)); }},

      {"R_ICU_ExternalIrqOpen",
       [](void* c) { return R_ICU_ExternalIrqOpen(as<external_irq_ctrl_t>(c), &g_irq_cfg); }},
      {"R_ICU_ExternalIrqEnable", [](void* c) { return R_ICU_ExternalIrqEnable(as<external_irq_ctrl_t>(c)); }},
      {"R_ICU_ExternalIrqDisable", [](void* c) { return R_ICU_ExternalIrqDisable(as<external_irq_ctrl_t>(c)); }},
      {"R_ICU_ExternalIrqCallbackSet",
       [](void* c) {
         return R_ICU_ExternalIrqCallbackSet(as<external_irq_ctrl_t>(c), on_irq, nullptr, &g_irq_args);
       }},
      {"R_ICU_ExternalIrqClose", [](void* c) { return R_ICU_ExternalIrqClose(as<external_irq_ctrl_t>(c)); }},

      {"R_IOPORT_Open", [](void* c) { return R_IOPORT_Open(as<ioport_ctrl_t>(c), &g_pins); }},
      {"R_IOPORT_Close", [](void* c) { return R_IOPORT_Close(as<ioport_ctrl_t>(c)); }},
      {"R_IOPORT_PinsCfg", [](void* c) { return R_IOPORT_PinsCfg(as<ioport_ctrl_t>(c), &g_pins); }},
      {"R_IOPORT_PinCfg",
       [](void* c) { return R_IOPORT_PinCfg(as<ioport_ctrl_t>(c), BSP_IO_PORT_04_PIN_04, 0); }},
      {"R_IOPORT_PinRead",
       [](void* c) { return R_IOPORT_PinRead(as<ioport_ctrl_t>(c), BSP_IO_PORT_04_PIN_04, &g_level); }},
      {"R_IOPORT_PinWrite",
       [](void* c) { return R_IOPORT_PinWrite(as<ioport_ctrl_t>(c), BSP_IO_PORT_04_PIN_04, BSP_IO_LEVEL_HIGH); }},

      {"R_RTC_Open", [](void* c) { return R_RTC_Open(as<rtc_ctrl_t>(c), &g_rtc_cfg); }},
      {"R_RTC_Close", [](void* c) { return R_RTC_Close(as<rtc_ctrl_t>(c)); }},
      {"R_RTC_ClockSourceSet", [](void* c) { return R_RTC_ClockSourceSet(as<rtc_ctrl_t>(c)); }},
      {"R_RTC_CalendarTimeSet", [](void* c) { return R_RTC_CalendarTimeSet(as<rtc_ctrl_t>(c), &g_time); }},
      {"R_RTC_CalendarTimeGet", [](void* c) { return R_RTC_CalendarTimeGet(as<rtc_ctrl_t>(c), &g_time); }},
      {"R_RTC_CalendarAlarmSet", [](void* c) { return R_RTC_CalendarAlarmSet(as<rtc_ctrl_t>(c), &g_alarm); }},
      {"R_RTC_CalendarAlarmGet", [](void* c) { return R_RTC_CalendarAlarmGet(as<rtc_ctrl_t>(c), &g_alarm); }},
      {"R_RTC_PeriodicIrqRateSet",
       [](void* c) { return R_RTC_PeriodicIrqRateSet(as<rtc_ctrl_t>(c), RTC_PERIODIC_IRQ_SELECT_1_SECOND); }},
      {"R_RTC_ErrorAdjustmentSet",
       [](void* c) { return R_RTC_ErrorAdjustmentSet(as<rtc_ctrl_t>(c), &g_err_cfg); }},
      {"R_RTC_CallbackSet",
       [](void* c) { return R_RTC_CallbackSet(as<rtc_ctrl_t>(c), on_rtc, nullptr, &g_rtc_args); }},
      {"R_RTC_InfoGet", [](void* c) { return R_RTC_InfoGet(as<rtc_ctrl_t>(c), &g_rtc_info); }},

      {"R_SCI_I2C_Open", [](void* c) { return R_SCI_I2C_Open(as<i2c_master_ctrl_t>(c), &g_i2c_cfg); }},
      {"R_SCI_I2C_Read", [](void* c) { return R_SCI_I2C_Read(as<i2c_master_ctrl_t>(c), g_bytes, 1, false); }},
      {"R_SCI_I2C_Write", [](void* c) { return R_SCI_I2C_Write(as<i2c_master_ctrl_t>(c), g_bytes, 1, false); }},
      {"R_SCI_I2C_Abort", [](void* c) { return R_SCI_I2C_Abort(as<i2c_master_ctrl_t>(c)); }},
      {"R_SCI_I2C_SlaveAddressSet",
       [](void* c) {
         // The address fits the mode given with it: 0x3C is below 0x80, the first value that needs
         // more than seven bits.
         return R_SCI_I2C_SlaveAddressSet(as<i2c_master_ctrl_t>(c), 0x3C, I2C_MASTER_ADDR_MODE_7BIT);
       }},
      {"R_SCI_I2C_CallbackSet",
       [](void* c) { return R_SCI_I2C_CallbackSet(as<i2c_master_ctrl_t>(c), on_i2c, nullptr, &g_i2c_args); }},
      {"R_SCI_I2C_StatusGet", [](void* c) { return R_SCI_I2C_StatusGet(as<i2c_master_ctrl_t>(c), &g_i2c_status); }},
      {"R_SCI_I2C_Close", [](void* c) { return R_SCI_I2C_Close(as<i2c_master_ctrl_t>(c)); }},

      {"R_SCI_SPI_Open", [](void* c) { return R_SCI_SPI_Open(as<spi_ctrl_t>(c), &g_spi_cfg); }},
      {"R_SCI_SPI_Read",
       [](void* c) { return R_SCI_SPI_Read(as<spi_ctrl_t>(c), g_bytes, 1, SPI_BIT_WIDTH_8_BITS); }},
      {"R_SCI_SPI_Write",
       [](void* c) { return R_SCI_SPI_Write(as<spi_ctrl_t>(c), g_bytes, 1, SPI_BIT_WIDTH_8_BITS); }},
      {"R_SCI_SPI_WriteRead",
       [](void* c) {
         // The source is the first half of the 16 bytes and the destination starts at the second,
         // so the two buffers do not overlap.
         return R_SCI_SPI_WriteRead(as<spi_ctrl_t>(c), g_bytes, g_bytes + 8, 1, SPI_BIT_WIDTH_8_BITS);
       }},
      {"R_SCI_SPI_CallbackSet",
       [](void* c) { return R_SCI_SPI_CallbackSet(as<spi_ctrl_t>(c), on_spi, nullptr, &g_spi_args); }},
      {"R_SCI_SPI_Close", [](void* c) { return R_SCI_SPI_Close(as<spi_ctrl_t>(c)); }},

      {"R_SCI_UART_Open", [](void* c) { return R_SCI_UART_Open(as<uart_ctrl_t>(c), &g_uart_cfg); }},
      {"R_SCI_UART_Read", [](void* c) { return R_SCI_UART_Read(as<uart_ctrl_t>(c), g_bytes, 1); }},
      {"R_SCI_UART_Write", [](void* c) { return R_SCI_UART_Write(as<uart_ctrl_t>(c), g_bytes, 1); }},
      {"R_SCI_UART_BaudSet", [](void* c) { return R_SCI_UART_BaudSet(as<uart_ctrl_t>(c), &g_baud); }},
      {"R_SCI_UART_InfoGet", [](void* c) { return R_SCI_UART_InfoGet(as<uart_ctrl_t>(c), &g_uart_info); }},
      {"R_SCI_UART_Abort", [](void* c) { return R_SCI_UART_Abort(as<uart_ctrl_t>(c), UART_DIR_RX_TX); }},
      {"R_SCI_UART_CallbackSet",
       [](void* c) { return R_SCI_UART_CallbackSet(as<uart_ctrl_t>(c), on_uart, nullptr, &g_uart_args); }},
      {"R_SCI_UART_Close", [](void* c) { return R_SCI_UART_Close(as<uart_ctrl_t>(c)); }},
  };
}

// A control block of any driver that was never opened: zero, as a static one is at start.
alignas(16) unsigned char g_closed[512];

// Each operation is called from firmware on a powered board with null in place of its control
// block. Wrong answers are collected by name and code instead of stopping at the first, so one run
// shows every operation that breaks the rule.
TEST(NullControlBlock, EveryOperationOfEveryDriverAnswersAssertion) {
  stand_in::KitBoard kit;
  std::vector<std::string> wrong;
  // The lambda holds references to this test's locals, so kit and wrong have to stay alive until
  // run_for below has returned.
  kit.power_on([&] {
    for (const Operation& op : operations()) {
      const fsp_err_t null_answer = op.call(nullptr);
      if (null_answer != FSP_ERR_ASSERTION) {
        wrong.push_back(op.name + "(NULL) gave " + std::to_string(null_answer));
      }
    }
  });
  // Picos count picoseconds, so this is 1 ms of virtual time for the firmware to go through the
  // table.
  kit.run_for(vb::Picos{1'000'000'000});
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// The other half of the rule: a control block that is there but closed is not open, except where the
// operation opens it (Open), needs no Open (the I/O port's pin operations) or tells whether it is open
// (the I2C master's StatusGet, checked below).
TEST(NullControlBlock, AClosedControlBlockIsNotOpen) {
  stand_in::KitBoard kit;
  std::vector<std::string> wrong;
  kit.power_on([&] {
    for (const Operation& op : operations()) {
      // The first condition finds "Open" anywhere in the name, which covers R_ICU_ExternalIrqOpen
      // as well as R_ADC_Open. The second is true only for a match at position 0, a test for the
      // prefix; it leaves out the whole I/O port driver, its Close included.
      if (op.name.find("Open") != std::string::npos || op.name.rfind("R_IOPORT_", 0) == 0 ||
          op.name == "R_SCI_I2C_StatusGet") {
        continue;
      }
      // All rows share this one block, so it is zeroed before each call. Otherwise anything one
      // operation wrote into it would be read by the next driver as its own state, and the answer
      // would depend on the order of the table.
      std::fill(std::begin(g_closed), std::end(g_closed), 0);
      // The same bytes serve as the control block of whichever driver the row belongs to. They
      // must therefore be at least as large and as strictly aligned as the largest of those types;
      // a driver with a bigger block needs g_closed enlarged.
      const fsp_err_t answer = op.call(g_closed);
      // An operation that answers FSP_ERR_ASSERTION is listed here too: its other arguments are
      // meant to be good, so the closed state should be the only thing left to refuse.
      if (answer != FSP_ERR_NOT_OPEN) wrong.push_back(op.name + "(closed) gave " + std::to_string(answer));
    }
  });
  kit.run_for(vb::Picos{1'000'000'000});
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// StatusGet is the exception among the operations on a closed block: it succeeds and reports the
// state through its output. That is why the table test above passes over it and this one checks
// both the answer and the flag.
TEST(NullControlBlock, TheI2cMastersStatusOfAClosedControlBlockSaysClosed) {
  stand_in::KitBoard kit;
  // Starts as an error, so the check for FSP_SUCCESS can pass only if the firmware ran and stored
  // the driver's answer.
  fsp_err_t answer = FSP_ERR_ASSERTION;
  kit.power_on([&] {
    std::fill(std::begin(g_closed), std::end(g_closed), 0);
    // Set to the opposite of what is expected. The flag is a zeroed global, so without this it
    // would read false even if StatusGet never wrote to it.
    g_i2c_status.open = true;
    answer = R_SCI_I2C_StatusGet(reinterpret_cast<i2c_master_ctrl_t*>(g_closed), &g_i2c_status);
  });
  kit.run_for(vb::Picos{1'000'000'000});
  EXPECT_EQ(answer, FSP_SUCCESS);
  EXPECT_FALSE(g_i2c_status.open);
}

}  // namespace
