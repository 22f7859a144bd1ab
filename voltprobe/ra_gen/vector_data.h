/* Generated interrupt slots: handlers and slot numbers. */
#ifndef VECTOR_DATA_H
#define VECTOR_DATA_H

#include "bsp_api.h"
#include "bsp_irq.h"

FSP_CPP_HEADER

/* Number of interrupt slots in use, from slot 0 upward. */
#define VECTOR_DATA_IRQ_COUNT (1)

/* Kit handlers of the slots in use. */
void adc_scan_end_isr(void);

/* Slot numbers. */
#define VECTOR_NUMBER_ADC0_SCAN_END ((IRQn_Type) 0) /* ADC0 SCAN END (end of A/D scanning operation) */
#define ADC0_SCAN_END_IRQn          ((IRQn_Type) 0)

FSP_CPP_FOOTER

#endif
