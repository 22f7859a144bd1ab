// The journal of a run's inputs from outside: every input the page makes, with the virtual instant it
// took effect, written as a scenario file (the program and its settings, then a delay and the input for
// each), so `vboard scenario FILE` runs it again and `vboard run PROGRAM --replay FILE` applies it to a
// run at the same instants. Written as the run goes, so a run that ends by a signal keeps its journal.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/time.hpp"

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
  // Closes the journal with the run's end, so a replay runs as long; the errno of a failed write, or 0.
  int finish(vb::Picos end);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::ofstream out_;
  vb::Picos last_ = 0;
  int error_ = 0;
  bool finished_ = false;
};

struct Replay {
  std::vector<std::pair<std::string, std::string>> sets;  // applied as the run starts
  std::vector<JournalEntry> entries;                       // in order of their instants
};

// Reads a journal `Journal` wrote (delay, set and set-control steps) for `program`; UsageError naming
// the file and what does not hold.
Replay read_journal(const std::string& path, const std::string& program);

// Bytes as C escapes (printable ASCII as itself), as --send and the console's type control take them.
std::string c_escaped(std::string_view bytes);

}  // namespace vboard::web
