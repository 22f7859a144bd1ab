// The journal of a run's inputs from outside: every input the page makes, with the virtual instant it
// took effect, written as a scenario file (the program and its settings, then a delay and the input for
// each), so `vboard scenario FILE` runs it again and `vboard run PROGRAM --replay FILE` applies it to a
// run at the same instants. Put in place whole when the run ends, however it ends (a signal too).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/time.hpp"
#include "cli/output_file.hpp"

namespace vboard::web {

struct JournalEntry {
  vb::Picos at = 0;
  bool control = false;  // a part's control (part, name, value), else a parameter set (key, value)
  std::string part_or_key, name, value;
};

class Journal {
 public:
  // Opens (replacing) `path` and writes the program and the run's --set values; UsageError if it cannot.
  Journal(const std::string& path, const std::string& program, const std::vector<std::string>& sets);
  void add(const JournalEntry& entry);
  // Closes the journal with the run's end, so a replay runs as long, and puts it in place; a failure
  // to write it as one line, or empty.
  std::string finish(vb::Picos end);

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

}  // namespace vboard::web
