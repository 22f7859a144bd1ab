#include "cli/scenario.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "cli/input_queue.hpp"
#include "cli/output_file.hpp"
#include "cli/screenshot.hpp"
#include "cli/session.hpp"
#include "cli/stream_regex.hpp"
#include "parts/line_fault.hpp"

namespace vboard {

namespace {

// The file being read, so that every error names it with the line.
struct Source {
  std::string path;
  std::string text;
};
thread_local const Source* g_source = nullptr;

std::string where(const YAML::Node& node) {
  const auto m = node.Mark();
  const std::string file = g_source ? g_source->path : "?";
  return m.line >= 0 ? file + ":" + std::to_string(m.line + 1) : file;
}

std::string scalar(const YAML::Node& node, const std::string& what) {
  if (!node.IsScalar()) throw UsageError(what + " at " + where(node) + " must be a single value");
  return node.as<std::string>();
}

bool double_quoted(const YAML::Node& node) {
  const auto m = node.Mark();
  return g_source && m.pos >= 0 && static_cast<std::size_t>(m.pos) < g_source->text.size() &&
         g_source->text[static_cast<std::size_t>(m.pos)] == '"';
}

// Bytes for the console from a scalar. Double-quoted YAML has decoded its own escapes into code points;
// each code point up to 0xFF is that byte ("\xff" is 0xFF, not its two-byte UTF-8 form), others stay UTF-8.
// Then C escapes (\r \n \xFF), as --send takes them, in any quoting: "\\xFF" is the byte 0xFF as well.
// A pattern keeps its backslashes for the regular expression (`c_escapes` false).
std::string bytes_of(const YAML::Node& node, const std::string& what, bool c_escapes = true) {
  std::string text = scalar(node, what);
  if (double_quoted(node)) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if ((next & 0xC0) == 0x80) {
          out.push_back(static_cast<char>(((c & 0x1F) << 6) | (next & 0x3F)));
          ++i;
          continue;
        }
      }
      out.push_back(static_cast<char>(c));
    }
    text = std::move(out);
  }
  if (!c_escapes) return text;
  try {
    return unescape(text);
  } catch (const UsageError& e) {
    throw UsageError(std::string(e.what()) + " in " + what + " at " + where(node));
  }
}

// A finite number, written whole: "0 but anything" is not 0.
double number(const YAML::Node& node, const std::string& what) {
  const auto text = scalar(node, what);
  char* end = nullptr;
  errno = 0;
  const double value = text.empty() ? 0 : std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
    throw UsageError("bad number '" + text + "' for " + what + " at " + where(node) + " (a finite number, e.g. 1.65)");
  }
  return value;
}

// A text a check looks for: an empty one would be found everywhere, so the check could not fail.
std::string wanted_bytes(const YAML::Node& node, const std::string& what) {
  auto text = bytes_of(node, what);
  if (text.empty()) throw UsageError(what + " at " + where(node) + " is empty: it would match anything");
  return text;
}

vb::Duration duration(const YAML::Node& node, const std::string& what) {
  const auto text = scalar(node, what);
  const auto t = vb::parse_duration(text);
  if (!t) throw UsageError("bad time '" + text + "' for " + what + " at " + where(node) + " (e.g. 50ms, 2s)");
  return *t;
}

// A key written twice in one map: YAML's reader keeps the first silently, so the second would be ignored.
void no_duplicate_keys(const YAML::Node& node) {
  if (node.IsMap()) {
    std::map<std::string, int> seen;
    for (const auto& kv : node) {
      const std::string key = kv.first.IsScalar() ? kv.first.as<std::string>() : std::string();
      const int line = kv.first.Mark().line + 1;
      if (const auto [it, fresh] = seen.try_emplace(key, line); !fresh && kv.first.IsScalar()) {
        throw UsageError("duplicate key '" + key + "' at " + where(kv.first) + " (first at line " +
                         std::to_string(it->second) + ")");
      }
      no_duplicate_keys(kv.second);
    }
  } else if (node.IsSequence()) {
    for (const auto& item : node) no_duplicate_keys(item);
  }
}

void only_keys(const YAML::Node& map, const std::set<std::string>& allowed, const std::string& what) {
  for (const auto& kv : map) {
    const auto key = kv.first.as<std::string>();
    if (!allowed.count(key)) throw UsageError("unknown key '" + key + "' in " + what + " at " + where(kv.first));
  }
}

YAML::Node required(const YAML::Node& map, const std::string& key, const std::string& what) {
  const auto node = map[key];
  if (!node) throw UsageError(what + " at " + where(map) + " needs '" + key + "'");
  return node;
}

// Console text as people read it in a message: control bytes escaped, long text cut to its end.
// A pattern is shown `as_written`: its backslashes and quotes are its own.
std::string shown(std::string text, bool as_written = false) {
  if (text.size() > 200) text = "..." + text.substr(text.size() - 200);
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c == '"' || c == '\\') && !as_written) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The console output a pattern's match must fit in: what the terminal keeps after the cursor at least.
constexpr std::size_t kSerialWindow = std::size_t{256} << 10;

// Long enough that looking costs next to nothing, short enough to answer a signal at once.
constexpr vb::Picos kSignalLook = vb::seconds(1);

std::string signal_name(int sig) {
  return sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : sig == SIGINT ? "Ctrl-C (SIGINT)" : "a signal";
}

// Where `text` first ends in what the console kept, looking from index `from` since power-on (or from the
// oldest byte it kept); that index, past the match.
std::optional<std::uint64_t> find_console(const vb::SerialTerminal& console, std::string_view text,
                                          std::uint64_t from) {
  const std::uint64_t start = console.received_start();
  const auto at = console.received().find(text, from > start ? static_cast<std::size_t>(from - start) : 0);
  if (at == std::string::npos) return std::nullopt;
  return start + at + text.size();
}

// What the console kept from index `from` since power-on.
std::string console_since(const vb::SerialTerminal& console, std::uint64_t from) {
  const std::uint64_t start = console.received_start();
  return console.received().substr(from > start ? static_cast<std::size_t>(from - start) : 0);
}

// What a running scenario shares with its steps.
struct Run {
  Session& session;
  InputQueue& inputs;  // the steps' inputs to the board go through it
  vb::Picos deadline;                   // the whole scenario's timeout, as an instant
  std::vector<std::string> fail_texts;  // console text that fails the scenario wherever it appears
  std::string fail_seen;                // the one that did, once it has
  std::uint64_t fail_checked = 0;       // console bytes already looked through for them, since power-on
  const std::atomic<int>* ending = nullptr;  // a signal that ends the command, once one has come
  ScenarioWatch* watch = nullptr;            // the board page, which takes a turn between slices

  vb::Machine& board() { return session.board(); }
  bool ended() const { return ending != nullptr && *ending != 0; }
  std::string at() { return " at " + vb::format_duration(board().now()); }

  // Looks for a fail text in everything the console has shown.
  bool failed() {
    if (!fail_seen.empty()) return true;
    auto* console = session.console();
    if (console == nullptr) return false;
    // Conditions are checked at every pin change: look again only when new bytes have come.
    if (console->received_count() == fail_checked) return false;
    for (const auto& t : fail_texts) {
      if (find_console(*console, t, fail_checked >= t.size() ? fail_checked - t.size() + 1 : 0)) {
        fail_seen = t;
        return true;
      }
    }
    fail_checked = console->received_count();
    return false;
  }
  // The console's bytes before the cursor are looked at again only by the fail texts, each for its length
  // less one: the terminal lets go of the rest.
  void forget_seen() {
    auto* console = session.console();
    if (console == nullptr) return;
    std::uint64_t keep = session.serial_cursor;
    for (const auto& t : fail_texts) keep = std::min(keep, fail_checked >= t.size() ? fail_checked - t.size() + 1 : 0);
    console->forget_received(keep);
  }
  // Runs until `condition` holds, a fail text appears, a signal ends the command, or `until`; says whether
  // the condition held. A signal is looked for every virtual second.
  bool run_until(vb::Picos until, const std::function<bool()>& condition) {
    const bool watch_fail = !fail_texts.empty() && session.console() != nullptr;
    auto stopped = [&] { return ended() || (watch_fail && failed()); };
    const auto wait = [&](vb::Picos to) {
      return session.run_until_condition(to, [&] { return stopped() || condition(); },
                                         ending != nullptr ? kSignalLook : vb::kNever);
    };
    if (watch == nullptr) return wait(until) && !stopped();
    // Watched: in slices the page ends, with its turn between them (it paces them and may pause).
    for (;;) {
      watch->between_slices();
      if (stopped() || condition()) break;
      if (board().now() >= until) return false;
      if (wait(watch->limit(until))) break;
      if (board().stopped_early()) return false;
    }
    return !stopped();
  }
  // The end of a step's wait: its own timeout, or the scenario's where that comes first.
  vb::Picos until(const std::optional<vb::Duration>& timeout) {
    return timeout ? std::min(deadline, board().now() + *timeout) : deadline;
  }
  // Why a wait ended without what it waited for, when the scenario's timeout ended it.
  std::string bound(vb::Picos until) {
    return until == deadline && board().now() >= deadline
               ? " (the scenario's timeout of " + vb::format_duration(deadline) + " ended the wait)"
               : "";
  }
};

// One step, parsed up front so a bad file fails before anything runs.
struct Step {
  std::string label;  // "step 3 (expect-pin)"
  std::string where;  // "file.yaml:9"
  std::function<std::string(Run&)> run;  // empty string: passed
  // Checks the names the step uses against the program (on a board that never runs); throws UsageError.
  std::function<void(Session&)> check;
};

int pin_value(const YAML::Node& node) {
  const auto text = scalar(node, "value");
  const auto d = parse_drive(text, false);
  if (!d) throw UsageError("bad pin value '" + text + "' at " + where(node) + " (0, 1, low or high)");
  return *d == vb::Drive::High ? 1 : 0;
}

vb::PinId pin_of(const YAML::Node& node) {
  const auto text = scalar(node, "pin");
  const auto pin = vb::parse_pin(text);
  if (!pin) throw UsageError("no pin '" + text + "' at " + where(node));
  return *pin;
}

// delay: a span of virtual time, bounded by the scenario's timeout.
void parse_delay(const YAML::Node& arg, const std::string&, Step& step) {
  const auto span = duration(arg, "delay");
  step.run = [span](Run& r) {
    // The scenario's timeout bounds a delay as it bounds every wait.
    const vb::Picos want = r.board().now() + span;
    const vb::Picos until = std::min(want, r.deadline);
    r.run_until(until, [] { return false; });
    if (want <= r.deadline) return std::string();
    return "the delay of " + vb::format_duration(span) + " would end past the scenario's timeout of " +
           vb::format_duration(r.deadline) + r.at();
  };
}

// set: parameters set at the step's instant, as --set.
void parse_set(const YAML::Node& arg, const std::string&, Step& step) {
  if (!arg.IsMap()) throw UsageError("set at " + where(arg) + " takes a map of parameter: value");
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& kv : arg) values.emplace_back(kv.first.as<std::string>(), scalar(kv.second, "set value"));
  step.run = [values](Run& r) {
    for (const auto& [k, v] : values) r.inputs.apply(JournalEntry::set(r.board().now(), k, v));
    return std::string();
  };
  step.check = [values](Session& s) {
    for (const auto& [k, v] : values) s.set(k, v);
  };
}

// set-control: a part's control, run at the step's instant.
void parse_set_control(const YAML::Node& arg, const std::string& kind, Step& step) {
  if (!arg.IsMap()) throw UsageError("set-control at " + where(arg) + " takes { part-id, control, value }");
  const auto part = scalar(required(arg, "part-id", kind), "part-id");
  const auto control = scalar(required(arg, "control", kind), "control");
  const auto value = arg["value"] ? scalar(arg["value"], "value") : std::string();
  step.run = [part, control, value](Run& r) {
    r.inputs.apply(JournalEntry::control_of(r.board().now(), part, control, value));
    return std::string();
  };
  // The part, the control and its value, tried on the board that never runs: it says what is wrong.
  step.check = [part, control, value](Session& s) { s.control(part, control, value); };
}

// expect-pin and wait-pin: a pin's level now, or once it reaches it.
void parse_pin_step(const YAML::Node& arg, const std::string& kind, Step& step) {
  if (!arg.IsMap()) throw UsageError(kind + " at " + where(arg) + " takes { pin: PNNN, value: 0|1 }");
  const auto pin = pin_of(required(arg, "pin", kind));
  const int value = pin_value(required(arg, "value", kind));
  if (kind == "expect-pin") {
    step.run = [pin, value](Run& r) {
      const int seen = r.board().ports.level(pin) ? 1 : 0;
      if (seen == value) return std::string();
      return "expected " + vb::pin_name(pin) + "=" + std::to_string(value) + ", saw " + std::to_string(seen) + r.at();
    };
  } else {
    const std::optional<vb::Duration> timeout =
        arg["timeout"] ? std::optional(duration(arg["timeout"], "timeout")) : std::nullopt;
    step.run = [pin, value, timeout](Run& r) {
      const vb::Picos until = r.until(timeout);
      auto& ports = r.board().ports;
      if (r.run_until(until, [&] { return (ports.level(pin) ? 1 : 0) == value; })) return std::string();
      return "expected " + vb::pin_name(pin) + " to become " + std::to_string(value) + ", still " +
             std::to_string(ports.level(pin) ? 1 : 0) + r.at() + r.bound(until);
    };
  }
}

// expect-var: a firmware global within a tolerance.
void parse_expect_var(const YAML::Node& arg, const std::string& kind, Step& step) {
  if (!arg.IsMap()) throw UsageError("expect-var at " + where(arg) + " takes { name, value, tolerance }");
  const auto name = scalar(required(arg, "name", kind), "name");
  const auto want_text = scalar(required(arg, "value", kind), "value");
  const double want = number(arg["value"], "value");
  const double tolerance = arg["tolerance"] ? number(arg["tolerance"], "tolerance") : 0;
  if (tolerance < 0) {
    throw UsageError("tolerance at " + where(arg["tolerance"]) + " must not be negative (0 for an exact value)");
  }
  step.check = [name](Session& s) { s.numeric(name); };
  step.run = [name, want, want_text, tolerance](Run& r) {
    const double seen = r.session.numeric(name);
    if (std::fabs(seen - want) <= tolerance) return std::string();
    return "expected " + name + "=" + want_text + ", saw " + r.session.watch(name) + r.at();
  };
}

// wait-serial and expect-serial: console text or a pattern, from the cursor on.
void parse_serial(const YAML::Node& arg, const std::string& kind, Step& step) {
  const bool wait = kind == "wait-serial";
  std::string text;
  bool pattern = false;
  std::string pattern_text;
  std::optional<vb::Duration> timeout;
  if (arg.IsMap()) {
    if (arg["text"] && arg["regex"]) throw UsageError(kind + " at " + where(arg) + " takes text or regex, not both");
    if (arg["regex"]) {
      pattern_text = bytes_of(arg["regex"], "regex", false);
      pattern = true;
      std::optional<StreamRegex> compiled;
      try {
        compiled.emplace(pattern_text);
      } catch (const UsageError& e) {
        throw UsageError("bad regex '" + pattern_text + "' at " + where(arg["regex"]) + ": " + e.what());
      }
      if (compiled->matches_empty()) {
        throw UsageError("regex '" + pattern_text + "' at " + where(arg["regex"]) +
                         " matches the empty text: it would match anything");
      }
    } else {
      text = wanted_bytes(required(arg, "text", kind), "text");
    }
    if (arg["timeout"]) timeout = duration(arg["timeout"], "timeout");
  } else {
    text = wanted_bytes(arg, kind);
  }
  step.run = [text, pattern, pattern_text, timeout, wait](Run& r) {
    auto* console = r.session.console();
    if (console == nullptr) return std::string("the program has no console");
    auto& s = r.session;
    // Where the match ends in the console output; each match moves the cursor past it, so later steps
    // look only at what came after. A text is looked for only where new bytes could complete it; a
    // pattern is fed the bytes as they come, from the cursor on, and keeps what a match begun needs.
    std::uint64_t end = 0;
    std::optional<std::uint64_t> looked;  // bytes received at the last look: a pin change adds none
    std::optional<StreamRegex> matcher;
    std::uint64_t first_fed = s.serial_cursor, fed = s.serial_cursor;  // what has gone to the matcher
    if (pattern) matcher.emplace(pattern_text);
    auto found = [&] {
      const std::uint64_t count = console->received_count();
      if (s.serial_cursor > count || looked == count) return false;
      const std::uint64_t from =
          pattern || !looked || *looked < s.serial_cursor + text.size() ? s.serial_cursor : *looked - text.size() + 1;
      looked = count;
      if (matcher) {
        const std::string& seen = console->received();
        const std::uint64_t start = console->received_start();
        if (fed < start) {  // bytes the terminal no longer keeps were never fed: start again after them
          matcher.emplace(pattern_text);
          first_fed = fed = start;
        }
        const bool matched = matcher->feed(std::string_view(seen).substr(static_cast<std::size_t>(fed - start)));
        fed = count;
        if (!matched) return false;
        end = first_fed + *matcher->match_end();
        return true;
      }
      const auto at = find_console(*console, text, from);
      if (!at) return false;
      end = *at;
      return true;
    };
    bool ok = found();
    vb::Picos until = r.board().now();
    if (!ok && wait) {
      until = r.until(timeout);
      ok = r.run_until(until, found);
      if (!ok) {
        looked.reset();
        ok = found();
      }
    }
    if (ok) {
      s.serial_cursor = end;
      r.forget_seen();
      return std::string();
    }
    const std::string what = pattern ? "output matching /" + shown(pattern_text, true) + "/" +
                                           (matcher->gave_up_long_match() ? " (a match may span at most 32 KiB)" : "")
                                     : "\"" + shown(text) + "\"";
    return "expected console " + what + ", saw \"" + shown(console_since(*console, s.serial_cursor)) + "\"" +
           r.at() + r.bound(until);
  };
}

// expect-no-serial: text that does not appear, now or over a span.
void parse_no_serial(const YAML::Node& arg, const std::string& kind, Step& step) {
  std::string text;
  std::optional<vb::Duration> span;
  if (arg.IsMap()) {
    text = wanted_bytes(required(arg, "text", kind), "text");
    if (arg["for"]) span = duration(arg["for"], "for");
  } else {
    text = wanted_bytes(arg, kind);
  }
  step.run = [text, span](Run& r) {
    auto* console = r.session.console();
    if (console == nullptr) return std::string("the program has no console");
    // Looked for only where new bytes could complete it.
    std::uint64_t from = r.session.serial_cursor;
    auto seen = [&] {
      if (find_console(*console, text, from)) return true;
      const std::uint64_t count = console->received_count();
      from = std::max(from, count >= text.size() ? count - text.size() + 1 : 0);
      return false;
    };
    // Over a span, the step watches the output as it comes and fails as soon as the text shows.
    bool appeared = seen();
    if (!appeared && span) appeared = r.run_until(std::min(r.deadline, r.board().now() + *span), seen) || seen();
    if (!appeared) return std::string();
    return "expected no console \"" + shown(text) + "\", saw \"" +
           shown(console_since(*console, r.session.serial_cursor)) + "\"" + r.at();
  };
}

// wait-received and expect-received: what a part other than the console received.
void parse_received(const YAML::Node& arg, const std::string& kind, Step& step) {
  // What a part other than the console received (the phone of the BLE module): anywhere in all of it.
  if (!arg.IsMap()) throw UsageError(kind + " at " + where(arg) + " takes { part-id, text }");
  const bool wait = kind == "wait-received";
  const auto part = scalar(required(arg, "part-id", kind), "part-id");
  const auto text = wanted_bytes(required(arg, "text", kind), "text");
  const auto timeout = arg["timeout"] ? std::optional(duration(arg["timeout"], "timeout")) : std::nullopt;
  step.check = [part](Session& s) {
    const vb::Part* p = s.part(part);
    if (p == nullptr || p->received_bytes() == nullptr) throw UsageError("no part '" + part + "' that receives bytes");
  };
  step.run = [part, text, timeout, wait](Run& r) {
    const vb::Part* p = r.session.part(part);
    const std::string* bytes = p == nullptr ? nullptr : p->received_bytes();
    if (bytes == nullptr) return "no part '" + part + "' that receives bytes";
    auto found = [&] { return bytes->find(text) != std::string::npos; };
    bool ok = found();
    vb::Picos until = r.board().now();
    if (!ok && wait) {
      until = r.until(timeout);
      ok = r.run_until(until, found);
    }
    if (ok) return std::string();
    std::string seen = *bytes;
    if (seen.size() > 200) seen = "..." + seen.substr(seen.size() - 200);
    return part + " expected to receive \"" + text + "\", saw \"" + seen + "\"" + r.at() + r.bound(until);
  };
}

// take-screenshot: what the visual parts show, saved, compared, or both.
void parse_screenshot(const YAML::Node& arg, const std::string& kind, Step& step) {
  // What the program's visual parts show now (or one of them): written to a PNG file (a path from the
  // working directory), compared with one taken before (a path from the scenario's folder), or both.
  std::string part, save_to, compare_with;
  if (arg.IsMap()) {
    if (arg["part-id"]) part = scalar(arg["part-id"], "part-id");
    if (arg["save-to"]) save_to = scalar(arg["save-to"], "save-to");
    if (arg["compare-with"]) compare_with = scalar(arg["compare-with"], "compare-with");
    if (save_to.empty() && compare_with.empty()) {
      throw UsageError(kind + " at " + where(arg) + " needs save-to, compare-with or both");
    }
  } else {
    save_to = scalar(arg, kind);
    if (save_to.empty()) throw UsageError(kind + " at " + where(arg) + " needs a file to write");
  }
  if (!compare_with.empty() && std::filesystem::path(compare_with).is_relative() && g_source != nullptr) {
    compare_with = (std::filesystem::path(g_source->path).parent_path() / compare_with).string();
  }
  // The program has something to look at, the picture to compare with can be read, and the file can be
  // made where it goes (the probe leaves nothing behind).
  step.check = [part, save_to, compare_with](Session& s) {
    visual_parts(s, part);
    if (!compare_with.empty()) read_png(compare_with);
    if (!save_to.empty()) OutputFile("screenshot", save_to).discard();
  };
  step.run = [part, save_to, compare_with](Run& r) {
    const vb::Picture picture = screenshot(r.session, part);
    if (!save_to.empty()) {
      // A write that fails (a full disk) fails the step; the file that was there stays as it was.
      try {
        write_png(save_to, picture);
      } catch (const UsageError& e) {
        return e.what() + r.at();
      }
    }
    if (compare_with.empty()) return std::string();
    const std::string difference = picture_difference(picture, read_png(compare_with));
    if (difference.empty()) return std::string();
    return difference + " (" + compare_with + ")" + r.at();
  };
}

// write-serial: bytes typed on the console once the program listens.
void parse_write_serial(const YAML::Node& arg, const std::string& kind, Step& step) {
  const std::string text = bytes_of(arg, kind);
  step.run = [text](Run& r) {
    auto& s = r.session;
    if (s.console() == nullptr) return std::string("the program has no console");
    // Bytes typed before the program opens its receiver would be lost: wait for it (a first step
    // runs at power-on, before any program has opened anything).
    if (!ConsoleInput(s).wait(r.deadline, [&] { return r.ended(); }) && !r.ended()) {
      s.board().warn("write-serial at " + vb::format_duration(s.board().now()) +
                     ": the program never opened the console's receiver; the bytes are lost");
    }
    r.inputs.apply(JournalEntry::typed(s.board().now(), s.console()->id(), text));
    return std::string();
  };
}

// The steps a scenario may hold: each its name, the keys its argument's map may hold (none: it takes
// any, or no map), and the parser that makes its check and action from the argument. The list of step
// names in messages and the key check of every step come from here.
struct StepKind {
  std::string_view name;
  std::optional<std::set<std::string>> keys;
  void (*parse)(const YAML::Node& arg, const std::string& kind, Step& step);
};

const std::vector<StepKind>& step_kinds() {
  static const std::vector<StepKind> kinds = {
      {"delay", std::nullopt, parse_delay},
      {"set", std::nullopt, parse_set},
      {"set-control", std::set<std::string>{"part-id", "control", "value"}, parse_set_control},
      {"expect-pin", std::set<std::string>{"pin", "value"}, parse_pin_step},
      {"wait-pin", std::set<std::string>{"pin", "value", "timeout"}, parse_pin_step},
      {"expect-var", std::set<std::string>{"name", "value", "tolerance"}, parse_expect_var},
      {"wait-serial", std::set<std::string>{"text", "regex", "timeout"}, parse_serial},
      {"write-serial", std::nullopt, parse_write_serial},
      {"expect-serial", std::set<std::string>{"text"}, parse_serial},
      {"expect-no-serial", std::set<std::string>{"text", "for"}, parse_no_serial},
      {"wait-received", std::set<std::string>{"part-id", "text", "timeout"}, parse_received},
      {"expect-received", std::set<std::string>{"part-id", "text"}, parse_received},
      {"take-screenshot", std::set<std::string>{"part-id", "save-to", "compare-with"}, parse_screenshot},
  };
  return kinds;
}

// "delay, set, ...": every step's name, for the message that names an unknown one.
std::string step_names() {
  std::string out;
  for (const auto& k : step_kinds()) out += (out.empty() ? "" : ", ") + std::string(k.name);
  return out;
}

Step parse_step(const YAML::Node& node, int index) {
  if (!node.IsMap() || node.size() != 1) {
    throw UsageError("step " + std::to_string(index) + " at " + where(node) + " must be one 'name: arguments' pair");
  }
  const auto kind = node.begin()->first.as<std::string>();
  const YAML::Node arg = node.begin()->second;
  Step step{"step " + std::to_string(index) + " (" + kind + ")", where(node), {}, {}};
  const auto& kinds = step_kinds();
  const auto found = std::find_if(kinds.begin(), kinds.end(), [&](const StepKind& k) { return k.name == kind; });
  if (found == kinds.end()) throw UsageError("unknown step '" + kind + "' at " + where(node) + " (" + step_names() + ")");
  if (found->keys && arg.IsMap()) only_keys(arg, *found->keys, kind);
  found->parse(arg, kind, step);
  return step;
}

// One scenario, parsed: everything checked before a board exists.
struct Scenario {
  std::string file;
  std::string name;
  std::string program;
  std::string where;  // file:line of its document
  std::string program_where;
  vb::Duration timeout = vb::seconds(60);
  struct Set {
    std::string key, value, where;
  };
  std::vector<Set> sets;
  std::vector<std::string> fail_texts;
  std::vector<Step> steps;
  int document = 1;  // its place among the file's documents
};

Scenario parse_scenario(const YAML::Node& doc, const std::string& path, int number, int count) {
  if (!doc.IsMap()) throw UsageError("scenario at " + where(doc) + " must be a map with program and steps");
  no_duplicate_keys(doc);
  only_keys(doc, {"name", "program", "set", "timeout", "fail-text", "steps"}, "scenario");
  Scenario sc;
  sc.file = path;
  sc.document = number;
  sc.where = where(doc);
  sc.program = scalar(required(doc, "program", "scenario"), "program");
  sc.program_where = where(doc["program"]);
  sc.name = doc["name"] ? scalar(doc["name"], "name")
                        : count > 1 ? repository_path(path) + " #" + std::to_string(number) : repository_path(path);
  if (doc["timeout"]) sc.timeout = duration(doc["timeout"], "timeout");
  if (const auto set = doc["set"]) {
    if (!set.IsMap()) throw UsageError("set at " + where(set) + " must be a map of parameter: value");
    for (const auto& kv : set) {
      sc.sets.push_back({kv.first.as<std::string>(), scalar(kv.second, "set value"), where(kv.first)});
    }
  }
  if (const auto fail = doc["fail-text"]) {
    if (fail.IsSequence()) {
      for (const auto& t : fail) sc.fail_texts.push_back(bytes_of(t, "fail-text"));
    } else {
      sc.fail_texts.push_back(bytes_of(fail, "fail-text"));
    }
    for (const auto& t : sc.fail_texts) {
      if (t.empty()) throw UsageError("fail-text at " + where(fail) + " must not be empty");
    }
  }
  const auto steps_node = required(doc, "steps", "scenario");
  if (!steps_node.IsSequence()) throw UsageError("steps at " + where(steps_node) + " must be a list");
  int index = 1;
  for (const auto& s : steps_node) sc.steps.push_back(parse_step(s, index++));
  return sc;
}

// The names a scenario uses (its program, parameters, globals, parts and controls), checked against the
// program on a board that never runs, so that a wrong one fails before any scenario has run.
void check_names(const Scenario& sc) {
  std::unique_ptr<Session> session;
  try {
    session = std::make_unique<Session>(sc.program);
  } catch (const UsageError& e) {
    throw UsageError(sc.name + ": program at " + sc.program_where + ": " + e.what());
  }
  session->start();
  for (const auto& set : sc.sets) {
    try {
      session->set(set.key, set.value);
    } catch (const UsageError& e) {
      throw UsageError(sc.name + ": set of the scenario at " + set.where + ": " + e.what());
    }
  }
  for (const auto& step : sc.steps) {
    try {
      if (step.check) step.check(*session);
    } catch (const UsageError& e) {
      throw UsageError(sc.name + ": " + step.label + " at " + step.where + ": " + e.what());
    }
  }
}

std::string read_file(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw UsageError("cannot read scenario " + path + ": it is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("cannot read scenario " + path + ": " + std::strerror(errno));
  // A scenario is a short text; a device that never ends (/dev/zero) is not one.
  constexpr std::size_t kLargest = 16u << 20;
  std::string text;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kLargest) throw UsageError("cannot read scenario " + path + ": larger than 16 MiB");
  }
  if (in.bad()) throw UsageError("cannot read scenario " + path + ": " + std::strerror(errno));
  return text;
}

// The YAML library does not stop on a document that starts with ',' (a flow indicator, which no plain
// value may start with): it allocates until memory runs out. Such a document is refused here, with its line.
void refuse_leading_comma(const std::string& path, const std::string& text) {
  bool document_start = true;
  int number = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto end = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    ++number;
    if (line.starts_with("---") || line.starts_with("...")) {
      document_start = true;
      line.remove_prefix(3);
    } else if (line.starts_with("%")) {
      continue;
    }
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    if (document_start && line[first] == ',') {
      throw UsageError("scenario " + path + ":" + std::to_string(number) +
                       " is not valid YAML: a value may not start with ','");
    }
    document_start = false;
  }
}

// The YAML library can also stand still on a stray ',' later in a document (after a quoted value, say)
// and hand out empty documents for ever. A first pass over the file's events counts its documents: each
// takes at least one byte, so more documents than bytes means the library is stuck where the last began.
void refuse_endless_documents(const std::string& path, const std::string& text) {
  struct Events : YAML::EventHandler {
    int line = 0;
    void OnDocumentStart(const YAML::Mark& mark) override { line = mark.line; }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
  } events;
  std::istringstream in(text);
  YAML::Parser parser(in);
  for (std::size_t documents = 0; parser.HandleNextDocument(events);) {
    if (++documents > text.size() + 1) {
      throw UsageError("scenario " + path + ":" + std::to_string(events.line + 1) +
                       " is not valid YAML: a ',' outside [ ] or { }");
    }
  }
}

// Every scenario of a file, parsed and (with `check`) with its names checked against its program.
std::vector<Scenario> parse_file(const std::string& path, bool check = true) {
  const Source source{path, read_file(path)};
  refuse_leading_comma(path, source.text);
  g_source = &source;
  struct Reset {
    ~Reset() { g_source = nullptr; }
  } reset;
  std::vector<YAML::Node> docs;
  try {
    refuse_endless_documents(path, source.text);
    for (auto& d : YAML::LoadAll(source.text)) {
      if (!d.IsNull()) docs.push_back(d);
    }
  } catch (const YAML::Exception& e) {
    const std::string line = e.mark.line >= 0 ? ":" + std::to_string(e.mark.line + 1) : "";
    throw UsageError("scenario " + path + line + " is not valid YAML: " + e.msg);
  }
  if (docs.empty()) throw UsageError("scenario " + path + " holds no scenario");
  std::vector<Scenario> out;
  try {
    int number = 1;
    for (const auto& d : docs) out.push_back(parse_scenario(d, path, number++, static_cast<int>(docs.size())));
  } catch (const YAML::Exception& e) {
    throw UsageError("scenario " + path + ": " + e.what());
  }
  if (check) {
    for (const auto& sc : out) check_names(sc);
  }
  return out;
}

// The case of a scenario, as the report names it; how it went is filled in as it runs.
ScenarioCase case_of(const Scenario& sc) {
  ScenarioCase c;
  c.file = repository_path(sc.file);
  c.document = sc.document;
  c.name = sc.name;
  return c;
}

ScenarioCase run_one(const Scenario& sc, std::ostream& log, bool quiet, const std::atomic<int>* ending,
                     ScenarioWatch* watch) {
  const auto wall_start = std::chrono::steady_clock::now();
  ScenarioCase result = case_of(sc);
  // The console's output for the report: its last kConsoleKept bytes, however long the case runs.
  std::string console;
  std::uint64_t console_left_out = 0;
  Session session(sc.program);
  session.board().ports.enable_trace(false);  // no step reads the pin record afterwards
  // What serial matching looks at: the output after the cursor, its last kSerialWindow bytes at least.
  if (auto* terminal = session.console()) {
    terminal->keep_received(kSerialWindow);
    terminal->on_byte = [&console, &console_left_out, previous = terminal->on_byte](std::uint8_t b) {
      console.push_back(static_cast<char>(b));
      if (console.size() >= 2 * kConsoleKept) {
        console_left_out += console.size() - kConsoleKept;
        console.erase(0, console.size() - kConsoleKept);
      }
      if (previous) previous(b);
    };
  }
  // The scenario's settings hold from before power-on, as a run's --set do.
  try {
    for (const auto& set : sc.sets) session.set(set.key, set.value);
  } catch (const UsageError& e) {
    throw UsageError(sc.name + ": set of the scenario at " + sc.where + ": " + e.what());
  }
  session.start();
  InputQueue inputs(session);
  Run run{session, inputs, sc.timeout, sc.fail_texts, "", 0, ending, watch};
  // The watch lets go of the board before it goes, however the case ends (bad input throws).
  struct Leave {
    ScenarioWatch* watch;
    ~Leave() {
      if (watch != nullptr) watch->leave();
    }
  } leave{watch};
  if (watch != nullptr) {
    std::vector<std::string> labels;
    for (const auto& step : sc.steps) labels.push_back(step.label);
    watch->begin(session, inputs, sc.name, sc.where, labels);
  }
  std::size_t step_index = 0;
  // The scenario's name once; its steps below it.
  if (!quiet) log << "[vboard] " << sc.name << " (" << sc.where << ", " << sc.program << ")\n";
  auto finish = [&](bool passed, std::string message) {
    if (watch != nullptr) {
      if (!passed && step_index < sc.steps.size()) watch->step(step_index, "failed", message);
      watch->end(passed, message);
    }
    result.passed = passed;
    result.message = sc.name + ": " + message;
    result.ran = session.board().now();
    result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    if (console.size() > kConsoleKept) {
      console_left_out += console.size() - kConsoleKept;
      console.erase(0, console.size() - kConsoleKept);
    }
    result.console = console_left_out == 0 ? console
                                           : "[the first " + std::to_string(console_left_out) + " bytes are left out]\n" +
                                                 console;
    return result;
  };
  auto fail_text = [&] {
    return "fail-text \"" + shown(run.fail_seen) + "\" appeared on the console" + run.at();
  };
  if (run.failed()) return finish(false, fail_text());
  for (const auto& step : sc.steps) {
    if (session.board().now() >= sc.timeout) {
      return finish(false, step.label + ": the scenario's timeout of " + vb::format_duration(sc.timeout) +
                               " was reached before it ran [" + step.where + "]");
    }
    std::string failure;
    if (watch != nullptr) watch->step(step_index, "running", "");
    try {
      failure = step.run(run);
    } catch (const UsageError& e) {
      // A name the program does not have (a parameter, a global, a control): bad input, said where.
      throw UsageError(sc.name + ": " + step.label + " at " + step.where + ": " + e.what());
    }
    if (run.ended()) {
      return finish(false, step.label + ": ended by " + signal_name(*ending) + run.at() + " [" + step.where + "]");
    }
    // The step's file and line close the message, after what it saw and when.
    if (run.failed()) return finish(false, step.label + ": " + fail_text() + " [" + step.where + "]");
    if (!failure.empty()) return finish(false, step.label + ": " + failure + " [" + step.where + "]");
    if (!quiet) {
      log << "[vboard]   " << step.label << " passed at " << vb::format_duration(session.board().now()) << '\n';
    }
    if (watch != nullptr) watch->step(step_index, "passed", "");
    ++step_index;
  }
  // The scenario ends with its last step: bytes a write-serial still has on the line are not delivered.
  if (session.console() != nullptr && session.console()->sending()) {
    session.board().warn("the scenario ended at " + vb::format_duration(session.board().now()) +
                         " before all console input reached the program");
  }
  return finish(true, "all " + std::to_string(sc.steps.size()) + " steps passed");
}

}  // namespace

ScenarioResult run_scenario(const std::string& path, std::ostream& log) {
  const auto scenarios = parse_file(path);
  ScenarioResult out{true, ""};
  for (const auto& sc : scenarios) {
    const auto c = run_one(sc, log, false, nullptr, nullptr);
    if (!c.passed) return {false, c.message};
    out.message = c.message;
  }
  return out;
}

std::vector<std::string> scenario_programs(const std::vector<std::string>& files) {
  std::vector<std::string> programs;
  for (const auto& f : files) {
    try {
      for (const auto& sc : parse_file(f, false)) {
        if (std::find(programs.begin(), programs.end(), sc.program) == programs.end()) programs.push_back(sc.program);
      }
    } catch (const UsageError&) {
      // The run that follows says what is wrong with the file.
    }
  }
  return programs;
}

std::string repository_path(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path full = fs::weakly_canonical(fs::absolute(file, ec), ec);
  if (ec) return file;
  for (fs::path dir = full.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / ".git", ec)) return full.lexically_relative(dir).generic_string();
    if (dir == dir.root_path()) break;
  }
  const fs::path here = fs::weakly_canonical(fs::current_path(ec), ec);
  const fs::path relative = full.lexically_relative(here);
  if (!ec && !relative.empty() && *relative.begin() != "..") return relative.generic_string();
  return file;
}

std::vector<std::size_t> shard_cases(std::size_t count, unsigned index, unsigned total, const std::vector<double>& wall) {
  std::vector<std::size_t> out;
  if (wall.empty()) {
    for (std::size_t i = index; i < count; i += total) out.push_back(i);
    return out;
  }
  // Cases the earlier report does not know are taken to last as long as its typical case does.
  std::vector<double> known;
  for (double w : wall) {
    if (w >= 0) known.push_back(w);
  }
  std::sort(known.begin(), known.end());
  const double typical = known.empty() ? 0 : known[known.size() / 2];
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  auto seconds = [&](std::size_t i) { return i < wall.size() && wall[i] >= 0 ? wall[i] : typical; };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return seconds(a) > seconds(b); });
  std::vector<double> load(total, 0);
  for (std::size_t i : order) {
    const auto least = static_cast<unsigned>(std::min_element(load.begin(), load.end()) - load.begin());
    load[least] += seconds(i);
    if (least == index) out.push_back(i);
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

struct Shard {
  unsigned index = 0;  // from 0
  unsigned total = 1;
};

// A count written whole, within [least, most]; nullopt otherwise.
std::optional<unsigned> whole_number(const std::string& text, unsigned least, unsigned most) {
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto n = static_cast<unsigned>(std::stoul(text));
  if (n < least || n > most) return std::nullopt;
  return n;
}

constexpr unsigned kMostShards = 100000;

// The shard --shard names, or CI's environment; nullopt for the whole run.
std::optional<Shard> chosen_shard(const std::string& option) {
  if (!option.empty()) {
    const auto slash = option.find('/');
    const auto total = slash == std::string::npos ? std::nullopt : whole_number(option.substr(slash + 1), 1, kMostShards);
    const auto k = total ? whole_number(option.substr(0, slash), 1, *total) : std::nullopt;
    if (!k) throw UsageError("bad --shard '" + option + "' (K/N: shard K of N, 1 <= K <= N, e.g. 2/3)");
    return Shard{*k - 1, *total};
  }
  for (const auto& [total_name, index_name] : {std::pair{"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX"},
                                               std::pair{"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"}}) {
    const char* total_text = std::getenv(total_name);
    const char* index_text = std::getenv(index_name);
    if (total_text == nullptr && index_text == nullptr) continue;
    if (total_text == nullptr || index_text == nullptr) {
      throw UsageError(std::string(total_text == nullptr ? index_name : total_name) + " is set but " +
                       (total_text == nullptr ? total_name : index_name) + " is not (both name a shard)");
    }
    const auto total = whole_number(total_text, 1, kMostShards);
    if (!total) throw UsageError(std::string("bad ") + total_name + " '" + total_text + "' (a count of shards, 1 or more)");
    const auto index = whole_number(index_text, 0, *total - 1);
    if (!index) {
      throw UsageError(std::string("bad ") + index_name + " '" + index_text + "' (from 0 to " + std::to_string(*total - 1) +
                       " for " + total_name + "=" + total_text + ")");
    }
    // Bazel asks a test that shards to say so by touching this file.
    if (const char* status = std::getenv("TEST_SHARD_STATUS_FILE"); status != nullptr && *status != '\0' &&
                                                                    std::string_view(total_name) == "TEST_TOTAL_SHARDS") {
      const int fd = open(status, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) throw UsageError(std::string("cannot touch TEST_SHARD_STATUS_FILE '") + status + "': " + std::strerror(errno));
      close(fd);
    }
    return Shard{*index, *total};
  }
  return std::nullopt;
}

// How a case's run ended, as a worker process hands it back.
struct CaseRun {
  ScenarioCase result;
  bool stopped = false;  // by input that proved bad as it ran
};

CaseRun run_case(const Scenario& sc, std::ostream& log, bool quiet, const std::atomic<int>* ending,
                 ScenarioWatch* watch = nullptr) {
  CaseRun out;
  try {
    out.result = run_one(sc, log, quiet, ending, watch);
  } catch (const UsageError& e) {
    out.stopped = true;
    out.result = case_of(sc);
    out.result.message = e.what();
  }
  return out;
}

// A case's outcome through a pipe: each field as its length and bytes.
void put(std::string& out, std::string_view field) {
  const std::uint64_t n = field.size();
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out.append(field);
}

std::string encoded(const CaseRun& r) {
  std::string out;
  const auto& c = r.result;
  put(out, c.file);
  put(out, std::to_string(c.document));
  put(out, c.name);
  put(out, c.passed ? "1" : "0");
  put(out, c.message);
  put(out, std::to_string(c.ran));
  put(out, std::to_string(c.wall));
  put(out, c.console);
  put(out, r.stopped ? "1" : "0");
  return out;
}

std::optional<CaseRun> decoded(std::string_view in) {
  std::vector<std::string> fields;
  while (!in.empty()) {
    std::uint64_t n = 0;
    if (in.size() < sizeof n) return std::nullopt;
    std::memcpy(&n, in.data(), sizeof n);
    in.remove_prefix(sizeof n);
    if (in.size() < n) return std::nullopt;
    fields.emplace_back(in.substr(0, n));
    in.remove_prefix(n);
  }
  if (fields.size() != 9) return std::nullopt;
  CaseRun r;
  r.result.file = fields[0];
  r.result.document = std::stoi(fields[1]);
  r.result.name = fields[2];
  r.result.passed = fields[3] == "1";
  r.result.message = fields[4];
  r.result.ran = static_cast<vb::Picos>(std::stoull(fields[5]));
  r.result.wall = std::stod(fields[6]);
  r.result.console = fields[7];
  r.stopped = fields[8] == "1";
  return r;
}

unsigned cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Runs `cases` in worker processes, at most `jobs` at once, one case a process (a program image holds
// its RAM in its own data segment). What each case said and how it ended reach `shown` in case order,
// as a run one after the other gives them. A signal that ends the command is passed on to every worker;
// the cases that had not started do not run.
void run_in_workers(const std::vector<const Scenario*>& cases, unsigned jobs, bool quiet, const std::atomic<int>* ending,
                    const std::function<void(const CaseRun&, const std::string& said)>& shown) {
  struct Worker {
    pid_t pid;
    int pipe;          // the case's outcome
    int said;          // what it wrote on standard error, in a file of memory
    std::size_t index;
    std::string received;
  };
  auto ended = [&] { return ending != nullptr && *ending != 0; };
  std::vector<std::optional<std::pair<CaseRun, std::string>>> done(cases.size());
  std::vector<Worker> running;
  std::size_t next = 0, told = 0;
  bool passed_on = false;
  auto start = [&](std::size_t index) {
    int fds[2];
    const int said = memfd_create("vboard-case", MFD_CLOEXEC);
    if (said < 0 || pipe2(fds, O_CLOEXEC) != 0) throw UsageError(std::string("cannot start a worker: ") + std::strerror(errno));
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw UsageError(std::string("cannot start a worker: ") + std::strerror(errno));
    if (pid == 0) {
      // A worker does not outlive the command, however the command ends (even by SIGKILL).
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(3);
      close(fds[0]);
      dup2(said, STDERR_FILENO);
      const CaseRun r = run_case(*cases[index], std::cerr, quiet, ending);
      std::cerr.flush();
      flush_image_coverage();
      const std::string bytes = encoded(r);
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(3);
        at += static_cast<std::size_t>(n);
      }
      _exit(0);
    }
    close(fds[1]);
    running.push_back({pid, fds[0], said, index, {}});
  };
  auto finish = [&](Worker& w) {
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string said;
    char buf[65536];
    lseek(w.said, 0, SEEK_SET);
    for (ssize_t n; (n = read(w.said, buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    close(w.said);
    close(w.pipe);
    auto r = decoded(w.received);
    if (!r) {
      // The worker died before it told how the case went: the case fails, and says how it died.
      const Scenario& sc = *cases[w.index];
      r = CaseRun{case_of(sc), false};
      r->result.message = sc.name + ": the worker process running it " +
                          (WIFSIGNALED(status) ? "was ended by signal " + std::to_string(WTERMSIG(status))
                                               : "exited with status " + std::to_string(WEXITSTATUS(status))) +
                          " before it finished";
    }
    done[w.index] = std::pair{std::move(*r), std::move(said)};
  };
  while (told < cases.size()) {
    if (ended() && !passed_on) {
      for (const auto& w : running) kill(w.pid, *ending);
      passed_on = true;
    }
    while (!ended() && running.size() < jobs && next < cases.size()) start(next++);
    if (running.empty()) break;
    std::vector<pollfd> fds;
    for (const auto& w : running) fds.push_back({w.pipe, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) {
      throw UsageError(std::string("cannot wait for the workers: ") + std::strerror(errno));
    }
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      Worker& w = running[i];
      char buf[65536];
      const ssize_t n = read(w.pipe, buf, sizeof buf);
      if (n > 0) {
        w.received.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        finish(w);
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    for (; told < cases.size() && done[told]; ++told) shown(done[told]->first, done[told]->second);
  }
}

}  // namespace

int run_scenarios(const std::vector<std::string>& files, const ScenarioOptions& options, std::ostream& log) {
  if (options.watch != nullptr && options.jobs != 1) {
    throw UsageError("--web watches one case at a time: it takes no --jobs");
  }
  // Every file is read and checked first: a bad one stops the whole run before anything runs, each bad
  // file told on a line of its own.
  std::vector<Scenario> all;
  std::vector<std::string> bad;
  for (const auto& f : files) {
    try {
      auto scenarios = parse_file(f);
      for (auto& sc : scenarios) all.push_back(std::move(sc));
    } catch (const UsageError& e) {
      bad.push_back(e.what());
    }
  }
  if (!bad.empty()) {
    for (std::size_t i = 0; i + 1 < bad.size(); ++i) log << "[vboard] error: " << one_line(bad[i]) << '\n';
    throw UsageError(bad.back());
  }
  const auto shard = chosen_shard(options.shard);
  if (!options.shard_balance.empty() && !shard) throw UsageError("--shard-balance needs --shard (or CI's shard variables)");
  // The cases this command runs, in the order it runs them: all, as given; or one shard of the sorted
  // list of (file, document), in that order.
  std::vector<Scenario*> chosen;
  if (!shard) {
    for (auto& sc : all) chosen.push_back(&sc);
  } else {
    std::vector<std::pair<std::string, int>> keys;
    for (const auto& sc : all) keys.emplace_back(repository_path(sc.file), sc.document);
    std::vector<std::size_t> sorted(all.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
    std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<double> wall;
    if (!options.shard_balance.empty()) {
      std::map<std::pair<std::string, int>, double> earlier;
      for (const auto& c : read_junit_file(options.shard_balance)) earlier[{c.file, c.document}] = c.wall;
      for (std::size_t i : sorted) {
        const auto it = earlier.find(keys[i]);
        wall.push_back(it == earlier.end() ? -1 : it->second);
      }
    }
    for (std::size_t k : shard_cases(sorted.size(), shard->index, shard->total, wall)) chosen.push_back(&all[sorted[k]]);
  }
  // Opened before anything runs, so that a report that cannot be made is bad usage; put in place once
  // whole, so that one whose write fails leaves an earlier report as it was.
  std::optional<OutputFile> report;
  if (!options.junit.empty()) report.emplace("JUnit report", options.junit);
  // Quiet: the parts' notes of what happened when (a phone connecting, a fault firing) are left out too.
  struct Notes {
    explicit Notes(bool quiet) { vb::show_instant_notes(!quiet); }
    ~Notes() { vb::show_instant_notes(true); }
  } notes(options.quiet);
  for (auto* sc : chosen) {
    if (options.longest < static_cast<vb::Picos>(sc->timeout)) sc->timeout = vb::Duration::picos(options.longest);
  }
  std::vector<ScenarioCase> cases;
  std::size_t failed = 0;
  std::size_t stopped = 0;  // by input that proved bad as it ran (a control's value)
  auto ended = [&] { return options.ending_signal != nullptr && *options.ending_signal != 0; };
  auto tell = [&](const CaseRun& r) {
    const auto& c = r.result;
    if (r.stopped) {
      ++stopped;
      log << "[vboard] error: " << one_line(c.message) << '\n';
    } else if (!c.passed || !options.quiet) {
      log << "[vboard] " << (c.passed ? "PASS " : "FAIL ") << c.message << '\n';
    }
    if (!c.passed) ++failed;
    cases.push_back(c);
  };
  const unsigned jobs = options.jobs == 0 ? cores() : options.jobs;
  if (jobs <= 1 || chosen.size() <= 1) {
    for (auto* sc : chosen) {
      if (ended()) break;
      tell(run_case(*sc, log, options.quiet, options.ending_signal, options.watch));
    }
  } else {
    log.flush();
    std::vector<const Scenario*> order(chosen.begin(), chosen.end());
    run_in_workers(order, std::min<std::size_t>(jobs, order.size()), options.quiet, options.ending_signal,
                   [&](const CaseRun& r, const std::string& said) {
                     log << said;
                     tell(r);
                   });
  }
  // A report that could not be written fails the command as any failed write of an output does.
  bool report_failed = false;
  if (report && stopped > 0) {
    // Input that proved bad as it ran is bad usage: an earlier report stays as it was.
    report->discard();
  } else if (report) {
    report->stream() << junit_text(cases);
    if (const int error = report->commit(); error != 0) {
      log << "[vboard] error: " << one_line(report->failure(error)) << '\n';
      report_failed = true;
    }
  }
  const std::size_t passed = cases.size() - failed;
  log << "[vboard] " << passed << " of " << chosen.size() << " scenarios passed"
      << (files.size() > 1 ? " (from " + std::to_string(files.size()) + " files)" : "")
      << (shard ? "; shard " + std::to_string(shard->index + 1) + " of " + std::to_string(shard->total) + ", " +
                      std::to_string(chosen.size()) + " of " + std::to_string(all.size()) + " cases"
                : "")
      << (stopped > 0 ? "; " + std::to_string(stopped) + " stopped by bad input" : "")
      << (ended() ? "; ended by " + signal_name(*options.ending_signal) + ", " +
                        std::to_string(chosen.size() - cases.size()) + " not run"
                  : "")
      << '\n';
  if (ended()) return 128 + *options.ending_signal;
  return stopped > 0 ? 2 : failed == 0 && !report_failed ? 0 : 1;
}

}  // namespace vboard
