/*
 * Writes a run's inputs as a YAML scenario and reads such a file back as entries for a replay. On
 * disk time is relative: add() writes the gap since the previous entry as a delay, and
 * read_journal() sums the delays to get the instants back. The constructor writes the head, add()
 * appends steps, and finish() closes the list and commits the file, while discard() drops it.
 * After either of those two, add() and finish() do nothing.
 */
#include "cli/journal.hpp"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdio>

#include "cli/usage.hpp"

namespace vboard {

namespace {

// A YAML scalar in single quotes: nothing in it is an escape but a doubled quote.
std::string quoted(std::string_view text) {
  // For example, it's becomes 'it''s'.
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

std::string c_escaped(std::string_view bytes) {
  std::string out;
  // Unsigned, so that a byte such as 0x80 prints as \x80; a sign-extended char would come out as
  // eight hex digits.
  for (const unsigned char c : bytes) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\x%02X", c);
          out += esc;
        }
    }
  }
  return out;
}

JournalEntry JournalEntry::typed(vb::Picos at, std::string console_id, std::string_view bytes) {
  return control_of(at, std::move(console_id), "type", c_escaped(bytes));
}

// out_ refers to the stream inside file_, so file_ has to stay declared before it.
Journal::Journal(const std::string& path, const std::string& program, const std::vector<std::string>& sets)
    : file_("input journal", path), out_(file_.stream()) {
  out_ << "# The inputs of a run of " << program << ", each at the virtual instant it took effect.\n"
       << "# Again: vboard run " << program << " --replay FILE, or vboard scenario FILE.\n"
       << "program: " << program << '\n';
  if (!sets.empty()) {
    out_ << "set:\n";
    for (const auto& kv : sets) {
      // Only the first = divides: A=b=c has the key A and the value b=c. Without any = the whole
      // text is the key and the value is empty.
      const auto eq = kv.find('=');
      out_ << "  " << quoted(kv.substr(0, eq)) << ": " << quoted(eq == std::string::npos ? "" : kv.substr(eq + 1))
           << '\n';
    }
  }
  out_ << "steps:\n";
}

void Journal::add(const JournalEntry& e) {
  if (finished_) return;
  // Entries at 100 and 250 give delays of 100ps and 150ps; a second entry at 250 gets no delay and
  // so shares the instant. The subtraction relies on entries never going back in time.
  if (e.at > last_) out_ << "  - delay: " << (e.at - last_) << "ps\n";
  last_ = e.at;
  if (e.control) {
    out_ << "  - set-control: { part-id: " << quoted(e.part_or_key) << ", control: " << quoted(e.name)
         << ", value: " << quoted(e.value) << " }\n";
  } else {
    out_ << "  - set: { " << quoted(e.part_or_key) << ": " << quoted(e.value) << " }\n";
  }
}

std::string Journal::finish(vb::Picos end) {
  if (finished_) return "";
  finished_ = true;
  // The stretch after the last input; without it a replay would stop at that input.
  if (end > last_) out_ << "  - delay: " << (end - last_) << "ps\n";
  // A journal with no input at all is still a scenario: it runs the program that long.
  if (end <= last_ && last_ == 0) out_ << "  - delay: 0ps\n";
  // The scenario's own bound, past the end of the run it replays.
  out_ << "timeout: " << (end + vb::kPicosPerS) << "ps\n";
  const int error = file_.commit();
  return error == 0 ? "" : file_.failure(error);
}

// Marking it finished as well keeps a later add() or finish() from touching the dropped file.
void Journal::discard() {
  finished_ = true;
  file_.discard();
}

Replay read_journal(const std::string& path, const std::string& program) {
  const auto bad = [&](const std::string& what) {
    return UsageError("--replay '" + path + "': " + what + " (it takes a file written by --record-inputs)");
  };
  YAML::Node doc;
  try {
    doc = YAML::LoadFile(path);
  } catch (const YAML::BadFile&) {
    throw UsageError("cannot read --replay file '" + path + "'");
  } catch (const YAML::Exception& e) {
    // yaml-cpp counts lines from 0, people from 1.
    throw bad("not YAML at line " + std::to_string(e.mark.line + 1));
  }
  try {
    if (!doc.IsMap()) throw bad("no map of program, set and steps");
    // Entries name parts and keys of one program, so a journal of another is refused; a file
    // without a program name reads as an empty one.
    if (doc["program"].as<std::string>("") != program) {
      throw bad("it records program '" + doc["program"].as<std::string>("") + "', not '" + program + "'");
    }
    Replay r;
    if (const auto set = doc["set"]) {
      if (!set.IsMap()) throw bad("set is not a map");
      for (const auto& kv : set) r.sets.emplace_back(kv.first.as<std::string>(), kv.second.as<std::string>());
    }
    const auto steps = doc["steps"];
    if (!steps || !steps.IsSequence()) throw bad("no list of steps");
    vb::Picos at = 0;
    for (const auto& step : steps) {
      if (!step.IsMap() || step.size() != 1) throw bad("a step is not one name: argument");
      const auto kind = step.begin()->first.as<std::string>();
      const auto arg = step.begin()->second;
      if (kind == "delay") {
        const auto span = vb::parse_duration(arg.as<std::string>());
        if (!span) throw bad("bad delay '" + arg.as<std::string>() + "'");
        // Running total of the delays, which becomes the `at` of the entries that follow: 100ps
        // and then 150ps put the next entry at 250.
        at += vb::Picos(*span);
      } else if (kind == "set" && arg.IsMap() && arg.size() == 1) {
        r.entries.push_back(
            {at, false, arg.begin()->first.as<std::string>(), "", arg.begin()->second.as<std::string>()});
      } else if (kind == "set-control" && arg.IsMap()) {
        r.entries.push_back({at, true, arg["part-id"].as<std::string>(), arg["control"].as<std::string>(),
                             arg["value"].as<std::string>("")});
      } else {
        throw bad("a step '" + kind + "' that a journal does not hold");
      }
    }
    return r;
  } catch (const YAML::Exception& e) {
    // Reached when a node cannot be read as the text asked for, such as a list where a value
    // belongs.
    throw bad("a value that does not hold at line " + std::to_string(e.mark.line + 1));
  }
}

}  // namespace vboard
