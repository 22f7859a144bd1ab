/*
 * Rebuilds the colours of a chain of LEDs from the edges of one pin. Each falling edge ends a
 * pulse, whose length gives a bit that goes into the incoming words; a low gap of the reset length
 * moves the complete words to the shown colours, which the status, picture, terminal and readings
 * code reads. That gap is noticed either by the next rising edge or by a scheduled check,
 * whichever runs first, and the bit counter, cleared by the latch, keeps the second from latching
 * again. Times outside their windows are counted and warned about but do not alter decoding.
 */
#include "parts/ws2812_chain.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "parts/line_fault.hpp"

namespace vb {

namespace {

// "MIN:MAX", two times.
Ws2812Chain::Window window(const Value& v) {
  // Without a colon both halves stay empty and the text is refused, as it is when either half does
  // not parse or MAX is below MIN. Equal bounds are accepted.
  const auto t = v.text();
  const auto colon = t.find(':');
  const auto lo = colon == std::string_view::npos ? std::nullopt : parse_duration(t.substr(0, colon));
  const auto hi = colon == std::string_view::npos ? std::nullopt : parse_duration(t.substr(colon + 1));
  if (!lo || !hi || *hi < *lo) throw BadValue{"MIN:MAX, two times such as 250ns:550ns"};
  return {*lo, *hi};
}

const PartRegistration<Ws2812Chain> registration{{
    .name = Ws2812Chain::kType,
    .summary = "a chain of sixteen WS2812 RGB LEDs, decoding its data line by pulse widths",
    .pins = {"din"},
    .make = [](const PartSetup& s) { return std::make_unique<Ws2812Chain>(s.context, s.id, s.wire("din").pin); },
    .params =
        {
            {"threshold", "time", "600ns", "a high pulse longer than this is a 1, a shorter one a 0",
             [](Ws2812Chain& c, const Value& v) { c.set_threshold(v.duration()); }},
            {"reset", "time", "50us", "a low gap this long latches the bits received, up to 300us (newer parts: 280us)",
             [](Ws2812Chain& c, const Value& v) {
               const Duration d = v.duration();
               // A reset length of zero would make every low time latch, so no LED would ever
               // collect its 24 bits.
               if (d < us(1) || d > us(300)) throw BadValue{"a time from 1us to 300us"};
               c.set_reset_length(d);
             }},
            {"t0h", "time", "250ns:550ns", "MIN:MAX of a 0's high time; a pulse outside is warned",
             [](Ws2812Chain& c, const Value& v) { c.set_window(Ws2812Chain::T0H, window(v)); }},
            {"t1h", "time", "650ns:950ns", "MIN:MAX of a 1's high time",
             [](Ws2812Chain& c, const Value& v) { c.set_window(Ws2812Chain::T1H, window(v)); }},
            {"t0l", "time", "700ns:1000ns", "MIN:MAX of a 0's low time (before the next bit)",
             [](Ws2812Chain& c, const Value& v) { c.set_window(Ws2812Chain::T0L, window(v)); }},
            {"t1l", "time", "300ns:600ns", "MIN:MAX of a 1's low time (before the next bit)",
             [](Ws2812Chain& c, const Value& v) { c.set_window(Ws2812Chain::T1L, window(v)); }},
        },
    .controls = {},
}};

// The strip as a picture: one square cell per LED on the dark board, the LED's body in its middle.
constexpr int kCell = 24, kBody = 16, kMargin = 4;
constexpr std::uint32_t kBoard = 0x1A1A1A, kDarkBody = 0x2E2E2E;
// A dark LED on a terminal: a grey ring that stays visible on a black background.
constexpr std::uint32_t kDarkRing = 0x5A5A5A;

std::uint8_t channel(std::uint32_t rgb, int shift) { return static_cast<std::uint8_t>((rgb >> shift) & 0xFF); }

}  // namespace

Ws2812Chain::Ws2812Chain(PartContext context, std::string id, PinId din)
    : Part(kType, std::move(id)), scheduler_(context.scheduler), ports_(context.ports), din_(din) {
  // The starting level comes from the port, so the first reported edge is compared with the line
  // as it really stands.
  ports_.watch(din_, [this](PinId, bool level) { edge(level); });
  level_ = ports_.level(din_);
}

// Returns the decoder to power-on but keeps the threshold, reset length and windows, which are
// settings. The pending gap check is cancelled first, since it would otherwise run against the new
// state. Clearing `told_` lets each of the four warnings appear once more.
void Ws2812Chain::reset() {
  scheduler_.cancel(gap_);
  gap_ = {};
  level_ = ports_.level(din_);
  rose_ = fell_ = scheduler_.now();
  bits_ = 0;
  incoming_ = {};
  shown_ = {};
  latches_ = 0;
  last_latch_ = 0;
  passed_on_ = 0;
  told_ = {};
  out_of_window_ = 0;
}

// Both bounds of a window count as inside. Every miss is counted, but only the first of each kind
// is told: a high time of 600 ns decodes as 0 with the default threshold, yet lies above the T0H
// maximum of 550 ns.
void Ws2812Chain::check(Part4 which, Picos took) {
  if (windows_[which].holds(took)) return;
  ++out_of_window_;
  if (told_[which]) return;
  told_[which] = true;
  static constexpr const char* kNames[] = {"T0H", "T1H", "T0L", "T1L"};
  const Window& w = windows_[which];
  tell_at(scheduler_.now(), id() + ": " + kNames[which] + " of " + format_duration(took) + " outside " +
                                format_duration(w.min) + " to " + format_duration(w.max) +
                                " (decoded by the " + format_duration(threshold_) + " threshold)");
}

void Ws2812Chain::edge(bool level) {
  if (level == level_) return;
  level_ = level;
  const Picos now = scheduler_.now();
  if (level) {
    // A gap that reached the reset length latched, even if its check has not run yet at this instant.
    if (now - fell_ >= reset_) {
      latch();
    } else if (bits_ != 0) {
      // The low time belongs to the bit before it, so that bit's value picks the window. With no
      // bits taken since the last latch there is nothing to judge.
      check(last_one_ ? T1L : T0L, now - fell_);
    }
    rose_ = now;
    return;
  }
  // The comparison is strict: a pulse of exactly the threshold is a 0.
  last_one_ = now - rose_ > threshold_;
  check(last_one_ ? T1H : T0H, now - rose_);
  bit(last_one_);
  // `fell_` must be set before `watch_gap()`, which counts the reset length from it.
  fell_ = now;
  watch_gap();
}

void Ws2812Chain::bit(bool one) {
  // Bits 0 to 23 go to LED 0, 24 to 47 to LED 1; from bit 384 on they are counted as passed on.
  const std::uint32_t n = bits_ / 24;
  if (n < kLeds) {
    auto& in = incoming_[n];
    in = ((in << 1) | (one ? 1u : 0u)) & 0xFFFFFFu;
  } else {
    ++passed_on_;
  }
  ++bits_;
}

void Ws2812Chain::watch_gap() {
  // One check per reset length while bits keep coming, not one per bit: the check looks at the last fall.
  if (gap_.valid()) return;
  // With a 50 us reset and falls at 0 and 49.5 us, the check at 50 us finds a gap of 0.5 us and
  // books the next for 99.5 us. The handle is cleared first, or `watch_gap()` would take the check
  // as still pending and return.
  gap_ = scheduler_.at(fell_ + reset_, [this] {
    gap_ = {};
    if (level_) return;  // the next fall watches again
    if (scheduler_.now() - fell_ >= reset_) {
      latch();
    } else {
      watch_gap();
    }
  });
}

void Ws2812Chain::latch() {
  if (bits_ == 0) return;
  // Whole words only: after 30 bits, LED 0 changes and LED 1 keeps its colour, its 6 bits being
  // dropped.
  const std::uint32_t complete = std::min<std::uint32_t>(bits_ / 24, kLeds);
  for (std::uint32_t n = 0; n < complete; ++n) {
    const std::uint32_t grb = incoming_[n];
    // Swaps green and red: 0x112233 as received becomes 0x221133.
    shown_[n] = (grb & 0x00FF00u) << 8 | (grb & 0xFF0000u) >> 8 | (grb & 0xFFu);
  }
  // The count is cleared before anyone is told, so listeners find the decoder ready for a new
  // frame.
  bits_ = 0;
  incoming_ = {};
  ++latches_;
  last_latch_ = scheduler_.now();
  changed("latched", last_latch_);
  if (on_latch) on_latch();
}

std::uint32_t Ws2812Chain::glow(std::uint32_t rgb) {
  // The table is built once, at the first call. Entry 0 is left at zero, 1 becomes 45 and 255
  // stays 255.
  static const std::array<std::uint8_t, 256> lifted = [] {
    std::array<std::uint8_t, 256> t{};
    for (int v = 1; v < 256; ++v) t[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(v / 255.0, 1 / 3.2)));
    return t;
  }();
  std::uint32_t out = 0;
  for (int shift : {16, 8, 0}) out |= std::uint32_t{lifted[channel(rgb, shift)]} << shift;
  return out;
}

std::uint32_t Ws2812Chain::body(std::uint32_t rgb) {
  const std::uint32_t g = glow(rgb);
  std::uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const std::uint32_t dark = channel(kDarkBody, shift);
    // Scales the glow into the room above the dark body, rounding to nearest, so a channel cannot
    // overflow: 0 gives 46, 45 gives 83 and 255 gives 255.
    out |= (dark + (channel(g, shift) * (255 - dark) + 127) / 255) << shift;
  }
  return out;
}

std::string Ws2812Chain::status() const {
  std::string lit;
  int count = 0;
  for (int n = 0; n < kLeds; ++n) {
    if (shown_[static_cast<std::size_t>(n)] == 0) continue;
    char buf[24];
    std::snprintf(buf, sizeof buf, " %d:#%06X", n, static_cast<unsigned>(shown_[static_cast<std::size_t>(n)]));
    lit += buf;
    ++count;
  }
  return std::to_string(count) + " of " + std::to_string(kLeds) + " lit" + (count > 0 ? ":" + lit : "");
}

Picture Ws2812Chain::picture() const {
  // 16 cells of 24 pixels and two margins of 4 make 392 by 32 pixels.
  Picture p(2 * kMargin + kLeds * kCell, 2 * kMargin + kCell, kBoard);
  for (int n = 0; n < kLeds; ++n) {
    const std::uint32_t c = shown_[static_cast<std::size_t>(n)];
    const std::uint32_t colour = body(c);
    const int x0 = kMargin + n * kCell + (kCell - kBody) / 2, y0 = kMargin + (kCell - kBody) / 2;
    for (int y = y0; y < y0 + kBody; ++y) {
      for (int x = x0; x < x0 + kBody; ++x) p.at(x, y) = colour;
    }
  }
  return p;
}

std::vector<std::string> Ws2812Chain::live_lines(bool colour) const {
  std::string line = id() + " ";
  // Plain text gives the latched values; the coloured line shows the lifted ones, with a hollow
  // ring for a dark LED.
  if (!colour) {
    for (std::uint32_t c : shown_) {
      char buf[10];
      std::snprintf(buf, sizeof buf, " %06X", static_cast<unsigned>(c));
      line += buf;
    }
    return {line};
  }
  for (std::uint32_t c : shown_) {
    const std::uint32_t g = c == 0 ? kDarkRing : glow(c);
    char buf[40];
    std::snprintf(buf, sizeof buf, "\x1b[38;2;%u;%u;%um%s", channel(g, 16), channel(g, 8), channel(g, 0),
                  c == 0 ? "\u25CB" : "\u25CF");
    line += buf;
  }
  return {line + "\x1b[0m"};
}


void Ws2812Chain::publish_state(Readings& out) const {
  out.add("pin", pin_name(din_));
  out.list("colours");
  out.list("shown");
  for (std::size_t n = 0; n < shown_.size(); ++n) {
    out.add("colours." + std::to_string(n), colour_text(shown_[n]));
    out.add("shown." + std::to_string(n), colour_text(glow(shown_[n])));
  }
  out.add("latches", latches_);
  out.add("latched", Instant{last_latch_});
}

}  // namespace vb
