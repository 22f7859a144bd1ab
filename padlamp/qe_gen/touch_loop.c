/* Generated touch application loop: scan, wait for the scan-complete flag, judge, set both LEDs from the
 * status word, wait 20 ms, scan again. A failed Open or ScanStart halts silently. */
#include "touch_loop.h"
#include "touch_tables.h"

uint64_t button_status;

/* Stops the program for good: nothing is printed and no pin changes again. (A no-operation keeps the
 * loop a loop in every build; an empty one may become a jump to itself that no instrumentation sees.) */
static void touch_halt (void)
{
    while (true)
    {
        __NOP();
    }
}

void qe_touch_main (void)
{
    fsp_err_t err;

    err = RM_TOUCH_Open(g_qe_touch_instance_config01.p_ctrl, g_qe_touch_instance_config01.p_cfg);
    if (FSP_SUCCESS != err)
    {
        touch_halt();
    }

    err = RM_TOUCH_ScanStart(g_qe_touch_instance_config01.p_ctrl);
    if (FSP_SUCCESS != err)
    {
        touch_halt();
    }

    while (true)
    {
        while (0 == g_qe_touch_flag)
        {
        }
        g_qe_touch_flag = 0;

        err = RM_TOUCH_DataGet(g_qe_touch_instance_config01.p_ctrl, &button_status, NULL, NULL);
        if (FSP_SUCCESS == err)
        {
            /* Each LED shows its own button after every judged scan: a status that goes straight from
             * one button to the other turns the released button's LED off as well. */
            if (1U == button_status)
            {
                R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_04_PIN_04, BSP_IO_LEVEL_HIGH);
                R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_04_PIN_05, BSP_IO_LEVEL_LOW);
            }
            else if (2U == button_status)
            {
                R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_04_PIN_04, BSP_IO_LEVEL_LOW);
                R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_04_PIN_05, BSP_IO_LEVEL_HIGH);
            }
            else
            {
                R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_04_PIN_04, BSP_IO_LEVEL_LOW);
                R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_04_PIN_05, BSP_IO_LEVEL_LOW);
            }
        }

        R_BSP_SoftwareDelay(20, BSP_DELAY_UNITS_MILLISECONDS);

        err = RM_TOUCH_ScanStart(g_qe_touch_instance_config01.p_ctrl);
        if (FSP_SUCCESS != err)
        {
            touch_halt();
        }
    }
}
