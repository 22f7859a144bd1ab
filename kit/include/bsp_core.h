/* Core intrinsics of the Cortex-M33: breakpoint, barriers, no-op, interrupt mask. */
#ifndef BSP_CORE_H
#define BSP_CORE_H

#include "fsp_common_api.h"

#if defined(__arm__)

#define __BKPT(value)   __asm volatile ("bkpt " #value)
#define __NOP()         __asm volatile ("nop")
#define __DSB()         __asm volatile ("dsb 0xF" ::: "memory")
#define __DMB()         __asm volatile ("dmb 0xF" ::: "memory")
#define __ISB()         __asm volatile ("isb 0xF" ::: "memory")
#define __WFI()         __asm volatile ("wfi")
#define __disable_irq() __asm volatile ("cpsid i" ::: "memory")
#define __enable_irq()  __asm volatile ("cpsie i" ::: "memory")

#else

/* On the virtual board the core's instructions are kit calls that the board carries out. */
FSP_CPP_HEADER
void kit_core_breakpoint(unsigned immediate);
void kit_core_barrier(void);
void kit_core_nop(void);
void kit_core_wait_for_interrupt(void);
void kit_core_irq_mask(bool masked);
FSP_CPP_FOOTER

#define __BKPT(value)   kit_core_breakpoint((unsigned) (value))
#define __NOP()         kit_core_nop()
#define __DSB()         kit_core_barrier()
#define __DMB()         kit_core_barrier()
#define __ISB()         kit_core_barrier()
#define __WFI()         kit_core_wait_for_interrupt()
#define __disable_irq() kit_core_irq_mask(true)
#define __enable_irq()  kit_core_irq_mask(false)

#endif

#endif
