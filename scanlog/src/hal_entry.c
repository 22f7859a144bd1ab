/* scanlog: one software-started scan of ADC unit 0's channels 0 to 2 per second. At the end of each scan
 * the data transfer controller copies the three results into a RAM buffer before the scan-end interrupt
 * reaches the processor; the interrupt's callback re-arms the copy for the next scan. The main loop prints
 * the buffered values as voltages on the console. */
#include <assert.h>
#include <stdio.h>
#include "hal_data.h"

/* ADC unit 0's data register of channel 0; those of channels 1 and 2 are the next two halfwords. */
#define ADC0_DATA_REGISTER_CHANNEL_0 ((void *) 0x40170020U)

/* Results of channels 0, 1 and 2, right-aligned 12-bit; written by the transfer controller only. */
uint16_t adc_result_buffer[3] = {0};

/* Runs in the scan-end interrupt, after the controller's copy: re-arms the copy of the next scan. */
void adc_callback(adc_callback_args_t * p_args)
{
    if (ADC_EVENT_SCAN_COMPLETE != p_args->event)
    {
        return;
    }

    err = R_DTC_Reset(&g_transfer0_ctrl, ADC0_DATA_REGISTER_CHANNEL_0, adc_result_buffer, 1);
    if (FSP_SUCCESS != err)
    {
        __BKPT(1);
    }
}

void hal_entry(void)
{
    adc_status_t adc_status;

    err = R_SCI_UART_Open(&g_uart0_ctrl, &g_uart0_cfg);
    assert(FSP_SUCCESS == err);

    err = R_ADC_Open(&g_adc0_ctrl, &g_adc0_cfg);
    assert(FSP_SUCCESS == err);
    err = R_ADC_StatusGet(&g_adc0_ctrl, &adc_status);
    assert(FSP_SUCCESS == err);
    err = R_ADC_ScanCfg(&g_adc0_ctrl, &g_adc0_channel_cfg);
    assert(FSP_SUCCESS == err);

    /* The description the controller executes: from the data registers to the buffer. */
    g_transfer0_cfg.p_info->p_src  = ADC0_DATA_REGISTER_CHANNEL_0;
    g_transfer0_cfg.p_info->p_dest = adc_result_buffer;

    err = R_DTC_Open(&g_transfer0_ctrl, &g_transfer0_cfg);
    assert(FSP_SUCCESS == err);
    err = R_DTC_Enable(&g_transfer0_ctrl);
    assert(FSP_SUCCESS == err);

    while (1)
    {
        err = R_ADC_ScanStart(&g_adc0_ctrl);
        assert(FSP_SUCCESS == err);

        /* Read without waiting for this scan: channel 0 still shows the previous scan's value, channels 1 and 2
         * are read after channel 0's line has been sent, by when this scan has been copied. The quotient is
         * formed in single precision, then widened. */
        for (int i = 0; i < 3; i++)
        {
            printf("adc[%d]_v=%f\n", i, (double) ((float) adc_result_buffer[i] / 4095.0f) * 3.3);
        }

        R_BSP_SoftwareDelay(1000, BSP_DELAY_UNITS_MILLISECONDS);
    }
}
