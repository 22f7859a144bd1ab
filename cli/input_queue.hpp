// One queue for every input that reaches the board from outside, so that each takes effect at a
// virtual instant and can be journalled (cli/journal.hpp) and replayed byte for byte.
//
// Inputs are applied only at slice boundaries of the run loop, never in the middle of a slice:
//   - planned inputs (--send, --control, the entries of a journal replayed with --replay) at their
//     instants: limit() ends the slice there, and at_boundary() applies them in the order planned;
//   - live inputs (the live view's keys, the page's intents, a scenario's steps) at the boundary where
//     they come: apply() runs one now;
//   - console bytes typed or piped (at the terminal, a pty or tcp client, the page): type() queues them
//     until the program has opened the console's receiver, which is looked at every millisecond.
// Each input is written to the journal (record_to) with the instant it took effect, and a replay plans
// the journal's entries: the replayed run reaches each boundary the recorded run applied an input at,
// and applies it there, so the two runs are the same byte for byte.
//
// Rewinding the page (re-running from power-on up to an instant) is: a fresh Session and InputQueue,
// plan() every entry of the old queue's history() with `at` up to that instant, and run to it.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "board/time.hpp"
#include "cli/journal.hpp"

namespace vboard {

class Session;

// The console's receiver and the bytes from outside it takes: the one rule for --send, bytes typed or
// piped, and write-serial. A receiver that is off loses what reaches it, as on the chip: typed bytes
// wait for it; --send's go at their instant and are told of when lost.
class ConsoleInput {
 public:
  // How often a wait looks at the receiver.
  static constexpr vb::Duration kLook = vb::ms(1);

  explicit ConsoleInput(Session& session) : session_(session) {}
  // The program has a console and has opened its receiver.
  bool open() const;
  // Runs the board until the receiver is open (looked at every kLook and at every change), `until`, or
  // `give_up()`; whether it is open.
  bool wait(vb::Picos until, const std::function<bool()>& give_up);
  // The bytes go on the line now; with the receiver off they are lost, which is told as "WHAT: ...".
  void send(std::string_view bytes, const std::string& what);

 private:
  Session& session_;
};

class InputQueue {
 public:
  explicit InputQueue(Session& session);
  // Every input is written to `journal` (null: none) as it takes effect.
  void record_to(Journal* journal) { journal_ = journal; }
  // Every input is also kept, as it takes effect, in history() (for a rewind; off by default, so a run
  // of any length keeps none).
  void keep_history(bool keep) { keep_history_ = keep; }
  const std::vector<JournalEntry>& history() const { return history_; }

  // An input for its instant `entry.at`; `label` names console bytes in the warning that the receiver
  // lost them ("--send at 100ms (2 bytes)"). Inputs of one instant are applied in the order planned.
  void plan(JournalEntry entry, std::string label = "");
  // Applies a live input now (its `at` is the board's now); UsageError for one the board refuses (an
  // unknown part, a bad value), which then leaves no trace.
  void apply(JournalEntry entry);
  // Bytes typed or piped: they reach the program once it has opened the console's receiver.
  void type(std::string_view bytes);

  // At a slice boundary: the planned inputs due, then the typed bytes if the receiver is open. A planned
  // input the board refuses (a control's bad value) is returned as one line: the run ends as bad usage.
  std::string at_boundary();
  // The end of the next slice, at most `wanted`: the next planned input, or the next look at the
  // receiver while typed bytes wait for it.
  vb::Picos limit(vb::Picos wanted) const;
  // Typed bytes still waiting for the receiver.
  std::size_t waiting() const { return typed_.size(); }
  // The instant the run has reached, as the journal's end.
  vb::Picos now() const;

 private:
  struct Planned {
    JournalEntry entry;
    std::string label;
  };
  // Applies `entry` at the board's now and journals it (and keeps it); throws UsageError as the session does. Console
  // bytes a closed receiver loses are told of as `label` (empty: not told, as a journal's own are).
  void take(JournalEntry entry, const std::string& label = "");
  // Bytes for the console: its `type` control.
  bool typed_entry(const JournalEntry& entry) const;
  // An input has taken effect.
  void taken(const JournalEntry& entry);

  Session& session_;
  ConsoleInput console_;
  Journal* journal_ = nullptr;
  bool keep_history_ = false;
  std::vector<JournalEntry> history_;
  std::deque<Planned> planned_;  // in order of instants, then of planning
  std::string typed_;
};

}  // namespace vboard
