/* Generated interrupt slots: handlers and slot numbers. */
#ifndef VECTOR_DATA_H
#define VECTOR_DATA_H

#include "bsp_api.h"
#include "bsp_irq.h"

FSP_CPP_HEADER

/* Number of interrupt slots in use, from slot 0 upward. */
#define VECTOR_DATA_IRQ_COUNT (3)

/* Kit handlers of the slots in use. */
void ctsu_write_isr(void);
void ctsu_read_isr(void);
void ctsu_end_isr(void);

/* Slot numbers. */
#define VECTOR_NUMBER_CTSU_WRITE ((IRQn_Type) 0) /* CTSU WRITE (write request) */
#define CTSU_WRITE_IRQn          ((IRQn_Type) 0)
#define VECTOR_NUMBER_CTSU_READ  ((IRQn_Type) 1) /* CTSU READ (read request) */
#define CTSU_READ_IRQn           ((IRQn_Type) 1)
#define VECTOR_NUMBER_CTSU_END   ((IRQn_Type) 2) /* CTSU END (end of scan) */
#define CTSU_END_IRQn            ((IRQn_Type) 2)

FSP_CPP_FOOTER

#endif
