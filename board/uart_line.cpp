#include "board/uart_line.hpp"

namespace vb {

void FrameEncoder::start(std::uint16_t byte) {
  busy_ = true;
  // The level of each bit in order: start, data LSB first, parity, stop; only where the line changes
  // is there an edge.
  edge_count_ = 0;
  std::size_t bit = 0;
  bool level = true;
  auto add = [&](bool b) {
    if (b != level) edges_[edge_count_++] = {static_cast<std::uint8_t>(bit), b};
    level = b;
    ++bit;
  };
  add(false);
  int ones = 0;
  for (int i = 0; i < format_.data_bits; ++i) {
    const bool b = ((byte >> i) & 1) != 0;
    ones += b ? 1 : 0;
    add(b);
  }
  if (format_.parity == Parity::Even) add(ones % 2 != 0);
  if (format_.parity == Parity::Odd) add(ones % 2 == 0);
  for (int i = 0; i < format_.stop_bits; ++i) add(true);
  frame_bits_ = bit;
  started_ = scheduler_.now();
  frame_bit_ = bit_;
  // The start bit's edge now; the others, and the frame's end, keep the order of events scheduled now.
  seq_ = scheduler_.reserve(edge_count_);
  next_ = 1;
  set_level_(false);
  next_edge();
}

void FrameEncoder::next_edge() {
  if (next_ < edge_count_) {
    const Edge e = edges_[next_];
    pending_ = scheduler_.at_reserved(started_ + frame_bit_ * e.bit, seq_ + next_ - 1, [this] {
      const bool l = edges_[next_].level;
      ++next_;
      next_edge();  // first, so that whatever the edge sets off may still cancel the rest
      set_level_(l);
    });
    return;
  }
  pending_ = scheduler_.at_reserved(started_ + frame_bit_ * frame_bits_, seq_ + edge_count_ - 1, [this] {
    busy_ = false;
    pending_ = {};
    if (on_frame_done) on_frame_done();
  });
}

void FrameEncoder::cancel() {
  scheduler_.cancel(pending_);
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
