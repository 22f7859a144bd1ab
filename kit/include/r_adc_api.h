/* A/D converter interface: events, modes, configuration and the operation table of an ADC driver. */
#ifndef R_ADC_API_H
#define R_ADC_API_H

#include "bsp_api.h"

FSP_CPP_HEADER

/* Callback events. */
typedef enum e_adc_event
{
    ADC_EVENT_SCAN_COMPLETE         = 0, ///< A scan (of group A) has ended
    ADC_EVENT_SCAN_COMPLETE_GROUP_B = 1, ///< A scan of group B has ended
    ADC_EVENT_CALIBRATION_COMPLETE  = 2, ///< A calibration has ended
    ADC_EVENT_CONVERSION_COMPLETE   = 3, ///< One conversion has ended
    ADC_EVENT_WINDOW_COMPARE_A      = 4, ///< Window A compare condition met
    ADC_EVENT_WINDOW_COMPARE_B      = 5, ///< Window B compare condition met
} adc_event_t;

/* Analogue input channels. */
typedef enum e_adc_channel
{
    ADC_CHANNEL_0  = 0,
    ADC_CHANNEL_1  = 1,
    ADC_CHANNEL_2  = 2,
    ADC_CHANNEL_3  = 3,
    ADC_CHANNEL_4  = 4,
    ADC_CHANNEL_5  = 5,
    ADC_CHANNEL_6  = 6,
    ADC_CHANNEL_7  = 7,
    ADC_CHANNEL_8  = 8,
    ADC_CHANNEL_9  = 9,
    ADC_CHANNEL_10 = 10,
    ADC_CHANNEL_11 = 11,
    ADC_CHANNEL_12 = 12,
    ADC_CHANNEL_13 = 13,
    ADC_CHANNEL_14 = 14,
    ADC_CHANNEL_15 = 15,
    ADC_CHANNEL_16 = 16,
    ADC_CHANNEL_17 = 17,
    ADC_CHANNEL_18 = 18,
    ADC_CHANNEL_19 = 19,
    ADC_CHANNEL_20 = 20,
    ADC_CHANNEL_21 = 21,
    ADC_CHANNEL_22 = 22,
    ADC_CHANNEL_23 = 23,
    ADC_CHANNEL_24 = 24,
    ADC_CHANNEL_25 = 25,
    ADC_CHANNEL_26 = 26,
    ADC_CHANNEL_27 = 27,
    ADC_CHANNEL_28 = 28,
    ADC_CHANNEL_TEMPERATURE = -3,       ///< Internal temperature sensor
    ADC_CHANNEL_VOLT        = -4,       ///< Internal reference voltage
} adc_channel_t;

/* How scans run. */
typedef enum e_adc_mode
{
    ADC_MODE_SINGLE_SCAN     = 0,       ///< One scan per start
    ADC_MODE_GROUP_SCAN      = 1,       ///< Groups A and B, each with its own trigger
    ADC_MODE_CONTINUOUS_SCAN = 2,       ///< Scans one after another until stopped
} adc_mode_t;

/* Bits of a result. */
typedef enum e_adc_resolution
{
    ADC_RESOLUTION_12_BIT = 0,
    ADC_RESOLUTION_10_BIT = 1,
    ADC_RESOLUTION_8_BIT  = 2,
    ADC_RESOLUTION_14_BIT = 3,
} adc_resolution_t;

/* Where a result sits in its 16-bit register. */
typedef enum e_adc_alignment
{
    ADC_ALIGNMENT_RIGHT = 0,
    ADC_ALIGNMENT_LEFT  = 1,
} adc_alignment_t;

/* What starts a scan. */
typedef enum e_adc_trigger
{
    ADC_TRIGGER_SOFTWARE       = 0,     ///< The scan-start operation
    ADC_TRIGGER_SYNC_ELC       = 2,     ///< An event link controller event
    ADC_TRIGGER_ASYNC_EXT_TRG0 = 3,     ///< The external trigger pin
} adc_trigger_t;

/* Kinds of driver state reported by the status operation. */
typedef enum e_adc_state
{
    ADC_STATE_IDLE                    = 0,
    ADC_STATE_SCAN_IN_PROGRESS        = 1,
    ADC_STATE_CALIBRATION_IN_PROGRESS = 2,
} adc_state_t;

/* Argument record of the callback, valid during the call only. */
typedef struct st_adc_callback_args
{
    uint16_t      unit;                 ///< Converter unit
    adc_event_t   event;                ///< What happened
    void const  * p_context;            ///< Context of the configuration
    adc_channel_t channel;              ///< Channel of a conversion or window event
} adc_callback_args_t;

/* Configuration of an instance. */
typedef struct st_adc_cfg
{
    uint16_t         unit;              ///< Converter unit (0)
    adc_mode_t       mode;              ///< How scans run
    adc_resolution_t resolution;        ///< Bits of a result
    adc_alignment_t  alignment;         ///< Where a result sits in its register
    adc_trigger_t    trigger;           ///< What starts a scan of group A
    IRQn_Type        scan_end_irq;      ///< Scan-end interrupt slot, FSP_INVALID_VECTOR for none
    IRQn_Type        scan_end_b_irq;    ///< Group B scan-end slot, FSP_INVALID_VECTOR for none
    uint8_t          scan_end_ipl;      ///< Scan-end interrupt priority
    uint8_t          scan_end_b_ipl;    ///< Group B scan-end priority (255 when disabled)

    void (* p_callback)(adc_callback_args_t * p_args); ///< Called from the scan-end interrupts
    void const * p_context;             ///< Passed back in every callback
    void const * p_extend;              ///< Driver extension (adc_extended_cfg_t)
} adc_cfg_t;

/* Scan state reported by the status operation. */
typedef struct st_adc_status
{
    adc_state_t state;                  ///< Idle or scanning
} adc_status_t;

/* Facts a transfer unit needs to read the results. */
typedef struct st_adc_info
{
    volatile const uint16_t * p_address;       ///< Data register of the lowest channel of the scan
    uint32_t       length;              ///< Registers from there to the highest channel's
    uint32_t       transfer_size;       ///< Bytes per register (2)
    elc_event_t    elc_event;           ///< Scan-end event
    uint32_t       calibration_status;  ///< 0: no calibration needed or done
} adc_info_t;

typedef void adc_ctrl_t;

/* Operation table of an ADC driver. */
typedef struct st_adc_api
{
    fsp_err_t (* open)(adc_ctrl_t * const p_ctrl, adc_cfg_t const * const p_cfg);
    fsp_err_t (* scanCfg)(adc_ctrl_t * const p_ctrl, void const * const p_channel_cfg);
    fsp_err_t (* scanStart)(adc_ctrl_t * const p_ctrl);
    fsp_err_t (* scanStop)(adc_ctrl_t * const p_ctrl);
    fsp_err_t (* scanStatusGet)(adc_ctrl_t * const p_ctrl, adc_status_t * p_status);
    fsp_err_t (* read)(adc_ctrl_t * const p_ctrl, adc_channel_t const reg_id, uint16_t * const p_data);
    fsp_err_t (* read32)(adc_ctrl_t * const p_ctrl, adc_channel_t const reg_id, uint32_t * const p_data);
    fsp_err_t (* calibrate)(adc_ctrl_t * const p_ctrl, void const * p_extend);
    fsp_err_t (* offsetSet)(adc_ctrl_t * const p_ctrl, adc_channel_t const reg_id, int32_t const offset);
    fsp_err_t (* callbackSet)(adc_ctrl_t * const p_ctrl, void (* p_callback)(adc_callback_args_t *),
                              void const * const p_context, adc_callback_args_t * const p_callback_memory);
    fsp_err_t (* close)(adc_ctrl_t * const p_ctrl);
    fsp_err_t (* infoGet)(adc_ctrl_t * const p_ctrl, adc_info_t * const p_adc_info);
} adc_api_t;

/* Instance record: control block, configuration and operation table. */
typedef struct st_adc_instance
{
    adc_ctrl_t      * p_ctrl;
    adc_cfg_t const * p_cfg;
    void const      * p_channel_cfg;    ///< Scan configuration (adc_channel_cfg_t)
    adc_api_t const * p_api;
} adc_instance_t;

FSP_CPP_FOOTER

#endif
