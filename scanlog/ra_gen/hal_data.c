/* Generated configuration of the program's instances: the console UART, the A/D converter and the transfer
 * unit that copies its results. */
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

adc_instance_ctrl_t g_adc0_ctrl;

const adc_extended_cfg_t g_adc0_cfg_extend =
{
    .add_average_count   = ADC_ADD_OFF,
    .clearing            = ADC_CLEAR_AFTER_READ_OFF,
    .trigger_group_b     = ADC_TRIGGER_SYNC_ELC,
    .double_trigger_mode = ADC_DOUBLE_TRIGGER_DISABLED,
    .adc_vref_control    = ADC_VREF_CONTROL_VREFH,
    .enable_adbuf        = 0,
    .window_a_irq        = FSP_INVALID_VECTOR,
    .window_b_irq        = FSP_INVALID_VECTOR,
    .window_a_ipl        = (255),
    .window_b_ipl        = (255),
};

const adc_cfg_t g_adc0_cfg =
{
    .unit           = 0,
    .mode           = ADC_MODE_SINGLE_SCAN,
    .resolution     = ADC_RESOLUTION_12_BIT,
    .alignment      = ADC_ALIGNMENT_RIGHT,
    .trigger        = ADC_TRIGGER_SOFTWARE,
    .p_callback     = adc_callback,
    .p_context      = NULL,
    .p_extend       = &g_adc0_cfg_extend,
    .scan_end_irq   = VECTOR_NUMBER_ADC0_SCAN_END,
    .scan_end_ipl   = (0),
    .scan_end_b_irq = FSP_INVALID_VECTOR,
    .scan_end_b_ipl = (255),
};

/* Channels 0, 1 and 2 (P000, P001, P002) in one scan. */
const adc_channel_cfg_t g_adc0_channel_cfg =
{
    .scan_mask          = ADC_MASK_CHANNEL_0 | ADC_MASK_CHANNEL_1 | ADC_MASK_CHANNEL_2,
    .scan_mask_group_b  = 0,
    .add_mask           = 0,
    .priority_group_a   = ADC_GROUP_A_PRIORITY_OFF,
    .sample_hold_mask   = 0,
    .sample_hold_states = 24,
};

/* Instance record of the A/D converter. */
const adc_instance_t g_adc0 =
{
    .p_ctrl        = &g_adc0_ctrl,
    .p_cfg         = &g_adc0_cfg,
    .p_channel_cfg = &g_adc0_channel_cfg,
    .p_api         = &g_adc_on_adc,
};

dtc_instance_ctrl_t g_transfer0_ctrl;

/* One block of three halfwords per scan end, the source returning to its start after the block; the
 * interrupt goes on to the processor after the last (only) block. Source and destination are set at start.
 * Writable: the controller writes its updated addresses and counts back into it. */
transfer_info_t g_transfer0_info =
{
    .dest_addr_mode = TRANSFER_ADDR_MODE_INCREMENTED,
    .repeat_area    = TRANSFER_REPEAT_AREA_SOURCE,
    .irq            = TRANSFER_IRQ_END,
    .chain_mode     = TRANSFER_CHAIN_MODE_DISABLED,
    .src_addr_mode  = TRANSFER_ADDR_MODE_INCREMENTED,
    .size           = TRANSFER_SIZE_2_BYTE,
    .mode           = TRANSFER_MODE_BLOCK,
    .p_dest         = (void *) NULL,
    .p_src          = (void const *) NULL,
    .num_blocks     = 1,
    .length         = 3,
};

const dtc_extended_cfg_t g_transfer0_cfg_extend =
{
    .activation_source = VECTOR_NUMBER_ADC0_SCAN_END,
};

const transfer_cfg_t g_transfer0_cfg =
{
    .p_info   = &g_transfer0_info,
    .p_extend = &g_transfer0_cfg_extend,
};

/* Instance record of the transfer unit. */
const transfer_instance_t g_transfer0 =
{
    .p_ctrl = &g_transfer0_ctrl,
    .p_cfg  = &g_transfer0_cfg,
    .p_api  = &g_transfer_on_dtc,
};
