/*
 * Measures a pulse train from the edges on one pin. A rising edge closes the period begun by the
 * one before, and near-equal periods in a row fold into one segment. The status, the details and
 * the published readings all start from segments(), which copies the finished segments and adds
 * the steady stretch at the end when there is one, leaving the stored list as it was.
 */
#include "parts/pwm_meter.hpp"

#include <algorithm>
#include <cstdio>

namespace vb {

namespace {

const PartRegistration<PwmMeter> registration{{
    .name = PwmMeter::kType,
    .summary = "a meter of the frequency and duty of the pulse train on its pin, segment by segment",
    .pins = {"pin"},
    .make = [](const PartSetup& s) { return std::make_unique<PwmMeter>(s.context, s.id, s.wire("pin").pin); },
    .params = {},
    .controls = {},
}};

// Two periods (or high times) are the same within a thousandth of the period.
bool same(Picos a, Picos b, Picos period) { return (a > b ? a - b : b - a) * 1000 <= period; }

std::string percent(double duty) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f %%", duty * 100);
  return buf;
}

// A long stretch at one level is one of at least this many of the neighbouring periods.
constexpr double kLongStretch = 4.0;

}  // namespace

PwmMeter::PwmMeter(PartContext context, std::string id, PinId pin)
    : Part(kType, std::move(id)), scheduler_(context.scheduler), ports_(context.ports), pin_(pin) {
  // The callback holds this object's address, so the meter must stay where it was built while the
  // ports can report edges.
  context.ports.watch(pin, [this](PinId, bool level) { edge(level); });
}

void PwmMeter::reset() {
  done_.clear();
  // Makes the next rising edge end a lead-in again, rather than a period measured from time 0.
  rose_ = false;
  last_rise_ = last_fall_ = last_edge_ = 0;
}

void PwmMeter::edge(bool level) {
  const Picos now = scheduler_.now();
  last_edge_ = now;
  if (!level) {
    last_fall_ = now;
    return;
  }
  if (!rose_) {
    // The stretch before the first rising edge: low (or, after a falling edge, the high before it and
    // the low after it, both counted as low for the lead-in).
    rose_ = true;
    last_rise_ = now;
    if (now > 0) done_.push_back({.start = 0, .end = now, .periods = 0, .level = false});
    return;
  }
  const Picos period = now - last_rise_;
  // No fall since the last rise counts the whole period as high.
  const Picos high = last_fall_ > last_rise_ ? last_fall_ - last_rise_ : period;
  Segment* s = done_.empty() || done_.back().periods == 0 ? nullptr : &done_.back();
  // Compared with the latest period, not the segment's first, so a slow drift stays in one
  // segment. For a new period of 1,000,000 a difference of 1,000 still matches and 1,001 opens a
  // new segment; a change of high time alone splits too.
  if (s != nullptr && same(period, s->last_period, period) && same(high, s->last_high, period)) {
    ++s->periods;
    s->end = now;
    s->high_sum += high;
  } else {
    done_.push_back({.start = last_rise_, .end = now, .periods = 1, .level = false, .high_sum = high,
                     .last_period = period, .last_high = high});
  }
  s = &done_.back();
  s->last_period = period;
  s->last_high = high;
  last_rise_ = now;
}

std::vector<PwmMeter::Segment> PwmMeter::segments() const {
  std::vector<Segment> out = done_;
  const Picos now = scheduler_.now();
  const bool level = ports_.level(pin_);
  if (!rose_) {
    // No rising edge at all: one steady level.
    out.push_back({.start = 0, .end = now, .periods = 0, .level = level});
    return out;
  }
  // The train stopped: the pin has stayed at its last level for longer than two of its last periods.
  const Picos last_period = out.empty() || out.back().periods == 0 ? 0 : out.back().last_period;
  // With a last period of 1,000 and a last edge at 50,000, a reading at 52,000 adds nothing and
  // one at 52,001 adds a stretch from 50,000. Without a measured period, any time past the last
  // edge is enough.
  if (now > last_edge_ && (last_period == 0 || now - last_edge_ > 2 * last_period)) {
    out.push_back({.start = last_edge_, .end = now, .periods = 0, .level = level});
  }
  return out;
}

std::string PwmMeter::frequency_text(double hz) {
  const char* unit = "Hz";
  double v = hz;
  if (hz >= 1e6) {
    v = hz / 1e6;
    unit = "MHz";
  } else if (hz >= 1e3) {
    v = hz / 1e3;
    unit = "kHz";
  }
  char buf[32];
  // Fewer decimals as the scaled value grows: `1.500 kHz`, `25.00 kHz`, `440.0 Hz`.
  std::snprintf(buf, sizeof buf, v >= 100 ? "%.1f %s" : v >= 10 ? "%.2f %s" : "%.3f %s", v, unit);
  return buf;
}

std::string PwmMeter::status() const {
  const auto segs = segments();
  struct Item {
    std::string what;  // "1.000 kHz 90.0 %", "high", "low"
    Picos span;
  };
  std::vector<Item> items;
  // The longer period of the adjoining trains, or 0 with none; a lone period does not count as a
  // train.
  auto neighbour_period = [&segs](std::size_t i) {
    double p = 0;
    if (i > 0 && segs[i - 1].periods > 1) p = std::max(p, segs[i - 1].period_s());
    if (i + 1 < segs.size() && segs[i + 1].periods > 1) p = std::max(p, segs[i + 1].period_s());
    return p;
  };
  auto add = [&items](std::string what, Picos span) {
    // Equal text joins, so trains that differ by less than the printed digits, or are parted only
    // by something left out, read as one.
    if (!items.empty() && items.back().what == what) {
      items.back().span += span;
    } else {
      items.push_back({std::move(what), span});
    }
  };
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const Segment& s = segs[i];
    const double around = neighbour_period(i) * kLongStretch;
    if (s.periods > 1) {
      add(frequency_text(s.frequency_hz()) + " " + percent(s.duty()), s.end - s.start);
    } else if (s.periods == 1) {
      // One odd period: shown only for a long stretch at one level within it.
      const double high = s.high_s(), low = s.period_s() - s.high_s();
      // With a neighbouring period of 1 ms the limit is 4 ms: an odd period of 0.9 ms high and 5.1
      // ms low shows only as `low` for 5.1 ms.
      if (around > 0 && high >= around) add("high", s.last_high);
      if (around > 0 && low >= around) add("low", s.last_period - s.last_high);
    } else if (around == 0 || Segment::seconds(s.end - s.start) >= around) {
      add(s.level ? "high" : "low", s.end - s.start);
    }
  }
  std::string out = pin_name(pin_);
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i == 0 ? " " : ", then ") + items[i].what + " for " + format_duration(items[i].span);
  }
  return out;
}

std::vector<std::string> PwmMeter::details() const {
  std::vector<std::string> out;
  for (const auto& s : segments()) {
    std::string line = pin_name(pin_) + " " + format_duration(s.start) + " to " + format_duration(s.end) + ": ";
    if (s.periods == 0) {
      line += s.level ? "high" : "low";
    } else {
      char buf[96];
      // The high time and period printed are those of the segment's latest period. The temporary
      // strings behind c_str() last until this call ends.
      std::snprintf(buf, sizeof buf, "%s, %s, high %s of %s (%llu period%s)", frequency_text(s.frequency_hz()).c_str(),
                    percent(s.duty()).c_str(), format_duration(s.last_high).c_str(),
                    format_duration(s.last_period).c_str(), static_cast<unsigned long long>(s.periods),
                    s.periods == 1 ? "" : "s");
      line += buf;
    }
    out.push_back(line);
  }
  return out;
}

void PwmMeter::publish_state(Readings& out) const {
  const auto all = segments();
  const Segment& last = all.back();
  out.add("pin", pin_name(pin_));
  out.add("frequency", last.frequency_hz());
  out.add("duty", last.duty());
  out.add("periods", last.periods);
  out.add("since", Instant{last.start});
  out.add("segments", all.size());
}

}  // namespace vb
