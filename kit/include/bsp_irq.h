/* Interrupt slot tables of a program and the conventions of the generated configuration around them. */
#ifndef BSP_IRQ_H
#define BSP_IRQ_H

#include "bsp_api.h"

FSP_CPP_HEADER

/* Priority of an interrupt that is not used. */
#define BSP_IRQ_DISABLED (0xFFU)

/* Placement of the program's slot table directly after the 16 system vectors. */
#define BSP_SECTION_APPLICATION_VECTORS ".application_vectors"
#define BSP_PLACE_IN_SECTION(x)         __attribute__((section(x)))
#define BSP_DONT_REMOVE                 __attribute__((used))

/* Handler of slot n, and the peripheral event routed to slot n (0 for a free slot). A program that uses
 * no interrupt defines neither table; the kit then applies empty ones. */
extern const fsp_vector_t          g_vector_table[BSP_ICU_VECTOR_MAX_ENTRIES];
extern const bsp_interrupt_event_t g_interrupt_event_link_select[BSP_ICU_VECTOR_MAX_ENTRIES];

FSP_CPP_FOOTER

#endif
