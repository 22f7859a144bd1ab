/* Generated interrupt slots: handlers and slot numbers. */
#ifndef VECTOR_DATA_H
#define VECTOR_DATA_H

#include "bsp_api.h"
#include "bsp_irq.h"

FSP_CPP_HEADER

/* Number of interrupt slots in use, from slot 0 upward. */
#define VECTOR_DATA_IRQ_COUNT (4)

/* Kit handlers of the slots in use. */
void sci_spi_rxi_isr(void);
void sci_spi_txi_isr(void);
void sci_spi_tei_isr(void);
void sci_spi_eri_isr(void);

/* Slot numbers. */
#define VECTOR_NUMBER_SCI4_RXI ((IRQn_Type) 0) /* SCI4 RXI (receive data full) */
#define SCI4_RXI_IRQn          ((IRQn_Type) 0)
#define VECTOR_NUMBER_SCI4_TXI ((IRQn_Type) 1) /* SCI4 TXI (transmit data empty) */
#define SCI4_TXI_IRQn          ((IRQn_Type) 1)
#define VECTOR_NUMBER_SCI4_TEI ((IRQn_Type) 2) /* SCI4 TEI (transmit end) */
#define SCI4_TEI_IRQn          ((IRQn_Type) 2)
#define VECTOR_NUMBER_SCI4_ERI ((IRQn_Type) 3) /* SCI4 ERI (receive error) */
#define SCI4_ERI_IRQn          ((IRQn_Type) 3)

FSP_CPP_FOOTER

#endif
