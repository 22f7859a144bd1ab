/* Generated configuration of the program's instances: the PWM timer. */
#include "hal_data.h"

gpt_instance_ctrl_t g_timer0_ctrl;

/* Output B (GTIOC2B) drives its pin, low while the counter is stopped; output A is not used. No hardware
 * sources, no capture; the pin control is derived from the mode. */
const gpt_extended_cfg_t g_timer0_extend =
{
    .gtioca = { .output_enabled = false, .stop_level = GPT_PIN_LEVEL_LOW },
    .gtiocb = { .output_enabled = true,  .stop_level = GPT_PIN_LEVEL_LOW },
    .start_source          = GPT_SOURCE_NONE,
    .stop_source           = GPT_SOURCE_NONE,
    .clear_source          = GPT_SOURCE_NONE,
    .capture_a_source      = GPT_SOURCE_NONE,
    .capture_b_source      = GPT_SOURCE_NONE,
    .count_up_source       = GPT_SOURCE_NONE,
    .count_down_source     = GPT_SOURCE_NONE,
    .capture_filter_gtioca = GPT_CAPTURE_FILTER_NONE,
    .capture_filter_gtiocb = GPT_CAPTURE_FILTER_NONE,
    .capture_a_ipl         = (BSP_IRQ_DISABLED),
    .capture_b_ipl         = (BSP_IRQ_DISABLED),
    .capture_a_irq         = FSP_INVALID_VECTOR,
    .capture_b_irq         = FSP_INVALID_VECTOR,
    .p_pwm_cfg             = NULL,
    .gtior_setting.gtior   = 0U,
};

/* GPT channel 2 (32 bit), saw-wave PWM counting PCLKD at 100 MHz: 100,000 counts are 1 ms (1 kHz), high
 * for 90,000 of them (90 %). No cycle-end interrupt. */
const timer_cfg_t g_timer0_cfg =
{
    .mode              = TIMER_MODE_PWM,
    .period_counts     = (uint32_t) 100000,
    .source_div        = TIMER_SOURCE_DIV_1,
    .duty_cycle_counts = 90000,
    .channel           = 2,
    .cycle_end_ipl     = (BSP_IRQ_DISABLED),
    .cycle_end_irq     = FSP_INVALID_VECTOR,
    .p_callback        = NULL,
    .p_context         = NULL,
    .p_extend          = &g_timer0_extend,
};

/* Instance record of the PWM timer. */
const timer_instance_t g_timer0 =
{
    .p_ctrl = &g_timer0_ctrl,
    .p_cfg  = &g_timer0_cfg,
    .p_api  = &g_timer_on_gpt,
};
