/* Timer interface: events, modes, configuration and the operation table of a timer driver. */
#ifndef R_TIMER_API_H
#define R_TIMER_API_H

#include "bsp_api.h"

FSP_CPP_HEADER

/* Callback events. */
typedef enum FSP_ENUM_ONE_BYTE e_timer_event
{
    TIMER_EVENT_CYCLE_END = 0,          ///< The count wrapped at the end of a period
    TIMER_EVENT_CREST     = 0,          ///< Top of a triangle wave: the same event
    TIMER_EVENT_CAPTURE_A = 1,          ///< Input capture on pin A
    TIMER_EVENT_CAPTURE_B = 2,          ///< Input capture on pin B
    TIMER_EVENT_TROUGH    = 3,          ///< Bottom of a triangle wave
} timer_event_t;

/* Width of the channel's counter. */
typedef enum e_timer_variant
{
    TIMER_VARIANT_32_BIT = 0,
    TIMER_VARIANT_16_BIT = 1,
} timer_variant_t;

/* Counting mode. */
typedef enum e_timer_mode
{
    TIMER_MODE_PERIODIC                            = 0, ///< Counts up and wraps after each period
    TIMER_MODE_ONE_SHOT                            = 1, ///< Stops after one period
    TIMER_MODE_PWM                                 = 2, ///< Saw-wave PWM on the enabled outputs
    TIMER_MODE_ONE_SHOT_PULSE                      = 3, ///< One-shot with a pulse on the outputs
    TIMER_MODE_TRIANGLE_WAVE_SYMMETRIC_PWM         = 4, ///< Triangle-wave PWM, duty buffered at the crest
    TIMER_MODE_TRIANGLE_WAVE_ASYMMETRIC_PWM        = 5, ///< Triangle-wave PWM, duty buffered at crest and trough
    TIMER_MODE_TRIANGLE_WAVE_ASYMMETRIC_PWM_MODE3  = 6, ///< Triangle-wave PWM, duty buffered at the trough
} timer_mode_t;

/* Counting direction. */
typedef enum e_timer_direction
{
    TIMER_DIRECTION_DOWN = 0,
    TIMER_DIRECTION_UP   = 1,
} timer_direction_t;

/* Prescaler of the counting clock: the value is the power of two it divides by. */
typedef enum e_timer_source_div
{
    TIMER_SOURCE_DIV_1    = 0,
    TIMER_SOURCE_DIV_2    = 1,
    TIMER_SOURCE_DIV_4    = 2,
    TIMER_SOURCE_DIV_8    = 3,
    TIMER_SOURCE_DIV_16   = 4,
    TIMER_SOURCE_DIV_32   = 5,
    TIMER_SOURCE_DIV_64   = 6,
    TIMER_SOURCE_DIV_128  = 7,
    TIMER_SOURCE_DIV_256  = 8,
    TIMER_SOURCE_DIV_512  = 9,
    TIMER_SOURCE_DIV_1024 = 10,
} timer_source_div_t;

/* Whether the counter runs. */
typedef enum e_timer_state
{
    TIMER_STATE_STOPPED  = 0,
    TIMER_STATE_COUNTING = 1,
} timer_state_t;

/* Facts reported by the information operation. */
typedef struct st_timer_info
{
    timer_direction_t count_direction;  ///< Direction of counting
    uint32_t          clock_frequency;  ///< Counts per second after the prescaler
    uint32_t          period_counts;    ///< Counts per period
} timer_info_t;

/* Counter and state reported by the status operation. */
typedef struct st_timer_status
{
    uint32_t      counter;              ///< Current count
    timer_state_t state;                ///< Running or not
} timer_status_t;

/* Argument record of the callback, valid during the call only. */
typedef struct st_timer_callback_args
{
    void const  * p_context;            ///< Context of the configuration
    timer_event_t event;                ///< What happened
    uint32_t      capture;              ///< Captured count for the capture events
} timer_callback_args_t;

/* Configuration of a timer instance; the driver keeps a pointer to it while the instance is open. */
typedef struct st_timer_cfg
{
    timer_mode_t       mode;            ///< Counting mode
    uint32_t           period_counts;   ///< Counts per period
    timer_source_div_t source_div;      ///< Prescaler of the counting clock
    uint32_t           duty_cycle_counts; ///< Counts per period that a PWM output is active
    uint8_t            channel;         ///< Timer channel

    uint8_t            cycle_end_ipl;   ///< Cycle-end interrupt priority
    IRQn_Type          cycle_end_irq;   ///< Cycle-end interrupt slot, FSP_INVALID_VECTOR for none

    void (* p_callback)(timer_callback_args_t * p_args); ///< Called from the driver's interrupts, or NULL
    void const * p_context;             ///< Passed back in every callback
    void const * p_extend;              ///< Driver extension
} timer_cfg_t;

typedef void timer_ctrl_t;

/* Operation table of a timer driver. */
typedef struct st_timer_api
{
    fsp_err_t (* open)(timer_ctrl_t * const p_ctrl, timer_cfg_t const * const p_cfg);
    fsp_err_t (* stop)(timer_ctrl_t * const p_ctrl);
    fsp_err_t (* start)(timer_ctrl_t * const p_ctrl);
    fsp_err_t (* reset)(timer_ctrl_t * const p_ctrl);
    fsp_err_t (* periodSet)(timer_ctrl_t * const p_ctrl, uint32_t const period);
    fsp_err_t (* dutyCycleSet)(timer_ctrl_t * const p_ctrl, uint32_t const duty_cycle_counts, uint32_t const pin);
    fsp_err_t (* counterSet)(timer_ctrl_t * const p_ctrl, uint32_t counter);
    fsp_err_t (* infoGet)(timer_ctrl_t * const p_ctrl, timer_info_t * const p_info);
    fsp_err_t (* statusGet)(timer_ctrl_t * const p_ctrl, timer_status_t * const p_status);
    fsp_err_t (* callbackSet)(timer_ctrl_t * const p_ctrl, void (* p_callback)(timer_callback_args_t *),
                              void const * const p_context, timer_callback_args_t * const p_callback_memory);
    fsp_err_t (* close)(timer_ctrl_t * const p_ctrl);
} timer_api_t;

/* Instance record: control block, configuration and operation table. */
typedef struct st_timer_instance
{
    timer_ctrl_t      * p_ctrl;
    timer_cfg_t const * p_cfg;
    timer_api_t const * p_api;
} timer_instance_t;

FSP_CPP_FOOTER

#endif
