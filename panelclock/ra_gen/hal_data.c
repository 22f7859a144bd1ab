/* Generated configuration of the program's instances: the panel's I2C master and the real-time clock. */
#include "hal_data.h"

sci_i2c_instance_ctrl_t g_i2c0_ctrl;

/* PCLKA 100 MHz / (32 x (3 + 1)) x 131 / 256 = 399,780 bit/s; SDA output delay 30 cycles of the undivided
 * SCI clock (300 ns); noise filter sampling with the undivided clock. */
const sci_i2c_extended_cfg_t g_i2c0_cfg_extend =
{
    .clock_settings.bitrate_modulation = true,
    .clock_settings.brr_value          = 3,
    .clock_settings.clk_divisor_value  = 0,
    .clock_settings.mddr_value         = 131,
    .clock_settings.cycles_value       = 30,
    .clock_settings.snfr_value         = (1),
};

const i2c_master_cfg_t g_i2c0_cfg =
{
    .channel       = 3,
    .rate          = I2C_MASTER_RATE_FAST,
    .slave         = 0x3C,
    .addr_mode     = I2C_MASTER_ADDR_MODE_7BIT,
    .p_transfer_tx = NULL,
    .p_transfer_rx = NULL,
    .rxi_irq       = FSP_INVALID_VECTOR,
    .txi_irq       = VECTOR_NUMBER_SCI3_TXI,
    .tei_irq       = VECTOR_NUMBER_SCI3_TEI,
    .ipl           = (12),
    .p_callback    = sci_i2c_master_callback,
    .p_context     = NULL,
    .p_extend      = &g_i2c0_cfg_extend,
};

/* Instance record of the panel's I2C master. */
const i2c_master_instance_t g_i2c0 =
{
    .p_ctrl = &g_i2c0_ctrl,
    .p_cfg  = &g_i2c0_cfg,
    .p_api  = &g_i2c_master_on_sci,
};

rtc_instance_ctrl_t g_rtc0_ctrl;

/* Automatic adjustment every 10 s, of type none: no correction is applied. */
const rtc_error_adjustment_cfg_t g_rtc0_err_cfg =
{
    .adjustment_mode   = RTC_ERROR_ADJUSTMENT_MODE_AUTOMATIC,
    .adjustment_period = RTC_ERROR_ADJUSTMENT_PERIOD_10_SECOND,
    .adjustment_type   = RTC_ERROR_ADJUSTMENT_NONE,
    .adjustment_value  = 0,
};

const rtc_cfg_t g_rtc0_cfg =
{
    .clock_source            = RTC_CLOCK_SOURCE_SUBCLK,
    .freq_compare_value_loco = 255,
    .p_err_cfg               = &g_rtc0_err_cfg,
    .alarm_ipl               = (2),
    .alarm_irq               = VECTOR_NUMBER_RTC_ALARM,
    .periodic_ipl            = (2),
    .periodic_irq            = VECTOR_NUMBER_RTC_PERIOD,
    .carry_ipl               = (2),
    .carry_irq               = VECTOR_NUMBER_RTC_CARRY,
    .p_callback              = rtc_callback,
    .p_context               = NULL,
    .p_extend                = NULL,
};

/* Instance record of the real-time clock. */
const rtc_instance_t g_rtc0 =
{
    .p_ctrl = &g_rtc0_ctrl,
    .p_cfg  = &g_rtc0_cfg,
    .p_api  = &g_rtc_on_rtc,
};
