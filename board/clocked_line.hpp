// Clock-synchronous serial data on wires, as a simple-SPI master puts it out: a shift register that moves
// one byte bit by bit onto a data line (MOSI), most or least significant bit first, each bit one cell of
// the bit time long, with the bit clock on a clock line (SCK).
//
// The data line changes at the start of each cell and holds the last bit after the byte (an SPI master's
// output does not return to an idle level between bytes). The clock idles at its polarity; with data taken
// on the first edge of a cell (phase "odd edge") the clock leaves its idle level in the middle of the cell
// and returns at its end, so the data has half a cell to settle; with data taken on the second edge it
// leaves at the start of the cell, with the data change, and returns in the middle. A receiver that
// watches only the data line (a WS2812 chain) sees the same waveform either way.
//
// Events only where a line changes, one scheduled at a time; without a clock line the byte costs one
// event per data edge and one at its end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "board/scheduler.hpp"
#include "board/time.hpp"

namespace vb {

struct ClockedFormat {
  bool msb_first = true;
  bool clock_idle_high = false;     // clock polarity
  bool data_on_second_edge = false; // clock phase: data taken on the second edge of each cell
};

class ClockedShifter {
 public:
  // `set_data(level)` drives the data line; `set_clock(level)`, when given, the clock line.
  ClockedShifter(Scheduler& scheduler, std::function<void(bool)> set_data, std::function<void(bool)> set_clock = {})
      : scheduler_(scheduler), set_data_(std::move(set_data)), set_clock_(std::move(set_clock)) {}
  ClockedShifter(const ClockedShifter&) = delete;
  ClockedShifter& operator=(const ClockedShifter&) = delete;

  void set_bit_time(Duration t) { bit_ = t; }
  Duration bit_time() const { return bit_; }
  void set_format(ClockedFormat f) { format_ = f; }
  const ClockedFormat& format() const { return format_; }
  // Whether the clock line is driven for the bytes that start from now (its pin may be given to
  // another function).
  void set_clock_out(bool on) { clock_out_ = on && set_clock_; }

  // Puts the lines at their idle levels: data low, clock at its polarity.
  void idle();
  // Starts shifting `byte` out now; the shifter must be idle (busy() false).
  void start(std::uint8_t byte);
  bool busy() const { return busy_; }
  // Called when the last cell of the byte ends.
  std::function<void()> on_byte_done;
  // Stops a byte part-way; the lines keep the levels they have.
  void cancel();

 private:
  struct Step {
    Duration offset;  // from the start of the byte
    std::uint8_t what;  // kData, kClock, kEnd
    bool level;
  };
  static constexpr std::uint8_t kData = 0, kClock = 1, kEnd = 2;
  void run_step();
  void schedule_next();

  Scheduler& scheduler_;
  std::function<void(bool)> set_data_;
  std::function<void(bool)> set_clock_;
  ClockedFormat format_{};
  Duration bit_ = ns(160);
  bool clock_out_ = false;
  bool data_ = false;
  bool busy_ = false;
  Picos start_ = 0;
  // A byte's changes in time order: at most 8 data edges, 16 clock edges and its end.
  std::array<Step, 25> steps_{};
  std::size_t count_ = 0, next_ = 0;
  Scheduler::Handle pending_;
};

// Bit time of a serial channel in clock-synchronous or simple-SPI mode: PCLK / (4 x 4^cks x (brr + 1)),
// with bit-rate modulation (SEMR.BRME, bit 2 of `semr`, and an MDDR of 128 or more) lowering the rate
// to MDDR/256 of that.
Duration sci_clocked_bit_time(std::uint64_t pclk_hz, std::uint8_t cks, std::uint8_t brr, std::uint8_t semr = 0,
                              std::uint8_t mddr = 0);

}  // namespace vb
