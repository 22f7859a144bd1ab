/* Generated configuration of the program's instances: the A/D converter. */
#include "hal_data.h"

/* Supplies the converter setup that hal_entry passes to the driver: R_ADC_Open takes the control
   block and configuration, then R_ADC_ScanCfg takes the channel mask. Only the control block is
   writable, as the driver's state between calls. */
adc_instance_ctrl_t g_adc0_ctrl;

/* With clear-after-read on, reading a result also zeroes its register, so fetch each scan's result
   once and keep the copy. */
const adc_extended_cfg_t g_adc0_cfg_extend =
{
    .add_average_count   = ADC_ADD_OFF,
    .clearing            = ADC_CLEAR_AFTER_READ_ON,
    .trigger_group_b     = ADC_TRIGGER_SYNC_ELC,
    .double_trigger_mode = ADC_DOUBLE_TRIGGER_DISABLED,
    .adc_vref_control    = ADC_VREF_CONTROL_VREFH,
    .enable_adbuf        = 0,
    .window_a_irq        = FSP_INVALID_VECTOR,
    .window_b_irq        = FSP_INVALID_VECTOR,
    .window_a_ipl        = (255),
    .window_b_ipl        = (255),
};

/* A software-triggered single scan converts once per R_ADC_ScanStart, so the loop starts each one.
   The scan-end interrupt must stay enabled, because adc_callback is what ends the loop's wait. */
const adc_cfg_t g_adc0_cfg =
{
    .unit           = 0,
    .mode           = ADC_MODE_SINGLE_SCAN,
    .resolution     = ADC_RESOLUTION_12_BIT,
    .alignment      = ADC_ALIGNMENT_RIGHT,
    .trigger        = ADC_TRIGGER_SOFTWARE,
    .p_callback     = adc_callback,
    .p_context      = NULL,
    .p_extend       = &g_adc0_cfg_extend,
    .scan_end_irq   = VECTOR_NUMBER_ADC0_SCAN_END,
    .scan_end_ipl   = (2),
    .scan_end_b_irq = FSP_INVALID_VECTOR,
    .scan_end_b_ipl = (255),
};

/* Channel 0 (P000) alone. */
const adc_channel_cfg_t g_adc0_channel_cfg =
{
    .scan_mask          = ADC_MASK_CHANNEL_0,
    .scan_mask_group_b  = 0,
    .add_mask           = 0,
    .priority_group_a   = ADC_GROUP_A_PRIORITY_OFF,
    .sample_hold_mask   = 0,
    .sample_hold_states = 24,
};

/* Instance record of the A/D converter. */
const adc_instance_t g_adc0 =
{
    .p_ctrl        = &g_adc0_ctrl,
    .p_cfg         = &g_adc0_cfg,
    .p_channel_cfg = &g_adc0_channel_cfg,
    .p_api         = &g_adc_on_adc,
};
