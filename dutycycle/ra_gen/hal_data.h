/* Generated configuration of the program's instances. */
#ifndef HAL_DATA_H_
#define HAL_DATA_H_

#include <stdint.h>
#include "bsp_api.h"
#include "bsp_irq.h"
#include "common_data.h"
#include "r_gpt.h"
#include "r_timer_api.h"

FSP_CPP_HEADER

/* PWM timer on GPT channel 2, output GTIOC2B on P114: 1 kHz, 90 % duty at open. */
extern const timer_instance_t g_timer0;
extern gpt_instance_ctrl_t g_timer0_ctrl;
extern const timer_cfg_t g_timer0_cfg;
extern const gpt_extended_cfg_t g_timer0_extend;

FSP_CPP_FOOTER

#endif
