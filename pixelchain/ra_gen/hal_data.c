/* Generated configuration of the program's instances: SCI4 as a simple-SPI master and its two transfer
 * units. */
#include "hal_data.h"

/* The control block is the driver's working state, so it is writable, while the configuration
   records that point to fixed settings are const. */
dtc_instance_ctrl_t g_transfer0_ctrl;

/* Source, destination and length are filled in by the SPI driver. */
transfer_info_t g_transfer0_info =
{
    .dest_addr_mode = TRANSFER_ADDR_MODE_FIXED,
    .repeat_area    = TRANSFER_REPEAT_AREA_SOURCE,
    .irq            = TRANSFER_IRQ_END,
    .chain_mode     = TRANSFER_CHAIN_MODE_DISABLED,
    .src_addr_mode  = TRANSFER_ADDR_MODE_INCREMENTED,
    .size           = TRANSFER_SIZE_1_BYTE,
    .mode           = TRANSFER_MODE_NORMAL,
    .p_dest     = (void *) NULL,
    .p_src      = (void const *) NULL,
    .num_blocks = 0,
    .length     = 0,
};

/* Each SCI4 transmit interrupt request starts one transfer of one byte. The vector must be the
   same as `txi_irq` in the SPI configuration, or the unit would wait on another event. */
const dtc_extended_cfg_t g_transfer0_cfg_extend =
{
    .activation_source = VECTOR_NUMBER_SCI4_TXI,
};

const transfer_cfg_t g_transfer0_cfg =
{
    .p_info   = &g_transfer0_info,
    .p_extend = &g_transfer0_cfg_extend,
};

/* Ties state, settings and the DTC's functions together; the SPI configuration reaches the unit
   through this record. */
const transfer_instance_t g_transfer0 =
{
    .p_ctrl = &g_transfer0_ctrl,
    .p_cfg  = &g_transfer0_cfg,
    .p_api  = &g_transfer_on_dtc,
};

dtc_instance_ctrl_t g_transfer1_ctrl;

/* The mirror of the transmit unit: the source stays on one address while the destination steps
   through memory a byte at a time. It is writable because its addresses and length are not known
   until a transfer is set up. */
transfer_info_t g_transfer1_info =
{
    .dest_addr_mode = TRANSFER_ADDR_MODE_INCREMENTED,
    .repeat_area    = TRANSFER_REPEAT_AREA_DESTINATION,
    .irq            = TRANSFER_IRQ_END,
    .chain_mode     = TRANSFER_CHAIN_MODE_DISABLED,
    .src_addr_mode  = TRANSFER_ADDR_MODE_FIXED,
    .size           = TRANSFER_SIZE_1_BYTE,
    .mode           = TRANSFER_MODE_NORMAL,
    .p_dest     = (void *) NULL,
    .p_src      = (void const *) NULL,
    .num_blocks = 0,
    .length     = 0,
};

/* Must match `rxi_irq` in the SPI configuration, as the transmit source matches `txi_irq`. */
const dtc_extended_cfg_t g_transfer1_cfg_extend =
{
    .activation_source = VECTOR_NUMBER_SCI4_RXI,
};

const transfer_cfg_t g_transfer1_cfg =
{
    .p_info   = &g_transfer1_info,
    .p_extend = &g_transfer1_cfg_extend,
};

const transfer_instance_t g_transfer1 =
{
    .p_ctrl = &g_transfer1_ctrl,
    .p_cfg  = &g_transfer1_cfg,
    .p_api  = &g_transfer_on_dtc,
};

sci_spi_instance_ctrl_t g_spi0_ctrl;

/* 100 MHz / (4 x (3 + 1)) = 6.25 Mbit/s: 160 ns per bit, no modulation. */
const sci_spi_extended_cfg_t g_spi0_cfg_extend =
{
    .clk_div =
    {
        .brr  = 3,
        .cks  = 0,
        .mddr = 0,
    },
};

/* Both directions have a transfer unit, so the DTC moves the bytes instead of an interrupt handler
   per byte. The highest bit of each byte goes out first, so a pulse pattern in a buffer reads from
   bit 7 down, 160 ns a bit. The program has to define `sci_spi_callback`, which the driver calls
   with its events. */
const spi_cfg_t g_spi0_cfg =
{
    .channel        = 4,
    .operating_mode = SPI_MODE_MASTER,
    .clk_phase      = SPI_CLK_PHASE_EDGE_ODD,
    .clk_polarity   = SPI_CLK_POLARITY_LOW,
    .mode_fault     = SPI_MODE_FAULT_ERROR_DISABLE,
    .bit_order      = SPI_BIT_ORDER_MSB_FIRST,
    .p_transfer_tx  = &g_transfer0,
    .p_transfer_rx  = &g_transfer1,
    .p_callback     = sci_spi_callback,
    .p_context      = NULL,
    .p_extend       = &g_spi0_cfg_extend,
    .rxi_ipl        = (2),
    .rxi_irq        = VECTOR_NUMBER_SCI4_RXI,
    .txi_ipl        = (2),
    .txi_irq        = VECTOR_NUMBER_SCI4_TXI,
    .tei_ipl        = (2),
    .tei_irq        = VECTOR_NUMBER_SCI4_TEI,
    .eri_ipl        = (2),
    .eri_irq        = VECTOR_NUMBER_SCI4_ERI,
};

/* Instance record of the SPI. */
const spi_instance_t g_spi0 =
{
    .p_ctrl = &g_spi0_ctrl,
    .p_cfg  = &g_spi0_cfg,
    .p_api  = &g_spi_on_sci,
};
