/* Generated configuration of the program's instances: the external interrupt. */
#include "hal_data.h"

icu_instance_ctrl_t g_external_irq0_ctrl;

/* IRQ10 (P005) at priority 2 on slot 0, requested while the pin is low; no digital filter (its sampling
 * clock would be PCLKB / 64). */
const external_irq_cfg_t g_external_irq0_cfg =
{
    .channel       = 10,
    .ipl           = (2),
    .irq           = VECTOR_NUMBER_ICU_IRQ10,
    .trigger       = EXTERNAL_IRQ_TRIG_LEVEL_LOW,
    .pclk_div      = EXTERNAL_IRQ_PCLK_DIV_BY_64,
    .filter_enable = false,
    .p_callback    = exit0_callback,
    .p_context     = NULL,
    .p_extend      = NULL,
};

/* Instance record of the external interrupt. */
const external_irq_instance_t g_external_irq0 =
{
    .p_ctrl = &g_external_irq0_ctrl,
    .p_cfg  = &g_external_irq0_cfg,
    .p_api  = &g_external_irq_on_icu,
};
