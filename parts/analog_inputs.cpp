/*
 * Drives converter input pins with voltages that are fixed, periodic or stepped over simulated
 * time. Text from a parameter is parsed into an AnalogSignal, a pure function of the time since
 * its start that also tells when its value next changes. AnalogInputs keeps one signal, start
 * instant and pending scheduler event per channel; each update sets the pin voltage and books the
 * following update, so a channel costs no events once its signal has settled. Only channels with a
 * pin get a driver, and a null driver marks the others throughout. Noise, offset, gain and seed
 * bypass the signals and go into a separate error record.
 */
#include "parts/analog_inputs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace vb {

namespace {

constexpr std::string_view kTakes =
    "a voltage from 0 to 3.6 V (1.65, 500mV), a waveform (sine:1.65,1.5,10Hz; also triangle, square, saw) or "
    "a sequence (0,3.3@1s,1.65@2.5s)";
// Lower bound on the time between two updates of a waveform. It takes over from the 64 steps per
// period above 1562.5 Hz, so a 10 kHz wave gets 10 steps per period.
constexpr Duration kShortestStep = us(10);
constexpr unsigned kStepsPerPeriod = 64;

[[noreturn]] void bad() { throw BadValue{std::string(kTakes)}; }

// A number with one of the given unit suffixes (or none), scaled by the suffix's factor.
double number(std::string_view text, std::initializer_list<std::pair<std::string_view, double>> units) {
  double scale = 1;
  // The first matching suffix wins, so a longer unit must be listed before one it ends with: were
  // "V" tried before "mV", "500mV" would leave "500m" and be refused. A bare unit is not stripped
  // and fails as a number.
  for (const auto& [suffix, factor] : units) {
    if (text.size() > suffix.size() && text.ends_with(suffix)) {
      text.remove_suffix(suffix.size());
      scale = factor;
      break;
    }
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must use up the whole text, so trailing characters are refused. from_chars also
  // accepts "inf" and "nan", hence the finiteness test.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) bad();
  return v * scale;
}

double volts(std::string_view text) {
  const double v = number(text, {{"mV", 1e-3}, {"V", 1.0}});
  if (v < 0 || v > AnalogInputs::kMaxVolts) bad();
  return v;
}

// Returns at least one field and keeps empty ones, so a trailing comma yields an empty last field,
// which volts() then refuses.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// Where in its period a waveform stands, from 0 up to 1.
double phase(Duration since, double hz) {
  const double turns = static_cast<double>(since.count()) / static_cast<double>(kPicosPerS) * hz;
  return turns - std::floor(turns);
}

// A 10 Hz wave has a period of 100 ms and so a step of 1.5625 ms.
Duration step_of(double hz) {
  const auto period = static_cast<std::uint64_t>(std::llround(static_cast<double>(kPicosPerS) / hz));
  return std::max(Duration::picos(period / kStepsPerPeriod), kShortestStep);
}

}  // namespace

// Tries the waveform prefixes first, then a lone voltage, and takes text with a comma or "@" as a
// sequence. Centre and amplitude are range-checked separately, not their sum; at() clamps the
// result.
AnalogSignal AnalogSignal::parse(std::string_view text) {
  AnalogSignal s;
  const struct {
    std::string_view prefix;
    Shape shape;
  } waves[] = {{"sine:", Shape::Sine}, {"triangle:", Shape::Triangle}, {"square:", Shape::Square}, {"saw:", Shape::Saw}};
  for (const auto& w : waves) {
    if (!text.starts_with(w.prefix)) continue;
    const auto fields = split(text.substr(w.prefix.size()), ',');
    if (fields.size() != 3) bad();
    s.shape = w.shape;
    s.centre = volts(fields[0]);
    s.amplitude = volts(fields[1]);
    s.hz = number(fields[2], {{"kHz", 1e3}, {"Hz", 1.0}});
    if (!(s.hz > 0) || s.hz > 100e3) bad();
    return s;
  }
  if (text.find_first_of(",@") == std::string_view::npos) {
    s.centre = volts(text);
    return s;
  }
  s.shape = Shape::Steps;
  for (const auto item : split(text, ',')) {
    const auto at = item.find('@');
    Step step{Duration{}, volts(item.substr(0, at))};
    if (at != std::string_view::npos) {
      const auto t = parse_duration(item.substr(at + 1));
      if (!t) bad();
      step.from = Duration::picos(*t);
    } else if (!s.steps.empty()) {
      bad();  // only the first voltage may leave out its instant
    }
    // Strictly increasing instants let at() take the last step already reached and next_change()
    // the first one still ahead.
    if (!s.steps.empty() && step.from <= s.steps.back().from) bad();  // instants in increasing order
    s.steps.push_back(step);
  }
  // A sequence whose first instant is later than 0 holds 0 V until then: "1@1s,2@2s" becomes 0 V,
  // 1 V from 1 s and 2 V from 2 s.
  if (s.steps.front().from != Duration{}) s.steps.insert(s.steps.begin(), Step{Duration{}, 0.0});
  return s;
}

double AnalogSignal::at(Duration since) const {
  double v = centre;
  const double p = phase(since, hz);
  switch (shape) {
    case Shape::Constant: return centre;
    case Shape::Steps: {
      for (const auto& s : steps) {
        if (s.from <= since) v = s.volts;
      }
      return v;
    }
    case Shape::Sine: v = centre + amplitude * std::sin(2 * std::numbers::pi * p); break;
    // Starts at the centre and rises to the peak at p = 0.25, falls through the centre at 0.5 to
    // the trough at 0.75, then climbs back.
    case Shape::Triangle: v = centre + amplitude * (p < 0.25 ? 4 * p : p < 0.75 ? 2 - 4 * p : 4 * p - 4); break;
    case Shape::Square: v = centre + (p < 0.5 ? amplitude : -amplitude); break;
    case Shape::Saw: v = centre + amplitude * (2 * p - 1); break;
  }
  // Cuts off peaks outside the range: centre 3 V with amplitude 1.5 V flattens at 3.6 V.
  return std::clamp(v, 0.0, AnalogInputs::kMaxVolts);
}

std::optional<Duration> AnalogSignal::next_change(Duration since) const {
  switch (shape) {
    case Shape::Constant: return std::nullopt;
    case Shape::Steps:
      for (const auto& s : steps) {
        if (s.from > since) return s.from - since;
      }
      return std::nullopt;
    default: {
      const Duration step = step_of(hz);
      // Time left to the next multiple of the step, counted from the signal's start. It is never
      // zero, since exactly on a multiple it is a whole step, so updates always move time forward.
      // With a step of 1.5625 ms, 4 ms gives 0.6875 ms.
      return step - since % step;
    }
  }
}

namespace {

// Parsing comes first, so refused text throws before the channel's present signal is touched.
void set_channel(AnalogInputs& a, int channel, const Value& v) { a.set_signal(channel, AnalogSignal::parse(v.text())); }

const PartRegistration<AnalogInputs> registration{{
    .name = AnalogInputs::kType,
    .summary = "voltage sources on the converter's analogue input pins: constants, waveforms or sequences",
    .pins = {"ch0"},
    .make =
        [](const PartSetup& s) {
          // Wires with other roles are ignored, and a channel without a wire stays empty.
          std::array<std::optional<PinId>, AnalogInputs::kChannels> pins{};
          for (const auto& w : s.wires) {
            for (int ch = 0; ch < AnalogInputs::kChannels; ++ch) {
              if (w.role == "ch" + std::to_string(ch)) pins[static_cast<std::size_t>(ch)] = w.pin;
            }
          }
          return std::make_unique<AnalogInputs>(s.context, s.id, pins);
        },
    .params =
        {
            {"ch0", "volts", "0", "channel 0: a voltage (1.65), a waveform (sine:1.65,1.5,10Hz) or a sequence (0,3.3@1s)",
             [](AnalogInputs& a, const Value& v) { set_channel(a, 0, v); }},
            {"ch1", "volts", "", "channel 1, as ch0 (where the program wires it)",
             [](AnalogInputs& a, const Value& v) { set_channel(a, 1, v); }},
            {"ch2", "volts", "", "channel 2, as ch0 (where the program wires it)",
             [](AnalogInputs& a, const Value& v) { set_channel(a, 2, v); }},
            {"noise", "LSB", "0", "the converter's noise, standard deviation in LSB of 12 bits (seeded)",
             [](AnalogInputs& a, const Value& v) {
               // Like the other error parameters, this writes straight into the shared record, so
               // errors_changed() has to follow.
               a.errors().noise_lsb = v.number(0, 4096);
               a.errors_changed();
             }},
            {"offset", "LSB", "0", "the converter's offset error, in LSB of 12 bits",
             [](AnalogInputs& a, const Value& v) {
               a.errors().offset_lsb = v.number(-4096, 4096);
               a.errors_changed();
             }},
            {"gain", "%", "0", "the converter's gain error, percent of the reading",
             [](AnalogInputs& a, const Value& v) {
               a.errors().gain_percent = v.number(-50, 50);
               a.errors_changed();
             }},
            {"seed", "", "1", "seed of the converter's noise",
             [](AnalogInputs& a, const Value& v) {
               a.errors().seed = v.whole(0, UINT64_MAX);
               a.errors_changed();
             }},
        },
    .controls = {},
}};

}  // namespace

AnalogInputs::AnalogInputs(PartContext context, std::string id, std::array<std::optional<PinId>, kChannels> pins)
    : Part(kType, std::move(id)), scheduler_(context.scheduler) {
  for (int ch = 0; ch < kChannels; ++ch) {
    const auto& pin = pins[static_cast<std::size_t>(ch)];
    if (!pin) continue;
    auto& c = channels_[static_cast<std::size_t>(ch)];
    c.driver = &context.ports.attach(*pin, this->id() + ".ch" + std::to_string(ch));
    c.driver->set_voltage(0);
  }
  // Wired to the board's converter, where the runner wires it: it takes the errors from now on.
  converter = context.converter_errors;
  errors_changed();
}

void AnalogInputs::publish_state(Readings& out) const {
  out.list("volts");
  for (int ch = 0; ch < kChannels; ++ch) out.add("volts." + std::to_string(ch), volts(ch));
  out.add("max", kMaxVolts);
}

// The range tests must precede the array access. A valid new signal starts from its own time zero
// at once.
void AnalogInputs::set_signal(int channel, AnalogSignal signal) {
  if (channel < 0 || channel >= kChannels || channels_[static_cast<std::size_t>(channel)].driver == nullptr) {
    throw BadValue{"a channel this program wires (ch" + std::to_string(channel) + " is not)"};
  }
  channels_[static_cast<std::size_t>(channel)].signal = std::move(signal);
  start(channel);
}

void AnalogInputs::start(int channel) {
  auto& c = channels_[static_cast<std::size_t>(channel)];
  // Without this, the old signal's pending update would run on beside the new chain of updates.
  scheduler_.cancel(c.next);
  c.started = scheduler_.now();
  update(channel);
}

void AnalogInputs::update(int channel) {
  auto& c = channels_[static_cast<std::size_t>(channel)];
  const Duration since = Duration::picos(scheduler_.now() - c.started);
  c.driver->set_voltage(c.signal.at(since));
  if (const auto next = c.signal.next_change(since)) {
    c.next = scheduler_.after(*next, [this, channel] { update(channel); });
  }
}

// Throws std::out_of_range for a channel outside the array, while an unwired channel reads 0 V.
double AnalogInputs::volts(int channel) const {
  const auto& c = channels_.at(static_cast<std::size_t>(channel));
  return c.driver != nullptr ? c.driver->volts() : 0.0;
}

std::string AnalogInputs::status() const {
  std::string out;
  for (int ch = 0; ch < kChannels; ++ch) {
    const auto& c = channels_[static_cast<std::size_t>(ch)];
    if (c.driver == nullptr) continue;
    char line[48];
    std::snprintf(line, sizeof line, "%s%s %.4f V", out.empty() ? "" : ", ", pin_name(c.driver->pin()).c_str(),
                  c.driver->volts());
    out += line;
  }
  return out;
}

// Keeps the signals and replays each from its beginning; the converter errors are left as set.
void AnalogInputs::reset() {
  for (int ch = 0; ch < kChannels; ++ch) {
    if (channels_[static_cast<std::size_t>(ch)].driver != nullptr) start(ch);
  }
}

}  // namespace vb
