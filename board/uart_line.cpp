#include "board/uart_line.hpp"

namespace vb {

void FrameEncoder::start(std::uint16_t byte) {
  busy_ = true;
  pending_.clear();
  // The level of each bit in order: start, data LSB first, parity, stop.
  std::vector<bool> bits;
  bits.push_back(false);
  int ones = 0;
  for (int i = 0; i < format_.data_bits; ++i) {
    const bool b = ((byte >> i) & 1) != 0;
    ones += b ? 1 : 0;
    bits.push_back(b);
  }
  if (format_.parity == Parity::Even) bits.push_back(ones % 2 != 0);
  if (format_.parity == Parity::Odd) bits.push_back(ones % 2 == 0);
  for (int i = 0; i < format_.stop_bits; ++i) bits.push_back(true);

  const Picos t0 = scheduler_.now();
  bool level = true;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == level) continue;  // events only where the line changes
    level = bits[i];
    const bool l = level;
    if (i == 0) {
      set_level_(l);
    } else {
      pending_.push_back(scheduler_.at(t0 + bit_ * i, [this, l] { set_level_(l); }));
    }
  }
  pending_.push_back(scheduler_.at(t0 + bit_ * bits.size(), [this] {
    busy_ = false;
    pending_.clear();
    if (on_frame_done) on_frame_done();
  }));
}

void FrameEncoder::cancel() {
  for (auto& h : pending_) scheduler_.cancel(h);
  pending_.clear();
  if (busy_) set_level_(true);
  busy_ = false;
}

FrameDecoder::FrameDecoder(Scheduler& scheduler, Ports& ports, PinId pin) : scheduler_(scheduler) {
  ports.watch(pin, [this](PinId, bool level) { edge(level); });
}

FrameDecoder::FrameDecoder(Scheduler& scheduler, Ports& ports, PinId pin, int function) : scheduler_(scheduler) {
  ports.peripheral_input(pin, function, true, [this](bool level) { edge(level); });
}

void FrameDecoder::set_enabled(bool on) {
  enabled_ = on;
  if (!on) {
    scheduler_.cancel(done_);
    in_frame_ = false;
  }
}

void FrameDecoder::edge(bool level) {
  if (!enabled_) return;
  if (in_frame_) {
    edges_.emplace_back(scheduler_.now(), level);
    return;
  }
  if (level) return;
  // Falling edge on an idle line: a start bit. The whole frame is judged once its last stop bit has been
  // sampled, from the edges recorded meanwhile; one event per frame, not one per bit.
  in_frame_ = true;
  start_ = scheduler_.now();
  frame_bit_ = bit_;  // a frame is sampled at the rate it began with
  edges_.clear();
  edges_.emplace_back(start_, false);
  const Picos last_sample = start_ + frame_bit_ * (format_.bits() - 1) + frame_bit_ / 2;
  done_ = scheduler_.at(last_sample, [this] { finish(); });
}

bool FrameDecoder::level_at(Picos t) const {
  bool level = true;
  for (const auto& [when, l] : edges_) {
    if (when > t) break;
    level = l;
  }
  return level;
}

void FrameDecoder::finish() {
  done_ = {};
  in_frame_ = false;
  auto sample = [this](int bit) {
    return level_at(start_ + frame_bit_ * bit + frame_bit_ / 2);
  };
  if (sample(0)) return;  // the start bit did not hold to its middle: a glitch, not a frame
  ReceivedFrame f;
  int ones = 0;
  bool all_low = true;
  for (int i = 0; i < format_.data_bits; ++i) {
    const bool b = sample(1 + i);
    if (b) {
      f.data |= static_cast<std::uint16_t>(1u << i);
      ++ones;
      all_low = false;
    }
  }
  int next = 1 + format_.data_bits;
  if (format_.parity != Parity::None) {
    const bool p = sample(next++);
    all_low = all_low && !p;
    const bool odd = (ones + (p ? 1 : 0)) % 2 != 0;
    f.parity_error = format_.parity == Parity::Even ? odd : !odd;
  }
  const bool stop = sample(next);
  f.framing_error = !stop;
  f.line_break = all_low && !stop;
  if (on_frame) on_frame(f);
  // A line still low after a frame (a break, or a receiver out of step) starts the next frame only at
  // its next falling edge, as a receiver does.
}

}  // namespace vb
