/* Generated configuration of the program's instances: the D/A converter. */
#include "hal_data.h"

dac_instance_ctrl_t g_dac0_ctrl;

/* The 12-bit code in bits 0-11 of the data register, the output through the amplifier, no charge pump. */
const dac_extended_cfg_t g_dac0_ext_cfg =
{
    .enable_charge_pump       = false,
    .data_format              = DAC_DATA_FORMAT_FLUSH_RIGHT,
    .output_amplifier_enabled = true,
};

/* Channel 0, not synchronised with the A/D converter. */
const dac_cfg_t g_dac0_cfg =
{
    .channel            = 0,
    .ad_da_synchronized = false,
    .p_extend           = &g_dac0_ext_cfg,
};

/* Instance record of the converter. */
const dac_instance_t g_dac0 =
{
    .p_ctrl = &g_dac0_ctrl,
    .p_cfg  = &g_dac0_cfg,
    .p_api  = &g_dac_on_dac,
};
