/* rampout: an eight-step staircase sawtooth on the D/A converter's channel 0 (P014), paced only by its
 * own counting loop. */
#include <assert.h>

#include "hal_data.h"

void hal_entry(void)
{
    fsp_err_t err = FSP_SUCCESS;
    uint16_t value = 0;

    err = R_DAC_Open(&g_dac0_ctrl, &g_dac0_cfg);
    assert(FSP_SUCCESS == err);

    err = R_DAC_Start(&g_dac0_ctrl);
    assert(FSP_SUCCESS == err);

    while (1)
    {
        /* After the write of 4096 (code 0) the count starts again from 5: the 0 level is 4 passes shorter. */
        if (value >= 4096)
        {
            value = 4;
        }

        value++;

        /* Every 512 passes: 512, 1024, ..., 3584, then 4096, whose low twelve bits are 0. */
        if (0 == (value & 0x1FF))
        {
            err = R_DAC_Write(&g_dac0_ctrl, value);
            assert(FSP_SUCCESS == err);
        }
    }
}
