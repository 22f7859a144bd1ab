// Faults a part puts on the serial line it drives towards the board, for the receiver's error paths: a
// framing error, a break, line noise. A fault waits for the frame on the line to end, holds the line
// for its span (the part's own frames wait meanwhile), then hands it back; it is told on standard error
// as it fires.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "board/ports.hpp"
#include "board/scheduler.hpp"
#include "board/uart_line.hpp"
#include "parts/part.hpp"

namespace vb {

enum class LineFault : std::uint8_t { Framing, Break, Noise };
std::string_view line_fault_name(LineFault f);
// A fault as a part's control takes it ("framing", "break" or "noise"), and as its `fault` parameter
// does ("3s:break": at that virtual instant); BadValue otherwise.
LineFault line_fault_kind(const Value& v);
std::pair<Picos, LineFault> timed_line_fault(const Value& v);

class LineFaults {
 public:
  // The line is the part's own driver `line`, on which it sends frames from `encoder`; `resume` runs
  // when a fault hands the line back.
  LineFaults(Scheduler& scheduler, PinDriver& line, const FrameEncoder& encoder, std::function<void()> resume)
      : scheduler_(scheduler), line_(line), encoder_(encoder), resume_(std::move(resume)) {}

  void inject(LineFault fault);
  void inject_at(Picos when, LineFault fault);
  // A fault holds the line: the part sends nothing.
  bool holding() const { return holding_; }
  // Faults put on the line since the last reset (counted as each fires, not when it is scheduled).
  std::uint64_t faults_injected() const { return fired_; }
  void reset() {
    holding_ = false;
    fired_ = 0;
  }

 private:
  Scheduler& scheduler_;
  PinDriver& line_;
  const FrameEncoder& encoder_;
  std::function<void()> resume_;
  bool holding_ = false;
  std::uint64_t fired_ = 0;
};


}  // namespace vb
