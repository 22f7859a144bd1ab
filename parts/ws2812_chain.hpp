// A chain of WS2812 RGB LEDs on one data line, decoding the line by pulse widths as the LEDs do.
//
// Each bit is one high pulse followed by a low time: a pulse longer than the threshold is a 1, a shorter
// one a 0 (the LED samples the line that long after the rising edge); the low time between pulses does
// not matter as long as it stays below the reset length. The first LED keeps the first 24 bits after a
// reset, green, red, blue, each most significant bit first, and passes every further bit down the chain,
// so the second LED takes the next 24, and so on; bits beyond the last LED leave the chain. A low gap of
// at least the reset length latches: every LED that has received all 24 of its bits since the last reset
// shows them from then on; one cut short keeps what it showed. So timing out of tolerance shows as on the
// bench: a line too fast reads every bit as 0 (dark LEDs), pulses stretched past the threshold turn 0s
// into 1s, a gap that reaches the reset length in mid-frame splits the frame and starts again at LED 0.
//
// The datasheets give each part of a bit a window (T0H 250-550 ns, T1H 650-950 ns, T0L 700-1000 ns, T1L
// 300-600 ns: 0.4, 0.8, 0.85 and 0.45 us, each +-150 ns). A bit outside them still decodes by the
// threshold, as the LED samples it, and is warned, once for each of the four, with its instant; the
// bits out of their window are counted. The low time after a frame's last bit is the reset gap, not a
// bit's. Newer parts need a reset gap of up to 280 us: `reset` takes up to 300 us.
//
// Pin: "din", the first LED's data input (the line is read as the net resolves it). Parameters: the
// threshold, the reset length and the four windows. It shows its colours as a strip picture and as a line of the live view.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "parts/part.hpp"
#include "parts/visual.hpp"

namespace vb {

class Ws2812Chain : public Part, public Visual {
 public:
  static constexpr std::string_view kType = "ws2812-chain";
  static constexpr int kLeds = 16;

  Ws2812Chain(PartContext context, std::string id, PinId din);
  PinId din() const { return din_; }

  // The colour LED `n` shows, 0xRRGGBB (black before its first latch).
  std::uint32_t colour(int n) const { return shown_.at(static_cast<std::size_t>(n)); }
  const std::array<std::uint32_t, kLeds>& colours() const { return shown_; }
  // Latches since power-on, and the instant of the last one.
  std::uint64_t latches() const { return latches_; }
  Picos last_latch() const { return last_latch_; }
  // Bits that left the end of the chain since power-on.
  std::uint64_t passed_on() const { return passed_on_; }
  // Called at each latch, after the colours have changed.
  std::function<void()> on_latch;

  void set_threshold(Duration t) { threshold_ = t; }
  Duration threshold() const { return threshold_; }
  void set_reset_length(Duration t) { reset_ = t; }
  Duration reset_length() const { return reset_; }
  // A window of a bit's high or low time, MIN to MAX.
  struct Window {
    Duration min, max;
    bool holds(Picos t) const { return t >= min.count() && t <= max.count(); }
  };
  enum Part4 : std::size_t { T0H, T1H, T0L, T1L };
  void set_window(Part4 which, Window w) { windows_[which] = w; }
  // Bits whose high or low time was outside its window, since power-on.
  std::uint64_t out_of_window() const { return out_of_window_; }
  std::uint64_t faults_injected() const override { return out_of_window_; }

  std::string status() const override;
  Picture picture() const override;
  std::vector<std::string> live_lines(bool colour) const override;
  const Visual* visual() const override { return this; }
  // `pin`, `colours.N` and `shown.N` (as latched and as they glow, "#RRGGBB"), `latches`, `latched`
  // (the instant of the last latch, told as `latched` changes).
  void publish_state(Readings& out) const override;
  void reset() override;

  // How the colour `rgb` of an LED looks to a person, 0xRRGGBB: an LED dimmed by its own PWM looks far
  // brighter than its duty, so low values are lifted as the eye sees them; black stays black.
  static std::uint32_t glow(std::uint32_t rgb);
  // The LED's body in a picture: its glow added to the unlit body, so a lit LED, however dim and of
  // whatever colour, always looks brighter than a dark one (black is the dark body itself).
  static std::uint32_t body(std::uint32_t rgb);

 private:
  void edge(bool level);
  void bit(bool one);
  void watch_gap();
  void latch();
  // Checks one time of the bit just taken (`one`: it was a 1) against its window.
  void check(Part4 which, Picos took);

  Scheduler& scheduler_;
  Ports& ports_;
  PinId din_;
  Duration threshold_ = ns(600);
  Duration reset_ = us(50);
  std::array<Window, 4> windows_{{{ns(250), ns(550)}, {ns(650), ns(950)}, {ns(700), ns(1000)}, {ns(300), ns(600)}}};
  std::array<bool, 4> told_{};
  std::uint64_t out_of_window_ = 0;
  bool last_one_ = false;  // the last bit taken, whose low time the next rising edge ends
  bool level_ = false;
  Picos rose_ = 0, fell_ = 0;
  std::uint32_t bits_ = 0;  // bits taken since the last reset
  std::array<std::uint32_t, kLeds> incoming_{};  // G R B as received, 24 bits
  std::array<std::uint32_t, kLeds> shown_{};
  std::uint64_t latches_ = 0;
  Picos last_latch_ = 0;
  std::uint64_t passed_on_ = 0;
  Scheduler::Handle gap_;
};

}  // namespace vb
