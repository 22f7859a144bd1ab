/* Generated interrupt slot tables: the handler of each slot and the peripheral event routed to it. */
#include "vector_data.h"

BSP_DONT_REMOVE const fsp_vector_t g_vector_table[BSP_ICU_VECTOR_MAX_ENTRIES] BSP_PLACE_IN_SECTION(BSP_SECTION_APPLICATION_VECTORS) =
{
    [0] = ctsu_write_isr,              /* CTSU WRITE (write request) */
    [1] = ctsu_read_isr,               /* CTSU READ (read request) */
    [2] = ctsu_end_isr,                /* CTSU END (end of scan) */
};

const bsp_interrupt_event_t g_interrupt_event_link_select[BSP_ICU_VECTOR_MAX_ENTRIES] =
{
    [0] = ELC_EVENT_CTSU_WRITE,        /* CTSU WRITE (write request) */
    [1] = ELC_EVENT_CTSU_READ,         /* CTSU READ (read request) */
    [2] = ELC_EVENT_CTSU_END,          /* CTSU END (end of scan) */
};
