/* alarmclock: the real-time clock started at a fixed date, its calendar time printed every second and a banner
 * line printed at every alarm, which matches on the seconds only and so comes once a minute. */
#include <assert.h>
#include <stdio.h>
#include "hal_data.h"

/* 12:30:00 on 20 December 2021 (months from 0, years from 1900), weekday 5. */
rtc_time_t set_time =
{
    .tm_sec   = 0,
    .tm_min   = 30,
    .tm_hour  = 12,
    .tm_mday  = 20,
    .tm_mon   = 11,
    .tm_year  = 121,
    .tm_wday  = 5,
    .tm_yday  = 0,
    .tm_isdst = 0,
};

/* 12:30:05 on the same date; only the seconds take part, so the alarm comes whenever the seconds reach 05. */
rtc_alarm_time_t set_alarm_time =
{
    .time =
    {
        .tm_sec   = 5,
        .tm_min   = 30,
        .tm_hour  = 12,
        .tm_mday  = 20,
        .tm_mon   = 11,
        .tm_year  = 121,
        .tm_wday  = 5,
        .tm_yday  = 0,
        .tm_isdst = 0,
    },
    .sec_match       = true,
    .min_match       = false,
    .hour_match      = false,
    .mday_match      = false,
    .mon_match       = false,
    .year_match      = false,
    .dayofweek_match = false,
};

/* Set by the callback, one per event kind; cleared by the loop. Events are not counted. */
volatile bool rtc_flag       = false;
volatile bool rtc_alarm_flag = false;

/* Runs in the RTC's interrupt: only notes which event came. */
void rtc_callback(rtc_callback_args_t * p_args)
{
    if (RTC_EVENT_PERIODIC_IRQ == p_args->event)
    {
        rtc_flag = true;
    }
    else if (RTC_EVENT_ALARM_IRQ == p_args->event)
    {
        rtc_alarm_flag = true;
    }
    else
    {
        /* The carry event is not used. */
    }
}

void hal_entry(void)
{
    rtc_time_t get_time = { .tm_sec = 0 };
    uint8_t    rtc_second = 0;
    uint8_t    rtc_minute = 0;
    uint8_t    rtc_hour   = 0;
    uint8_t    rtc_day    = 0;
    uint8_t    rtc_month  = 0;
    uint8_t    rtc_week   = 0;
    uint16_t   rtc_year   = 0;

    err = R_SCI_UART_Open(&g_uart0_ctrl, &g_uart0_cfg);
    assert(FSP_SUCCESS == err);

    err = R_RTC_Open(&g_rtc0_ctrl, &g_rtc0_cfg);
    assert(FSP_SUCCESS == err);

    R_RTC_CalendarTimeSet(&g_rtc0_ctrl, &set_time);
    R_RTC_PeriodicIrqRateSet(&g_rtc0_ctrl, RTC_PERIODIC_IRQ_SELECT_1_SECOND);
    R_RTC_CalendarAlarmSet(&g_rtc0_ctrl, &set_alarm_time);

    while (1)
    {
        /* The one-second flag is tested before the alarm flag: at second 05 the time line comes first. */
        if (rtc_flag)
        {
            R_RTC_CalendarTimeGet(&g_rtc0_ctrl, &get_time);
            rtc_flag = false;

            rtc_second = (uint8_t) get_time.tm_sec;
            rtc_minute = (uint8_t) get_time.tm_min;
            rtc_hour   = (uint8_t) get_time.tm_hour;
            rtc_day    = (uint8_t) get_time.tm_mday;
            rtc_month  = (uint8_t) get_time.tm_mon;
            rtc_year   = (uint16_t) get_time.tm_year;
            rtc_week   = (uint8_t) get_time.tm_wday;

            printf(" %d y %d m %d d %d h %d m %d s %d w\n", rtc_year + 1900, rtc_month + 1, rtc_day, rtc_hour,
                   rtc_minute, rtc_second, rtc_week);
        }

        if (rtc_alarm_flag)
        {
            rtc_alarm_flag = false;
            puts("/************************Alarm Clock********************************/");
        }
    }
}
