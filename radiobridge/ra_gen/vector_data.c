/* Generated interrupt slot tables: the handler of each slot and the peripheral event routed to it. Slots 4 to 7
 * serve the module link, whose instance the program builds at run time. */
#include "vector_data.h"

BSP_DONT_REMOVE const fsp_vector_t g_vector_table[BSP_ICU_VECTOR_MAX_ENTRIES] BSP_PLACE_IN_SECTION(BSP_SECTION_APPLICATION_VECTORS) =
{
    [0] = sci_uart_rxi_isr,            /* SCI9 RXI (receive data full) */
    [1] = sci_uart_txi_isr,            /* SCI9 TXI (transmit data empty) */
    [2] = sci_uart_tei_isr,            /* SCI9 TEI (transmit end) */
    [3] = sci_uart_eri_isr,            /* SCI9 ERI (receive error) */
    [4] = sci_uart_rxi_isr,            /* SCI0 RXI (receive data full) */
    [5] = sci_uart_txi_isr,            /* SCI0 TXI (transmit data empty) */
    [6] = sci_uart_tei_isr,            /* SCI0 TEI (transmit end) */
    [7] = sci_uart_eri_isr,            /* SCI0 ERI (receive error) */
};

const bsp_interrupt_event_t g_interrupt_event_link_select[BSP_ICU_VECTOR_MAX_ENTRIES] =
{
    [0] = ELC_EVENT_SCI9_RXI,          /* SCI9 RXI (receive data full) */
    [1] = ELC_EVENT_SCI9_TXI,          /* SCI9 TXI (transmit data empty) */
    [2] = ELC_EVENT_SCI9_TEI,          /* SCI9 TEI (transmit end) */
    [3] = ELC_EVENT_SCI9_ERI,          /* SCI9 ERI (receive error) */
    [4] = ELC_EVENT_SCI0_RXI,          /* SCI0 RXI (receive data full) */
    [5] = ELC_EVENT_SCI0_TXI,          /* SCI0 TXI (transmit data empty) */
    [6] = ELC_EVENT_SCI0_TEI,          /* SCI0 TEI (transmit end) */
    [7] = ELC_EVENT_SCI0_ERI,          /* SCI0 ERI (receive error) */
};
