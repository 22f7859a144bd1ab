// The journal of a run's inputs from outside the board: every input (console bytes typed or piped,
// --send, --control, keys of the live view, the page's intents, a replayed journal's own), with the
// virtual instant it took effect, written as a scenario file: the program and its --set values, then a
// delay and the input for each step. So `vboard scenario FILE` runs it again, and
// `vboard run PROGRAM --replay FILE` applies it to a run at the same instants.
//
// The file's steps, all a journal holds:
//   - delay: 123ps                                       time up to the next input (or the run's end)
//   - set: { 'KEY': 'VALUE' }                            a parameter set (as --set and `set` steps)
//   - set-control: { part-id: 'ID', control: 'NAME', value: 'VALUE' }
// Console bytes are the console's `type` control, their bytes as C escapes. The last delay reaches the
// run's end, so a replay runs as long; a `timeout` one second past it bounds the scenario.
//
// The journal is an output as every other: written into a temporary file beside its target and put in
// place by finish() (however the run ends: its span, Ctrl-C, SIGTERM, a broken pipe). Inputs go to the
// file as they come, so a journal of any length costs no memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/time.hpp"
#include "cli/output_file.hpp"

namespace vboard {

// One input from outside, at the instant it takes (or took) effect.
struct JournalEntry {
  vb::Picos at = 0;
  bool control = false;  // a part's control (part, name, value), else a parameter set (key, value)
  std::string part_or_key, name, value;

  static JournalEntry set(vb::Picos at, std::string key, std::string value) {
    return {at, false, std::move(key), "", std::move(value)};
  }
  static JournalEntry control_of(vb::Picos at, std::string part, std::string name, std::string value) {
    return {at, true, std::move(part), std::move(name), std::move(value)};
  }
  // Bytes typed on the console `console_id` (the `type` control, its bytes as C escapes).
  static JournalEntry typed(vb::Picos at, std::string console_id, std::string_view bytes);
};

class Journal {
 public:
  // Opens (to replace) `path` and writes the program and the run's --set values; UsageError if it cannot.
  Journal(const std::string& path, const std::string& program, const std::vector<std::string>& sets);
  // An input as it took effect; entries come in the order of their instants.
  void add(const JournalEntry& entry);
  // Closes the journal with the run's end, so a replay runs as long, and puts it in place; a failure
  // to write it as one line, or empty. Later calls do nothing.
  std::string finish(vb::Picos end);
  // Drops the journal: the file that was there stays as it was (a run that ends as bad usage).
  void discard();
  const std::string& path() const { return file_.path(); }

 private:
  OutputFile file_;
  std::ostream& out_;
  vb::Picos last_ = 0;
  bool finished_ = false;
};

struct Replay {
  std::vector<std::pair<std::string, std::string>> sets;  // applied as the run starts
  std::vector<JournalEntry> entries;                      // in order of their instants
};

// Reads a journal `Journal` wrote (delay, set and set-control steps) for `program`; UsageError naming
// the file and what does not hold.
Replay read_journal(const std::string& path, const std::string& program);

// Bytes as C escapes (printable ASCII as itself), as --send and the console's type control take them.
std::string c_escaped(std::string_view bytes);

}  // namespace vboard
