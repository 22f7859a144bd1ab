/*
 * Derives clock rates from the register fields at each call and tells subscribers when a rate has
 * moved. The fields are written first, then Clocks::update() has each domain compare its present
 * rate with the one last told. Each domain owns its subscriber list, and a subscription holds only
 * a weak reference to it, so either may go first.
 */
#include "board/clocks.hpp"

#include <algorithm>

namespace vb {

namespace {
using Wide = unsigned __int128;
constexpr std::string_view kNames[kClockDomains] = {"ICLK", "PCLKA", "PCLKB", "PCLKC",
                                                    "PCLKD", "FCLK",  "BCLK",  "SUBCLK"};
}  // namespace

// Rounding up keeps the round trip exact: one tick at 32,768 Hz is 30,517,578.125 ps, returned as
// 30,517,579; rounded down, it would convert back to 0 ticks.
Picos ticks_to_picos(std::uint64_t ticks, std::uint64_t hz) {
  if (hz == 0) return kNever;
  const Wide t = (Wide{ticks} * kPicosPerS + hz - 1) / hz;
  return t >= kNever ? kNever : static_cast<Picos>(t);
}

std::uint64_t picos_to_ticks(Picos t, std::uint64_t hz) {
  return static_cast<std::uint64_t>(Wide{t} * hz / kPicosPerS);
}

struct ClockDomain::Subscription::List {
  std::vector<std::pair<std::uint64_t, Callback>> entries;
  // Ids start at 1, leaving 0 for a subscription that holds nothing.
  std::uint64_t next_id = 1;
};

ClockDomain::Subscription& ClockDomain::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Ends the subscription held so far, which would otherwise stay in its list with no owner.
    reset();
    list_ = std::move(other.list_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void ClockDomain::Subscription::reset() {
  if (auto list = list_.lock()) {
    std::erase_if(list->entries, [this](const auto& e) { return e.first == id_; });
  }
  list_.reset();
  id_ = 0;
}

ClockDomain::ClockDomain(const Clocks& clocks, Clock id)
    : clocks_(clocks), id_(id), told_hz_(clocks.rate(id)), subscribers_(std::make_shared<Subscription::List>()) {}

std::string_view ClockDomain::name() const { return kNames[static_cast<std::size_t>(id_)]; }

std::uint64_t ClockDomain::hz() const { return clocks_.rate(id_); }

ClockDomain::Subscription ClockDomain::subscribe(Callback on_change) {
  const std::uint64_t id = subscribers_->next_id++;
  subscribers_->entries.emplace_back(id, std::move(on_change));
  return Subscription(subscribers_, id);
}

void ClockDomain::update() {
  const std::uint64_t now_hz = hz();
  if (now_hz == told_hz_) return;
  // Recorded before the calls, so a callback that calls update() again does not repeat this
  // change.
  told_hz_ = now_hz;
  // A subscriber may come or go while being told: each is looked up again before it is called.
  std::vector<std::uint64_t> ids;
  for (const auto& e : subscribers_->entries) ids.push_back(e.first);
  for (auto id : ids) {
    auto& list = subscribers_->entries;
    auto it = std::find_if(list.begin(), list.end(), [id](const auto& e) { return e.first == id; });
    if (it == list.end()) continue;
    // A copy, because the callback may remove its own entry or make the vector reallocate while it
    // runs.
    Callback call = it->second;
    call();
  }
}

Clocks::Clocks() {
  for (std::size_t i = 0; i < kClockDomains; ++i) {
    // The constructor is private to ClockDomain's friends, so make_unique cannot call it.
    domains_[i] = std::unique_ptr<ClockDomain>(new ClockDomain(*this, static_cast<Clock>(i)));
  }
}

std::uint64_t Clocks::rate(Clock c) const {
  switch (c) {
    case Clock::Iclk: return iclk();
    case Clock::Pclka: return pclka();
    case Clock::Pclkb: return pclkb();
    case Clock::Pclkc: return pclkc();
    case Clock::Pclkd: return pclkd();
    case Clock::Fclk: return fclk();
    case Clock::Bclk: return bclk();
    case Clock::Subclk: return subclk();
  }
  return 0;
}

void Clocks::update() {
  for (auto& d : domains_) d->update();
}

// With pllccr 0x3102 and the main oscillator running: input divider 3, 50 halves, so 24 MHz * 50 /
// 6 = 200 MHz.
std::uint64_t Clocks::pll_hz() const {
  if (!pll_running) return 0;
  const unsigned input_div = (pllccr & 0x3u) + 1;
  const std::uint64_t source = (pllccr & 0x10u) != 0 ? kHocoHz : (main_osc_running ? kMainOscHz : 0);
  const unsigned mul_x2 = ((pllccr >> 8) & 0x3Fu) + 1;  // multiplier in halves
  return source * mul_x2 / (2 * input_div);
}

std::uint64_t Clocks::system_hz() const {
  switch (sckscr) {
    case 0: return kHocoHz;
    case 1: return kMocoHz;
    case 2: return kLocoHz;
    case 3: return main_osc_running ? kMainOscHz : 0;
    case 4: return sub_osc_running ? kSubOscHz : 0;
    case 5: return pll_hz();
    default: return 0;
  }
}

// For 200 MHz and sckdivcr 0x21021221, shift 24 reads code 1 and gives 100 MHz.
std::uint64_t Clocks::divided(unsigned shift) const {
  const unsigned code = (sckdivcr >> shift) & 0x7u;
  return system_hz() >> code;  // codes 0..6 divide by 1, 2, 4 ... 64
}

}  // namespace vb
