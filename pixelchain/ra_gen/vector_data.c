/* Generated interrupt slot tables: the handler of each slot and the peripheral event routed to it. */
#include "vector_data.h"

BSP_DONT_REMOVE const fsp_vector_t g_vector_table[BSP_ICU_VECTOR_MAX_ENTRIES] BSP_PLACE_IN_SECTION(BSP_SECTION_APPLICATION_VECTORS) =
{
    [0] = sci_spi_rxi_isr,             /* SCI4 RXI (receive data full) */
    [1] = sci_spi_txi_isr,             /* SCI4 TXI (transmit data empty) */
    [2] = sci_spi_tei_isr,             /* SCI4 TEI (transmit end) */
    [3] = sci_spi_eri_isr,             /* SCI4 ERI (receive error) */
};

const bsp_interrupt_event_t g_interrupt_event_link_select[BSP_ICU_VECTOR_MAX_ENTRIES] =
{
    [0] = ELC_EVENT_SCI4_RXI,          /* SCI4 RXI (receive data full) */
    [1] = ELC_EVENT_SCI4_TXI,          /* SCI4 TXI (transmit data empty) */
    [2] = ELC_EVENT_SCI4_TEI,          /* SCI4 TEI (transmit end) */
    [3] = ELC_EVENT_SCI4_ERI,          /* SCI4 ERI (receive error) */
};
