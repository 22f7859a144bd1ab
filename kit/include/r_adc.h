/* A/D converter driver on the 12-bit converter (ADC12), group A scans. */
#ifndef R_ADC_H
#define R_ADC_H

#include "r_adc_api.h"

FSP_CPP_HEADER

/* Channel masks of a scan: bit n for channel n. */
typedef enum e_adc_mask
{
    ADC_MASK_OFF       = 0,
    ADC_MASK_CHANNEL_0 = (1U << 0),
    ADC_MASK_CHANNEL_1 = (1U << 1),
    ADC_MASK_CHANNEL_2 = (1U << 2),
    ADC_MASK_CHANNEL_3 = (1U << 3),
    ADC_MASK_CHANNEL_4 = (1U << 4),
    ADC_MASK_CHANNEL_5 = (1U << 5),
    ADC_MASK_CHANNEL_6 = (1U << 6),
    ADC_MASK_CHANNEL_7 = (1U << 7),
} adc_mask_t;

/* Addition or averaging of repeated conversions. */
typedef enum e_adc_add
{
    ADC_ADD_OFF             = 0,
    ADC_ADD_TWO             = 1,
    ADC_ADD_THREE           = 2,
    ADC_ADD_FOUR            = 3,
    ADC_ADD_SIXTEEN         = 5,
    ADC_ADD_AVERAGE_TWO     = 0x81,
    ADC_ADD_AVERAGE_FOUR    = 0x83,
} adc_add_t;

/* Whether a data register reads as 0 once it has been read. */
typedef enum e_adc_clear
{
    ADC_CLEAR_AFTER_READ_OFF = 0,
    ADC_CLEAR_AFTER_READ_ON  = 1,
} adc_clear_t;

/* Double triggering of one channel. */
typedef enum e_adc_double_trigger
{
    ADC_DOUBLE_TRIGGER_DISABLED         = 0,
    ADC_DOUBLE_TRIGGER_ENABLED          = 1,
    ADC_DOUBLE_TRIGGER_ENABLED_EXTENDED = 2,
} adc_double_trigger_t;

/* Reference of the converter. */
typedef enum e_adc_vref_control
{
    ADC_VREF_CONTROL_VREFH       = 0,   ///< The VREFH0 and VREFL0 pins
    ADC_VREF_CONTROL_AVCC0_AVSS0 = 1,   ///< The analogue supply
} adc_vref_control_t;

/* Whether group A, triggered, interrupts a scan of group B. */
typedef enum e_adc_group_a
{
    ADC_GROUP_A_PRIORITY_OFF             = 0,
    ADC_GROUP_A_GROUP_B_WAIT_FOR_TRIGGER = 1,
    ADC_GROUP_A_GROUP_B_RESTART_SCAN     = 3,
    ADC_GROUP_A_GROUP_B_CONTINUOUS_SCAN  = 0x8001,
} adc_group_a_t;

/* Extension of the configuration for this driver. */
typedef struct st_adc_extended_cfg
{
    adc_add_t            add_average_count;   ///< Addition or averaging
    adc_clear_t          clearing;            ///< Clear-after-read
    adc_trigger_t        trigger_group_b;     ///< What starts a scan of group B
    adc_double_trigger_t double_trigger_mode; ///< Double triggering
    adc_vref_control_t   adc_vref_control;    ///< Reference
    uint8_t              enable_adbuf;        ///< 1: internal reference buffer on
    IRQn_Type            window_a_irq;        ///< Window A compare slot, FSP_INVALID_VECTOR for none
    IRQn_Type            window_b_irq;        ///< Window B compare slot, FSP_INVALID_VECTOR for none
    uint8_t              window_a_ipl;        ///< Window A compare priority
    uint8_t              window_b_ipl;        ///< Window B compare priority
} adc_extended_cfg_t;

/* Channels of the scans and what is done with them. */
typedef struct st_adc_channel_cfg
{
    uint32_t      scan_mask;            ///< Channels of group A (of the only scan outside group mode)
    uint32_t      scan_mask_group_b;    ///< Channels of group B
    uint32_t      add_mask;             ///< Channels whose conversions are added
    adc_group_a_t priority_group_a;     ///< Group A against group B
    uint8_t       sample_hold_mask;     ///< Channels 0 to 2 sampled by their own sample-and-hold circuit
    uint8_t       sample_hold_states;   ///< Sampling states of those circuits
} adc_channel_cfg_t;

/* Control block of an instance: zero until opened, written only by the driver. */
typedef struct st_adc_instance_ctrl
{
    uint32_t          open;             ///< Marks the instance open
    adc_cfg_t const * p_cfg;            ///< Configuration given at open
    uint32_t          scan_mask;        ///< Channels of the configured scan
    uint8_t           scan_configured;  ///< 1 once a scan has been configured

    void (* p_callback)(adc_callback_args_t * p_args); ///< Current callback
    void const          * p_context;                   ///< Current callback context
    adc_callback_args_t * p_callback_memory;           ///< Caller's record for the callback, or NULL
} adc_instance_ctrl_t;

/* Operation table of this driver. */
extern const adc_api_t g_adc_on_adc;

fsp_err_t R_ADC_Open(adc_ctrl_t * const p_ctrl, adc_cfg_t const * const p_cfg);
fsp_err_t R_ADC_ScanCfg(adc_ctrl_t * const p_ctrl, void const * const p_channel_cfg);
fsp_err_t R_ADC_ScanStart(adc_ctrl_t * const p_ctrl);
fsp_err_t R_ADC_ScanStop(adc_ctrl_t * const p_ctrl);
fsp_err_t R_ADC_StatusGet(adc_ctrl_t * const p_ctrl, adc_status_t * p_status);
fsp_err_t R_ADC_Read(adc_ctrl_t * const p_ctrl, adc_channel_t const reg_id, uint16_t * const p_data);
fsp_err_t R_ADC_Read32(adc_ctrl_t * const p_ctrl, adc_channel_t const reg_id, uint32_t * const p_data);
fsp_err_t R_ADC_Calibrate(adc_ctrl_t * const p_ctrl, void const * p_extend);
fsp_err_t R_ADC_OffsetSet(adc_ctrl_t * const p_ctrl, adc_channel_t const reg_id, int32_t offset);
fsp_err_t R_ADC_CallbackSet(adc_ctrl_t * const p_ctrl, void (* p_callback)(adc_callback_args_t *),
                            void const * const p_context, adc_callback_args_t * const p_callback_memory);
fsp_err_t R_ADC_Close(adc_ctrl_t * const p_ctrl);
fsp_err_t R_ADC_InfoGet(adc_ctrl_t * const p_ctrl, adc_info_t * const p_adc_info);

/* Interrupt handlers of the driver, named in the program's slot table. */
void adc_scan_end_isr(void);
void adc_scan_end_b_isr(void);

FSP_CPP_FOOTER

#endif
