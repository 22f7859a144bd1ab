/* Generated interrupt slot tables: the handler of each slot and the peripheral event routed to it. */
#include "vector_data.h"

BSP_DONT_REMOVE const fsp_vector_t g_vector_table[BSP_ICU_VECTOR_MAX_ENTRIES] BSP_PLACE_IN_SECTION(BSP_SECTION_APPLICATION_VECTORS) =
{
    [0] = rtc_alarm_periodic_isr,      /* RTC ALARM (alarm match) */
    [1] = rtc_alarm_periodic_isr,      /* RTC PERIOD (periodic interrupt) */
    [2] = rtc_carry_isr,               /* RTC CARRY (seconds carry) */
    [3] = sci_i2c_txi_isr,             /* SCI3 TXI (transmit data empty) */
    [4] = sci_i2c_tei_isr,             /* SCI3 TEI (transmit end) */
};

const bsp_interrupt_event_t g_interrupt_event_link_select[BSP_ICU_VECTOR_MAX_ENTRIES] =
{
    [0] = ELC_EVENT_RTC_ALARM,         /* RTC ALARM (alarm match) */
    [1] = ELC_EVENT_RTC_PERIOD,        /* RTC PERIOD (periodic interrupt) */
    [2] = ELC_EVENT_RTC_CARRY,         /* RTC CARRY (seconds carry) */
    [3] = ELC_EVENT_SCI3_TXI,          /* SCI3 TXI (transmit data empty) */
    [4] = ELC_EVENT_SCI3_TEI,          /* SCI3 TEI (transmit end) */
};
