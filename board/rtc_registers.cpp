// The real-time clock's register window (base 0x4004'4000), as the chip lays it out: the calendar
// counters in BCD (RSECCNT to RYRCNT), the alarm registers with their ENB bits (RSECAR to RYRAREN), the
// status flags (RSR: AF, CF and PF, cleared by writing 0), the interrupt enables and the periodic rate
// (RCR1: AIE, CIE, PIE, PES), the start bit (RCR2.START) and the count source (RCR4.RCKSEL). A write of a
// counter loads it at once, whether the clock runs or not.
//
// This board's own reading: the counters always count 24 hours (HR24 and the PM bits are kept as written
// and change no count); the periodic interrupt runs while PIE is set (the chip sets PF without it);
// R64CNT, the capture registers, the frequency adjustment and RCR2.RESET are not modelled.
#include "board/event_router.hpp"
#include "board/events.hpp"
#include "board/register_windows.hpp"
#include "board/rtc.hpp"

namespace vb {

namespace {
constexpr Field kSec{"SEC", 0, 7};
constexpr Field kMin{"MIN", 0, 7};
constexpr Field kHr{"HR", 0, 6};
constexpr Field kPm{"PM", 6};
constexpr Field kDayw{"DAYW", 0, 3};
constexpr Field kDate{"DATE", 0, 6};
constexpr Field kMon{"MON", 0, 5};
constexpr Field kYr{"YR", 0, 8};
constexpr Field kEnb{"ENB", 7};
namespace rsr {
constexpr Field kAf{"AF", 0, 1, Access::WriteZeroToClear};
constexpr Field kCf{"CF", 1, 1, Access::WriteZeroToClear};
constexpr Field kPf{"PF", 2, 1, Access::WriteZeroToClear};
}  // namespace rsr
namespace rcr1 {
constexpr Field kAie{"AIE", 0};
constexpr Field kCie{"CIE", 1};
constexpr Field kPie{"PIE", 2};
constexpr Field kRtcos{"RTCOS", 3};
constexpr Field kPes{"PES", 4, 4};
}  // namespace rcr1
namespace rcr2 {
constexpr Field kStart{"START", 0};
constexpr Field kReset{"RESET", 1};
constexpr Field kAdj30{"ADJ30", 2};
constexpr Field kRtcoe{"RTCOE", 3};
constexpr Field kAadje{"AADJE", 4};
constexpr Field kAadjp{"AADJP", 5};
constexpr Field kHr24{"HR24", 6};
constexpr Field kCntmd{"CNTMD", 7};
}  // namespace rcr2
constexpr Field kRcksel{"RCKSEL", 0};
constexpr std::uint32_t kRsr = 0x20;

constexpr std::uint32_t bcd(int v) { return static_cast<std::uint32_t>((v / 10) << 4 | (v % 10)); }
constexpr int from_bcd(std::uint32_t b) { return static_cast<int>((b >> 4) * 10 + (b & 0xF)); }

// One calendar field: its counter register, its alarm register and how the two reach the model.
struct CalendarField {
  const char* counter;
  const char* alarm;
  std::uint32_t offset;  // of the counter; the alarm is 0x0E further on
  Field field;
  bool bcd_coded;
  int RtcCalendar::*value;
  bool RtcAlarm::*match;
  int base;  // the year counts from 2000
};
}  // namespace

void declare_rtc_registers(RegisterWindow& w, EventRouter& events, Rtc& rtc) {
  static constexpr CalendarField kFields[] = {
      {"RSECCNT", "RSECAR", 0x02, kSec, true, &RtcCalendar::second, &RtcAlarm::match_second, 0},
      {"RMINCNT", "RMINAR", 0x04, kMin, true, &RtcCalendar::minute, &RtcAlarm::match_minute, 0},
      {"RHRCNT", "RHRAR", 0x06, kHr, true, &RtcCalendar::hour, &RtcAlarm::match_hour, 0},
      {"RWKCNT", "RWKAR", 0x08, kDayw, false, &RtcCalendar::weekday, &RtcAlarm::match_weekday, 0},
      {"RDAYCNT", "RDAYAR", 0x0A, kDate, true, &RtcCalendar::day, &RtcAlarm::match_day, 0},
      {"RMONCNT", "RMONAR", 0x0C, kMon, true, &RtcCalendar::month, &RtcAlarm::match_month, 0},
      {"RYRCNT", "RYRAR", 0x0E, kYr, true, &RtcCalendar::year, &RtcAlarm::match_year, 2000},
  };
  for (const CalendarField& c : kFields) {
    const auto code = [c](int v) { return c.bcd_coded ? bcd(v - c.base) : static_cast<std::uint32_t>(v); };
    const auto decode = [c](std::uint32_t v) { return (c.bcd_coded ? from_bcd(v) : static_cast<int>(v)) + c.base; };
    const bool year = c.value == &RtcCalendar::year;
    const bool hour = c.value == &RtcCalendar::hour;
    const Width width = year ? Width::Half : Width::Byte;
    const auto counter_fields = hour ? std::vector<Field>{c.field, kPm} : std::vector<Field>{c.field};
    w.reg(c.counter, c.offset, width, counter_fields,
          [&rtc, c, code](std::uint32_t v) { return c.field.deposit(v, code(rtc.calendar().*c.value)); },
          [&rtc, c, decode](const RegisterWrite& wr) {
            RtcCalendar now = rtc.calendar();
            now.*c.value = decode(wr[c.field]);
            rtc.set_calendar(now);
          });
    const auto alarm_fields = year   ? std::vector<Field>{c.field}
                              : hour ? std::vector<Field>{c.field, kPm, kEnb}
                                     : std::vector<Field>{c.field, kEnb};
    w.reg(c.alarm, c.offset + 0x0E, width, alarm_fields,
          [&rtc, c, code, year](std::uint32_t v) {
            const RtcAlarm& a = rtc.alarm();
            v = c.field.deposit(v, code(a.time.*c.value));
            return year ? v : kEnb.deposit(v, a.*c.match);
          },
          [&rtc, c, decode, year](const RegisterWrite& wr) {
            RtcAlarm a = rtc.alarm();
            a.time.*c.value = decode(wr[c.field]);
            if (!year) a.*c.match = wr[kEnb] != 0;
            rtc.set_alarm(a);
          });
  }
  w.reg("RYRAREN", 0x1E, Width::Byte, {kEnb}, [&rtc](std::uint32_t) { return kEnb(rtc.alarm().match_year); },
        [&rtc](const RegisterWrite& wr) {
          RtcAlarm a = rtc.alarm();
          a.match_year = wr[kEnb] != 0;
          rtc.set_alarm(a);
        });
  using namespace rsr;
  w.reg("RSR", kRsr, Width::Byte, {kAf, kCf, kPf},
        [&rtc](std::uint32_t v) { return kCf.deposit(kAf.deposit(v, rtc.alarm_flag()), rtc.carry_flag()); },
        [&rtc](const RegisterWrite& wr) {
          if (wr.clears(kAf)) rtc.clear_alarm_flag();
          if (wr.clears(kCf)) rtc.clear_carry_flag();
        });
  using namespace rcr1;
  w.reg("RCR1", 0x22, Width::Byte, {kAie, kCie, kPie, kRtcos, kPes},
        [&rtc](std::uint32_t v) {
          v = kCie.deposit(kAie.deposit(v, rtc.alarm_irq_enabled()), rtc.carry_irq_enabled());
          if (rtc.periodic() != RtcPeriod::None) v = kPes.deposit(kPie.deposit(v, 1), static_cast<std::uint32_t>(rtc.periodic()));
          return kPie.deposit(v, rtc.periodic() != RtcPeriod::None);
        },
        [&rtc](const RegisterWrite& wr) {
          rtc.enable_alarm_irq(wr[kAie] != 0);
          rtc.enable_carry_irq(wr[kCie] != 0);
          const auto rate = wr[kPie] != 0 ? static_cast<RtcPeriod>(wr[kPes]) : RtcPeriod::None;
          if (rate != rtc.periodic()) rtc.set_periodic(rate);
        });
  using namespace rcr2;
  w.reg("RCR2", 0x24, Width::Byte, {kStart, kReset, kAdj30, kRtcoe, kAadje, kAadjp, kHr24, kCntmd},
        [&rtc](std::uint32_t v) { return kReset.deposit(kStart.deposit(v, rtc.running()), 0); },
        [&rtc](const RegisterWrite& wr) {
          if (wr[kStart] != 0 && !rtc.running()) rtc.start();
          if (wr[kStart] == 0 && rtc.running()) rtc.stop();
        });
  w.reg("RCR4", 0x28, Width::Byte, {kRcksel}, [&rtc](std::uint32_t) { return kRcksel(rtc.source() == RtcSource::Loco); },
        [&rtc](const RegisterWrite& wr) { rtc.set_source(wr[kRcksel] != 0 ? RtcSource::Loco : RtcSource::SubClock); });
  // The periodic flag follows the periodic event.
  events.subscribe(event::kRtcPeriod, [&w] { w.set_stored(kRsr, kPf.deposit(w.stored(kRsr), 1)); });
}

}  // namespace vb
