/* panelclock: a desk clock on the OLED panel. The real-time clock starts at 12:08:08 on 30 July 2022 with a
 * periodic interrupt every second; the loop redraws the date and time under a banner line, without a
 * pause, and takes a new time from the clock after each periodic interrupt. */
#include <assert.h>
#include "hal_data.h"
#include "oled.h"

/* 12:08:08 on 30 July 2022 (months from 0, years from 1900). */
rtc_time_t set_time =
{
    .tm_sec   = 8,
    .tm_min   = 8,
    .tm_hour  = 12,
    .tm_mday  = 30,
    .tm_mon   = 6,
    .tm_year  = 122,
    .tm_wday  = 0,
    .tm_yday  = 0,
    .tm_isdst = 0,
};

/* Set by the RTC callback at every periodic interrupt, cleared by the loop once it has read the clock. */
volatile bool rtc_flag = false;

/* Result of the latest tested kit call (shared with the panel driver). */
fsp_err_t err = FSP_SUCCESS;

/* The panel driver's handshake with the I2C callback: the last event (ABORTED also marks "nothing yet")
 * and the polls left to the transfer in flight. */
volatile i2c_master_event_t i2c_event  = I2C_MASTER_EVENT_ABORTED;
volatile int32_t            timeout_ms = 100;

void rtc_callback (rtc_callback_args_t * p_args)
{
    if (RTC_EVENT_PERIODIC_IRQ == p_args->event)
    {
        rtc_flag = true;
    }
}

void sci_i2c_master_callback (i2c_master_callback_args_t * p_args)
{
    i2c_event = I2C_MASTER_EVENT_ABORTED;
    if (NULL != p_args)
    {
        i2c_event = p_args->event;
    }
}

void hal_entry (void)
{
    rtc_time_t get_time;
    uint8_t    rtc_second = 8;
    uint8_t    rtc_minute = 8;
    uint8_t    rtc_hour   = 12;
    uint8_t    rtc_day    = 30;
    uint8_t    rtc_month  = 6;
    uint16_t   rtc_year   = 122;

    err = R_RTC_Open(&g_rtc0_ctrl, &g_rtc0_cfg);
    assert(FSP_SUCCESS == err);
    R_RTC_CalendarTimeSet(&g_rtc0_ctrl, &set_time);
    R_RTC_PeriodicIrqRateSet(&g_rtc0_ctrl, RTC_PERIODIC_IRQ_SELECT_1_SECOND);

    err = R_SCI_I2C_Open(&g_i2c0_ctrl, &g_i2c0_cfg);
    assert(FSP_SUCCESS == err);

    WriteCmd();
    OLED_Clear();

    OLED_ShowString(16, 1, (uint8_t *) "RA", 16);
    for (uint8_t i = 0; i < 5; i++)
    {
        OLED_ShowCHinese((uint8_t) (32 + 16 * i), 1, (uint8_t) (3 + i));
    }
    OLED_ShowCHinese(40, 5, 0);
    OLED_ShowCHinese(72, 5, 1);
    OLED_ShowCHinese(104, 5, 2);
    OLED_ShowString(32, 3, (uint8_t *) "11:11:11", 16);

    while (1)
    {
        if (rtc_flag)
        {
            R_RTC_CalendarTimeGet(&g_rtc0_ctrl, &get_time);
            rtc_second = (uint8_t) get_time.tm_sec;
            rtc_minute = (uint8_t) get_time.tm_min;
            rtc_hour   = (uint8_t) get_time.tm_hour;
            rtc_day    = (uint8_t) get_time.tm_mday;
            rtc_month  = (uint8_t) get_time.tm_mon;
            rtc_year   = (uint16_t) get_time.tm_year;
            rtc_flag   = false;
        }

        OLED_ShowNum(8, 5, rtc_year + 1900U, 4, 16);
        OLED_ShowNum(56, 5, rtc_month + 1U, 2, 16);
        OLED_ShowNum(88, 5, rtc_day, 2, 16);
        OLED_ShowNum(32, 3, rtc_hour, 2, 16);
        OLED_ShowNum(56, 3, rtc_minute, 2, 16);
        OLED_ShowNum(80, 3, rtc_second, 2, 16);
    }
}
