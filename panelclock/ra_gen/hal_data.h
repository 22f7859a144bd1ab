/* Generated configuration of the program's instances. */
#ifndef HAL_DATA_H_
#define HAL_DATA_H_

#include <stdint.h>
#include "bsp_api.h"
#include "common_data.h"
#include "vector_data.h"
#include "r_sci_i2c.h"
#include "r_i2c_master_api.h"
#include "r_rtc.h"
#include "r_rtc_api.h"

FSP_CPP_HEADER

/* I2C master on SCI3 (simple-I2C mode) to the OLED panel at 0x3C. */
extern const i2c_master_instance_t g_i2c0;
extern sci_i2c_instance_ctrl_t g_i2c0_ctrl;
extern const i2c_master_cfg_t g_i2c0_cfg;
extern const sci_i2c_extended_cfg_t g_i2c0_cfg_extend;

void sci_i2c_master_callback(i2c_master_callback_args_t * p_args);

/* Real-time clock on the sub-clock oscillator. */
extern const rtc_instance_t g_rtc0;
extern rtc_instance_ctrl_t g_rtc0_ctrl;
extern const rtc_cfg_t g_rtc0_cfg;
extern const rtc_error_adjustment_cfg_t g_rtc0_err_cfg;

void rtc_callback(rtc_callback_args_t * p_args);

FSP_CPP_FOOTER

#endif
