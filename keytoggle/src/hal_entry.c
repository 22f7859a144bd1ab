/* keytoggle: each external interrupt on P005 (IRQ10, while the pin is low) writes the LED pin P404 and
 * inverts the level for the next one. All the work is in the callback; the main loop only idles. */
#include <assert.h>

#include "hal_data.h"

/* The level the next interrupt writes to P404; inverted bit by bit after each write (0, 0xFF, 0, ...). */
bsp_io_level_t level = BSP_IO_LEVEL_LOW;

void exit0_callback(external_irq_callback_args_t * p_args)
{
    FSP_PARAMETER_NOT_USED(p_args);

    R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_04_PIN_04, level ? BSP_IO_LEVEL_HIGH : BSP_IO_LEVEL_LOW);
    level = (bsp_io_level_t) ~level;

    /* Still inside the interrupt: paces the toggling while the pin is held low. */
    R_BSP_SoftwareDelay(10, BSP_DELAY_UNITS_MILLISECONDS);
}

void hal_entry(void)
{
    fsp_err_t err = FSP_SUCCESS;

    err = R_ICU_ExternalIrqOpen(&g_external_irq0_ctrl, &g_external_irq0_cfg);
    assert(FSP_SUCCESS == err);

    err = R_ICU_ExternalIrqEnable(&g_external_irq0_ctrl);
    assert(FSP_SUCCESS == err);

    while (1)
    {
        R_BSP_SoftwareDelay(10, BSP_DELAY_UNITS_MILLISECONDS);
    }
}
