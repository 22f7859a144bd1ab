/* Generated configuration of the program's instances. */
#ifndef HAL_DATA_H_
#define HAL_DATA_H_

#include <stdint.h>
#include "bsp_api.h"
#include "common_data.h"
#include "r_dac.h"
#include "r_dac_api.h"

FSP_CPP_HEADER

/* D/A converter channel 0, output DA0 on P014. */
extern const dac_instance_t g_dac0;
extern dac_instance_ctrl_t g_dac0_ctrl;
extern const dac_cfg_t g_dac0_cfg;
extern const dac_extended_cfg_t g_dac0_ext_cfg;

FSP_CPP_FOOTER

#endif
