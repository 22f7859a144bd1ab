// What a run draws on the terminal while it runs: the live view (the LEDs and touch pads on one line,
// then what each visual part shows, redrawn in place) or, for a long unpaced run, a progress line; and
// the keys of the terminal that work the live view's inputs (0 and 1 touch and release the pads; a, b,
// ... press and release the switches).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "board/time.hpp"
#include "cli/console.hpp"
#include "cli/input_queue.hpp"
#include "cli/session.hpp"

namespace vboard {

// How far standard error may go beyond plain lines: a terminal that redraws a line, and colour.
struct TerminalManners {
  bool redraw = false;  // "\r" and erase-to-end of line work
  bool colour = false;

  static TerminalManners of_stderr();
};

// Standard output and standard error are the same terminal, so a line redrawn on one breaks a line on
// the other.
bool same_terminal_as_stderr();

class LiveView {
 public:
  // Drawn when standard error redraws lines (`redraw`) and the program has something to show.
  LiveView(const Session& session, bool redraw, bool colour);
  bool live() const { return live_; }
  // Draws the view again where it changed since.
  void show();
  // The run has ended: what is said next starts a line of its own.
  void end();

 private:
  const Session& session_;
  bool live_ = false;
  bool colour_ = false;
  std::string shown_;
  std::size_t shown_lines_ = 0;
};

// How far a long unpaced run has got, redrawn at most twice a second.
class ProgressLine {
 public:
  ProgressLine(bool shown, std::chrono::steady_clock::time_point start) : on_(shown), last_(start) {}
  void show(vb::Picos now, vb::Picos end);
  // Erases the line, once drawn.
  void end();

 private:
  bool on_ = false;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

// The keys of this terminal as inputs of the live view: "0" touches pad 0, and releases it when pressed
// again; "a" presses the first switch, and lets it go when pressed again. There are none without pads or
// switches, without a live view, without a terminal on standard input, or when the program has a
// console (`console_endpoint`), which takes what is typed.
class LiveKeys {
 public:
  static std::unique_ptr<LiveKeys> open(const Session& session, bool live, bool console_endpoint);
  // The keys pressed since the last look, each applied through `inputs` (and so journalled).
  void press(InputQueue& inputs);

 private:
  LiveKeys(const Session& session, std::unique_ptr<ConsoleEndpoint> terminal);
  const Session& session_;
  std::unique_ptr<ConsoleEndpoint> terminal_;
};

}  // namespace vboard
