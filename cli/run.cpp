// `vboard run`: the options parsed into a plan (plan_run), the session and everything around it set up
// from the plan (set_up), the slice loop (run_slices), then the run's files closed (close_outputs) and
// its summary said (summarise).
#include "cli/run.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/console.hpp"
#include "cli/input_queue.hpp"
#include "cli/journal.hpp"
#include "cli/live_view.hpp"
#include "cli/output_file.hpp"
#include "cli/screenshot.hpp"
#include "cli/session.hpp"
#include "cli/stream_regex.hpp"
#include "cli/vcd.hpp"

namespace vboard {

namespace {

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

// ---- the plan: everything the options say, checked before a board exists ----

struct RunPlan {
  explicit RunPlan(const RunOptions& options) : o(options) {}
  const RunOptions& o;
  std::optional<vb::Duration> span;  // the run's length: --for, or the shortest timeout where shorter
  std::optional<vb::Duration> timeout;
  bool default_timeout = false;  // the timeout is the default of a run that expects text
  vb::Picos end = vb::kNever;
  // Paced against the wall clock: when asked to, or when nothing bounds the run.
  bool realtime = false;
  vb::BreakPolicy policy = vb::BreakPolicy::Continue;
  std::vector<std::string> watch;
  std::vector<ConsoleText> texts;
  struct Send {
    vb::Picos when;
    std::string bytes;
  };
  std::vector<Send> sends;
  struct Control {
    vb::Picos when;
    std::string part, name, value;
  };
  std::vector<Control> controls;
};

RunPlan plan_run(const RunOptions& o) {
  RunPlan p(o);
  std::optional<vb::Duration> for_span;
  if (o.for_given) for_span = span_option(o.for_time, "--for");
  // --timeout may be given more than once: the shortest bound holds.
  for (const auto& t : o.timeouts) {
    const auto bound = span_option(t, "--timeout");
    if (!p.timeout || bound < *p.timeout) p.timeout = bound;
  }
  // A run that expects text and has no limit gets the default timeout, unpaced like any run with one.
  p.default_timeout = !for_span && !p.timeout && (!o.expect_texts.empty() || !o.expect_regexes.empty());
  if (p.default_timeout) p.timeout = kDefaultTimeout;
  p.span = for_span;
  if (p.timeout && (!p.span || *p.timeout < *p.span)) p.span = p.timeout;
  p.end = p.span ? vb::Picos(*p.span) : vb::kNever;
  p.realtime = o.realtime || !p.span;
  if (o.vcd_debug_pins != "all" && o.vcd_debug_pins != "changed") {
    throw UsageError("bad --vcd-debug-pins '" + o.vcd_debug_pins + "' (all or changed)");
  }
  if (!o.vcd_timescale.empty() && !parse_timescale(o.vcd_timescale)) {
    throw UsageError("bad --vcd-timescale '" + o.vcd_timescale + "' (1ns, 10ns, 100ns, 1us, 10us, ...)");
  }
  if (o.on_break == "stop") {
    p.policy = vb::BreakPolicy::Stop;
  } else if (o.on_break == "trap") {
    p.policy = vb::BreakPolicy::Trap;
  } else if (o.on_break != "continue") {
    throw UsageError("bad --on-break '" + o.on_break + "' (continue, stop or trap)");
  }
  for (const auto& w : o.watch) {
    std::stringstream ss(w);
    std::string item;
    while (std::getline(ss, item, ',')) {
      if (!item.empty()) p.watch.push_back(item);
    }
  }
  for (const auto& t : o.expect_texts) p.texts.push_back({unescape(t), false, std::nullopt, nullptr});
  for (const auto& t : o.fail_texts) p.texts.push_back({unescape(t), true, std::nullopt, nullptr});
  for (const auto& t : p.texts) {
    if (t.text.empty()) throw UsageError(std::string(t.fails ? "--fail-text" : "--expect-text") + " needs a text");
  }
  for (const auto& pattern : o.expect_regexes) {
    std::shared_ptr<StreamRegex> regex;
    try {
      regex = std::make_shared<StreamRegex>(pattern);
    } catch (const UsageError& e) {
      throw UsageError("bad --expect-regex '" + pattern + "': " + e.what());
    }
    if (regex->matches_empty()) {
      throw UsageError("--expect-regex '" + pattern + "' matches the empty text: it would match anything");
    }
    p.texts.push_back({pattern, false, std::nullopt, regex});
  }
  for (const auto& s : o.sends) {
    const auto colon = s.find(':');
    const auto when = colon == std::string::npos ? std::nullopt : vb::parse_duration(s.substr(0, colon));
    if (!when) throw UsageError("--send takes TIME:TEXT (e.g. 100ms:AB\\r\\n), not '" + s + "'");
    p.sends.push_back({*when, unescape(s.substr(colon + 1))});
  }
  for (const auto& c : o.controls) {
    const auto colon = c.find(':');
    const auto when = colon == std::string::npos ? std::nullopt : vb::parse_duration(c.substr(0, colon));
    const auto dot = c.find('.', colon == std::string::npos ? 0 : colon);
    if (!when || dot == std::string::npos) {
      throw UsageError("--control takes TIME:ID.CONTROL[=VALUE] (e.g. 5ms:SW1.bounce=press), not '" + c + "'");
    }
    const auto eq = c.find('=', dot);
    p.controls.push_back({*when, c.substr(colon + 1, dot - colon - 1), c.substr(dot + 1, eq - dot - 1),
                          eq == std::string::npos ? "" : c.substr(eq + 1)});
  }
  return p;
}

// ---- the set-up: the board and what the run makes around it ----

// The session and everything around it. Members are torn down in the reverse order they are made in:
// the page, the trace, the console's hook, the console, the run's files, the queue, then the board
// they watch.
struct RunSetup {
  RunSetup(const RunPlan& plan) : session(plan.o.program), inputs(session), console_watch(plan.texts) {}
  // Tells once of each pin driven from outside that the program drives as an output, by now.
  void tell_driven_outputs();

  Session session;
  InputQueue inputs;
  ConsoleWatch console_watch;
  std::vector<std::string> sets;  // --set, then the replayed journal's
  // Pins driven from outside (--set pin.PNNN): one the program makes an output of is told once.
  std::vector<vb::PinId> driven_outside;
  std::optional<OutputFile> serial_log;
  std::optional<OutputFile> screenshot_file;
  std::optional<Journal> journal;
  bool console_line_open = false;  // the console's last byte did not end a line
  std::unique_ptr<ConsoleEndpoint> endpoint;
  // The console's bytes go to the endpoint, the log and the texts watched for, while those exist.
  struct ConsoleHook {
    vb::SerialTerminal* term = nullptr;
    std::function<void(std::uint8_t)> previous;
    ~ConsoleHook() {
      if (term != nullptr) term->on_byte = previous;
    }
  } hook;
  std::unique_ptr<VcdStream> vcd;
  std::unique_ptr<WebRun> web;
};

void RunSetup::tell_driven_outputs() {
  std::erase_if(driven_outside, [&](vb::PinId pin) {
    if (!session.board().ports.is_output(pin)) return false;
    session.board().warn(vb::pin_name(pin) + " is driven from outside (--set pin." + vb::pin_name(pin) +
                         ") but the program drives it as an output, by " + vb::format_duration(session.board().now()));
    return true;
  });
}

// Two of the run's outputs may not be one file, nor an output the journal replayed (a journal recorded
// over the one replayed holds its inputs and the run's own, so that one may).
void refuse_shared_outputs(const RunOptions& o) {
  const std::pair<const char*, const std::string*> outputs[] = {{"--replay", &o.replay},
                                                                {"--vcd", &o.vcd},
                                                                {"--serial-log", &o.serial_log},
                                                                {"--screenshot", &o.screenshot},
                                                                {"--record-inputs", &o.record_inputs}};
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      const std::string& a = *outputs[i].second;
      const std::string& b = *outputs[j].second;
      if (&a == &o.replay && &b == &o.record_inputs) continue;
      std::error_code ec;
      if (!a.empty() && !b.empty() &&
          std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec)) {
        throw UsageError(std::string(outputs[i].first) + " and " + outputs[j].first + " name the same file " +
                         in_quotes(a));
      }
    }
  }
}

std::unique_ptr<RunSetup> set_up(const RunPlan& plan) {
  const RunOptions& o = plan.o;
  auto setup = std::make_unique<RunSetup>(plan);
  Session& session = setup->session;
  if (!o.screenshot.empty()) visual_parts(session);  // a program with nothing to look at fails before the run
  // Nothing reads the pin record after a run but the VCD file, which streams its own: a run of any
  // length stays in constant memory.
  session.board().ports.enable_trace(false);
  session.board().break_policy = plan.policy;
  session.board().cpu.idle_skip = !o.exact;
  if (!plan.sends.empty() && session.console() == nullptr) {
    throw UsageError("program '" + o.program + "' has no console to --send to");
  }
  if (!setup->console_watch.empty() && session.console() == nullptr) {
    throw UsageError("program '" + o.program + "' has no console to watch for text");
  }
  if (session.console() == nullptr) {
    // Still reject a malformed choice.
    if (o.console != "stdio" && o.console != "none") ConsoleEndpoint::open(o.console, o.wait_client);
    if (o.wait_client) throw UsageError("program '" + o.program + "' has no console to wait for a client on");
  }
  // Parts and pins take their settings before power-on, so the firmware's first instruction and the
  // trace's first values see them: the run's own, then those of the journal it replays.
  setup->sets = o.sets;
  Replay replay;
  if (!o.replay.empty()) {
    replay = read_journal(o.replay, o.program);
    for (const auto& [k, v] : replay.sets) setup->sets.push_back(k + "=" + v);
  }
  for (const auto& kv : setup->sets) {
    const auto eq = kv.find('=');
    if (eq == std::string::npos) throw UsageError("--set takes NAME=VALUE, not '" + kv + "'");
    session.set(kv.substr(0, eq), kv.substr(eq + 1));
  }
  session.start();
  // Every input from outside goes through the queue, at its instant.
  for (const auto& s : plan.sends) {
    const std::string what = "--send at " + vb::format_duration(s.when) + " (" + std::to_string(s.bytes.size()) +
                             " bytes)";
    if (s.when >= plan.end) {
      session.board().warn(what + " is past the end of the run at " + vb::format_duration(plan.end) + "; not sent");
      continue;
    }
    setup->inputs.plan(JournalEntry::typed(s.when, session.console()->id(), s.bytes), what);
  }
  for (const auto& c : plan.controls) {
    // Names are checked before the run: running a control a part does not have only says so. A value is
    // read at its instant; a bad one ends the run there, as bad usage.
    const vb::Part* part = session.part(c.part);
    if (part == nullptr || part->type().control(c.name) == nullptr) session.control(c.part, c.name, c.value);
    setup->inputs.plan(JournalEntry::control_of(c.when, c.part, c.name, c.value));
  }
  for (auto& e : replay.entries) setup->inputs.plan(std::move(e));
  for (const auto& w : plan.watch) session.watch(w);  // unknown names fail before the run
  refuse_shared_outputs(o);
  // Every file of the run is checked and opened once every option has been, and before anything that
  // writes to it exists; each is put in place only once whole, so a run refused here, or one whose write
  // fails, leaves an earlier run's file as it was.
  if (!o.serial_log.empty()) setup->serial_log.emplace("serial log", o.serial_log);
  if (!o.screenshot.empty()) setup->screenshot_file.emplace("screenshot", o.screenshot);
  if (!o.record_inputs.empty()) {
    setup->journal.emplace(o.record_inputs, o.program, setup->sets);
    setup->inputs.record_to(&*setup->journal);
  }
  if (session.console() != nullptr) setup->endpoint = ConsoleEndpoint::open(o.console, o.wait_client);
  if (auto* term = session.console()) {
    setup->hook.term = term;
    setup->hook.previous = term->on_byte;
    // Nothing reads what the terminal received but the hook: it keeps none of it.
    term->keep_received(0);
    RunSetup& s = *setup;
    term->on_byte = [&s, previous = s.hook.previous, ep = s.endpoint.get()](std::uint8_t b) {
      ep->output(b);
      s.console_line_open = b != '\n';
      if (s.serial_log) s.serial_log->stream().put(static_cast<char>(b));
      s.console_watch.byte(b, s.session.board().now());
      if (previous) previous(b);
    };
  }
  // Recording starts here, before anything has run.
  if (!o.vcd.empty()) {
    setup->vcd = std::make_unique<VcdStream>(o.vcd, session, o.vcd_timescale, o.vcd_debug_pins == "all");
  }
  // The board page (--web), once every other option holds.
  setup->web = WebRun::open(o.web, session, setup->inputs, plan.realtime);
  for (const auto& kv : setup->sets) {
    const auto eq = kv.find('=');
    if (kv.rfind("pin.", 0) != 0 || parse_drive(kv.substr(eq + 1), false) == std::nullopt) continue;
    if (const auto pin = vb::parse_pin(kv.substr(4, eq - 4))) setup->driven_outside.push_back(*pin);
  }
  if (!setup->driven_outside.empty()) {
    auto& ports = session.board().ports;
    // A fight between the two drivers is told by the board as a contention, at its instant.
    ports.on_contention = [&driven = setup->driven_outside, told = ports.on_contention](vb::PinId pin) {
      std::erase(driven, pin);  // the contention said it
      if (told) told(pin);
    };
  }
  return setup;
}

// ---- the slice loop ----

// What the run shows on this terminal as it goes.
struct RunTerminal {
  RunTerminal(const RunPlan& plan, const Session& session)
      : manners(TerminalManners::of_stderr()),
        // Lines redrawn on standard error stay off a terminal that console bytes are written to.
        console_here(session.console() != nullptr && plan.o.console == "stdio" && same_terminal_as_stderr()),
        view(session, manners.redraw && !console_here, manners.colour) {}
  TerminalManners manners;
  bool console_here;
  LiveView view;
  std::optional<ProgressLine> progress;
};

struct LoopEnd {
  std::optional<int> status;  // the run ended before it began (interrupted while waiting for a client)
  bool stopped_at_break = false;
  std::string control_failed;  // a planned input's value that proved bad
  std::chrono::steady_clock::time_point wall_start;
};

LoopEnd run_slices(RunSetup& setup, const RunPlan& plan, RunTerminal& terminal, const EndingSignal& ending) {
  const RunOptions& o = plan.o;
  Session& session = setup.session;
  ConsoleEndpoint* endpoint = setup.endpoint.get();
  WebRun* web = setup.web.get();
  InputQueue& inputs = setup.inputs;
  LoopEnd out;
  if (endpoint != nullptr && endpoint->watched_live() && !plan.realtime) {
    say(o.wait_client ? "the console keeps to the pace its client reads at, no faster (add --realtime to follow "
                        "the line's own pace)"
                      : "the console runs unpaced: " + vb::format_duration(plan.end) +
                            " of virtual time pass as fast as they compute (add --realtime to follow it at its pace)");
  }
  const bool live = terminal.view.live();
  const bool redraw = terminal.manners.redraw && !terminal.console_here;
  if (endpoint != nullptr && !endpoint->wait_for_client(ending.interrupted)) {
    say(o.program + ": interrupted before a terminal program opened the console");
    out.status = ending.signal == SIGINT ? kRunInterrupted : ended_by(ending.signal);
    return out;
  }
  out.wall_start = std::chrono::steady_clock::now();
  vb::Picos slice = plan.realtime ? vb::ms(10) : live ? vb::ms(100) : vb::seconds(1);
  // An unpaced run that nothing watches live and no input can reach hands back to this loop only to
  // look at Ctrl-C and show its progress: its slice doubles while one takes little wall time, so that
  // the hand-over between threads does not cost more than the slice, and halves after one that took
  // long. A minute of virtual time at most, so that code that computes block by block still sees
  // Ctrl-C within seconds. Instants do not depend on it.
  const bool slices_grow = (!plan.realtime || (web != nullptr && !web->paced())) && !live;
  const vb::Picos base_slice = slice;
  constexpr vb::Picos kLongestSlice = vb::seconds(64);
  constexpr auto kShortSlice = std::chrono::milliseconds(20);
  constexpr auto kLongSlice = std::chrono::milliseconds(200);
  terminal.view.show();
  // A long unpaced run on a terminal shows how far it has got.
  terminal.progress.emplace(redraw && !live && !plan.realtime, out.wall_start);
  // What is typed or piped, shown back at once with --local-echo (the programs do not echo, as on the
  // bench); it reaches the program once it has opened its receiver.
  auto typed_in = [&] {
    std::string in = endpoint->input();
    if (o.local_echo) endpoint->echo(in);
    inputs.type(in);
  };
  if (endpoint != nullptr) typed_in();
  // With touch pads and no console, the keys of this terminal touch and release them.
  const std::unique_ptr<LiveKeys> keys = LiveKeys::open(session, live, endpoint != nullptr);
  while (session.board().now() < plan.end && !ending.interrupted && !setup.console_watch.settled()) {
    if (web != nullptr) web->between_slices(ending.interrupted);
    if (ending.interrupted) break;
    if (keys) keys->press(inputs);
    out.control_failed = inputs.at_boundary();
    if (!out.control_failed.empty()) break;
    vb::Picos next = plan.end - session.board().now() > slice ? session.board().now() + slice : plan.end;
    next = inputs.limit(next);
    if (web != nullptr) next = web->limit(next);
    const auto slice_start = std::chrono::steady_clock::now();
    if (setup.console_watch.empty()) {
      session.run_until(next);
    } else {
      session.run_until_condition(next, [&] { return setup.console_watch.settled(); });
    }
    if (endpoint != nullptr) {
      endpoint->flush();
      typed_in();
      if (endpoint->write_error() != 0) break;
    }
    setup.tell_driven_outputs();
    if (setup.console_watch.settled()) break;
    if (session.board().stopped_early()) {
      out.stopped_at_break = true;
      break;
    }
    terminal.view.show();
    if (slices_grow && (endpoint == nullptr || !endpoint->may_type()) && (web == nullptr || !web->paced())) {
      const auto took = std::chrono::steady_clock::now() - slice_start;
      if (took < kShortSlice && slice < kLongestSlice) slice *= 2;
      if (took > kLongSlice && slice > base_slice) slice /= 2;
    }
    terminal.progress->show(session.board().now(), plan.end);
    if (web != nullptr) {
      if (web->paced()) slice = vb::ms(10);
      web->pace();
    } else if (plan.realtime) {
      const auto due = out.wall_start + std::chrono::nanoseconds(session.board().now() / vb::kPicosPerNs);
      std::this_thread::sleep_until(due);
    }
  }
  return out;
}

// ---- the end: the run's files closed, then the summary ----

OutputErrors close_outputs(RunSetup& setup, const RunPlan& plan, RunTerminal& terminal, const EndingSignal& ending) {
  OutputErrors output;
  auto& b = setup.session.board();
  if (setup.web) {
    if (const auto failed = setup.web->finish(); !failed.empty()) {
      say("error: " + failed);
      output.failures.push_back(failed);
    }
  }
  // The journal closes with the run's end, however it ended.
  if (setup.journal) {
    if (const auto failed = setup.journal->finish(b.now()); !failed.empty()) {
      say("error: " + failed);
      output.failures.push_back(failed);
    }
  }
  if (setup.endpoint) {
    setup.endpoint->flush();
    setup.endpoint->drain(ending.interrupted);
  }
  const int console_error = setup.endpoint ? setup.endpoint->write_error() : 0;
  if (console_error != 0 && console_error != EPIPE) {
    output.failed("the console output to standard output", console_error);
  }
  if (setup.serial_log) {
    if (const int error = setup.serial_log->commit(); error != 0) output.failed(*setup.serial_log, error);
  }
  // What vboard says next starts a line of its own, not the end of the console's last one.
  if (terminal.console_here && setup.console_line_open) std::cerr << '\n';
  terminal.view.end();
  if (terminal.progress) terminal.progress->end();
  // The trace covers the run up to here, however it ended.
  if (setup.vcd) {
    std::ostringstream said;
    if (const int error = setup.vcd->finish(said); error != 0) {
      output.failed("VCD file '" + plan.o.vcd + "'", error);
    } else {
      std::cerr << said.str();
    }
  }
  // The screenshot shows the parts as the run left them, however it ended.
  if (setup.screenshot_file) {
    try {
      const vb::Picture picture = screenshot(setup.session);
      write_png(*setup.screenshot_file, picture);
      say("screenshot " + plan.o.screenshot + " (" + std::to_string(picture.width) + "x" +
          std::to_string(picture.height) + ") at " + vb::format_duration(b.now()));
    } catch (const UsageError& e) {
      say(std::string("error: ") + e.what());
      output.failures.push_back(e.what());
    }
  }
  return output;
}

int summarise(RunSetup& setup, const RunPlan& plan, const LoopEnd& loop, const OutputErrors& output,
              const EndingSignal& ending) {
  const RunOptions& o = plan.o;
  Session& session = setup.session;
  auto& b = session.board();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - loop.wall_start).count();
  const std::size_t waiting = setup.inputs.waiting();
  if (waiting > 0 || (session.console() != nullptr && session.console()->sending())) {
    b.warn("the run ended at " + vb::format_duration(b.now()) + " before all console input reached the program" +
           (waiting == 0 ? "" : " (" + std::to_string(waiting) + " bytes waited for its receiver)"));
  }
  for (const auto& w : plan.watch) say(w + "=" + session.watch(w));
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
  if (b.breakpoints.size() > shown_max) {
    say("... and " + std::to_string(b.breakpoints.size() - shown_max) + " more breakpoints");
  }
  for (const auto& a : b.assertions) {
    say("assertion failed: " + a.expression + " in " + a.function + " (" + a.file + ":" + std::to_string(a.line) +
        "), " + vb::format_duration(a.when));
  }
  // What went wrong, for the summary; any of it fails the run.
  std::vector<std::string> failures = output.failures;
  if (!b.halted.empty()) failures.push_back(b.halted);
  if (loop.stopped_at_break && !b.breakpoints.empty()) {
    failures.push_back("stopped at breakpoint #" + std::to_string(b.breakpoints.back().immediate) +
                       " (--on-break stop)");
  }
  const bool at_limit = plan.span && b.now() == vb::Picos(*plan.span);
  const std::string run_end =
      plan.timeout && b.now() == *plan.timeout
          ? (plan.default_timeout ? "the default timeout " : "the timeout ") + vb::format_duration(*plan.timeout) +
                (plan.default_timeout ? " (no --for or --timeout given)" : "")
          : "the end of the run at " + vb::format_duration(b.now());
  std::vector<std::string> unseen;  // expected texts not seen by the end of the run
  for (const auto& t : setup.console_watch.texts()) {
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
                        std::to_string(b.assertions.size()) + ", " +
                        (b.halted.empty() ? "running" : "halted: " + b.halted);
  if (loop.stopped_at_break) summary += " (stopped at breakpoint)";
  const bool reader_gone = setup.endpoint && setup.endpoint->write_error() == EPIPE;
  int status = kRunPassed;
  if (ending.interrupted) {
    const int sig = ending.signal;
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
    summary += setup.console_watch.expecting() ? "; passed: every expected text seen" : "; passed";
    if (plan.default_timeout) summary += " (within the default timeout " + vb::format_duration(kDefaultTimeout) + ")";
  }
  say(summary);
  return status;
}

}  // namespace

int run(const RunOptions& options, const EndingSignal& ending) {
  const RunPlan plan = plan_run(options);
  const std::unique_ptr<RunSetup> setup = set_up(plan);
  RunTerminal terminal(plan, setup->session);
  const LoopEnd loop = run_slices(*setup, plan, terminal, ending);
  if (loop.status) return *loop.status;
  // A planned input's value that proved bad stopped the run as bad usage: like a run refused before it
  // began, it leaves the files that were there as they were.
  if (!loop.control_failed.empty()) {
    if (setup->vcd) setup->vcd->discard();
    if (setup->serial_log) setup->serial_log->discard();
    if (setup->screenshot_file) setup->screenshot_file->discard();
    if (setup->journal) setup->journal->discard();
    throw UsageError(loop.control_failed);
  }
  const OutputErrors output = close_outputs(*setup, plan, terminal, ending);
  return summarise(*setup, plan, loop, output, ending);
}

}  // namespace vboard
