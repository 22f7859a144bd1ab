/* Generated interrupt slots: handlers and slot numbers. */
#ifndef VECTOR_DATA_H
#define VECTOR_DATA_H

#include "bsp_api.h"
#include "bsp_irq.h"

FSP_CPP_HEADER

/* Number of interrupt slots in use, from slot 0 upward. */
#define VECTOR_DATA_IRQ_COUNT (5)

/* Kit handlers of the slots in use. */
void adc_scan_end_isr(void);
void sci_uart_rxi_isr(void);
void sci_uart_txi_isr(void);
void sci_uart_tei_isr(void);
void sci_uart_eri_isr(void);

/* Slot numbers. */
#define VECTOR_NUMBER_ADC0_SCAN_END ((IRQn_Type) 0) /* ADC0 SCAN END (end of A/D scanning operation) */
#define ADC0_SCAN_END_IRQn          ((IRQn_Type) 0)
#define VECTOR_NUMBER_SCI9_RXI      ((IRQn_Type) 1) /* SCI9 RXI (receive data full) */
#define SCI9_RXI_IRQn               ((IRQn_Type) 1)
#define VECTOR_NUMBER_SCI9_TXI      ((IRQn_Type) 2) /* SCI9 TXI (transmit data empty) */
#define SCI9_TXI_IRQn               ((IRQn_Type) 2)
#define VECTOR_NUMBER_SCI9_TEI      ((IRQn_Type) 3) /* SCI9 TEI (transmit end) */
#define SCI9_TEI_IRQn               ((IRQn_Type) 3)
#define VECTOR_NUMBER_SCI9_ERI      ((IRQn_Type) 4) /* SCI9 ERI (receive error) */
#define SCI9_ERI_IRQn               ((IRQn_Type) 4)

FSP_CPP_FOOTER

#endif
