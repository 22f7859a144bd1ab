/* Generated interrupt slot tables: the handler of each slot and the peripheral event routed to it. */
#include "vector_data.h"

BSP_DONT_REMOVE const fsp_vector_t g_vector_table[BSP_ICU_VECTOR_MAX_ENTRIES] BSP_PLACE_IN_SECTION(BSP_SECTION_APPLICATION_VECTORS) =
{
    [0] = adc_scan_end_isr,            /* ADC0 SCAN END (end of A/D scanning operation) */
    [1] = sci_uart_rxi_isr,            /* SCI9 RXI (receive data full) */
    [2] = sci_uart_txi_isr,            /* SCI9 TXI (transmit data empty) */
    [3] = sci_uart_tei_isr,            /* SCI9 TEI (transmit end) */
    [4] = sci_uart_eri_isr,            /* SCI9 ERI (receive error) */
};

const bsp_interrupt_event_t g_interrupt_event_link_select[BSP_ICU_VECTOR_MAX_ENTRIES] =
{
    [0] = ELC_EVENT_ADC0_SCAN_END,     /* ADC0 SCAN END (end of A/D scanning operation) */
    [1] = ELC_EVENT_SCI9_RXI,          /* SCI9 RXI (receive data full) */
    [2] = ELC_EVENT_SCI9_TXI,          /* SCI9 TXI (transmit data empty) */
    [3] = ELC_EVENT_SCI9_TEI,          /* SCI9 TEI (transmit end) */
    [4] = ELC_EVENT_SCI9_ERI,          /* SCI9 ERI (receive error) */
};
