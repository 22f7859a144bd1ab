/* voltprobe: channel 0 of ADC unit 0 sampled every 20 ms and converted to volts on a 3.3 V full scale. There
 * is no other output: a debugger watches the latest reading and voltage in two globals. */
#include <assert.h>
#include "hal_data.h"

/* Set by the scan-end callback, cleared by the loop before each scan. */
volatile bool scan_complete_flag = false;

/* Latest reading of channel 0 (0 to 4095) and the voltage it stands for (0.0 to 3.3 V). */
uint16_t adc_data1;
double   a0;

/* Runs in the scan-end interrupt: with this configuration only the scan-complete event occurs. */
void adc_callback(adc_callback_args_t * p_args)
{
    FSP_PARAMETER_NOT_USED(p_args);
    scan_complete_flag = true;
}

void hal_entry(void)
{
    fsp_err_t err = FSP_SUCCESS;

    err = R_ADC_Open(&g_adc0_ctrl, &g_adc0_cfg);
    assert(FSP_SUCCESS == err);

    err = R_ADC_ScanCfg(&g_adc0_ctrl, &g_adc0_channel_cfg);
    assert(FSP_SUCCESS == err);

    while (1)
    {
        scan_complete_flag = false;
        (void) R_ADC_ScanStart(&g_adc0_ctrl);

        while (!scan_complete_flag)
        {
            /* Wait for the end of this scan. */
        }

        err = R_ADC_Read(&g_adc0_ctrl, ADC_CHANNEL_0, &adc_data1);
        assert(FSP_SUCCESS == err);

        a0 = (double) adc_data1 / 4095.0 * 3.3;

        R_BSP_SoftwareDelay(20, BSP_DELAY_UNITS_MILLISECONDS);
    }
}
