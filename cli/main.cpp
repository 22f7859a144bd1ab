// vboard: runs the suite's programs on the virtual board.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "cli/console.hpp"
#include "cli/junit.hpp"
#include "cli/manifest.hpp"
#include "cli/output_file.hpp"
#include "cli/scenario.hpp"
#include "cli/screenshot.hpp"
#include "cli/session.hpp"
#include "board/wiring.hpp"
#include "cli/stream_regex.hpp"
#include "cli/vcd.hpp"
#include "cli/web/live_board.hpp"
#include "cli/web/run_hook.hpp"
#include "parts/registry.hpp"
#include "parts/touch_pad.hpp"

namespace {

using namespace vboard;

// A signal that ends the run as Ctrl-C does (SIGINT, SIGTERM, SIGHUP): the run stops at the next slice,
// writes its trace and summary, removes its pty link and gives the terminal back.
std::atomic<bool> interrupted{false};
std::atomic<int> ending_signal{0};
void on_ending_signal(int sig) {
  ending_signal = sig;
  interrupted = true;
}
void end_on_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_ending_signal);
}

// A write that fails says so through its error: a reader that went away, a full disk.
void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

// Descriptors 0 to 2 stay taken (by /dev/null where they were closed), so that no file vboard opens
// becomes standard output or standard error and receives the console's bytes or its messages. A closed
// standard output is held read-only: the console's bytes written to it fail as on the closed descriptor
// (EBADF), and the run says so and fails, rather than dropping them unsaid.
void keep_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int held = open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
      if (held >= 0 && held != fd) {
        dup2(held, fd);
        close(held);
      }
    }
  }
}

struct RunOptions {
  std::string program;
  std::string for_time;
  bool for_given = false;
  std::vector<std::string> timeouts;
  bool realtime = false;
  std::vector<std::string> sets;
  std::string vcd;
  std::string vcd_timescale;  // empty: the coarsest that resolves the fastest edge
  std::string vcd_debug_pins = "changed";
  std::string screenshot;
  std::vector<std::string> watch;
  std::string on_break = "continue";
  std::string console = "stdio";
  bool wait_client = false;
  bool local_echo = false;
  std::string serial_log;
  bool exact = false;
  std::vector<std::string> sends;
  std::vector<std::string> controls;
  std::vector<std::string> expect_texts;
  std::vector<std::string> expect_regexes;
  std::vector<std::string> fail_texts;
  WebRunOptions web;
};

// Exit status of a run: CI tells the outcomes apart by it.
constexpr int kRunPassed = 0;
constexpr int kRunFailed = 1;
// The run reached its time limit with an expected text not yet seen, and nothing else went wrong: CI
// tells a run that may only need longer from one that failed (as GNU timeout reports its own).
constexpr int kRunTimedOut = 124;
// The time limit of a run that expects text and was given neither --for nor --timeout (as other CI
// simulators default to), so that a text that never comes does not hold a pipeline for ever.
constexpr vb::Duration kDefaultTimeout = vb::seconds(30);
constexpr int kRunInterrupted = 130;  // as a shell reports a command ended by Ctrl-C
// Ended by a signal, or by the reader of standard output going away: as a shell reports a command
// that signal ended (SIGPIPE: 141).
int ended_by(int sig) { return 128 + sig; }

void say(const std::string& line) { std::cerr << "[vboard] " << line << '\n'; }

// How far standard error may go beyond plain lines: a terminal that redraws a line, and colour.
struct TerminalManners {
  bool redraw = false;  // "\r" and erase-to-end of line work
  bool colour = false;

  static TerminalManners of_stderr() {
    const char* term = std::getenv("TERM");
    const char* no_colour = std::getenv("NO_COLOR");
    const bool dumb = term != nullptr && std::string_view(term) == "dumb";
    TerminalManners m;
    m.redraw = isatty(STDERR_FILENO) != 0 && !dumb;
    m.colour = m.redraw && (no_colour == nullptr || *no_colour == '\0');
    return m;
  }
};

// Standard output and standard error are the same terminal, so a line redrawn on one breaks a line on
// the other.
bool same_terminal_as_stderr() {
  struct stat out{}, err{};
  return isatty(STDOUT_FILENO) != 0 && isatty(STDERR_FILENO) != 0 && fstat(STDOUT_FILENO, &out) == 0 &&
         fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

// The touch pads of the program, each with the last count the sensing unit measured on it, the judged
// status, and the keys that touch and release them.
std::string pads_line(const Session& s, bool colour) {
  std::string out;
  for (const auto* part : s.parts()) {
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
  return out + pads_line(s, colour);
}

// A text the console output is watched for: `--expect-text` or `--expect-regex` (the run succeeds once
// every one has been seen) or `--fail-text` (the run fails as soon as one is).
struct ConsoleText {
  std::string text;  // the text, or the pattern of a regex
  bool fails;
  std::optional<vb::Picos> seen;
  std::shared_ptr<StreamRegex> regex;  // set for --expect-regex
};

// Watches the console's bytes for the texts of a run, keeping only as many of the last bytes as the
// longest text has.
class ConsoleWatch {
 public:
  explicit ConsoleWatch(std::vector<ConsoleText> texts) : texts_(std::move(texts)) {
    for (const auto& t : texts_) {
      if (!t.regex) longest_ = std::max(longest_, t.text.size());
      expecting_ = expecting_ || !t.fails;
    }
  }
  void byte(std::uint8_t b, vb::Picos now) {
    if (texts_.empty()) return;
    recent_.push_back(static_cast<char>(b));
    if (recent_.size() > longest_) recent_.erase(0, recent_.size() - longest_);
    bool all_expected = expecting_;
    for (auto& t : texts_) {
      const bool found = t.regex ? !t.seen && t.regex->feed(std::string_view(recent_).substr(recent_.size() - 1))
                                 : recent_.ends_with(t.text);
      if (!t.seen && found) {
        t.seen = now;
        if (t.fails) settled_ = true;
      }
      if (!t.fails && !t.seen) all_expected = false;
    }
    if (all_expected) settled_ = true;
  }
  // A fail-text has been seen, or every expected one: the run is decided.
  bool settled() const { return settled_; }
  bool expecting() const { return expecting_; }
  bool empty() const { return texts_.empty(); }
  const std::vector<ConsoleText>& texts() const { return texts_; }

 private:
  std::vector<ConsoleText> texts_;
  std::size_t longest_ = 1;  // the last byte is kept for the patterns
  bool expecting_ = false;
  bool settled_ = false;
  std::string recent_;
};

// A span of virtual time given to an option; a UsageError names the option and the form it takes.
vb::Duration span_option(const std::string& text, const char* option) {
  const auto span = text.empty() ? std::nullopt : vb::parse_duration(text);
  if (!span && vb::duration_too_long(text)) {
    throw UsageError("time " + in_quotes(text) + " for " + option + " is out of range (the longest is " +
                     std::string(vb::kLongestDurationText) + ")");
  }
  if (!span) throw UsageError("bad time " + in_quotes(text) + " for " + option + " (e.g. 500ms, 2.5s, 90s, 1h)");
  return *span;
}

// What became of the run's files: a write that failed is told with its cause and fails the run.
struct OutputErrors {
  std::vector<std::string> failures;
  void failed(const std::string& what, int error) {
    say("error: cannot write " + what + ": " + (error != 0 ? std::strerror(error) : "write failed"));
    failures.push_back("cannot write " + what);
  }
  void failed(const OutputFile& file, int error) { failed(file.what() + " " + in_quotes(file.path()), error); }
};

// A run is paced against the wall clock when asked to, or when nothing bounds it.
bool realtime_pace(const RunOptions& o, const std::optional<vb::Duration>& span) { return o.realtime || !span; }

int run(const RunOptions& o) {
  end_on_signals();
  std::optional<vb::Duration> for_span;
  if (o.for_given) for_span = span_option(o.for_time, "--for");
  // --timeout may be given more than once: the shortest bound holds.
  std::optional<vb::Duration> timeout;
  for (const auto& t : o.timeouts) {
    const auto bound = span_option(t, "--timeout");
    if (!timeout || bound < *timeout) timeout = bound;
  }
  // A run that expects text and has no limit gets the default timeout, unpaced like any run with one.
  const bool default_timeout = !for_span && !timeout && (!o.expect_texts.empty() || !o.expect_regexes.empty());
  if (default_timeout) timeout = kDefaultTimeout;
  std::optional<vb::Duration> span = for_span;
  if (timeout && (!span || *timeout < *span)) span = timeout;
  if (o.vcd_debug_pins != "all" && o.vcd_debug_pins != "changed") {
    throw UsageError("bad --vcd-debug-pins '" + o.vcd_debug_pins + "' (all or changed)");
  }
  if (!o.vcd_timescale.empty() && !parse_timescale(o.vcd_timescale)) {
    throw UsageError("bad --vcd-timescale '" + o.vcd_timescale + "' (1ns, 10ns, 100ns, 1us, 10us, ...)");
  }
  vb::BreakPolicy policy = vb::BreakPolicy::Continue;
  if (o.on_break == "stop") {
    policy = vb::BreakPolicy::Stop;
  } else if (o.on_break == "trap") {
    policy = vb::BreakPolicy::Trap;
  } else if (o.on_break != "continue") {
    throw UsageError("bad --on-break '" + o.on_break + "' (continue, stop or trap)");
  }
  std::vector<std::string> watch;
  for (const auto& w : o.watch) {
    std::stringstream ss(w);
    std::string item;
    while (std::getline(ss, item, ',')) {
      if (!item.empty()) watch.push_back(item);
    }
  }
  std::vector<ConsoleText> texts;
  for (const auto& t : o.expect_texts) texts.push_back({unescape(t), false, std::nullopt, nullptr});
  for (const auto& t : o.fail_texts) texts.push_back({unescape(t), true, std::nullopt, nullptr});
  for (const auto& t : texts) {
    if (t.text.empty()) throw UsageError(std::string(t.fails ? "--fail-text" : "--expect-text") + " needs a text");
  }
  for (const auto& p : o.expect_regexes) {
    std::shared_ptr<StreamRegex> regex;
    try {
      regex = std::make_shared<StreamRegex>(p);
    } catch (const UsageError& e) {
      throw UsageError("bad --expect-regex '" + p + "': " + e.what());
    }
    if (regex->matches_empty()) throw UsageError("--expect-regex '" + p + "' matches the empty text: it would match anything");
    texts.push_back({p, false, std::nullopt, regex});
  }
  ConsoleWatch console_watch(texts);

  struct Send {
    vb::Picos when;
    std::string bytes;
  };
  std::vector<Send> sends;
  for (const auto& s : o.sends) {
    const auto colon = s.find(':');
    const auto when = colon == std::string::npos ? std::nullopt : vb::parse_duration(s.substr(0, colon));
    if (!when) throw UsageError("--send takes TIME:TEXT (e.g. 100ms:AB\\r\\n), not '" + s + "'");
    sends.push_back({*when, unescape(s.substr(colon + 1))});
  }

  struct Control {
    vb::Picos when;
    std::string part, name, value;
  };
  std::vector<Control> controls;
  for (const auto& c : o.controls) {
    const auto colon = c.find(':');
    const auto when = colon == std::string::npos ? std::nullopt : vb::parse_duration(c.substr(0, colon));
    const auto dot = c.find('.', colon == std::string::npos ? 0 : colon);
    if (!when || dot == std::string::npos) {
      throw UsageError("--control takes TIME:ID.CONTROL[=VALUE] (e.g. 5ms:SW1.bounce=press), not '" + c + "'");
    }
    const auto eq = c.find('=', dot);
    controls.push_back({*when, c.substr(colon + 1, dot - colon - 1), c.substr(dot + 1, eq - dot - 1),
                        eq == std::string::npos ? "" : c.substr(eq + 1)});
  }

  // What the run makes is torn down in the reverse order it was made in: the trace, the console's hook,
  // the console, the run's files, then the board they watch.
  Session session(o.program);
  if (!o.screenshot.empty()) visual_parts(session);  // a program with nothing to look at fails before the run
  // Nothing reads the pin record after a run but the VCD file, which streams its own: a run of any
  // length stays in constant memory.
  session.board().ports.enable_trace(false);
  session.board().break_policy = policy;
  session.board().cpu.idle_skip = !o.exact;
  if (!sends.empty() && session.console() == nullptr) {
    throw UsageError("program '" + o.program + "' has no console to --send to");
  }
  if (!console_watch.empty() && session.console() == nullptr) {
    throw UsageError("program '" + o.program + "' has no console to watch for text");
  }
  if (session.console() == nullptr) {
    // Still reject a malformed choice.
    if (o.console != "stdio" && o.console != "none") ConsoleEndpoint::open(o.console, o.wait_client);
    if (o.wait_client) throw UsageError("program '" + o.program + "' has no console to wait for a client on");
  }
  // Parts and pins take their settings before power-on, so the firmware's first instruction and the
  // trace's first values see them.
  const std::vector<std::string> sets = with_replayed_sets(o.sets, o.web, o.program);
  for (const auto& kv : sets) {
    const auto eq = kv.find('=');
    if (eq == std::string::npos) throw UsageError("--set takes NAME=VALUE, not '" + kv + "'");
    session.set(kv.substr(0, eq), kv.substr(eq + 1));
  }
  session.start();
  const vb::Picos end = span ? vb::Picos(*span) : vb::kNever;
  for (const auto& s : sends) {
    const std::string what = "--send at " + vb::format_duration(s.when) + " (" + std::to_string(s.bytes.size()) +
                             " bytes)";
    if (s.when >= end) {
      session.board().warn(what + " is past the end of the run at " + vb::format_duration(end) + "; not sent");
      continue;
    }
    session.board().scheduler.at(s.when, [&session, what, bytes = s.bytes] {
      if (!session.console_receiving()) {
        session.board().warn(what + ": the program has not opened the console's receiver; the bytes are lost");
      }
      session.console()->send(bytes);
    });
  }
  // A control's value is read at its instant; a bad one ends the run there, as bad usage.
  std::string control_failed;
  for (const auto& c : controls) {
    // Names are checked before the run: running a control a part does not have only says so.
    const vb::Part* part = session.part(c.part);
    if (part == nullptr || part->type().control(c.name) == nullptr) session.control(c.part, c.name, c.value);
    session.board().scheduler.at(c.when, [&session, &control_failed, c] {
      try {
        session.control(c.part, c.name, c.value);
      } catch (const UsageError& e) {
        control_failed = e.what();
        session.board().cpu.request_stop();
      }
    });
  }
  for (const auto& w : watch) session.watch(w);  // unknown names fail before the run
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--vcd", &o.vcd}, {"--serial-log", &o.serial_log}, {"--screenshot", &o.screenshot}};
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      const std::string& a = *outputs[i].second;
      const std::string& b = *outputs[j].second;
      std::error_code ec;
      if (!a.empty() && !b.empty() &&
          std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec)) {
        throw UsageError(std::string(outputs[i].first) + " and " + outputs[j].first + " name the same file " +
                         in_quotes(a));
      }
    }
  }
  // Every file of the run is checked and opened once every option has been, and before anything that
  // writes to it exists; each is put in place only once whole, so a run refused here, or one whose write
  // fails, leaves an earlier run's file as it was.
  std::optional<OutputFile> serial_log;
  if (!o.serial_log.empty()) serial_log.emplace("serial log", o.serial_log);
  std::optional<OutputFile> screenshot_file;
  if (!o.screenshot.empty()) screenshot_file.emplace("screenshot", o.screenshot);
  bool console_line_open = false;  // the console's last byte did not end a line
  std::unique_ptr<ConsoleEndpoint> endpoint;
  if (session.console() != nullptr) endpoint = ConsoleEndpoint::open(o.console, o.wait_client);
  // The console's bytes go to the endpoint, the log and the texts watched for, while those exist.
  struct ConsoleHook {
    vb::SerialTerminal* term;
    std::function<void(std::uint8_t)> previous;
    ~ConsoleHook() {
      if (term != nullptr) term->on_byte = previous;
    }
  } hook{session.console(), session.console() != nullptr ? session.console()->on_byte : nullptr};
  if (auto* term = session.console()) {
    // Nothing reads what the terminal received but the hook: it keeps none of it.
    term->keep_received(0);
    term->on_byte = [&, previous = hook.previous, ep = endpoint.get()](std::uint8_t b) {
      ep->output(b);
      console_line_open = b != '\n';
      if (serial_log) serial_log->stream().put(static_cast<char>(b));
      console_watch.byte(b, session.board().now());
      if (previous) previous(b);
    };
  }
  // Recording starts here, before anything has run.
  std::unique_ptr<VcdStream> vcd;
  if (!o.vcd.empty()) vcd = std::make_unique<VcdStream>(o.vcd, session, o.vcd_timescale, o.vcd_debug_pins == "all");
  // The board page (--web) and the journal replayed (--replay), once every other option holds.
  std::unique_ptr<WebRun> web = WebRun::open(o.web, session, realtime_pace(o, span), sets);
  // Pins driven from outside: one the program makes an output of is told once (a fight between the
  // two drivers is told by the board as a contention, at its instant).
  std::vector<vb::PinId> driven_outside;
  for (const auto& kv : sets) {
    const auto eq = kv.find('=');
    if (kv.rfind("pin.", 0) != 0 || parse_drive(kv.substr(eq + 1), false) == std::nullopt) continue;
    if (const auto pin = vb::parse_pin(kv.substr(4, eq - 4))) driven_outside.push_back(*pin);
  }
  if (!driven_outside.empty()) {
    auto& ports = session.board().ports;
    ports.on_contention = [&driven_outside, told = ports.on_contention](vb::PinId pin) {
      std::erase(driven_outside, pin);  // the contention said it
      if (told) told(pin);
    };
  }
  auto tell_driven_outputs = [&] {
    std::erase_if(driven_outside, [&](vb::PinId pin) {
      if (!session.board().ports.is_output(pin)) return false;
      session.board().warn(vb::pin_name(pin) + " is driven from outside (--set pin." + vb::pin_name(pin) +
                           ") but the program drives it as an output, by " + vb::format_duration(session.board().now()));
      return true;
    });
  };

  const bool realtime = realtime_pace(o, span);
  if (endpoint && endpoint->watched_live() && !realtime) {
    say(o.wait_client ? "the console keeps to the pace its client reads at, no faster (add --realtime to follow "
                        "the line's own pace)"
                      : "the console runs unpaced: " + vb::format_duration(end) +
                            " of virtual time pass as fast as they compute (add --realtime to follow it at its pace)");
  }
  // Lines redrawn on standard error stay off a terminal that console bytes are written to.
  const TerminalManners manners = TerminalManners::of_stderr();
  const bool console_here = session.console() != nullptr && o.console == "stdio" && same_terminal_as_stderr();
  const bool redraw = manners.redraw && !console_here;
  const bool live = redraw && (!session.leds().empty() || !live_view(session, false).empty());
  if (endpoint && !endpoint->wait_for_client(interrupted)) {
    say(o.program + ": interrupted before a terminal program opened the console");
    return ending_signal == SIGINT ? kRunInterrupted : ended_by(ending_signal);
  }
  const auto wall_start = std::chrono::steady_clock::now();
  vb::Picos slice = realtime ? vb::ms(10) : live ? vb::ms(100) : vb::seconds(1);
  // An unpaced run that nothing watches live and no input can reach hands back to this loop only to
  // look at Ctrl-C and show its progress: its slice doubles while one takes little wall time, so that
  // the hand-over between threads does not cost more than the slice, and halves after one that took
  // long. A minute of virtual time at most, so that code that computes block by block still sees
  // Ctrl-C within seconds. Instants do not depend on it.
  const bool slices_grow = (!realtime || (web && web->live() && !web->paced())) && !live;
  const vb::Picos base_slice = slice;
  constexpr vb::Picos kLongestSlice = vb::seconds(64);
  constexpr auto kShortSlice = std::chrono::milliseconds(20);
  constexpr auto kLongSlice = std::chrono::milliseconds(200);
  // Bytes typed or piped in wait for the program to open its receiver, looked at every millisecond.
  const vb::Duration receiver_look = vb::ms(1);
  std::string typed;
  // The live view: the LEDs on one line, then what each visual part shows, redrawn in place.
  std::string shown;
  std::size_t shown_lines = 0;
  auto show = [&] {
    if (!live) return;
    std::vector<std::string> lines;
    if (!session.leds().empty()) lines.push_back(led_line(session, manners.colour));
    for (auto& l : live_view(session, manners.colour)) lines.push_back(std::move(l));
    std::string frame;
    for (const auto& l : lines) frame += (frame.empty() ? "\r[vboard] " : "\n\r[vboard] ") + l + "\x1b[K";
    if (frame == shown) return;
    // Back to the first line of the last frame.
    if (shown_lines > 1) std::cerr << "\x1b[" << shown_lines - 1 << 'A';
    std::cerr << frame << std::flush;
    shown = std::move(frame);
    shown_lines = lines.size();
  };
  show();
  // A long unpaced run on a terminal shows how far it has got.
  const bool progress = redraw && !live && !realtime;
  auto last_progress = wall_start;
  bool progress_shown = false;
  bool stopped_at_break = false;
  // What is typed, shown back at once with --local-echo (the programs do not echo, as on the bench).
  auto typed_in = [&] {
    std::string in = endpoint->input();
    if (o.local_echo) endpoint->echo(in);
    return in;
  };
  if (endpoint) typed = typed_in();
  // With touch pads and no console on this terminal, its keys touch and release them: "0" toggles pad 0.
  vb::TouchPads* pads = nullptr;
  for (auto* part : session.parts()) {
    if (auto* p = dynamic_cast<vb::TouchPads*>(part)) pads = p;
  }
  std::unique_ptr<ConsoleEndpoint> keys;
  if (pads != nullptr && live && !endpoint && isatty(STDIN_FILENO) != 0) keys = ConsoleEndpoint::open("stdio");
  auto press_keys = [&] {
    if (!keys) return;
    for (const char k : keys->input()) {
      const auto n = static_cast<std::size_t>(k - '0');
      if (k >= '0' && n < pads->pads().size()) pads->pad(n).touch(!pads->pad(n).touched());
    }
  };
  while (session.board().now() < end && !interrupted && !console_watch.settled()) {
    if (web) web->between_slices(interrupted);
    if (interrupted) break;
    press_keys();
    if (!typed.empty() && session.console_receiving()) {
      session.console()->send(typed);
      typed.clear();
    }
    const vb::Picos step = typed.empty() ? slice : std::min<vb::Picos>(slice, receiver_look);
    vb::Picos next = end - session.board().now() > step ? session.board().now() + step : end;
    if (web) next = web->limit(next);
    const auto slice_start = std::chrono::steady_clock::now();
    if (console_watch.empty()) {
      session.run_until(next);
    } else {
      session.run_until_condition(next, [&] { return console_watch.settled(); });
    }
    if (endpoint) {
      endpoint->flush();
      typed += typed_in();
      if (endpoint->write_error() != 0) break;
    }
    tell_driven_outputs();
    if (console_watch.settled()) break;
    if (session.board().stopped_early()) {
      stopped_at_break = control_failed.empty();
      break;
    }
    show();
    if (slices_grow && (!endpoint || !endpoint->may_type()) && (!web || !web->live() || !web->paced())) {
      const auto took = std::chrono::steady_clock::now() - slice_start;
      if (took < kShortSlice && slice < kLongestSlice) slice *= 2;
      if (took > kLongSlice && slice > base_slice) slice /= 2;
    }
    if (progress && std::chrono::steady_clock::now() - last_progress > std::chrono::milliseconds(500)) {
      last_progress = std::chrono::steady_clock::now();
      const double done = static_cast<double>(session.board().now()) / static_cast<double>(end);
      char line[96];
      std::snprintf(line, sizeof line, "\r[vboard] %s of %s (%.0f%%)\x1b[K",
                    vb::format_duration(session.board().now()).c_str(), vb::format_duration(end).c_str(), done * 100);
      std::cerr << line << std::flush;
      progress_shown = true;
    }
    if (web && web->live()) {
      if (web->paced()) slice = vb::ms(10);
      web->pace();
    } else if (realtime) {
      const auto due = wall_start + std::chrono::nanoseconds(session.board().now() / vb::kPicosPerNs);
      std::this_thread::sleep_until(due);
    }
  }
  // A control's value that proved bad stopped the run as bad usage: like a run refused before it began,
  // it leaves the files that were there as they were.
  if (!control_failed.empty()) {
    if (vcd) vcd->discard();
    if (serial_log) serial_log->discard();
    if (screenshot_file) screenshot_file->discard();
    throw UsageError(control_failed);
  }
  OutputErrors output;
  if (web) {
    if (const auto failed = web->finish(); !failed.empty()) {
      say("error: " + failed);
      output.failures.push_back(failed);
    }
  }
  if (endpoint) {
    endpoint->flush();
    endpoint->drain(interrupted);
  }
  const int console_error = endpoint ? endpoint->write_error() : 0;
  const bool reader_gone = console_error == EPIPE;
  if (console_error != 0 && !reader_gone) output.failed("the console output to standard output", console_error);
  if (serial_log) {
    if (const int error = serial_log->commit(); error != 0) output.failed(*serial_log, error);
  }
  // What vboard says next starts a line of its own, not the end of the console's last one.
  if (console_here && console_line_open) std::cerr << '\n';
  if (live) std::cerr << '\n';
  if (progress_shown) std::cerr << "\r\x1b[K";
  // The trace covers the run up to here, however it ended.
  auto& b = session.board();
  if (vcd) {
    std::ostringstream said;
    if (const int error = vcd->finish(said); error != 0) {
      output.failed("VCD file '" + o.vcd + "'", error);
    } else {
      std::cerr << said.str();
    }
  }
  // The screenshot shows the parts as the run left them, however it ended.
  if (!o.screenshot.empty()) {
    try {
      const vb::Picture picture = screenshot(session);
      write_png(*screenshot_file, picture);
      say("screenshot " + o.screenshot + " (" + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
          ") at " + vb::format_duration(b.now()));
    } catch (const UsageError& e) {
      say(std::string("error: ") + e.what());
      output.failures.push_back(e.what());
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  if (!typed.empty() || (session.console() != nullptr && session.console()->sending())) {
    b.warn("the run ended at " + vb::format_duration(b.now()) + " before all console input reached the program" +
           (typed.empty() ? "" : " (" + std::to_string(typed.size()) + " bytes waited for its receiver)"));
  }
  for (const auto& w : watch) say(w + "=" + session.watch(w));
  std::string parts_line;
  for (const auto* p : session.parts()) {
    const auto status = p->status();
    if (!status.empty()) parts_line += (parts_line.empty() ? "" : "  ") + p->id() + " " + status;
  }
  if (!parts_line.empty()) say(parts_line);
  std::string faults_line;
  for (const auto& [where, count] : session.faults_injected()) {
    faults_line += (faults_line.empty() ? "faults injected: " : ", ") + where + " " + std::to_string(count);
  }
  if (!faults_line.empty()) say(faults_line);
  if (!o.vcd.empty()) {
    for (const auto* p : session.parts()) {
      for (const auto& line : p->details()) say(p->id() + " " + line);
    }
  }
  const std::size_t shown_max = 10;
  for (std::size_t i = 0; i < b.breakpoints.size() && i < shown_max; ++i) {
    const auto& h = b.breakpoints[i];
    say("breakpoint #" + std::to_string(h.immediate) + " at " + h.where + ", " + vb::format_duration(h.when));
  }
  if (b.breakpoints.size() > shown_max) say("... and " + std::to_string(b.breakpoints.size() - shown_max) + " more breakpoints");
  for (const auto& a : b.assertions) {
    say("assertion failed: " + a.expression + " in " + a.function + " (" + a.file + ":" + std::to_string(a.line) +
        "), " + vb::format_duration(a.when));
  }
  // What went wrong, for the summary; any of it fails the run.
  std::vector<std::string> failures = output.failures;
  if (!b.halted.empty()) failures.push_back(b.halted);
  if (stopped_at_break && !b.breakpoints.empty()) {
    failures.push_back("stopped at breakpoint #" + std::to_string(b.breakpoints.back().immediate) + " (--on-break stop)");
  }
  const bool at_limit = span && b.now() == vb::Picos(*span);
  const std::string run_end =
      timeout && b.now() == *timeout
          ? (default_timeout ? "the default timeout " : "the timeout ") + vb::format_duration(*timeout) +
                (default_timeout ? " (no --for or --timeout given)" : "")
          : "the end of the run at " + vb::format_duration(b.now());
  std::vector<std::string> unseen;  // expected texts not seen by the end of the run
  for (const auto& t : console_watch.texts()) {
    const std::string name = t.fails ? "fail-text " + in_quotes(t.text)
                             : t.regex ? "expected output matching /" + t.text + "/"
                                       : "expected text " + in_quotes(t.text);
    if (t.seen) {
      say(name + " seen at " + vb::format_duration(*t.seen));
      if (t.fails) failures.push_back(name + " seen at " + vb::format_duration(*t.seen));
    } else {
      say(name + " not seen before " + run_end);
      if (!t.fails) unseen.push_back(name + " not seen");
    }
  }
  char ratio[64];
  std::snprintf(ratio, sizeof ratio, "%.3f s wall", wall);
  std::string summary = o.program + ": ran " + vb::format_duration(b.now()) + " of virtual time in " + ratio +
                        "; breakpoints " + std::to_string(b.breakpoints.size()) + ", assertions " +
                        std::to_string(b.assertions.size()) + ", " + (b.halted.empty() ? "running" : "halted: " + b.halted);
  if (stopped_at_break) summary += " (stopped at breakpoint)";
  int status = kRunPassed;
  if (interrupted) {
    const int sig = ending_signal;
    summary += sig == SIGTERM ? "; ended by SIGTERM" : sig == SIGHUP ? "; ended by SIGHUP" : "; interrupted";
    status = sig == SIGINT || sig == 0 ? kRunInterrupted : ended_by(sig);
  } else if (reader_gone && failures.empty()) {
    summary += "; ended: the reader of standard output went away (broken pipe)";
    status = ended_by(SIGPIPE);
  } else if (!failures.empty() || !unseen.empty()) {
    std::string reasons;
    for (const auto& f : failures) reasons += (reasons.empty() ? "" : "; ") + f;
    for (const auto& f : unseen) reasons += (reasons.empty() ? "" : "; ") + f;
    // Nothing but time ran out: a status of its own.
    const bool timed_out = failures.empty() && at_limit;
    summary += (timed_out ? "; TIMED OUT at " + run_end + ": " : "; FAILED: ") + reasons;
    status = timed_out ? kRunTimedOut : kRunFailed;
  } else {
    summary += console_watch.expecting() ? "; passed: every expected text seen" : "; passed";
    if (default_timeout) summary += " (within the default timeout " + vb::format_duration(kDefaultTimeout) + ")";
  }
  say(summary);
  return status;
}

// "on P404", "txd P109, rxd P110", with the board's pull-ups said.
std::string pins_of(const PartEntry& e) {
  std::string out;
  for (const auto& p : e.pins) {
    if (!out.empty()) out += ", ";
    out += (e.pins.size() == 1 ? "on " : p.role + " ") + vb::pin_name(p.pin);
    if (p.pull_up) out += " (pulled up by the board)";
  }
  return out;
}

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text + "  ";
}

int list(const std::string& program) {
  if (program.empty()) {
    const auto manifests = load_manifests();
    std::size_t width = 0;  // the longest name sets the column
    for (const auto& m : manifests) {
      if (!m.hidden) width = std::max(width, m.name.size());
    }
    for (const auto& m : manifests) {
      if (!m.hidden) std::cout << padded(m.name, width) << m.summary << '\n';
    }
    return 0;
  }
  const Manifest m = load_manifest(program);
  const bool console = std::any_of(m.parts.begin(), m.parts.end(), [](const PartEntry& e) { return e.at == "console"; });
  std::cout << m.name << ": " << m.summary << '\n';
  if (!m.parts.empty()) std::cout << "parts:\n";
  for (const auto& e : m.parts) {
    const vb::PartType* type = vb::find_part_type(e.type);
    std::cout << "  " << e.id << "  " << e.type << (e.at.empty() || e.at == e.id ? "" : " at " + e.at) << " "
              << pins_of(e) << (e.note.empty() ? "" : ": " + e.note) << '\n';
    std::cout << "      " << type->summary << '\n';
    for (const auto& p : type->params) {
      std::string value(p.default_value);
      for (const auto& [name, v] : e.set) {
        if (name == p.name) value = v;
      }
      const std::string unit = p.unit.empty() ? "" : " (" + std::string(p.unit) + ")";
      const std::string setting = e.id + "." + std::string(p.name) + "=" + value + unit;
      std::cout << "      --set " << padded(setting, 34) << p.meaning << '\n';
    }
    for (const auto& c : type->controls) {
      std::cout << "      control " << padded(std::string(c.name) + " " + std::string(c.argument), 32) << c.meaning
                << '\n';
    }
  }
  std::cout << "any pin (--set, scenario set:):\n";
  std::cout << "  pin.PNNN=high|low|float|bounce:high|bounce:low   drive it from outside\n";
  std::cout << "serial channels SCI0 (module) and SCI9 (console) (--set, scenario set:):\n";
  std::cout << "  sci0.fault=[TIME:]hang|framing|parity|overrun|break   hang: the next transmit never completes\n";
  if (std::any_of(m.parts.begin(), m.parts.end(), [](const PartEntry& e) { return e.type == vb::TouchPads::kType; })) {
    std::cout << "capacitive sensing unit (--set, scenario set:):\n";
    std::cout << "  ctsu.fault=[TIME:]icomp|overflow[*SCANS]   the next scan (or SCANS scans) ends with the ICOMP error\n"
                 "    or every counter over\n";
  }
  const auto on_dac_pin = [](const PartEntry& e) {
    return std::any_of(e.pins.begin(), e.pins.end(), [](const auto& p) {
      const auto dac = vb::BoardDescription::standard().model_pins("dac", "outputs");
      return std::find(dac.begin(), dac.end(), p.pin) != dac.end();
    });
  };
  if (std::any_of(m.parts.begin(), m.parts.end(), on_dac_pin)) {
    std::cout << "D/A converter (--set, scenario set:):\n";
    std::cout << "  dac.settling=0s (time)   a new code reaches the output over this time, in eight steps\n";
  }
  std::cout << "inputs left unset: a pin nothing drives reads low, unless a pull-up (the board's or one the\n"
               "  program enables) holds it high; each parameter above holds the value shown"
            << (console ? "; the console receives nothing\n  unless --send, piped input or a terminal types it"
                                : "")
            << '\n';
  if (!m.globals.empty()) {
    std::cout << "globals (--watch NAME, expect-var):\n";
    for (const auto& v : m.globals) {
      std::cout << "  " << padded(v.name, 22) << padded(std::string(type_name(v.type)), 6) << v.meaning << '\n';
    }
  }
  std::cout << "pins can be watched by name too (--watch P405); controls are scenario steps:\n"
               "  set-control: { part-id: ID, control: NAME, value: VALUE }\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  keep_standard_descriptors();
  ignore_broken_pipes();
  CLI::App app{"vboard: the suite's programs on a virtual RA4M2 board", "vboard"};
  // Options given more than once take one value each time, verbatim (allow_extra_args false): the parser
  // would otherwise read a value wrapped in [ ] as a list and drop its brackets, so that
  // --expect-text "[READY]" would pass on any "READY".
  app.require_subcommand(1);
  RunOptions ro;
  auto* run_cmd = app.add_subcommand("run", "run one program on the board");
  run_cmd->add_option("program", ro.program, "program to run (./vboard list)")->required();
  auto* for_option =
      run_cmd->add_option("--for", ro.for_time, "virtual time to run (500ms, 2.5s, 90s, 1h); without it: until Ctrl-C");
  run_cmd->add_option("--timeout", ro.timeouts,
                      "the most virtual time the run may take (as --for; the shortest of them holds; repeatable)");
  run_cmd->add_option("--expect-text", ro.expect_texts,
                      "the run passes as soon as the console has shown this (every one, if repeated), and fails "
                      "if it ends first; C escapes");
  run_cmd->add_option("--expect-regex", ro.expect_regexes,
                      "as --expect-text, for output matching this Perl-compatible pattern (its backslashes are its "
                      "own)");
  run_cmd->add_option("--fail-text", ro.fail_texts, "the run fails as soon as the console shows this; C escapes");
  run_cmd->add_option("--serial-log", ro.serial_log, "write every console byte to this file, and nothing else");
  run_cmd->add_flag("--wait-client", ro.wait_client,
                    "with --console pty or tcp: start the board once a terminal program has opened the console, "
                    "and keep to the pace it reads at");
  run_cmd->add_flag("--local-echo", ro.local_echo, "show what is typed on the console, as terminal programs offer");
  run_cmd->add_flag("--realtime", ro.realtime, "pace against the wall clock (the default without --for)");
  run_cmd->add_option("--set", ro.sets,
                      "a part's parameter ID.PARAM=VALUE (SW1.pressed=1, console.baud=9600; ./vboard list PROGRAM) "
                      "or a pin driven from outside (pin.P005=low)");
  run_cmd->add_option("--vcd", ro.vcd, "trace every pin the program uses into a VCD file");
  run_cmd->add_option("--vcd-timescale", ro.vcd_timescale,
                      "VCD time unit (1ps ... 1ms; default: the coarsest, up to 1us, that resolves the fastest edge)");
  run_cmd->add_option("--vcd-debug-pins", ro.vcd_debug_pins,
                      "the debug port's pins (P108, P300) in the VCD: changed (default: only if they change) or all");
  run_cmd->add_option("--screenshot", ro.screenshot,
                      "at the end of the run, write a PNG of what the program's panel or LED chain shows");
  run_cmd->add_option("--watch", ro.watch, "print firmware globals or pins at the end, NAME[,NAME]");
  run_cmd->add_option("--console", ro.console,
                      "the console UART (SCI9): stdio (default), pty, pty:LINK, tcp:[ADDR:]PORT (127.0.0.1 unless "
                      "given; one client at a time) or none");
  run_cmd->add_option("--send", ro.sends, "bytes typed on the console at a virtual time, TIME:TEXT with C escapes");
  run_cmd->add_option("--control", ro.controls,
                      "a part's control at a virtual time, TIME:ID.CONTROL[=VALUE] (5ms:SW1.bounce=press)");
  run_cmd->add_flag("--no-idle-skip", ro.exact,
                    "run idle polling loops block by block instead of moving them on to the next event");
  run_cmd->add_option("--on-break", ro.on_break, "at a breakpoint instruction: continue (default), stop or trap");
  for (CLI::Option* option : run_cmd->get_options()) option->allow_extra_args(false);
  // The page's options after: --web takes its port or nothing, which only extra arguments allow.
  add_web_options(*run_cmd, ro.web);

  std::string list_program;
  auto* list_cmd = app.add_subcommand("list", "programs, their parts and parameters");
  list_cmd->add_option("program", list_program, "program to describe");

  std::vector<std::string> files;
  auto* scen_cmd = app.add_subcommand("scenario", "run scenario files; exit 0 only if every step passed");
  scen_cmd->add_option("files", files, "scenario files")->required();
  ScenarioOptions so;
  scen_cmd->add_option("--junit", so.junit, "write a JUnit XML report to FILE, one test case per scenario");
  scen_cmd->add_flag("--quiet", so.quiet, "print only failures and the summary");
  // For the launcher script: which programs the files need built, one a line; nothing runs.
  bool list_programs = false;
  scen_cmd->add_flag("--programs", list_programs, "print the programs the files run")->group("");
  scen_cmd->add_option("--shard", so.shard,
                       "run only shard K of N (K/N, from 1) of the sorted (file, document) cases; without it, "
                       "TEST_TOTAL_SHARDS/TEST_SHARD_INDEX or GTEST_TOTAL_SHARDS/GTEST_SHARD_INDEX name one");
  scen_cmd->add_option("--shard-balance", so.shard_balance,
                       "pack the shards by the wall times of an earlier JUnit report, longest first");
  std::string jobs = "1";
  scen_cmd->add_option("--jobs", jobs, "cases run at once, each in a worker process (0: one per core; default 1)");

  std::vector<std::string> merge_files;
  auto* merge_cmd = app.add_subcommand("junit-merge", "merge the JUnit reports of shards into one: junit-merge OUT IN...");
  merge_cmd->add_option("files", merge_files, "the merged report, then the reports of the shards")->required();

  std::string view_file, view_port, view_bind = "127.0.0.1";
  auto* view_cmd = app.add_subcommand("view", "serve the board page playing a recording of --web-record (Ctrl-C ends it)");
  view_cmd->add_option("file", view_file, "the recording")->required();
  view_cmd->add_option("--web", view_port, "the port (default 8088; 0: a free one, printed)");
  view_cmd->add_option("--web-bind", view_bind, "the address the page is served at (default 127.0.0.1)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    std::cerr << "[vboard] error: " << one_line(what) << " (--help for usage)\n";
    return 2;
  }
  ro.for_given = for_option->count() > 0;
  ro.web.given = run_cmd->get_option("--web")->count() > 0;
  try {
    if (run_cmd->parsed()) return run(ro);
    if (list_cmd->parsed()) return list(list_program);
    if (scen_cmd->parsed() && list_programs) {
      for (const auto& p : scenario_programs(files)) std::cout << p << '\n';
      return 0;
    }
    if (merge_cmd->parsed()) {
      if (merge_files.size() < 2) throw UsageError("junit-merge takes OUT IN... (the merged report, then one or more reports)");
      const std::string failure = merge_junit_files(merge_files[0], {merge_files.begin() + 1, merge_files.end()});
      if (failure.empty()) return 0;
      std::cerr << "[vboard] error: " << failure << '\n';
      return 1;
    }
    if (view_cmd->parsed()) {
      end_on_signals();
      return view(view_file, view_port, view_bind, interrupted);
    }
    if (scen_cmd->parsed()) {
      if (jobs.empty() || jobs.size() > 4 || jobs.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError("bad --jobs '" + jobs + "' (a count of worker processes, 0 for one per core)");
      }
      so.jobs = static_cast<unsigned>(std::stoul(jobs));
      end_on_signals();
      so.ending_signal = &ending_signal;
      return run_scenarios(files, so, std::cerr);
    }
  } catch (const UsageError& e) {
    std::cerr << "[vboard] error: " << one_line(e.what()) << '\n';
    return 2;
  }
  return 2;
}
