// The faults the board can inject, each against a program that meets it: what the program's behaviour
// promises for it (bytes on the console, a firmware global, a pin level at a virtual instant), that the
// board counted the fault as fired, and what the same run without the fault shows. Where the program
// reacts, the two runs differ in the observable; where it promises to take no notice (a break the
// error counters leave out, glitches too short for a start bit, a stale reading converted like a fresh
// one), they agree, and the count still proves that the fault met the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "cli/session.hpp"
#include "cli_runner.hpp"
#include "parts/oled_panel.hpp"

namespace {

using vb::ms;
using vb::seconds;

// What a row looks at, at its instant.
struct Observable {
  enum Kind { Watched, ConsoleCount, Breakpoints, PartReceived, PanelLit, PartStatus, PinRises } kind;
  const char* name;  // the global or pin, the text counted in the console output, or the part
};
// A firmware global or a pin level, as --watch shows it.
Observable watched(const char* name) { return {Observable::Watched, name}; }
// How many times `text` has appeared in what the board sent on the console.
Observable console_count(const char* text) { return {Observable::ConsoleCount, text}; }
// How many breakpoint instructions the firmware has executed (where a debugger would halt).
const Observable breakpoints{Observable::Breakpoints, "breakpoints"};
// How many bytes a part has received (the phone, over the module's radio link).
Observable part_received(const char* part) { return {Observable::PartReceived, part}; }
// What a part shows, as the end of a run says it.
Observable part_status(const char* part) { return {Observable::PartStatus, part}; }
// How many times a pin has gone high since power-on.
Observable pin_rises(const char* pin) { return {Observable::PinRises, pin}; }
// How many pixels the panel shows lit.
const Observable panel_lit{Observable::PanelLit, "panel"};

struct Typed {
  vb::Duration at;
  const char* text;
};

// A setting made at a virtual instant, in both runs.
struct Later {
  vb::Duration at;
  const char* setting;
};

struct Row {
  const char* program;
  const char* fault;     // the setting that injects it, NAME=VALUE as --set takes it (several: apart by spaces)
  const char* injector;  // where the board counts it: "SCI0", "SCI9", "CTSU" or a part's id; null for a
                         // part's way of working that is no fault (the sensor's measurement time)
  vb::Duration at;       // when the observable is read
  Observable seen;
  const char* with_fault;
  const char* without;
  std::optional<Typed> typed = std::nullopt;  // console input, in both runs
  const char* setting = nullptr;              // a further NAME=VALUE, in both runs
  const char* baseline = nullptr;             // a NAME=VALUE in the run without, where the part's default
                                              // is the misbehaviour itself
  std::optional<Later> later = std::nullopt;
};

// The chain two seconds into pixelchain's run: the bar at ten LEDs.
constexpr const char* kTenLit = "10 of 16 lit: 0:#000004 1:#000005 2:#000006 3:#000007 4:#000008 5:#000009 6:#00000A 7:#00000B 8:#00000C 9:#00000D";

// Instants are virtual, as a user's run with the same settings has them.
const Row kMatrix[] = {
    // Receive errors on the module link (SCI0): a single parity, framing or overrun error is counted, a
    // break (a framing error while the line is low) is not.
    {"radiobridge", "module.fault=5s:framing", "module", seconds(6), watched("ble_errors"), "1", "0"},
    {"radiobridge", "module.fault=5s:break", "module", seconds(6), watched("ble_errors"), "0", "0"},
    {"radiobridge", "module.fault=5s:noise", "module", seconds(6), watched("ble_errors"), "0", "0"},
    {"radiobridge", "sci0.fault=5s:framing", "SCI0", seconds(6), watched("ble_errors"), "1", "0"},
    {"radiobridge", "sci0.fault=5s:parity", "SCI0", seconds(6), watched("ble_errors"), "1", "0"},
    {"radiobridge", "sci0.fault=5s:overrun", "SCI0", seconds(6), watched("ble_errors"), "1", "0"},
    {"radiobridge", "sci0.fault=5s:break", "SCI0", seconds(6), watched("ble_errors"), "0", "0"},
    // The same on the console link (SCI9), from the terminal's line and on the channel.
    {"radiobridge", "console.fault=5s:framing", "console", seconds(6), watched("pc_errors"), "1", "0"},
    {"radiobridge", "console.fault=5s:break", "console", seconds(6), watched("pc_errors"), "0", "0"},
    {"radiobridge", "console.fault=5s:noise", "console", seconds(6), watched("pc_errors"), "0", "0"},
    {"radiobridge", "sci9.fault=5s:parity", "SCI9", seconds(6), watched("pc_errors"), "1", "0"},
    {"radiobridge", "sci9.fault=5s:overrun", "SCI9", seconds(6), watched("pc_errors"), "1", "0"},
    // A module transmit that never completes: the send gives up after a second and says so. On the
    // console link it gives up silently, a second late: the probe's verdict is not out yet.
    {"radiobridge", "sci0.fault=1ms:hang", "SCI0", seconds(3), console_count("[ERROR] BLE TX failed or timed out\r\n"),
     "1", "0"},
    {"radiobridge", "sci9.fault=1ms:hang", "SCI9", ms(1500), console_count("[PROBE PASS]"), "0", "1"},
    // No module: nothing answers at either rate.
    {"radiobridge", "module.present=0", "module", seconds(6), console_count("[PROBE FAIL]"), "1", "0"},
    {"radiobridge", "module.present=0", "module", seconds(6), watched("selected_baud"), "38400", "115200",
     std::nullopt, "module.baud=115200"},
    // A console transmit that never completes stops a printing program at that byte for good.
    {"greeter", "sci9.fault=1ms:hang", "SCI9", seconds(2), console_count("int_i=55"), "0", "2"},
    {"alarmclock", "sci9.fault=1ms:hang", "SCI9", ms(2500), console_count(" y "), "0", "2"},
    {"scanlog", "sci9.fault=1ms:hang", "SCI9", ms(2500), console_count("_v="), "0", "9"},
    {"framedump", "sci9.fault=1s:hang", "SCI9", seconds(2), console_count("data:["), "0", "3",
     Typed{ms(100), "abc"}},
    // Receive errors in programs that ignore them: the faulty frame stores no byte, the rest goes on.
    {"alarmclock", "sci9.fault=500ms:framing", "SCI9", ms(2500), console_count(" y "), "2", "2"},
    {"framedump", "console.fault=101ms:framing", "console", ms(500), watched("RxLine"), "6", "6",
     Typed{ms(100), "abcdef"}},
    {"framedump", "console.fault=101ms:break", "console", ms(500), watched("RxLine"), "6", "6",
     Typed{ms(100), "abcdef"}},
    // The sensor absent, or its read address refused: the zeros of the request are converted. Its write
    // address refused, the stale reading is converted like a fresh one.
    {"humidmeter", "sensor.present=0", "sensor", ms(150), watched("RH"), "0", "44.9978638"},
    {"humidmeter", "sensor.present=0", "sensor", ms(150), watched("TEMP"), "-40", "25.0009155"},
    {"humidmeter", "sensor.fault=10ms:nack", "sensor", ms(150), watched("RH"), "0", "44.9978638"},
    {"humidmeter", "sensor.fault=0s:nack", "sensor", ms(150), watched("RH"), "44.9978638", "44.9978638"},
    // The panel absent, or one of its bytes refused: each transfer the kit aborts is a breakpoint.
    {"panelclock", "panel.present=0", "panel", ms(100), breakpoints, "762", "0"},
    {"panelclock", "panel.fault=50ms:nack", "panel", ms(100), breakpoints, "1", "0"},
    // A scan of the sensing unit that ends with an ICOMP error or overflowed counters: its event code is
    // recorded, and the scan is judged like any other (one scan lights no lamp).
    {"padlamp", "ctsu.fault=500ms:icomp", "CTSU", ms(520), watched("g_qe_ctsu_event"), "2", "0"},
    {"padlamp", "ctsu.fault=500ms:overflow", "CTSU", ms(520), watched("g_qe_ctsu_event"), "1", "0"},
    {"padlamp", "ctsu.fault=500ms:overflow", "CTSU", ms(700), watched("P404"), "0", "0"},
    // The module's ways of answering. A bare OK is no answer to the probe; an echo comes before the
    // answer and passes; an answer 700 ms late, or none to the first command, leaves the first window
    // empty and passes on the second attempt, shifting the answers that follow; a module busy through
    // the probe fails it; a slow one's answers come together at the span's end.
    {"radiobridge", "module.bare_ok=1", "module", seconds(6), console_count("[PROBE FAIL]"), "1", "0"},
    {"radiobridge", "module.echo=1", "module", seconds(2), console_count("[BLE RX TXT] AT?..AT..OK..\r\n"), "1", "0"},
    {"radiobridge", "module.answer_delay=700ms", "module", seconds(2), console_count("[BLE RX TXT] \r\n"), "1", "0"},
    {"radiobridge", "module.deaf_first=1", "module", seconds(2), console_count("[BLE RX TXT] \r\n"), "1", "0"},
    {"radiobridge", "module.busy=0s:5s", "module", seconds(6), console_count("[PROBE FAIL]"), "1", "0"},
    {"radiobridge", "module.slow=0s:1300ms", "module", seconds(2), console_count("AT..OK..AT..OK.."), "1", "0"},
    // A module that boots late misses the first attempt; its banner then lands in that window (at the
    // usual boot time the 50 ms drain throws it away unseen).
    {"radiobridge", "module.boot_time=600ms", "module", seconds(2), console_count("[BLE RX TXT] \r\n"), "1", "0"},
    {"radiobridge", "module.boot_time=600ms module.banner=+READY\\r\\n", "module", seconds(2),
     console_count("+READY"), "1", "0"},
    {"radiobridge", "module.banner=+READY\\r\\n", "module", seconds(2), console_count("+READY"), "0", "0"},
    // A receive buffer of 20 bytes towards the phone (connected from the start, so it also hears the
    // probe's commands): a forwarded line of 100 characters arrives faster than a chunk per connection
    // interval drains it, and what does not fit is lost.
    {"radiobridge", "module.rx_buffer=20", "module", seconds(5), part_received("phone"), "127", "189",
     Typed{seconds(4), "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789\r"},
     "module.connected=1"},
    // The sensor's measurement time at 14 bits (34 ms) is longer than the program's 10 ms wait: a change
    // of humidity shows a cycle later than with a sensor done within the wait.
    {"humidmeter", "sensor.measure_time=34ms", nullptr, ms(700), watched("RH"), "44.9978638", "79.9975586",
     std::nullopt, nullptr, "sensor.measure_time=4ms", Later{ms(500), "sensor.rh=80"}},
    // A scan fault that lasts three scans: each records its event code.
    {"padlamp", "ctsu.fault=500ms:overflow*3", "CTSU", ms(540), watched("g_qe_ctsu_event"), "1", "0"},
    // Noise beyond white on the touch pads: bursts long and large enough light pad 0's lamp now and
    // then; mains hum of 8 pF, as padlamp samples and judges it, lights nothing; a finger on pad 1 that
    // pad 0 sees as well is both buttons touched, and no lamp lights.
    {"padlamp", "touch.0.burst_rate=2 touch.0.burst_length=200ms touch.0.burst=8", nullptr, seconds(4),
     pin_rises("P404"), "5", "0"},
    {"padlamp", "touch.0.hum=8", nullptr, seconds(4), pin_rises("P404"), "0", "0"},
    {"padlamp", "touch.coupling=1", nullptr, seconds(3), pin_rises("P405"), "0", "1", std::nullopt, nullptr, nullptr,
     Later{ms(1500), "touch.1=1"}},
    // The converter's errors: an offset and a gain error move every reading, noise scatters them.
    {"voltprobe", "adc.offset=100", "ADC", ms(100), watched("adc_data1"), "2148", "2048", std::nullopt, "adc.ch0=1.65"},
    {"voltprobe", "adc.gain=10", "ADC", ms(100), watched("adc_data1"), "2253", "2048", std::nullopt, "adc.ch0=1.65"},
    {"voltprobe", "adc.noise=20", "ADC", ms(100), watched("adc_data1"), "2060", "2048", std::nullopt, "adc.ch0=1.65"},
    // A WS2812 1 whose high time falls outside a stricter window is warned and counted, and still decodes
    // as a 1 by the threshold; a reset gap of 300 us (newer parts) still latches between the frames.
    {"pixelchain", "chain.t1h=850ns:950ns", "chain", seconds(2), part_status("chain"), kTenLit, kTenLit},
    {"pixelchain", "chain.reset=300us", nullptr, seconds(2), part_status("chain"), kTenLit, kTenLit},
    // An input left floating (the switch's pull-up taken away) reads low: keymirror lights LED3 as if SW1
    // were pressed, and the run warns that the firmware read a floating pin.
    {"keymirror", "pin.P005=float", nullptr, ms(50), watched("P405"), "1", "0"},
    // The DAC's settling: rampout changes its code every 41 us, so with 40 us of settling the output is
    // still on its way at each change and takes many levels between the eight.
    {"rampout", "dac.settling=40us", nullptr, ms(100), part_status("DA0"),
     "P014 2.784 V; 57 levels from 0.000 to 2.888 V; 19254 changes",
     "P014 0.000 V; 8 levels: 0.000 0.412 0.825 1.237 1.650 2.062 2.475 2.888 V; 2424 changes"},
    // The panel's memory holds leftover content at power-on; panelclock clears it before it draws, so
    // the clock shows the same pixels either way.
    {"panelclock", "panel.power_on=noise", nullptr, ms(1500), panel_lit, "787", "787",
     std::nullopt, nullptr, "panel.power_on=clear"},
};

std::size_t occurrences(const std::string& text, const std::string& of) {
  std::size_t n = 0;
  for (auto at = text.find(of); at != std::string::npos; at = text.find(of, at + of.size())) ++n;
  return n;
}

struct Outcome {
  std::string seen;
  std::uint64_t fired = 0;  // the injector's count
};

Outcome run(const Row& row, bool with_fault) {
  vboard::Session s(row.program);
  auto set = [&s](const std::string& setting) {
    const auto eq = setting.find('=');
    s.set(setting.substr(0, eq), setting.substr(eq + 1));
  };
  // As a user's run: the settings hold from before power-on.
  if (row.setting != nullptr) set(row.setting);
  if (with_fault) {
    std::istringstream settings(row.fault);
    for (std::string one; settings >> one;) set(one);
  }
  if (!with_fault && row.baseline != nullptr) set(row.baseline);
  int rises = 0;
  if (row.seen.kind == Observable::PinRises) {
    s.board().ports.watch(*vb::parse_pin(row.seen.name), [&rises](vb::PinId, bool high) { rises += high; });
  }
  s.start();
  if (row.later) s.board().scheduler.at(vb::Picos(row.later->at), [set, what = row.later->setting] { set(what); });
  if (row.typed) {
    s.board().scheduler.at(vb::Picos(row.typed->at), [&s, text = row.typed->text] { s.console()->send(text); });
  }
  testing::internal::CaptureStderr();  // the faults say when they fire; the rows check what they did
  s.run_until(vb::Picos(row.at));
  testing::internal::GetCapturedStderr();
  Outcome out;
  switch (row.seen.kind) {
    case Observable::Watched: out.seen = s.watch(row.seen.name); break;
    case Observable::ConsoleCount:
      out.seen = std::to_string(occurrences(s.console()->received(), row.seen.name));
      break;
    case Observable::Breakpoints: out.seen = std::to_string(s.board().breakpoints.size()); break;
    case Observable::PartStatus: out.seen = s.part(row.seen.name)->status(); break;
    case Observable::PinRises: out.seen = std::to_string(rises); break;
    case Observable::PanelLit: {
      const auto* panel = dynamic_cast<const vb::OledPanel*>(s.part("panel"));
      int n = 0;
      for (int y = 0; y < vb::OledPanel::kRows; ++y) {
        for (int x = 0; x < vb::OledPanel::kColumns; ++x) n += panel->lit(x, y);
      }
      out.seen = std::to_string(n);
      break;
    }
    case Observable::PartReceived: out.seen = std::to_string(s.part(row.seen.name)->received_bytes()->size()); break;
  }
  for (const auto& [where, count] : s.faults_injected()) {
    if (row.injector != nullptr && where == row.injector) out.fired = count;
  }
  return out;
}

TEST(FaultMatrix, EachFaultFiresAndTheProgramDoesWhatItPromises) {
  for (const Row& row : kMatrix) {
    SCOPED_TRACE(std::string(row.program) + " " + row.fault + ", " + row.seen.name + " at " +
                 vb::format_duration(vb::Picos(row.at)));
    const Outcome faulty = run(row, true);
    const Outcome control = run(row, false);
    if (row.injector != nullptr) {
      EXPECT_GT(faulty.fired, 0U) << "the fault never fired";
    }
    EXPECT_EQ(control.fired, 0U);
    EXPECT_EQ(faulty.seen, row.with_fault);
    EXPECT_EQ(control.seen, row.without);
  }
}

// A user's run names the faults that fired, with their counts, before its summary; a run without any, or
// with one that never met the program (a fault past the end of the run), says nothing of them.
TEST(FaultMatrix, RunSaysWhichFaultsFired) {
  struct Case {
    const char* sets;
    const char* said;  // the line, or null for none
  };
  const Case cases[] = {
      {"--set sci9.fault=5s:parity --set module.present=0", "[vboard] faults injected: SCI9 1, module 10\n"},
      {"--set sci9.fault=9s:parity", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sets);
    const auto r = cli_runner::cli(std::string("run radiobridge --for 6s --console none ") + c.sets);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto at = r.err.find("[vboard] faults injected:");
    if (c.said == nullptr) {
      EXPECT_EQ(at, std::string::npos) << r.err;
    } else {
      ASSERT_NE(at, std::string::npos) << r.err;
      EXPECT_EQ(r.err.substr(at, r.err.find('\n', at) + 1 - at), c.said);
    }
  }
}

// Every output of a run or a report against a place that cannot take it: a full device, a disk that takes
// no more bytes, a read-only folder. The failed write is one error line with its cause; a device is
// written where it is and never removed, and a file that was there before is left byte for byte as it
// was, with nothing of the run beside it.
TEST(FaultMatrix, AnOutputThatCannotBeWrittenLeavesWhatWasThere) {
  const std::string scenario = cli_runner::fresh_folder("output_scenario") + "passes.yaml";
  std::ofstream(scenario) << "program: greeter\nsteps: [ { delay: 1ms } ]\n";
  struct Output {
    const char* what;  // as the error line names it
    std::string args;  // PATH where the output goes
    bool standard_output = false;  // `>>PATH`: the shell opens it
  };
  const std::string typed = "--send 100ms:" + std::string(200, 'x');
  const Output outputs[] = {
      {"VCD file", "run greeter --for 1s --vcd PATH"},
      {"serial log", "run framedump --for 3s " + typed + " --serial-log PATH"},
      {"screenshot", "run panelclock --for 1s --screenshot PATH"},
      {"JUnit report", "scenario --junit PATH " + scenario},
      {"the console output to standard output", "run framedump --for 3s " + typed, true},
  };
  enum Place { FullDevice, NoMoreBytes, ReadOnlyFolder };
  // Root ignores permission bits: its read-only folder is a read-only mount of it, in a mount namespace
  // of the run's own.
  const bool root = geteuid() == 0;
  const bool can_mount = root && std::system("unshare -m true >/dev/null 2>&1") == 0;
  bool read_only_tried = false;
  const std::string earlier = "an earlier run's file\n";
  for (const auto& output : outputs) {
    for (const Place place : {FullDevice, NoMoreBytes, ReadOnlyFolder}) {
      const char* names[] = {"a full device", "a disk that takes no more bytes", "a read-only folder"};
      SCOPED_TRACE(std::string(output.what) + " on " + names[place]);
      if (place == ReadOnlyFolder && (output.standard_output || (root && !can_mount))) continue;
      const std::string folder = cli_runner::fresh_folder("output_place");
      const std::string path = folder + "out";
      if (place == FullDevice) {
        ASSERT_TRUE(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0 ||
                    symlink("/dev/full", path.c_str()) == 0);
      } else {
        std::ofstream(path) << earlier;
      }
      std::string args = output.args;
      if (const auto at = args.find("PATH"); at != std::string::npos) args.replace(at, 4, path);
      const std::string to = output.standard_output ? " >>" + path : " >/dev/null";
      const std::string runner = std::string(VBOARD_CLI) + " " + args + to;
      std::string command;
      if (place == NoMoreBytes) {
        // A file size limit of 0 takes no byte, as a full disk; its signal is ignored, so a write fails
        // (EFBIG). Standard error goes through a pipe, which the limit leaves alone, and the status after it.
        command = "{ (ulimit -f 0; trap '' XFSZ; exec " + std::string(VBOARD_CLI) + " " + args + " 2>&1" + to +
                  "); echo \"status=$?\"; } | cat >&2";
      } else if (place == ReadOnlyFolder && root) {
        read_only_tried = true;
        command = "unshare -m sh -c 'mount --bind " + folder + " " + folder + " && mount -o remount,bind,ro " + folder +
                  " && exec " + runner + "'";
      } else {
        if (place == ReadOnlyFolder) read_only_tried = true;
        if (place == ReadOnlyFolder) chmod(folder.c_str(), 0555);
        command = runner;
      }
      auto r = cli_runner::shell(command);
      if (place == NoMoreBytes) {
        const auto at = r.err.rfind("status=");
        ASSERT_NE(at, std::string::npos) << r.err;
        r.status = std::stoi(r.err.substr(at + 7));
        r.err.erase(at);
      }
      chmod(folder.c_str(), 0755);
      const std::string line_start = "[vboard] error: cannot write " + std::string(output.what) +
                                     (output.standard_output ? ": " : " '" + path + "': ");
      const auto line = r.err.find(line_start);
      ASSERT_NE(line, std::string::npos) << r.err;
      const std::size_t from = line + line_start.size();
      const std::string cause = r.err.substr(from, r.err.find('\n', from) - from);
      switch (place) {
        case FullDevice:
          EXPECT_EQ(r.status, 1) << r.err;
          EXPECT_EQ(cause, "No space left on device");
          {
            struct stat st {};
            EXPECT_EQ(stat(path.c_str(), &st), 0) << "the device was removed";
            EXPECT_TRUE(S_ISCHR(st.st_mode));
          }
          break;
        case NoMoreBytes:
          EXPECT_EQ(r.status, 1) << r.err;
          EXPECT_EQ(cause, "File too large");
          EXPECT_EQ(cli_runner::slurp(path), earlier);
          break;
        case ReadOnlyFolder:
          // Refused before anything runs: bad usage, on its one line.
          EXPECT_EQ(r.status, 2) << r.err;
          EXPECT_TRUE(cause == "Permission denied" || cause == "Read-only file system") << cause;
          EXPECT_EQ(r.err.substr(line), r.err) << "one line";
          EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
          EXPECT_EQ(cli_runner::slurp(path), earlier);
          break;
      }
      std::size_t entries = 0;
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
      EXPECT_EQ(entries, 1u) << "nothing of the run is left beside it";
    }
  }
  if (!read_only_tried) GTEST_SKIP() << "no read-only folder: running as root where no mount namespace can be made";
}

}  // namespace
