/* Generated configuration of the program's instances. */
#ifndef HAL_DATA_H_
#define HAL_DATA_H_

#include <stdint.h>
#include "bsp_api.h"
#include "common_data.h"
#include "vector_data.h"
#include "r_adc.h"
#include "r_adc_api.h"

FSP_CPP_HEADER

/* A/D converter unit 0: single scans of channel 0, started by software, clear-after-read on. */
extern const adc_instance_t g_adc0;
extern adc_instance_ctrl_t g_adc0_ctrl;
extern const adc_cfg_t g_adc0_cfg;
extern const adc_extended_cfg_t g_adc0_cfg_extend;
extern const adc_channel_cfg_t g_adc0_channel_cfg;

void adc_callback(adc_callback_args_t * p_args);

FSP_CPP_FOOTER

#endif
