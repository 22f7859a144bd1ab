/* D/A converter driver on the 12-bit converter (DAC12). */
#ifndef R_DAC_H
#define R_DAC_H

#include "r_dac_api.h"

FSP_CPP_HEADER

/* Extension of the converter configuration for this driver. */
typedef struct st_dac_extended_cfg
{
    bool              enable_charge_pump;       ///< Charge pump on (low supply voltages)
    dac_data_format_t data_format;              ///< Where the code sits in the data register
    bool              output_amplifier_enabled; ///< Output through the channel's amplifier
} dac_extended_cfg_t;

/* Control block of an instance: zero until opened, written only by the driver. */
typedef struct st_dac_instance_ctrl
{
    uint8_t  channel;                   ///< Converter channel
    uint32_t open;                      ///< Marks the instance open
    bool     output_amplifier_enabled;  ///< Output through the amplifier
} dac_instance_ctrl_t;

/* Operation table of this driver. */
extern const dac_api_t g_dac_on_dac;

fsp_err_t R_DAC_Open(dac_ctrl_t * const p_api_ctrl, dac_cfg_t const * const p_cfg);
fsp_err_t R_DAC_Write(dac_ctrl_t * const p_api_ctrl, uint16_t value);
fsp_err_t R_DAC_Start(dac_ctrl_t * const p_api_ctrl);
fsp_err_t R_DAC_Stop(dac_ctrl_t * const p_api_ctrl);
fsp_err_t R_DAC_Close(dac_ctrl_t * const p_api_ctrl);

FSP_CPP_FOOTER

#endif
