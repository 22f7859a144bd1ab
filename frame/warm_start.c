/* Warm-start hook shared by every program: the reset handler calls it at three points of start-up. */
#include "hal_data.h"

void R_BSP_WarmStart(bsp_warm_start_event_t event)
{
    if (BSP_WARM_START_RESET == event)
    {
        /* Clocks are not set up yet and RAM is not initialised: nothing to do. */
    }

    if (BSP_WARM_START_POST_C == event)
    {
        /* Clocks are final and RAM is initialised: put every pin of the table in its function. */
        R_IOPORT_Open(&g_ioport_ctrl, g_ioport.p_cfg);
    }
}
