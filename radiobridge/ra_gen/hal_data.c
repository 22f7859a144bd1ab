/* Generated configuration of the program's instances: the console UART (the program copies it for the module link). */
#include "hal_data.h"

/* Describes the UART as a chain of records: the instance names the control block, settings and
   driver functions, the settings point to the extension, and that to the rate divisors. The
   program opens this link first, since start-up errors of the module link are printed on it. */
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

/* The module link's copy replaces only the rate record, so other changes here reach both links. */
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

/* Frame format and priority 2 carry over to the module link; with no transfer units, interrupts
   move the data. */
const uart_cfg_t g_uart0_cfg =
{
    .channel       = 9,
    .data_bits     = UART_DATA_BITS_8,
    .parity        = UART_PARITY_OFF,
    .stop_bits     = UART_STOP_BITS_1,
    .p_callback    = user_uart_callback,
    .p_context     = NULL,
    .p_extend      = &g_uart0_cfg_extend,
    .rxi_ipl       = (2),
    .rxi_irq       = VECTOR_NUMBER_SCI9_RXI,
    .txi_ipl       = (2),
    .txi_irq       = VECTOR_NUMBER_SCI9_TXI,
    .tei_ipl       = (2),
    .tei_irq       = VECTOR_NUMBER_SCI9_TEI,
    .eri_ipl       = (2),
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
