/* Generated interrupt slots: handlers and slot numbers. */
#ifndef VECTOR_DATA_H
#define VECTOR_DATA_H

#include "bsp_api.h"
#include "bsp_irq.h"

FSP_CPP_HEADER

/* Number of interrupt slots in use, from slot 0 upward. */
#define VECTOR_DATA_IRQ_COUNT (5)

/* Kit handlers of the slots in use. */
void rtc_alarm_periodic_isr(void);
void rtc_carry_isr(void);
void sci_i2c_txi_isr(void);
void sci_i2c_tei_isr(void);

/* Slot numbers. */
#define VECTOR_NUMBER_RTC_ALARM  ((IRQn_Type) 0) /* RTC ALARM (alarm match) */
#define RTC_ALARM_IRQn           ((IRQn_Type) 0)
#define VECTOR_NUMBER_RTC_PERIOD ((IRQn_Type) 1) /* RTC PERIOD (periodic interrupt) */
#define RTC_PERIOD_IRQn          ((IRQn_Type) 1)
#define VECTOR_NUMBER_RTC_CARRY  ((IRQn_Type) 2) /* RTC CARRY (seconds carry) */
#define RTC_CARRY_IRQn           ((IRQn_Type) 2)
#define VECTOR_NUMBER_SCI3_TXI   ((IRQn_Type) 3) /* SCI3 TXI (transmit data empty) */
#define SCI3_TXI_IRQn            ((IRQn_Type) 3)
#define VECTOR_NUMBER_SCI3_TEI   ((IRQn_Type) 4) /* SCI3 TEI (transmit end) */
#define SCI3_TEI_IRQn            ((IRQn_Type) 4)

FSP_CPP_FOOTER

#endif
