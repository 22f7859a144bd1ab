// The real-time clock driver on the board's RTC.
#include "board/rtc.hpp"

#include "kit/sim/driver.hpp"
#include "kit/sim/sim.hpp"
#include "r_rtc.h"

namespace {

constexpr uint32_t kOpen = 0x00525443;  // "RTC"

// Writes to the RTC's control registers take effect on its own 32,768 Hz clock; the driver waits for
// them to read back, so such steps cost whole cycles of that clock rather than core cycles.
constexpr unsigned kOpenCycles = 400;
constexpr unsigned kSetCycles = 250;
constexpr unsigned kRegisterReadCycles = 6;
constexpr unsigned kGetCycles = 60;
constexpr unsigned kAlarmSetCycles = 200;
constexpr unsigned kSmallOpCycles = 60;
constexpr unsigned kIsrEntryCycles = 50;
constexpr unsigned kIsrExitCycles = 20;

// The instance behind each of the alarm, periodic and carry slots.
kit::sim::SlotContexts<rtc_instance_ctrl_t> g_slots{kOpen};

vb::Rtc& rtc() { return kit::sim::board().rtc(); }

void wait_count_cycles(unsigned n) { kit::sim::board().cpu.spend(n * vb::Rtc::kCountCycle); }

fsp_err_t check(rtc_ctrl_t* p_ctrl, const void* p_arg = kit::sim::kPresent) {
  return kit::sim::check_open<rtc_instance_ctrl_t>(p_ctrl, kOpen, p_arg);
}

void enable_slot(IRQn_Type irq, uint8_t ipl, rtc_instance_ctrl_t& ctrl) {
  if (irq < 0 || irq >= vb::kIrqSlots) return;
  g_slots.bind(irq, &ctrl);
  kit::sim::board().irqs.enable(irq, ipl);
}

void disable_slot(IRQn_Type irq) {
  if (irq >= 0 && irq < vb::kIrqSlots) kit::sim::board().irqs.disable(irq);
}

// The record's fields as the counters hold them: month from 1, four-digit year.
vb::RtcCalendar to_counters(const rtc_time_t& t) {
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec};
}

// Fills the fields the counters give; tm_yday and tm_isdst are the caller's.
void from_counters(const vb::RtcCalendar& c, rtc_time_t& t) {
  t.tm_sec = c.second;
  t.tm_min = c.minute;
  t.tm_hour = c.hour;
  t.tm_mday = c.day;
  t.tm_mon = c.month - 1;
  t.tm_year = c.year - 1900;
  t.tm_wday = c.weekday;
}

bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

// The ranges the counters can hold: 2000 to 2099, 24-hour clock, a day that exists in its month.
struct FieldCheck {
  bool second, minute, hour, day, month, year, weekday;
};
bool valid(const rtc_time_t& t, FieldCheck which) {
  const bool date_known = in(t.tm_mon, 0, 11) && in(t.tm_year, 100, 199);
  const int last_day = date_known ? vb::rtc_days_in_month(t.tm_year + 1900, t.tm_mon + 1) : 31;
  return (!which.second || in(t.tm_sec, 0, 59)) && (!which.minute || in(t.tm_min, 0, 59)) &&
         (!which.hour || in(t.tm_hour, 0, 23)) && (!which.day || in(t.tm_mday, 1, last_day)) &&
         (!which.month || in(t.tm_mon, 0, 11)) && (!which.year || in(t.tm_year, 100, 199)) &&
         (!which.weekday || in(t.tm_wday, 0, 6));
}

void call_back(rtc_instance_ctrl_t* ctrl, rtc_event_t event) {
  kit::sim::call_back(*ctrl, [&](rtc_callback_args_t& args) { args.event = event; });
}

}  // namespace

extern "C" {

fsp_err_t R_RTC_Open(rtc_ctrl_t* const p_ctrl, rtc_cfg_t const* const p_cfg) {
  auto* ctrl = static_cast<rtc_instance_ctrl_t*>(p_ctrl);
  if (ctrl == nullptr || p_cfg == nullptr) return FSP_ERR_ASSERTION;
  if (ctrl->open == kOpen) return FSP_ERR_ALREADY_OPEN;
  kit::sim::charge(kOpenCycles);
  ctrl->p_cfg = p_cfg;
  ctrl->p_callback = p_cfg->p_callback;
  ctrl->p_context = p_cfg->p_context;
  ctrl->p_callback_memory = nullptr;
  ctrl->carry_isr_triggered = false;

  auto& r = rtc();
  r.set_source(p_cfg->clock_source == RTC_CLOCK_SOURCE_LOCO ? vb::RtcSource::Loco : vb::RtcSource::SubClock);
  wait_count_cycles(2);
  // Periodic and alarm requests stay off until their operations turn them on; the carry request serves
  // the calendar read whenever the configuration gives it a slot.
  r.set_periodic(vb::RtcPeriod::None);
  r.enable_alarm_irq(false);
  r.enable_carry_irq(p_cfg->carry_irq >= 0);
  enable_slot(p_cfg->alarm_irq, p_cfg->alarm_ipl, *ctrl);
  enable_slot(p_cfg->periodic_irq, p_cfg->periodic_ipl, *ctrl);
  enable_slot(p_cfg->carry_irq, p_cfg->carry_ipl, *ctrl);
  ctrl->open = kOpen;
  return FSP_SUCCESS;
}

fsp_err_t R_RTC_Close(rtc_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<rtc_instance_ctrl_t*>(p_ctrl);
  kit::sim::charge(kSmallOpCycles);
  auto& r = rtc();
  r.set_periodic(vb::RtcPeriod::None);
  r.enable_alarm_irq(false);
  r.enable_carry_irq(false);
  disable_slot(ctrl->p_cfg->alarm_irq);
  disable_slot(ctrl->p_cfg->periodic_irq);
  disable_slot(ctrl->p_cfg->carry_irq);
  // The calendar runs on: the clock keeps time without its driver.
  ctrl->open = 0;
  g_slots.unbind(ctrl);
  return FSP_SUCCESS;
}

fsp_err_t R_RTC_ClockSourceSet(rtc_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  const auto* ctrl = static_cast<rtc_instance_ctrl_t*>(p_ctrl);
  kit::sim::charge(kSmallOpCycles);
  rtc().set_source(ctrl->p_cfg->clock_source == RTC_CLOCK_SOURCE_LOCO ? vb::RtcSource::Loco
                                                                       : vb::RtcSource::SubClock);
  wait_count_cycles(2);
  return FSP_SUCCESS;
}

fsp_err_t R_RTC_CalendarTimeSet(rtc_ctrl_t* const p_ctrl, rtc_time_t* const p_time) {
  if (const fsp_err_t e = check(p_ctrl, p_time); e != FSP_SUCCESS) return e;
  if (!valid(*p_time, {true, true, true, true, true, true, true})) return FSP_ERR_INVALID_ARGUMENT;
  kit::sim::charge(kSetCycles);
  auto& r = rtc();
  // Stop, reset the prescaler, load, start: the new time counts from a fresh second, running or not.
  r.stop();
  wait_count_cycles(2);
  r.set_calendar(to_counters(*p_time));
  r.start();
  wait_count_cycles(1);
  return FSP_SUCCESS;
}

fsp_err_t R_RTC_CalendarTimeGet(rtc_ctrl_t* const p_ctrl, rtc_time_t* const p_time) {
  if (const fsp_err_t e = check(p_ctrl, p_time); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<rtc_instance_ctrl_t*>(p_ctrl);
  kit::sim::charge(kGetCycles);
  auto& r = rtc();
  // The counters are read one register at a time; a carry in between would mix two seconds, so the read
  // is repeated until one passes without a carry.
  for (;;) {
    r.clear_carry_flag();
    ctrl->carry_isr_triggered = false;
    vb::RtcCalendar c;
    int vb::RtcCalendar::* const order[] = {&vb::RtcCalendar::second,  &vb::RtcCalendar::minute,
                                            &vb::RtcCalendar::hour,    &vb::RtcCalendar::weekday,
                                            &vb::RtcCalendar::day,     &vb::RtcCalendar::month,
                                            &vb::RtcCalendar::year};
    for (auto field : order) {
      kit::sim::charge(kRegisterReadCycles);
      c.*field = r.calendar().*field;
    }
    if (!r.carry_flag() && !ctrl->carry_isr_triggered) {
      from_counters(c, *p_time);
      return FSP_SUCCESS;
    }
  }
}

fsp_err_t R_RTC_CalendarAlarmSet(rtc_ctrl_t* const p_ctrl, rtc_alarm_time_t* const p_alarm) {
  if (const fsp_err_t e = check(p_ctrl, p_alarm); e != FSP_SUCCESS) return e;
  const auto& a = *p_alarm;
  // Only the fields that take part in the comparison need to be in range.
  if (!valid(a.time, {a.sec_match, a.min_match, a.hour_match, a.mday_match, a.mon_match, a.year_match,
                      a.dayofweek_match})) {
    return FSP_ERR_INVALID_ARGUMENT;
  }
  kit::sim::charge(kAlarmSetCycles);
  vb::RtcAlarm alarm;
  alarm.time = to_counters(a.time);
  alarm.match_second = a.sec_match;
  alarm.match_minute = a.min_match;
  alarm.match_hour = a.hour_match;
  alarm.match_day = a.mday_match;
  alarm.match_month = a.mon_match;
  alarm.match_year = a.year_match;
  alarm.match_weekday = a.dayofweek_match;
  auto& r = rtc();
  r.enable_alarm_irq(false);
  r.set_alarm(alarm);
  r.clear_alarm_flag();
  r.enable_alarm_irq(true);
  return FSP_SUCCESS;
}

fsp_err_t R_RTC_CalendarAlarmGet(rtc_ctrl_t* const p_ctrl, rtc_alarm_time_t* const p_alarm) {
  if (const fsp_err_t e = check(p_ctrl, p_alarm); e != FSP_SUCCESS) return e;
  kit::sim::charge(kSmallOpCycles);
  const auto& alarm = rtc().alarm();
  from_counters(alarm.time, p_alarm->time);
  p_alarm->sec_match = alarm.match_second;
  p_alarm->min_match = alarm.match_minute;
  p_alarm->hour_match = alarm.match_hour;
  p_alarm->mday_match = alarm.match_day;
  p_alarm->mon_match = alarm.match_month;
  p_alarm->year_match = alarm.match_year;
  p_alarm->dayofweek_match = alarm.match_weekday;
  return FSP_SUCCESS;
}

fsp_err_t R_RTC_PeriodicIrqRateSet(rtc_ctrl_t* const p_ctrl, rtc_periodic_irq_select_t const rate) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  const auto period = static_cast<vb::RtcPeriod>(rate);
  if (rate != RTC_PERIODIC_IRQ_SELECT_NONE && vb::rtc_period_length(period) == 0) return FSP_ERR_INVALID_ARGUMENT;
  kit::sim::charge(kSmallOpCycles);
  rtc().set_periodic(period);
  return FSP_SUCCESS;
}

fsp_err_t R_RTC_ErrorAdjustmentSet(rtc_ctrl_t* const p_ctrl, rtc_error_adjustment_cfg_t const* const p_err_cfg) {
  if (const fsp_err_t e = check(p_ctrl, p_err_cfg); e != FSP_SUCCESS) return e;
  // The board's 32,768 Hz clocks are exact, so there is no error to correct; the setting is accepted.
  kit::sim::charge(kSmallOpCycles);
  return FSP_SUCCESS;
}

fsp_err_t R_RTC_CallbackSet(rtc_ctrl_t* const p_ctrl, void (*p_callback)(rtc_callback_args_t*),
                            void const* const p_context, rtc_callback_args_t* const p_callback_memory) {
  if (const fsp_err_t e = check(p_ctrl, reinterpret_cast<const void*>(p_callback)); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<rtc_instance_ctrl_t*>(p_ctrl);
  kit::sim::charge(kSmallOpCycles);
  ctrl->p_callback = p_callback;
  ctrl->p_context = p_context;
  ctrl->p_callback_memory = p_callback_memory;
  return FSP_SUCCESS;
}

fsp_err_t R_RTC_InfoGet(rtc_ctrl_t* const p_ctrl, rtc_info_t* const p_rtc_info) {
  if (const fsp_err_t e = check(p_ctrl, p_rtc_info); e != FSP_SUCCESS) return e;
  kit::sim::charge(kSmallOpCycles);
  const auto& r = rtc();
  p_rtc_info->clock_source = r.source() == vb::RtcSource::Loco ? RTC_CLOCK_SOURCE_LOCO : RTC_CLOCK_SOURCE_SUBCLK;
  p_rtc_info->status = r.running() ? RTC_STATUS_RUNNING : RTC_STATUS_STOPPED;
  return FSP_SUCCESS;
}

// Serves both the alarm and the periodic slot; the slot being served tells which event it is.
void rtc_alarm_periodic_isr(void) {
  kit::sim::charge(kIsrEntryCycles);
  rtc_instance_ctrl_t* ctrl = g_slots.from_active_slot();
  if (ctrl != nullptr) {
    const IRQn_Type slot = R_FSP_CurrentIrqGet();
    if (slot == ctrl->p_cfg->alarm_irq) {
      rtc().clear_alarm_flag();
      call_back(ctrl, RTC_EVENT_ALARM_IRQ);
    } else if (slot == ctrl->p_cfg->periodic_irq) {
      call_back(ctrl, RTC_EVENT_PERIODIC_IRQ);
    }
  }
  kit::sim::charge(kIsrExitCycles);
}

void rtc_carry_isr(void) {
  kit::sim::charge(kIsrEntryCycles);
  if (rtc_instance_ctrl_t* ctrl = g_slots.from_active_slot()) {
    ctrl->carry_isr_triggered = true;
    call_back(ctrl, RTC_EVENT_CARRY_IRQ);
  }
  kit::sim::charge(kIsrExitCycles);
}

const rtc_api_t g_rtc_on_rtc = {
    .open = R_RTC_Open,
    .close = R_RTC_Close,
    .clockSourceSet = R_RTC_ClockSourceSet,
    .calendarTimeSet = R_RTC_CalendarTimeSet,
    .calendarTimeGet = R_RTC_CalendarTimeGet,
    .calendarAlarmSet = R_RTC_CalendarAlarmSet,
    .calendarAlarmGet = R_RTC_CalendarAlarmGet,
    .periodicIrqRateSet = R_RTC_PeriodicIrqRateSet,
    .errorAdjustmentSet = R_RTC_ErrorAdjustmentSet,
    .callbackSet = R_RTC_CallbackSet,
    .infoGet = R_RTC_InfoGet,
};

}  // extern "C"
