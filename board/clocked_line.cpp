/*
 * Turns a byte into a time-ordered list of line changes and plays it through the scheduler.
 * start() builds the list and applies the changes at offset zero; schedule_next() then keeps one
 * event pending until the end step. The last data level carries over between bytes, so a bit that
 * matches it adds no step.
 */
#include "board/clocked_line.hpp"

namespace vb {

// Rounded to the nearest picosecond: 100 MHz with cks 0 and brr 3 gives 16 clocks, 160 ns.
Duration sci_clocked_bit_time(std::uint64_t pclk_hz, std::uint8_t cks, std::uint8_t brr, std::uint8_t semr,
                              std::uint8_t mddr) {
  // A stopped clock gets a one-second bit instead of a division by zero.
  if (pclk_hz == 0) return seconds(1);
  unsigned __int128 num = static_cast<unsigned __int128>(kPicosPerS) * 4u * (brr + 1u) << (2 * (cks & 3u));
  unsigned __int128 den = pclk_hz;
  if ((semr & 0x04) != 0 && mddr >= 128) {  // modulation skips clocks: the bit longer by 256/MDDR
    num *= 256;
    den *= mddr;
  }
  return Duration::picos(static_cast<std::uint64_t>((num + den / 2) / den));
}

void ClockedShifter::idle() {
  data_ = false;
  set_data_(false);
  if (set_clock_) set_clock_(format_.clock_idle_high);
}

void ClockedShifter::start(std::uint8_t byte) {
  busy_ = true;
  start_ = scheduler_.now();
  count_ = next_ = 0;
  const Duration half = bit_ / 2;
  const bool idle = format_.clock_idle_high;
  bool level = data_;
  for (int k = 0; k < 8; ++k) {
    const int shift = format_.msb_first ? 7 - k : k;
    const bool bit = ((byte >> shift) & 1) != 0;
    const Duration cell = bit_ * k;
    if (clock_out_ && format_.data_on_second_edge) steps_[count_++] = {cell, kClock, !idle};
    if (bit != level) {
      steps_[count_++] = {cell, kData, bit};
      level = bit;
    }
    if (clock_out_) {
      steps_[count_++] = {cell + half, kClock, format_.data_on_second_edge ? idle : !idle};
      if (!format_.data_on_second_edge) steps_[count_++] = {cell + bit_, kClock, idle};
    }
  }
  // Added last, so a clock edge due at this same instant runs before on_byte_done.
  steps_[count_++] = {bit_ * 8, kEnd, false};
  // Changes at the byte's first instant happen now; the rest one event at a time.
  while (next_ < count_ && steps_[next_].offset == Duration{} && steps_[next_].what != kEnd) run_step();
  schedule_next();
}

void ClockedShifter::run_step() {
  const Step s = steps_[next_++];
  switch (s.what) {
    case kData:
      data_ = s.level;
      set_data_(s.level);
      break;
    case kClock: set_clock_(s.level); break;
    default:
      // Cleared first, so that on_byte_done can start the next byte.
      busy_ = false;
      if (on_byte_done) on_byte_done();
      break;
  }
}

void ClockedShifter::schedule_next() {
  if (next_ >= count_) return;
  pending_ = scheduler_.at(start_ + steps_[next_].offset, [this] {
    pending_ = {};
    const Duration at = steps_[next_].offset;
    // Every change of this instant, then the next instant's event (unless the byte ended and a new one began).
    while (next_ < count_ && steps_[next_].offset == at) {
      const bool end = steps_[next_].what == kEnd;
      run_step();
      // The callback may have refilled steps_ and scheduled its own event; going on would schedule
      // a second one.
      if (end) return;
    }
    schedule_next();
  });
}

void ClockedShifter::cancel() {
  scheduler_.cancel(pending_);
  pending_ = {};
  count_ = next_ = 0;
  busy_ = false;
}

}  // namespace vb
