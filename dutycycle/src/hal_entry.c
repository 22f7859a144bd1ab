/* dutycycle: a PWM output on P114 (GTIOC2B) at 1 kHz and 90 %, changed once to 10 kHz and 10 %, then left
 * running in hardware. hal_entry returns after the set-up. */
#include <assert.h>

#include "hal_data.h"

void hal_entry(void)
{
    fsp_err_t err = FSP_SUCCESS;

    err = R_GPT_Open(&g_timer0_ctrl, &g_timer0_cfg);
    assert(FSP_SUCCESS == err);

    /* The result is not tested. From the second period on the pin carries 1 kHz at 90 %. */
    (void) R_GPT_Start(&g_timer0_ctrl);

    R_BSP_SoftwareDelay(20, BSP_DELAY_UNITS_MILLISECONDS);
    R_BSP_SoftwareDelay(1000, BSP_DELAY_UNITS_MILLISECONDS);

    /* 10,000 counts: 100 us (10 kHz) from the next cycle end. The old duty lies beyond the new period, so
     * the pin stays high until the duty changes. */
    err = R_GPT_PeriodSet(&g_timer0_ctrl, 10000);
    assert(FSP_SUCCESS == err);

    R_BSP_SoftwareDelay(20, BSP_DELAY_UNITS_MILLISECONDS);

    /* High for 1,000 counts (10 us) of every 100 us from the next cycle end: 10 %. */
    err = R_GPT_DutyCycleSet(&g_timer0_ctrl, 1000, GPT_IO_PIN_GTIOCB);
    assert(FSP_SUCCESS == err);

    R_BSP_SoftwareDelay(20, BSP_DELAY_UNITS_MILLISECONDS);

    /* The count back to 0: the current period starts again, once. */
    err = R_GPT_Reset(&g_timer0_ctrl);
    assert(FSP_SUCCESS == err);

    R_BSP_SoftwareDelay(20, BSP_DELAY_UNITS_MILLISECONDS);
}
