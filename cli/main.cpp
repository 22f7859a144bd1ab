// vboard: runs the suite's programs on the virtual board.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iostream>

#include "board/wiring.hpp"
#include "cli/junit.hpp"
#include "cli/manifest.hpp"
#include "cli/run.hpp"
#include "cli/scenario.hpp"
#include "cli/session.hpp"
#include "cli/web/run_hook.hpp"
#include "parts/registry.hpp"
#include "parts/touch_pad.hpp"

namespace {

using namespace vboard;

// A signal that ends the run as Ctrl-C does (SIGINT, SIGTERM, SIGHUP): the run stops at the next slice,
// writes its trace, journal and summary, removes its pty link and gives the terminal back.
std::atomic<bool> interrupted{false};
// The number of the signal that came last, 0 until one comes. It is atomic because the handler may
// write it between any two reads.
std::atomic<int> ending_signal{0};
void on_ending_signal(int sig) {
  // The number is stored before the flag, so code that finds the flag set also finds a signal
  // number other than 0.
  ending_signal = sig;
  interrupted = true;
}
// Installed only by the commands that run, view or play scenarios. Listing and merging keep the
// default action, where the signal ends the process at once.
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
  // The order matters: open() takes the lowest free number, so with the lower descriptors already
  // held it normally returns fd itself. With only 1 closed, the open gives 1 and nothing needs
  // duplicating.
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD changes nothing; it only asks about the descriptor, and EBADF is the answer for one
    // that is closed.
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // Standard error is the one held for writing, so messages sent to it are dropped without an
      // error.
      const int held = open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
      // When the open already landed on fd, closing it would undo the work, so the copy and close
      // are for a different number only. If /dev/null cannot be opened, the descriptor stays
      // closed and the start goes on.
      if (held >= 0 && held != fd) {
        dup2(held, fd);
        close(held);
      }
    }
  }
}

// "on P404", "txd P109, rxd P110", with the board's pull-ups said.
std::string pins_of(const PartEntry& e) {
  std::string out;
  for (const auto& p : e.pins) {
    if (!out.empty()) out += ", ";
    // The role is printed only where there is more than one pin to tell apart.
    out += (e.pins.size() == 1 ? "on " : p.role + " ") + vb::pin_name(p.pin);
    if (p.pull_up) out += " (pulled up by the board)";
  }
  return out;
}

// Fills up to the column width and then adds two spaces, so that even text wider than its column
// does not run into what follows.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text + "  ";
}

// Writes to standard output and returns 0; a program that cannot be loaded throws UsageError,
// which main turns into exit status 2. The manifests are loaded before the first line is printed,
// so such a failure leaves no half-written list.
int list(const std::string& program) {
  if (program.empty()) {
    const auto manifests = load_manifests();
    std::size_t width = 0;  // the longest name sets the column
    for (const auto& m : manifests) {
      // Hidden programs are left out of the measure as well as the table, so a long hidden name
      // does not widen the column.
      if (!m.hidden) width = std::max(width, m.name.size());
    }
    for (const auto& m : manifests) {
      if (!m.hidden) std::cout << padded(m.name, width) << m.summary << '\n';
    }
    return 0;
  }
  const Manifest m = load_manifest(program);
  // Remembered for the closing paragraph, which says more about unset inputs when the program has
  // a part placed at the console.
  const bool console = std::any_of(m.parts.begin(), m.parts.end(), [](const PartEntry& e) { return e.at == "console"; });
  std::cout << m.name << ": " << m.summary << '\n';
  if (!m.parts.empty()) std::cout << "parts:\n";
  for (const auto& e : m.parts) {
    // Never null here, because reading the manifest refuses a part whose type is not registered.
    const vb::PartType* type = vb::find_part_type(e.type);
    // The place is left out when it merely repeats the id: a part "console" at "console" is shown
    // without "at console".
    std::cout << "  " << e.id << "  " << e.type << (e.at.empty() || e.at == e.id ? "" : " at " + e.at) << " "
              << pins_of(e) << (e.note.empty() ? "" : ": " + e.note) << '\n';
    std::cout << "      " << type->summary << '\n';
    for (const auto& p : type->params) {
      std::string value(p.default_value);
      // Starts from the declared default and lets the manifest's setting for the same name replace
      // it, so the value shown is the one a run starts with when no --set is given.
      for (const auto& [name, v] : e.set) {
        if (name == p.name) value = v;
      }
      const std::string unit = p.unit.empty() ? "" : " (" + std::string(p.unit) + ")";
      // Spelled just as --set takes it, ID.PARAM=VALUE, with the unit in brackets after it as a
      // reading aid.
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
  // Shown only where the program has touch pads, since the fault concerns the scans that measure
  // them.
  if (std::any_of(m.parts.begin(), m.parts.end(), [](const PartEntry& e) { return e.type == vb::TouchPads::kType; })) {
    std::cout << "capacitive sensing unit (--set, scenario set:):\n";
    std::cout << "  ctsu.fault=[TIME:]icomp|overflow[*SCANS]   the next scan (or SCANS scans) ends with the ICOMP error\n"
                 "    or every counter over\n";
  }
  // The converter's output pins are asked of the board description instead of being written here,
  // so this follows the wiring. One part on one such pin is enough for the setting to be listed.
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
  // Explains what the program sees when the user sets nothing, so that an input reading low is not
  // mistaken for a part's doing.
  std::cout << "inputs left unset: a pin nothing drives reads low, unless a pull-up (the board's or one the\n"
               "  program enables) holds it high; each parameter above holds the value shown"
            << (console ? "; the console receives nothing\n  unless --send, piped input or a terminal types it"
                                : "")
            << '\n';
  if (!m.globals.empty()) {
    std::cout << "globals (--watch NAME, expect-var):\n";
    // The type is printed under the same word that the manifest uses for it.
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
  // Must come before anything that may open a file, or that file could take a free standard
  // descriptor.
  keep_standard_descriptors();
  // With the signal ignored, a write to a closed pipe returns an error that the writer can report,
  // where the default action would end the process without a trace, journal or summary.
  ignore_broken_pipes();
  CLI::App app{"vboard: the suite's programs on a virtual RA4M2 board", "vboard"};
  // Options given more than once take one value each time, verbatim (allow_extra_args false): the parser
  // would otherwise read a value wrapped in [ ] as a list and drop its brackets, so that
  // --expect-text "[READY]" would pass on any "READY".
  app.require_subcommand(1);
  // The parser fills these variables in place while it parses, so they must outlive it and hold
  // nothing useful before app.parse().
  RunOptions ro;
  auto* run_cmd = app.add_subcommand("run", "run one program on the board");
  run_cmd->add_option("program", ro.program, "program to run (./vboard list)")->required();
  // The option itself is kept, not just its text, so that its presence can be asked after parsing.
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
  run_cmd->add_option("--record-inputs", ro.record_inputs,
                      "write every input from outside (typed, piped, keys, --send, --control, the page's), at its "
                      "instant, as a scenario file");
  run_cmd->add_option("--replay", ro.replay, "apply the inputs of a journal written by --record-inputs, at their instants");
  // Runs after the last of this command's own options and before the page's options are added; an
  // option added below this line would not get the setting.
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
  // The empty group keeps the flag out of the help text while it still parses.
  scen_cmd->add_flag("--programs", list_programs, "print the programs the files run")->group("");
  scen_cmd->add_option("--shard", so.shard,
                       "run only shard K of N (K/N, from 1) of the sorted (file, document) cases; without it, "
                       "TEST_TOTAL_SHARDS/TEST_SHARD_INDEX or GTEST_TOTAL_SHARDS/GTEST_SHARD_INDEX name one");
  scen_cmd->add_option("--shard-balance", so.shard_balance,
                       "pack the shards by the wall times of an earlier JUnit report, longest first");
  // Read as text and checked further down, so that a bad count is refused with a message naming
  // the value.
  std::string jobs = "1";
  scen_cmd->add_option("--jobs", jobs, "cases run at once, each in a worker process (0: one per core; default 1)");

  std::vector<std::string> merge_files;
  // Takes one list for both roles: the first file is written, the rest are read. That at least two
  // were given is checked after parsing.
  auto* merge_cmd = app.add_subcommand("junit-merge", "merge the JUnit reports of shards into one: junit-merge OUT IN...");
  merge_cmd->add_option("files", merge_files, "the merged report, then the reports of the shards")->required();

  // The address defaults to the local machine, so the page is served to others only when
  // --web-bind asks for it.
  std::string view_file, view_port, view_bind = "127.0.0.1";
  auto* view_cmd = app.add_subcommand("view", "serve the board page playing a recording of --web-record (Ctrl-C ends it)");
  view_cmd->add_option("file", view_file, "the recording")->required();
  view_cmd->add_option("--web", view_port, "the port (default 8088; 0: a free one, printed)");
  view_cmd->add_option("--web-bind", view_bind, "the address the page is served at (default 127.0.0.1)");

  try {
    // A request for help also arrives as an exception, and its types derive from ParseError. They
    // are caught first, or --help would be reported as an error with status 2.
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
  // Given or not is taken from the count, since the text alone cannot tell a missing option from
  // an empty value.
  ro.for_given = for_option->count() > 0;
  // This looks the option up by name, so add_web_options must have registered it. The count is
  // needed because --web may stand without a port.
  ro.web.given = run_cmd->get_option("--web")->count() > 0;
  try {
    if (run_cmd->parsed()) {
      // Set up just before the run, so Ctrl-C during parsing still ends the process at once.
      end_on_signals();
      return run(ro, EndingSignal{interrupted, ending_signal});
    }
    if (list_cmd->parsed()) return list(list_program);
    // Tested ahead of the ordinary scenario branch, which would otherwise run the files instead of
    // naming their programs.
    if (scen_cmd->parsed() && list_programs) {
      for (const auto& p : scenario_programs(files)) std::cout << p << '\n';
      return 0;
    }
    if (merge_cmd->parsed()) {
      // With a single file there would be an output and nothing to merge, so this is refused
      // before any file is touched.
      if (merge_files.size() < 2) throw UsageError("junit-merge takes OUT IN... (the merged report, then one or more reports)");
      // Two kinds of failure part here: refused inputs throw and end with status 2, while a report
      // that could not be written comes back as text and ends with status 1.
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
      // Digits only and at most four of them, so the conversion below cannot throw and the largest
      // count is 9999. A sign, a space or "12x" is refused.
      if (jobs.empty() || jobs.size() > 4 || jobs.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError("bad --jobs '" + jobs + "' (a count of worker processes, 0 for one per core)");
      }
      so.jobs = static_cast<unsigned>(std::stoul(jobs));
      end_on_signals();
      // Hands over the address, not the value, so that a signal arriving while the scenarios run
      // is seen.
      so.ending_signal = &ending_signal;
      return run_scenarios(files, so, std::cerr);
    }
  } catch (const UsageError& e) {
    // Every usage error of the commands ends here as one message and status 2, the same status as
    // a command line that does not parse.
    std::cerr << "[vboard] error: " << one_line(e.what()) << '\n';
    return 2;
  }
  return 2;
}
