/*
 * Simulates the converter as a chain of scheduler events, one for each channel converted.
 * start_scan books the first event; convert_next stores one result and books the next, until the
 * mask has no higher channel. A voltage passes from the pin through with_errors and quantise into
 * data_, from which read and peek take it. At most one event is pending, held in next_, and
 * stop_scan cancels it.
 */
#include "board/adc.hpp"

#include <bit>
#include <cmath>

#include "board/clocks.hpp"
#include "board/model_kinds.hpp"

namespace vb {

std::optional<PinId> adc0_channel_pin(int channel) {
  // AN000 to AN007 sit on P000 to P007.
  if (channel >= 0 && channel <= 7) return static_cast<PinId>(channel);
  // Channels 8 to 28 can still be scanned: convert_next takes 0 V for them.
  return std::nullopt;
}

namespace {

// Unit 0 with its register window at `window`.
BuiltModels build_adc(const ModelEntry& e, const ModelServices& s) {
  // The window's value is not used here; the Board constructor reads it to find two models at one
  // address.
  e.only({"unit", "window"});
  if (e.number_or("unit", 0) != 0) throw DescriptionError(e.where() + ": only unit 0 is modelled");
  auto adc = std::make_unique<Adc>(s.scheduler, s.events, s.ports, s.clocks.domain(Clock::Pclkc));
  BuiltModels built;
  built.emplace_back("adc0", std::move(adc));
  return built;
}
// Constructed during static initialisation, which registers the kind under the name that
// descriptions use.
const ModelKindRegistration kAdc({"adc", build_adc});

}  // namespace

Adc::Adc(Scheduler& scheduler, EventRouter& events, const Ports& ports, const ClockDomain& pclkc)
    : scheduler_(scheduler), events_(events), ports_(ports), pclkc_(pclkc) {}

std::uint16_t Adc::quantise(double volts, unsigned bits) {
  if (!(volts > 0)) return 0;  // and NaN
  // Adding half before the floor rounds to the nearest code: 1.65 V gives 2048, which at 8 bits
  // becomes 2048 >> 4 = 128.
  const double lsbs = std::floor(volts / kVrefh * 4096.0 + 0.5);
  // Clamped while still a double, since converting a value too large for unsigned is undefined.
  // 3.3 V gives 4096 and so 4095.
  const auto code = lsbs >= 4095 ? 4095u : static_cast<unsigned>(lsbs);
  return static_cast<std::uint16_t>(code >> (12 - bits));
}

// The rate is read at each call, so a clock change affects the next event booked, not the pending
// one. A rate of 0 is replaced by the MOCO's, which avoids a division by zero.
Duration Adc::states(unsigned n) const {
  const std::uint64_t hz = pclkc_.hz();
  return Duration::picos(ticks_to_picos(n, hz == 0 ? Clocks::kMocoHz : hz));
}

Duration Adc::channel_time() const { return states(kSamplingStates + kConversionStates); }

// Three channels take 4 + 3 x 52 = 160 states. The later rounds of a continuous scan do not have
// the 4 start states.
Duration Adc::scan_time() const {
  const auto channels = static_cast<unsigned>(std::popcount(mask_));
  return states(kStartStates + channels * (kSamplingStates + kConversionStates));
}

// Passing -1 finds the lowest channel. With mask 0b1010 the calls give 1, then 3, then -1.
int Adc::next_channel(int after) const {
  for (int ch = after + 1; ch < kAdcChannels; ++ch) {
    if ((mask_ >> ch) & 1u) return ch;
  }
  return -1;
}

void Adc::start_scan() {
  // A second start must not book another event, because next_ can hold only one handle.
  if (scanning_ || mask_ == 0) return;
  scanning_ = true;
  channel_ = next_channel(-1);
  next_ = scheduler_.after(states(kStartStates) + channel_time(), [this] { convert_next(); });
}

void Adc::stop_scan() {
  scheduler_.cancel(next_);
  scanning_ = false;
  channel_ = -1;
}

double Adc::with_errors(double volts) {
  if (!errors_.any()) return volts;
  // Counts every conversion made with an error set, even if the resulting code comes out the same.
  ++erred_;
  constexpr double kLsb = kVrefh / 4096.0;
  double noise = 0;
  if (errors_.noise_lsb != 0) {
    // The sum of twelve uniform samples of splitmix64, less six: close enough to normal for noise.
    for (int i = 0; i < 12; ++i) {
      std::uint64_t z = (noise_state_ += 0x9E3779B97F4A7C15ULL);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      // The top 53 bits scaled by 2^-53 give a sample from 0 up to but not including 1.
      noise += static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    }
    // Twelve such samples have mean 6 and variance 12 x 1/12 = 1, so noise_lsb is the standard
    // deviation.
    noise -= 6.0;
  }
  return volts * (1 + errors_.gain_percent / 100) + (errors_.offset_lsb + errors_.noise_lsb * noise) * kLsb;
}

void Adc::convert_next() {
  const auto pin = adc0_channel_pin(channel_);
  const std::uint16_t code = quantise(with_errors(pin ? ports_.voltage(*pin) : 0.0), settings_.bits);
  // Left alignment shifts by 4 at 12 bits, so 4095 is stored as 0xFFF0.
  data_[static_cast<std::size_t>(channel_)] =
      settings_.left_aligned ? static_cast<std::uint16_t>(code << (16 - settings_.bits)) : code;
  channel_ = next_channel(channel_);
  if (channel_ >= 0) {
    next_ = scheduler_.after(channel_time(), [this] { convert_next(); });
    return;
  }
  if (settings_.scan == AdcScan::Continuous) {
    channel_ = next_channel(-1);
    next_ = scheduler_.after(channel_time(), [this] { convert_next(); });
  } else {
    scanning_ = false;
  }
  // Raised last, so that whatever runs from it finds the scan state already updated. A continuous
  // scan raises it after every round.
  events_.raise(event::kAdc0ScanEnd);
}

std::uint16_t Adc::peek(int channel) const {
  return channel >= 0 && channel < kAdcChannels ? data_[static_cast<std::size_t>(channel)] : 0;
}

std::uint16_t Adc::read(int channel) {
  const std::uint16_t v = peek(channel);
  if (settings_.clear_after_read && channel >= 0 && channel < kAdcChannels) data_[static_cast<std::size_t>(channel)] = 0;
  return v;
}

void Adc::reset() {
  // Comes first, so that no pending conversion can fire into the cleared state.
  stop_scan();
  settings_ = {};
  mask_ = 0;
  data_ = {};
  // The converter's errors are the part's, not state: they stay; the noise starts from its seed again.
  noise_state_ = errors_.seed;
  erred_ = 0;
}

}  // namespace vb
