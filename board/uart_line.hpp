// Asynchronous serial frames on a wire: an encoder that drives a pin with start, data, parity and stop
// bits at its own bit time, and a decoder that samples a pin in the middle of each bit as a receiver
// does. A decoder at the wrong bit time sees what a real receiver would: wrong bytes, framing errors.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "board/ports.hpp"
#include "board/scheduler.hpp"

namespace vb {

enum class Parity : std::uint8_t { None, Even, Odd };

struct FrameFormat {
  int data_bits = 8;
  Parity parity = Parity::None;
  int stop_bits = 1;
  int bits() const { return 1 + data_bits + (parity == Parity::None ? 0 : 1) + stop_bits; }
};

struct ReceivedFrame {
  std::uint16_t data = 0;
  bool framing_error = false;
  bool parity_error = false;
  bool line_break = false;  // all bits low, stop bit included
};

// Bit time for a rate in bit/s, rounded to the picosecond.
constexpr Duration bit_time_for(std::uint64_t baud) { return Duration::picos((kPicosPerS + baud / 2) / baud); }

// Drives `set_level(level)` through the frames of queued bytes. The line idles high.
class FrameEncoder {
 public:
  FrameEncoder(Scheduler& scheduler, std::function<void(bool)> set_level)
      : scheduler_(scheduler), set_level_(std::move(set_level)) {}
  void set_bit_time(Duration t) { bit_ = t; }
  Duration bit_time() const { return bit_; }
  void set_format(FrameFormat f) { format_ = f; }
  // Starts sending `byte` now; the line must be idle (busy() false).
  void start(std::uint16_t byte);
  bool busy() const { return busy_; }
  // Called when the last stop bit of the frame has left the line.
  std::function<void()> on_frame_done;
  void cancel();

 private:
  Scheduler& scheduler_;
  std::function<void(bool)> set_level_;
  FrameFormat format_{};
  Duration bit_ = bit_time_for(115200);
  bool busy_ = false;
  // The frame under way as its edges: the bit at which the line changes, and to what; then its end. One
  // event waits at a time, under the sequence numbers the whole frame took when it started.
  struct Edge {
    std::uint8_t bit;
    bool level;
  };
  void next_edge();
  std::array<Edge, 16> edges_{};
  std::size_t edge_count_ = 0;
  std::size_t next_ = 0;
  std::size_t frame_bits_ = 0;
  Picos started_ = 0;
  Duration frame_bit_;
  std::uint64_t seq_ = 0;
  Scheduler::Handle pending_;
};

// Watches a pin: a falling edge on an idle line starts a frame, each bit is sampled at its middle.
class FrameDecoder {
 public:
  // A receiver outside the chip, on the net itself.
  FrameDecoder(Scheduler& scheduler, Ports& ports, PinId pin);
  // A peripheral's receiver: it sees the pin only while the pin's configuration selects `function`, an
  // idle (high) line otherwise.
  FrameDecoder(Scheduler& scheduler, Ports& ports, PinId pin, int function);
  void set_bit_time(Duration t) { bit_ = t; }
  Duration bit_time() const { return bit_; }
  void set_format(FrameFormat f) { format_ = f; }
  void set_enabled(bool on);
  std::function<void(const ReceivedFrame&)> on_frame;

 private:
  void edge(bool level);
  bool level_at(Picos t) const;
  void finish();

  Scheduler& scheduler_;
  FrameFormat format_{};
  Duration bit_ = bit_time_for(115200);
  bool enabled_ = false;
  bool in_frame_ = false;
  Picos start_ = 0;
  Duration frame_bit_;
  std::vector<std::pair<Picos, bool>> edges_;  // edges since the start bit
  Scheduler::Handle done_;
};


}  // namespace vb
