/* Generated interrupt slot tables: the handler of each slot and the peripheral event routed to it. */
#include "vector_data.h"

BSP_DONT_REMOVE const fsp_vector_t g_vector_table[BSP_ICU_VECTOR_MAX_ENTRIES] BSP_PLACE_IN_SECTION(BSP_SECTION_APPLICATION_VECTORS) =
{
    [0] = r_icu_isr,                   /* ICU IRQ10 (external pin interrupt 10) */
};

const bsp_interrupt_event_t g_interrupt_event_link_select[BSP_ICU_VECTOR_MAX_ENTRIES] =
{
    [0] = ELC_EVENT_ICU_IRQ10,         /* ICU IRQ10 (external pin interrupt 10) */
};
