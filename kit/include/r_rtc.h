/* Real-time clock driver. */
#ifndef R_RTC_H
#define R_RTC_H

#include "r_rtc_api.h"

FSP_CPP_HEADER

/* Control block of an instance: zero until opened, written only by the driver. */
typedef struct st_rtc_instance_ctrl
{
    uint32_t          open;             ///< Marks the instance open
    rtc_cfg_t const * p_cfg;            ///< Configuration given at open
    volatile bool     carry_isr_triggered; ///< A carry happened during a calendar read

    void (* p_callback)(rtc_callback_args_t * p_args); ///< Current callback
    void const          * p_context;                   ///< Current callback context
    rtc_callback_args_t * p_callback_memory;           ///< Caller's record for the callback, or NULL

    uintptr_t kit_state[4];             ///< Further state of the driver's own
} rtc_instance_ctrl_t;

/* Operation table of this driver. */
extern const rtc_api_t g_rtc_on_rtc;

fsp_err_t R_RTC_Open(rtc_ctrl_t * const p_ctrl, rtc_cfg_t const * const p_cfg);
fsp_err_t R_RTC_Close(rtc_ctrl_t * const p_ctrl);
fsp_err_t R_RTC_ClockSourceSet(rtc_ctrl_t * const p_ctrl);
fsp_err_t R_RTC_CalendarTimeSet(rtc_ctrl_t * const p_ctrl, rtc_time_t * const p_time);
fsp_err_t R_RTC_CalendarTimeGet(rtc_ctrl_t * const p_ctrl, rtc_time_t * const p_time);
fsp_err_t R_RTC_CalendarAlarmSet(rtc_ctrl_t * const p_ctrl, rtc_alarm_time_t * const p_alarm);
fsp_err_t R_RTC_CalendarAlarmGet(rtc_ctrl_t * const p_ctrl, rtc_alarm_time_t * const p_alarm);
fsp_err_t R_RTC_PeriodicIrqRateSet(rtc_ctrl_t * const p_ctrl, rtc_periodic_irq_select_t const rate);
fsp_err_t R_RTC_ErrorAdjustmentSet(rtc_ctrl_t * const p_ctrl, rtc_error_adjustment_cfg_t const * const p_err_cfg);
fsp_err_t R_RTC_CallbackSet(rtc_ctrl_t * const p_ctrl, void (* p_callback)(rtc_callback_args_t *),
                            void const * const p_context, rtc_callback_args_t * const p_callback_memory);
fsp_err_t R_RTC_InfoGet(rtc_ctrl_t * const p_ctrl, rtc_info_t * const p_rtc_info);

/* Interrupt handlers of the driver, named in the program's slot table. The alarm/periodic handler
 * serves both the alarm and the periodic slot and tells them apart by the slot it is entered for. */
void rtc_alarm_periodic_isr(void);
void rtc_carry_isr(void);

FSP_CPP_FOOTER

#endif
