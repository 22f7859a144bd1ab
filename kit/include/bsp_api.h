/* Board support: start-up hooks, busy-wait delay, interrupt tables, pins and core intrinsics. */
#ifndef BSP_API_H
#define BSP_API_H

#include "fsp_common_api.h"
#include "bsp_io.h"
#include "bsp_elc.h"
#include "bsp_core.h"

FSP_CPP_HEADER

/* Number of interrupt slots after the 16 system vectors. */
#define BSP_ICU_VECTOR_MAX_ENTRIES (96U)

/* The three points of start-up at which the program's hook is called. */
typedef enum e_bsp_warm_start_event
{
    BSP_WARM_START_RESET      = 0,
    BSP_WARM_START_POST_CLOCK = 1,
    BSP_WARM_START_POST_C     = 2,
} bsp_warm_start_event_t;

/* Units of the busy-wait delay, in microseconds per count. */
typedef enum e_bsp_delay_units
{
    BSP_DELAY_UNITS_SECONDS      = 1000000,
    BSP_DELAY_UNITS_MILLISECONDS = 1000,
    BSP_DELAY_UNITS_MICROSECONDS = 1,
} bsp_delay_units_t;

/* Handler of an interrupt slot. */
typedef void (* fsp_vector_t)(void);

/* Interrupt slot number (IRQ number); negative means "not used". */
typedef int16_t IRQn_Type;
#define FSP_INVALID_VECTOR ((IRQn_Type) -32768)

/* Core clock in Hz, computed during start-up from the clock registers. */
extern uint32_t SystemCoreClock;

/* The program's warm-start hook, called by the reset handler for each event in turn. */
void R_BSP_WarmStart(bsp_warm_start_event_t event);

/* Busy-waits at least delay x units microseconds; interrupts keep running. */
void R_BSP_SoftwareDelay(uint32_t delay, bsp_delay_units_t units);

/* The interrupt slot being served, for handlers shared between slots. */
IRQn_Type R_FSP_CurrentIrqGet(void);

/* Program entry called by the reset handler, and the program's own entry called by it. */
int  main(void);
void hal_entry(void);

FSP_CPP_FOOTER

#endif
