/* Generated configuration of the program's instances. */
#ifndef HAL_DATA_H_
#define HAL_DATA_H_

#include <stdint.h>
#include "bsp_api.h"
#include "common_data.h"
#include "vector_data.h"
#include "r_sci_i2c.h"
#include "r_i2c_master_api.h"

FSP_CPP_HEADER

/* I2C master on SCI3 (simple-I2C mode), the HS300x sensor at 0x44, 400 kbit/s class. */
extern const i2c_master_instance_t g_i2c0;
extern sci_i2c_instance_ctrl_t g_i2c0_ctrl;
extern const i2c_master_cfg_t g_i2c0_cfg;
extern const sci_i2c_extended_cfg_t g_i2c0_cfg_extend;

void sci_i2c_master_callback(i2c_master_callback_args_t * p_args);

FSP_CPP_FOOTER

#endif
