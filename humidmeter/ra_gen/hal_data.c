/* Generated configuration of the program's instances: the I2C master. */
#include "hal_data.h"

sci_i2c_instance_ctrl_t g_i2c0_ctrl;

/* 100 MHz / (32 x (3 + 1)) x 131 / 256 = 399,780 bit/s; SDA output delay 30 cycles of 100 MHz (300 ns). */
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
    .slave         = 0x44,
    .addr_mode     = I2C_MASTER_ADDR_MODE_7BIT,
    .p_transfer_tx = NULL,
    .p_transfer_rx = NULL,
    .p_callback    = sci_i2c_master_callback,
    .p_context     = NULL,
    .rxi_irq       = FSP_INVALID_VECTOR,
    .txi_irq       = VECTOR_NUMBER_SCI3_TXI,
    .tei_irq       = VECTOR_NUMBER_SCI3_TEI,
    .ipl           = (2),
    .p_extend      = &g_i2c0_cfg_extend,
};

/* Instance record of the I2C master. */
const i2c_master_instance_t g_i2c0 =
{
    .p_ctrl = &g_i2c0_ctrl,
    .p_cfg  = &g_i2c0_cfg,
    .p_api  = &g_i2c_master_on_sci,
};
