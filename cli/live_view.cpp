/*
 * Draws the state of a session on standard error and turns typed keys into inputs. The line
 * builders read the parts and LEDs afresh each time; the live view joins their lines into one
 * frame, and writes it over the previous frame only when the text differs. The progress line
 * limits itself by time instead. Keys take the other direction: each one is matched to a pad or
 * switch, and the opposite of its present state goes through the input queue. The letters shown
 * beside the switches and the letters accepted as keys both follow the order of the session's
 * parts.
 */
#include "cli/live_view.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "cli/screenshot.hpp"
#include "parts/switch.hpp"
#include "parts/touch_pad.hpp"

namespace vboard {

namespace {

// The touch pads of the program, each with the last count the sensing unit measured on it, the judged
// status, and the keys that touch and release them.
std::string pads_line(const Session& s, bool colour) {
  std::string out;
  for (const auto* part : s.parts()) {
    // The parts come as a common base type, so the cast picks out the pads and yields null for
    // every other part.
    const auto* pads = dynamic_cast<const vb::TouchPads*>(part);
    if (pads == nullptr) continue;
    for (std::size_t n = 0; n < pads->pads().size(); ++n) {
      const auto& pad = *pads->pads()[n];
      out += "  pad " + std::to_string(n) + " " + vb::pin_name(pad.pin()) + " ";
      if (colour) {
        out += pad.touched() ? "\x1b[1;36m\u25c9 touched\x1b[0m" : "\x1b[2m\u25cb released\x1b[0m";
      } else {
        out += pad.touched() ? "touched" : "released";
      }
      out += " " + std::to_string(pad.last_count());
    }
    // The firmware's judged status word, where the program names one.
    if (s.manifest().global("button_status") != nullptr) out += "  judged " + s.watch("button_status");
    out += "  (keys 0, 1: touch/release)";
  }
  return out;
}

// The switches of the program, each pressed or released, and the keys that press and release them.
std::string switches_line(const Session& s, bool colour) {
  std::string out, keys, names;
  char key = 'a';
  for (const auto* part : s.parts()) {
    const auto* sw = dynamic_cast<const vb::Switch*>(part);
    // After 'z' the next character fails this test, so switches beyond the 26th get neither a key
    // nor a place on the line, matching the limit in keyed_switches.
    if (sw == nullptr || key > 'z') continue;
    out += "  " + sw->id() + " " + vb::pin_name(sw->pin()) + " ";
    if (colour) {
      out += sw->pressed() ? "\x1b[1;36m\u25c9 pressed\x1b[0m" : "\x1b[2m\u25cb released\x1b[0m";
    } else {
      out += sw->pressed() ? "pressed" : "released";
    }
    // The letter is used before it is advanced: the first switch gets a, the second b.
    keys += (keys.empty() ? "" : ", ") + std::string(1, key++);
    names += (names.empty() ? "" : ", ") + sw->id();
  }
  if (!out.empty()) out += "  (keys " + keys + ": press/release " + names + ")";
  return out;
}

std::string led_line(const Session& s, bool colour) {
  std::string out;
  for (const auto* led : s.leds()) {
    if (!out.empty()) out += "  ";
    const bool lit = led->lit();
    out += led->name() + " " + vb::pin_name(led->pin()) + " ";
    if (colour) {
      out += lit ? "\x1b[1;33m\u25cf lit\x1b[0m " : "\x1b[2m\u25cb dark\x1b[0m";
    } else {
      out += lit ? "lit" : "dark";
    }
  }
  return out + pads_line(s, colour) + switches_line(s, colour);
}

// Returns null when the program has no pads, which callers test for; among several such parts the
// last one wins.
const vb::TouchPads* touch_pads(const Session& s) {
  const vb::TouchPads* pads = nullptr;
  for (const auto* part : s.parts()) {
    if (const auto* p = dynamic_cast<const vb::TouchPads*>(part)) pads = p;
  }
  return pads;
}

// The switches the keys a, b, c, ... work, in the manifest's order.
std::vector<const vb::Switch*> keyed_switches(const Session& s) {
  std::vector<const vb::Switch*> out;
  for (const auto* part : s.parts()) {
    if (const auto* sw = dynamic_cast<const vb::Switch*>(part); sw != nullptr && out.size() < 26) out.push_back(sw);
  }
  return out;
}

}  // namespace

TerminalManners TerminalManners::of_stderr() {
  const char* term = std::getenv("TERM");
  const char* no_colour = std::getenv("NO_COLOR");
  const bool dumb = term != nullptr && std::string_view(term) == "dumb";
  TerminalManners m;
  m.redraw = isatty(STDERR_FILENO) != 0 && !dumb;
  // Colour needs a terminal that redraws, and a NO_COLOR that is set but empty does not switch it
  // off.
  m.colour = m.redraw && (no_colour == nullptr || *no_colour == '\0');
  return m;
}

bool same_terminal_as_stderr() {
  // Both must be terminals before their device numbers are compared. The number identifies the
  // terminal itself, so the two descriptors may have been opened separately and still match.
  struct stat out{}, err{};
  return isatty(STDOUT_FILENO) != 0 && isatty(STDERR_FILENO) != 0 && fstat(STDOUT_FILENO, &out) == 0 &&
         fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

// Whether there is anything to show is settled once, here; with nothing to show, show() and end()
// write nothing for the whole run.
LiveView::LiveView(const Session& session, bool redraw, bool colour)
    : session_(session),
      live_(redraw && (!session.leds().empty() || !live_view(session, false).empty())),
      colour_(colour) {}

void LiveView::show() {
  if (!live_) return;
  std::vector<std::string> lines;
  if (!session_.leds().empty()) lines.push_back(led_line(session_, colour_));
  for (auto& l : live_view(session_, colour_)) lines.push_back(std::move(l));
  std::string frame;
  // Every line starts with a carriage return and ends by erasing to the end of the line, so the
  // remains of a longer earlier line do not stay visible.
  for (const auto& l : lines) frame += (frame.empty() ? "\r[vboard] " : "\n\r[vboard] ") + l + "\x1b[K";
  // An unchanged frame costs no output, so show() can be called often.
  if (frame == shown_) return;
  // Back to the first line of the last frame.
  if (shown_lines_ > 1) std::cerr << "\x1b[" << shown_lines_ - 1 << 'A';
  std::cerr << frame << std::flush;
  shown_ = std::move(frame);
  shown_lines_ = lines.size();
}

void LiveView::end() {
  if (live_) std::cerr << '\n';
}

void ProgressLine::show(vb::Picos now, vb::Picos end) {
  // The clock starts at the time given to the constructor, so a run that ends within half a second
  // draws no progress line at all.
  if (!on_ || std::chrono::steady_clock::now() - last_ <= std::chrono::milliseconds(500)) return;
  last_ = std::chrono::steady_clock::now();
  // Converted before dividing, as an integer quotient would stay 0 until the end: 1.5 s of 6 s
  // gives 0.25, shown as 25%.
  const double done = static_cast<double>(now) / static_cast<double>(end);
  char line[96];
  std::snprintf(line, sizeof line, "\r[vboard] %s of %s (%.0f%%)\x1b[K", vb::format_duration(now).c_str(),
                vb::format_duration(end).c_str(), done * 100);
  std::cerr << line << std::flush;
  drawn_ = true;
}

void ProgressLine::end() {
  if (drawn_) std::cerr << "\r\x1b[K";
}

// Null means that there are no keys to work, and the caller has to allow for it. Standard input is
// opened only after all the conditions hold, so piped input is left alone.
std::unique_ptr<LiveKeys> LiveKeys::open(const Session& session, bool live, bool console_endpoint) {
  if ((touch_pads(session) == nullptr && keyed_switches(session).empty()) || !live || console_endpoint ||
      isatty(STDIN_FILENO) == 0) {
    return nullptr;
  }
  return std::unique_ptr<LiveKeys>(new LiveKeys(session, ConsoleEndpoint::open("stdio")));
}

LiveKeys::LiveKeys(const Session& session, std::unique_ptr<ConsoleEndpoint> terminal)
    : session_(session), terminal_(std::move(terminal)) {}

void LiveKeys::press(InputQueue& inputs) {
  const vb::TouchPads* pads = touch_pads(session_);
  const auto switches = keyed_switches(session_);
  for (const char k : terminal_->input()) {
    // Each key is a parameter set, as --set and a scenario's set step make it: the journal holds it so.
    const auto pad = static_cast<std::size_t>(k - '0');
    // A character below the base wraps to a huge index, which is why the tests below also compare
    // the character itself. For example, 'b' gives 1, the second switch.
    const auto sw = static_cast<std::size_t>(k - 'a');
    if (pads != nullptr && k >= '0' && pad < pads->pads().size()) {
      // The value is the opposite of the pad's state at this moment: a touched pad is sent "0", a
      // released one "1".
      inputs.apply(JournalEntry::set(inputs.now(), pads->id() + "." + std::to_string(pad),
                                     pads->pads()[pad]->touched() ? "0" : "1"));
    } else if (k >= 'a' && sw < switches.size()) {
      inputs.apply(JournalEntry::set(inputs.now(), switches[sw]->id() + ".pressed", switches[sw]->pressed() ? "0" : "1"));
    }
  }
}

}  // namespace vboard
