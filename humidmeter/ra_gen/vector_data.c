/* Generated interrupt slot tables: the handler of each slot and the peripheral event routed to it. */
#include "vector_data.h"

BSP_DONT_REMOVE const fsp_vector_t g_vector_table[BSP_ICU_VECTOR_MAX_ENTRIES] BSP_PLACE_IN_SECTION(BSP_SECTION_APPLICATION_VECTORS) =
{
    [0] = sci_i2c_txi_isr,             /* SCI3 TXI (transmit data empty) */
    [1] = sci_i2c_tei_isr,             /* SCI3 TEI (transmit end) */
};

const bsp_interrupt_event_t g_interrupt_event_link_select[BSP_ICU_VECTOR_MAX_ENTRIES] =
{
    [0] = ELC_EVENT_SCI3_TXI,          /* SCI3 TXI (transmit data empty) */
    [1] = ELC_EVENT_SCI3_TEI,          /* SCI3 TEI (transmit end) */
};
