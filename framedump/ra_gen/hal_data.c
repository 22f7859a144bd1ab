/* Generated configuration of the program's instances: the console UART and the idle timer. */
#include "hal_data.h"

sci_uart_instance_ctrl_t g_uart0_ctrl;

/* 100 MHz / (16 x (53 + 1)) = 115,741 bit/s: 115,200 baud nominal, +0.47 %. */
baud_setting_t g_uart0_baud_setting =
{
    .semr_baudrate_bits_b.abcse = 0,
    .semr_baudrate_bits_b.abcs  = 0,
    .semr_baudrate_bits_b.bgdm  = 1,
    .semr_baudrate_bits_b.brme  = 0,
    .cks  = 0,
    .brr  = 53,
    .mddr = 0,
};

const sci_uart_extended_cfg_t g_uart0_cfg_extend =
{
    .clock            = SCI_UART_CLOCK_INT,
    .rx_edge_start    = SCI_UART_START_BIT_FALLING_EDGE,
    .noise_cancel     = SCI_UART_NOISE_CANCELLATION_DISABLE,
    .p_baud_setting   = &g_uart0_baud_setting,
    .rx_fifo_trigger  = SCI_UART_RX_FIFO_TRIGGER_MAX,
    .flow_control_pin = (bsp_io_port_pin_t) UINT16_MAX,
    .flow_control     = SCI_UART_FLOW_CONTROL_RTS,
};

const uart_cfg_t g_uart0_cfg =
{
    .channel       = 9,
    .data_bits     = UART_DATA_BITS_8,
    .parity        = UART_PARITY_OFF,
    .stop_bits     = UART_STOP_BITS_1,
    .p_callback    = user_uart_callback,
    .p_context     = NULL,
    .p_extend      = &g_uart0_cfg_extend,
    .rxi_ipl       = (1),
    .rxi_irq       = VECTOR_NUMBER_SCI9_RXI,
    .txi_ipl       = (1),
    .txi_irq       = VECTOR_NUMBER_SCI9_TXI,
    .tei_ipl       = (1),
    .tei_irq       = VECTOR_NUMBER_SCI9_TEI,
    .eri_ipl       = (1),
    .eri_irq       = VECTOR_NUMBER_SCI9_ERI,
    .p_transfer_tx = NULL,
    .p_transfer_rx = NULL,
};

/* Instance record of the console UART. */
const uart_instance_t g_uart0 =
{
    .p_ctrl = &g_uart0_ctrl,
    .p_cfg  = &g_uart0_cfg,
    .p_api  = &g_uart_on_sci,
};

gpt_instance_ctrl_t g_timer0_ctrl;

/* Neither output pin is used; no hardware sources, no capture. */
const gpt_extended_cfg_t g_timer0_extend =
{
    .gtioca = { .output_enabled = false, .stop_level = GPT_PIN_LEVEL_LOW },
    .gtiocb = { .output_enabled = false, .stop_level = GPT_PIN_LEVEL_LOW },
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

/* GPT channel 0 (32 bit) counting PCLKD at 100 MHz: a period of 100,000,000 counts lasts 1.000 s. */
const timer_cfg_t g_timer0_cfg =
{
    .mode              = TIMER_MODE_PERIODIC,
    .period_counts     = (uint32_t) 100000000,
    .source_div        = TIMER_SOURCE_DIV_1,
    .duty_cycle_counts = 50000000,
    .channel           = 0,
    .cycle_end_ipl     = (2),
    .cycle_end_irq     = VECTOR_NUMBER_GPT0_COUNTER_OVERFLOW,
    .p_callback        = timer0_callback,
    .p_context         = NULL,
    .p_extend          = &g_timer0_extend,
};

/* Instance record of the idle timer. */
const timer_instance_t g_timer0 =
{
    .p_ctrl = &g_timer0_ctrl,
    .p_cfg  = &g_timer0_cfg,
    .p_api  = &g_timer_on_gpt,
};
