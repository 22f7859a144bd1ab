/* Generated configuration of the program's instances. */
#ifndef HAL_DATA_H_
#define HAL_DATA_H_

#include <stdint.h>
#include "bsp_api.h"
#include "common_data.h"
#include "vector_data.h"
#include "r_icu.h"
#include "r_external_irq_api.h"

FSP_CPP_HEADER

/* External interrupt IRQ10 on P005, requested while the pin is low. */
extern const external_irq_instance_t g_external_irq0;
extern icu_instance_ctrl_t g_external_irq0_ctrl;
extern const external_irq_cfg_t g_external_irq0_cfg;

void exit0_callback(external_irq_callback_args_t * p_args);

FSP_CPP_FOOTER

#endif
