/* Real-time clock interface: calendar records, events, configuration and the operation table. */
#ifndef R_RTC_API_H
#define R_RTC_API_H

#include <time.h>
#include "bsp_api.h"

FSP_CPP_HEADER

/* Calendar time: the C library's record. tm_mon counts from 0 for January, tm_year from 1900,
 * tm_wday is the clock's own weekday count 0 to 6. */
typedef struct tm rtc_time_t;

/* Alarm: a calendar time and which of its fields take part in the comparison. */
typedef struct st_rtc_alarm_time
{
    rtc_time_t time;                    ///< Time to compare with
    bool       sec_match;               ///< Compare the seconds
    bool       min_match;               ///< Compare the minutes
    bool       hour_match;              ///< Compare the hours
    bool       mday_match;              ///< Compare the day of the month
    bool       mon_match;               ///< Compare the month
    bool       year_match;              ///< Compare the year
    bool       dayofweek_match;         ///< Compare the weekday
} rtc_alarm_time_t;

/* Callback events. */
typedef enum FSP_ENUM_ONE_BYTE e_rtc_event
{
    RTC_EVENT_ALARM_IRQ    = 0,         ///< The alarm matched
    RTC_EVENT_PERIODIC_IRQ = 1,         ///< A period of the selected rate has passed
    RTC_EVENT_CARRY_IRQ    = 2,         ///< The seconds counter carried
} rtc_event_t;

/* Argument record of the callback, valid during the call only. */
typedef struct st_rtc_callback_args
{
    rtc_event_t  event;                 ///< What happened
    void const * p_context;             ///< Context of the configuration
} rtc_callback_args_t;

/* Count clock of the RTC, 32768 Hz either way. */
typedef enum e_rtc_clock_source
{
    RTC_CLOCK_SOURCE_SUBCLK = 0,        ///< Sub-clock crystal oscillator
    RTC_CLOCK_SOURCE_LOCO   = 1,        ///< Low-speed on-chip oscillator
} rtc_clock_source_t;

/* Rate of the periodic interrupt. */
typedef enum e_rtc_periodic_irq_select
{
    RTC_PERIODIC_IRQ_SELECT_NONE                 = 0,
    RTC_PERIODIC_IRQ_SELECT_1_DIV_BY_256_SECOND  = 6,
    RTC_PERIODIC_IRQ_SELECT_1_DIV_BY_128_SECOND  = 7,
    RTC_PERIODIC_IRQ_SELECT_1_DIV_BY_64_SECOND   = 8,
    RTC_PERIODIC_IRQ_SELECT_1_DIV_BY_32_SECOND   = 9,
    RTC_PERIODIC_IRQ_SELECT_1_DIV_BY_16_SECOND   = 10,
    RTC_PERIODIC_IRQ_SELECT_1_DIV_BY_8_SECOND    = 11,
    RTC_PERIODIC_IRQ_SELECT_1_DIV_BY_4_SECOND    = 12,
    RTC_PERIODIC_IRQ_SELECT_1_DIV_BY_2_SECOND    = 13,
    RTC_PERIODIC_IRQ_SELECT_1_SECOND             = 14,
    RTC_PERIODIC_IRQ_SELECT_2_SECOND             = 15,
} rtc_periodic_irq_select_t;

/* Direction of the clock error correction. */
typedef enum e_rtc_error_adjustment
{
    RTC_ERROR_ADJUSTMENT_NONE               = 0, ///< No correction
    RTC_ERROR_ADJUSTMENT_ADD_PRESCALER      = 1, ///< Count the prescaler longer
    RTC_ERROR_ADJUSTMENT_SUBTRACT_PRESCALER = 2, ///< Count the prescaler shorter
} rtc_error_adjustment_t;

/* When the correction is applied. */
typedef enum e_rtc_error_adjustment_mode
{
    RTC_ERROR_ADJUSTMENT_MODE_MANUAL    = 0, ///< Each time the program asks
    RTC_ERROR_ADJUSTMENT_MODE_AUTOMATIC = 1, ///< At every adjustment period
} rtc_error_adjustment_mode_t;

/* Period of automatic correction. */
typedef enum e_rtc_error_adjustment_period
{
    RTC_ERROR_ADJUSTMENT_PERIOD_1_MINUTE  = 0,
    RTC_ERROR_ADJUSTMENT_PERIOD_10_SECOND = 1,
    RTC_ERROR_ADJUSTMENT_PERIOD_NONE      = 2,
} rtc_error_adjustment_period_t;

/* Clock error correction. */
typedef struct st_rtc_error_adjustment_cfg
{
    rtc_error_adjustment_mode_t   adjustment_mode;   ///< Manual or automatic
    rtc_error_adjustment_period_t adjustment_period; ///< Period of automatic correction
    rtc_error_adjustment_t        adjustment_type;   ///< Add, subtract or none
    uint32_t                      adjustment_value;  ///< Clock cycles added or subtracted
} rtc_error_adjustment_cfg_t;

/* Whether the calendar counts. */
typedef enum e_rtc_status
{
    RTC_STATUS_STOPPED = 0,
    RTC_STATUS_RUNNING = 1,
} rtc_status_t;

/* Facts reported by the information operation. */
typedef struct st_rtc_info
{
    rtc_clock_source_t clock_source;    ///< Count clock in use
    rtc_status_t       status;          ///< Counting or not
} rtc_info_t;

/* Configuration of an RTC instance; the driver keeps a pointer to it while the instance is open. */
typedef struct st_rtc_cfg
{
    rtc_clock_source_t clock_source;    ///< Count clock
    uint32_t           freq_compare_value_loco; ///< Frequency comparison value, for the LOCO source only
    rtc_error_adjustment_cfg_t const * p_err_cfg; ///< Clock error correction

    uint8_t   alarm_ipl;                ///< Alarm interrupt priority
    IRQn_Type alarm_irq;                ///< Alarm interrupt slot
    uint8_t   periodic_ipl;             ///< Periodic interrupt priority
    IRQn_Type periodic_irq;             ///< Periodic interrupt slot
    uint8_t   carry_ipl;                ///< Carry interrupt priority
    IRQn_Type carry_irq;                ///< Carry interrupt slot

    void (* p_callback)(rtc_callback_args_t * p_args); ///< Called from the driver's interrupts
    void const * p_context;             ///< Passed back in every callback
    void const * p_extend;              ///< Driver extension, NULL
} rtc_cfg_t;

typedef void rtc_ctrl_t;

/* Operation table of an RTC driver. */
typedef struct st_rtc_api
{
    fsp_err_t (* open)(rtc_ctrl_t * const p_ctrl, rtc_cfg_t const * const p_cfg);
    fsp_err_t (* close)(rtc_ctrl_t * const p_ctrl);
    fsp_err_t (* clockSourceSet)(rtc_ctrl_t * const p_ctrl);
    fsp_err_t (* calendarTimeSet)(rtc_ctrl_t * const p_ctrl, rtc_time_t * const p_time);
    fsp_err_t (* calendarTimeGet)(rtc_ctrl_t * const p_ctrl, rtc_time_t * const p_time);
    fsp_err_t (* calendarAlarmSet)(rtc_ctrl_t * const p_ctrl, rtc_alarm_time_t * const p_alarm);
    fsp_err_t (* calendarAlarmGet)(rtc_ctrl_t * const p_ctrl, rtc_alarm_time_t * const p_alarm);
    fsp_err_t (* periodicIrqRateSet)(rtc_ctrl_t * const p_ctrl, rtc_periodic_irq_select_t const rate);
    fsp_err_t (* errorAdjustmentSet)(rtc_ctrl_t * const p_ctrl, rtc_error_adjustment_cfg_t const * const p_err_cfg);
    fsp_err_t (* callbackSet)(rtc_ctrl_t * const p_ctrl, void (* p_callback)(rtc_callback_args_t *),
                              void const * const p_context, rtc_callback_args_t * const p_callback_memory);
    fsp_err_t (* infoGet)(rtc_ctrl_t * const p_ctrl, rtc_info_t * const p_rtc_info);
} rtc_api_t;

/* Instance record: control block, configuration and operation table. */
typedef struct st_rtc_instance
{
    rtc_ctrl_t      * p_ctrl;
    rtc_cfg_t const * p_cfg;
    rtc_api_t const * p_api;
} rtc_instance_t;

FSP_CPP_FOOTER

#endif
