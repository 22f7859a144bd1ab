// Virtual seconds simulated per wall second, for a delay-bound and a CPU-bound program, for the
// CPU-bound loop built without instrumentation (the limit of running that loop on this host), and for two
// printing programs: one that mostly polls its flags, one that sends long dumps byte by byte; and for
// stand-in firmware that only computes (counting loops and straight-line code), which the idle-loop
// probe must leave on the fast path. For radiobridge: the wall time of its start-up with no module (the
// probe at both rates failing, about 2.5 s of virtual time) and with a module answering at 115200, and a
// minute of a phone streaming at full rate through it.
//
// Then the figures the board is held to, each run in a fresh process of its own so that its peak resident
// memory (the high-water mark that process reports of itself) stands beside its ratio of virtual to wall
// time: a day of alarmclock, with and without a VCD file streamed; keymirror with steady inputs and with
// an input toggling every 100 us; firmware that only computes, through the real coverage hook;
// framedump's 5000-byte burst and its dump; blinkseq; the bus-heavy panelclock, humidmeter and
// pixelchain; radiobridge with a phone streaming. Each is repeated and reported by its median. And
// what the board page costs: a day of alarmclock through the command line, unpaced, without the page and
// with a client of it reading every message (in a process of its own), whose ratio is the page's cost.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/machine.hpp"
#include "cli/scenario.hpp"
#include "cli/session.hpp"
#include "cli/vcd.hpp"
#include "parts/ble_module.hpp"
#include "tests/stand_in.hpp"

namespace {

// Calls `run_for(span)` once per iteration and reports the virtual time run against the wall clock.
template <class RunFor>
void run_spans(benchmark::State& state, vb::Picos span, RunFor run_for) {
  vb::Picos simulated = 0;
  for (auto _ : state) {
    run_for(span);
    simulated += span;
  }
  state.counters["virtual_s_per_wall_s"] = benchmark::Counter(
      static_cast<double>(simulated) / static_cast<double>(vb::kPicosPerS), benchmark::Counter::kIsRate);
}

void simulate(benchmark::State& state, const char* program, const std::string& image, vb::Picos span) {
  vboard::Session session(program, image);
  session.start();
  session.run_for(vb::ms(1));
  run_spans(state, span, [&session](vb::Picos t) { session.run_for(t); });
}

void BM_blinkseq(benchmark::State& state) { simulate(state, "blinkseq", "", vb::seconds(10)); }
void BM_keymirror(benchmark::State& state) { simulate(state, "keymirror", "", vb::ms(10)); }
void BM_keymirror_native(benchmark::State& state) {
  std::string path = vboard::program_image_path("keymirror_native");
  simulate(state, "keymirror", path, vb::ms(10));
}

// pixelchain: twenty WS2812 frames a second, each 444 SPI bytes fed by the transfer controller and decoded
// by the chain; the loop itself mostly waits.
void BM_pixelchain(benchmark::State& state) { simulate(state, "pixelchain", "", vb::seconds(10)); }

// alarmclock: a time line every second, the banner once a minute; the loop polls its two flags between.
void BM_alarmclock(benchmark::State& state) { simulate(state, "alarmclock", "", vb::seconds(10)); }

// framedump: a 5000-byte burst at full line rate, the idle second, then the dump of 5000 lines (about 8.7 s
// of virtual time, every byte waited for by the sender). One burst and its whole dump per iteration.
void BM_framedump_dump5000(benchmark::State& state) {
  vboard::Session session("framedump");
  session.start();
  session.run_for(vb::ms(100));
  std::string burst(5000, '\0');
  std::size_t dump_size = std::snprintf(nullptr, 0, "length=%zu\r\n", burst.size());
  for (std::size_t i = 0; i < burst.size(); ++i) {
    burst[i] = static_cast<char>('a' + i % 26);
    dump_size += std::snprintf(nullptr, 0, "data:[%zu] = 0x%x\r\n", i, static_cast<unsigned>(burst[i]));
  }
  const vb::SerialTerminal& console = *session.console();
  vb::Picos simulated = 0;
  for (auto _ : state) {
    const std::uint64_t done = console.received_count() + dump_size;
    session.console()->send(burst);
    // 0.434 s of burst, the idle second and 8.66 s of dump: done by 10.1 s. One span, so the run is not cut
    // into the short slices a wait on a condition takes.
    session.run_for(vb::ms(10'200));
    simulated += vb::ms(10'200);
    if (console.received_count() != done) {
      state.SkipWithError("the dump did not complete in its span");
      break;
    }
  }
  state.counters["virtual_s_per_wall_s"] = benchmark::Counter(
      static_cast<double>(simulated) / static_cast<double>(vb::kPicosPerS), benchmark::Counter::kIsRate);
  state.counters["virtual_s_per_burst"] = benchmark::Counter(
      static_cast<double>(simulated) / static_cast<double>(vb::kPicosPerS), benchmark::Counter::kAvgIterations);
}

// Stand-in firmware that computes for ever: a counting loop of three blocks, then a stretch of 100
// straight-line blocks, round and round, reported at fixed addresses as the coverage hook would. Nothing
// in it ever waits, so every probe of it fails.
void BM_computing(benchmark::State& state) {
  vb::Machine board;
  board.power_on([&board] {
    vb::Cpu& cpu = board.cpu;
    for (std::uint64_t round = 0;; ++round) {
      for (std::uint64_t i = 0; i < 1000; ++i) {
        cpu.block(0x40100);
        cpu.compared(i, 1000);
        cpu.block(0x40120);
        cpu.block(0x40140);
      }
      for (std::uintptr_t pc = 0x40200; pc < 0x40200 + 100 * 0x10; pc += 0x10) {
        cpu.block(pc);
        cpu.compared(round, pc);
      }
    }
  });
  board.cpu.state_fingerprint = [](const void*) -> std::uint64_t { return 0; };
  stand_in::set_board_clocks(board);
  run_spans(state, vb::ms(10), [&board](vb::Picos t) { board.run_for(t); });
  board.cpu.power_off();
}

// Runs radiobridge from power-on until its ready line; false if it did not come within 10 s.
bool radiobridge_ready(vboard::Session& session) {
  const std::string& out = session.console()->received();
  session.start();
  return session.run_until_condition(session.board().now() + vb::seconds(10),
                                     [&out] { return out.find("[READY]") != std::string::npos; });
}

// One whole start-up per iteration, the session built and its options set included: what a user waits for
// between typing the command and seeing the ready line.
void radiobridge_startup(benchmark::State& state, const char* option, const char* value) {
  for (auto _ : state) {
    vboard::Session session("radiobridge");
    session.set(option, value);
    if (!radiobridge_ready(session)) {
      state.SkipWithError("radiobridge did not report ready");
      break;
    }
  }
}
void BM_radiobridge_startup_no_module(benchmark::State& state) {
  radiobridge_startup(state, "module.present", "0");
}
void BM_radiobridge_startup_module_115200(benchmark::State& state) {
  radiobridge_startup(state, "module.baud", "115200");
}

// A connected phone sending without pause; every chunk it sends is dumped in hex and text or counted lost.
// One virtual minute per iteration.
void BM_radiobridge_phone_streaming(benchmark::State& state) {
  vboard::Session session("radiobridge");
  session.set("module.connected", "1");
  if (!radiobridge_ready(session)) {
    state.SkipWithError("radiobridge did not report ready");
    return;
  }
  auto* module = dynamic_cast<vb::BleModule*>(session.part("module"));
  module->set_phone_streaming(true);
  run_spans(state, vb::seconds(60), [&session](vb::Picos t) { session.run_for(t); });
}

// ---- figures in a process of their own ----

// What a job did: the virtual time it ran, and the wall time that took (its set-up left out).
struct JobResult {
  vb::Picos simulated = 0;
  double wall_s = 0;
};

// Runs `run` on `session` and times it.
JobResult timed(vboard::Session& session, vb::Duration span, const std::function<void()>& before = {}) {
  session.board().ports.enable_trace(false);  // as a run of the command line
  session.start();
  if (before) before();
  const auto t0 = std::chrono::steady_clock::now();
  session.run_for(span);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return {span, wall};
}

// A folder of the job's own, removed when it goes.
struct JobFolder {
  std::string path;
  JobFolder() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vboard-bench-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("cannot make a folder in " + path);
  }
  ~JobFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A scenario that waits 1,200 s on alarmclock's console for something that never comes (the step
// given), parsed and run as the command line runs it: the cost of looking at the output as it grows.
JobResult alarmclock_wait(const std::string& step) {
  JobFolder folder;
  const std::string file = folder.path + "/wait.yaml";
  std::ofstream(file) << "program: alarmclock\ntimeout: 1300s\nsteps:\n  - wait-serial: " << step << "\n";
  std::ostringstream log;
  vboard::ScenarioOptions options;
  options.quiet = true;
  const auto t0 = std::chrono::steady_clock::now();
  vboard::run_scenarios({file}, options, log);
  return {vb::seconds(1200), std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

// A run through a command line (`words`), as users run it, of `simulated` virtual time; with `page`, also
// serving the board page to a client that reads all it is sent. Timed from the start of the process to its end.
JobResult through_the_command_line(std::vector<std::string> words, vb::Picos simulated, bool page) {
  int err[2];
  if (pipe(err) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  if (page) words.insert(words.end(), {"--web", "0"});
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  std::string said;
  char buf[4096];
  int client = -1;
  for (ssize_t n; spawned == 0 && (n = read(err[0], buf, sizeof buf)) > 0;) {
    said.append(buf, static_cast<std::size_t>(n));
    const auto at = said.find("board page: http://127.0.0.1:");
    if (!page || client >= 0 || at == std::string::npos || said.find('/', at + 29) == std::string::npos) continue;
    // A WebSocket client by hand: the upgrade, then every byte read until the run closes it.
    const int port = std::atoi(said.c_str() + at + 29);
    client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        write(client, upgrade.data(), upgrade.size()) != static_cast<ssize_t>(upgrade.size())) {
      break;
    }
    std::uint64_t taken = 0;
    for (ssize_t m; (m = read(client, buf, sizeof buf)) > 0;) taken += static_cast<std::uint64_t>(m);
    close(client);
    if (taken < 1000) break;  // not even a snapshot: no client was served
  }
  close(err[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      (page && client < 0)) {
    std::exit(1);  // the figure is not measured: in_own_process says the job failed
  }
  return {simulated, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

// `vboard run alarmclock --for 24h` through the command line; with `page`, serving the board page too.
JobResult day_through_the_command_line(bool page) {
  return through_the_command_line({VBOARD_CLI, "run", "alarmclock", "--for", "24h"}, vb::seconds(86'400), page);
}

const std::map<std::string, std::function<JobResult()>>& jobs() {
  static const std::map<std::string, std::function<JobResult()>> table{
#ifdef VBOARD_ARM_CLI
      // The ARM engine (its own runner, vboard-arm) on the chip's images, through its command line.
      {"arm_greeter_60s",
       [] {
         return through_the_command_line({VBOARD_ARM_CLI, "run", "greeter", "--engine", "arm", "--for", "60s"},
                                         vb::seconds(60), false);
       }},
      // An hour of alarmclock (the target of a day in under 60 s is an hour in under 2.5 s).
      {"arm_alarmclock_1h",
       [] {
         return through_the_command_line({VBOARD_ARM_CLI, "run", "alarmclock", "--engine", "arm", "--for", "1h"},
                                         vb::seconds(3'600), false);
       }},
      // Code that only computes (rampout's counting loop): 1x real time is 100 M core cycles a second.
      {"arm_computing_rampout_10s",
       [] {
         return through_the_command_line({VBOARD_ARM_CLI, "run", "rampout", "--engine", "arm", "--for", "10s"},
                                         vb::seconds(10), false);
       }},
#endif
      {"alarmclock_24h",
       [] {
         vboard::Session s("alarmclock");
         return timed(s, vb::seconds(86'400));
       }},
      {"alarmclock_24h_vcd",
       [] {
         vboard::Session s("alarmclock");
         const char* tmp = std::getenv("TMPDIR");
         std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vboard-bench-XXXXXX";
         if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("cannot make a folder in " + folder);
         const std::string path = folder + "/alarmclock.vcd";
         std::unique_ptr<vboard::VcdStream> vcd;
         JobResult r = timed(s, vb::seconds(86'400),
                             [&] { vcd = std::make_unique<vboard::VcdStream>(path, s, "", false); });
         // Writing the file is part of the run.
         const auto t0 = std::chrono::steady_clock::now();
         std::ostringstream log;
         vcd->finish(log);
         r.wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
         std::error_code ec;
         std::filesystem::remove_all(folder, ec);
         return r;
       }},
      {"keymirror_steady",
       [] {
         vboard::Session s("keymirror");
         return timed(s, vb::seconds(1'000));
       }},
      {"keymirror_toggling_100us",
       [] {
         vboard::Session s("keymirror");
         // SW1 (P005) changes level every 100 us for the whole run.
         std::function<void()> toggle;
         bool low = false;
         toggle = [&] {
           low = !low;
           s.set("pin.P005", low ? "low" : "high");
           s.board().scheduler.after(vb::us(100), toggle);
         };
         return timed(s, vb::ms(200), [&] { s.board().scheduler.at(vb::us(100), toggle); });
       }},
      {"computing",
       [] {
         vboard::Session s("computeloop");
         return timed(s, vb::ms(500));
       }},
      {"framedump_dump5000",
       [] {
         vboard::Session s("framedump");
         s.board().ports.enable_trace(false);
         s.start();
         s.run_for(vb::ms(100));
         std::string burst(5000, '\0');
         for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>('a' + i % 26);
         const auto t0 = std::chrono::steady_clock::now();
         s.console()->send(burst);
         s.run_for(vb::ms(10'200));
         return JobResult{vb::ms(10'200),
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
       }},
      {"alarmclock_24h_cli", [] { return day_through_the_command_line(false); }},
      {"alarmclock_24h_cli_page", [] { return day_through_the_command_line(true); }},
      {"blinkseq",
       [] {
         vboard::Session s("blinkseq");
         return timed(s, vb::seconds(10'000));
       }},
      {"alarmclock_wait_text_1200s", [] { return alarmclock_wait("{ text: 'NEVER', timeout: 1200s }"); }},
      {"alarmclock_wait_regex_1200s", [] { return alarmclock_wait("{ regex: 'NEVER[0-9]', timeout: 1200s }"); }},
      // The bus-heavy programs: the panel redrawn over I2C every second, the sensor polled over I2C nine
      // times a second, twenty LED frames a second over SPI fed by the transfer controller.
      {"panelclock",
       [] {
         vboard::Session s("panelclock");
         return timed(s, vb::seconds(10));
       }},
      {"humidmeter",
       [] {
         vboard::Session s("humidmeter");
         return timed(s, vb::seconds(10));
       }},
      {"pixelchain",
       [] {
         vboard::Session s("pixelchain");
         return timed(s, vb::seconds(60));
       }},
      // A connected phone streaming without pause through radiobridge, timed from its ready line on.
      {"radiobridge_phone_streaming",
       [] {
         vboard::Session s("radiobridge");
         s.set("module.connected", "1");
         s.board().ports.enable_trace(false);
         if (!radiobridge_ready(s)) return JobResult{};
         dynamic_cast<vb::BleModule&>(*s.part("module")).set_phone_streaming(true);
         const auto t0 = std::chrono::steady_clock::now();
         s.run_for(vb::seconds(30));
         return JobResult{vb::seconds(30),
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
       }},
  };
  return table;
}

constexpr const char* kJobOption = "--vboard-job=";

// The peak resident memory of this process since it began running this program, in KiB: the high-water
// mark of its own memory (VmHWM). The kernel's account in getrusage would start from the parent's peak,
// whose memory a spawned child shares until it runs a program of its own.
double own_peak_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// Runs the job `name` in a fresh process of this program and reports its ratio and the peak memory that
// process reports of itself.
void in_own_process(benchmark::State& state, const std::string& name) {
  double simulated = 0, wall = 0, peak_kib = 0;
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string option = kJobOption + name;
    char self[] = "/proc/self/exe";
    char* argv[] = {self, const_cast<char*>(option.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError(("the job " + name + " failed").c_str());
      return;
    }
    unsigned long long ps = 0;
    double seconds = 0, job_peak_kib = 0;
    if (std::sscanf(text.c_str(), "%llu %lf %lf", &ps, &seconds, &job_peak_kib) != 3) {
      state.SkipWithError(("the job " + name + " said nothing").c_str());
      return;
    }
    state.SetIterationTime(seconds);
    simulated += static_cast<double>(ps) / static_cast<double>(vb::kPicosPerS);
    wall += seconds;
    peak_kib = std::max(peak_kib, job_peak_kib);
  }
  state.counters["virtual_per_wall"] = benchmark::Counter(simulated / wall);
  state.counters["peak_MiB"] = benchmark::Counter(peak_kib / 1024.0);
}

}  // namespace

BENCHMARK(BM_radiobridge_startup_no_module)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_radiobridge_startup_module_115200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_radiobridge_phone_streaming)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_alarmclock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_framedump_dump5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_blinkseq)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_pixelchain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_keymirror)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_keymirror_native)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_computing)->Unit(benchmark::kMillisecond)->UseRealTime();
#define VB_FIGURE(name, repetitions)                                                             \
  BENCHMARK_CAPTURE(in_own_process, name, #name)                                                  \
      ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(repetitions)   \
      ->ReportAggregatesOnly(true)
// Targets: alarmclock a day >= 30,000x under 50 MiB, with the VCD file too; keymirror steady >= 100,000x,
// toggling every 100 us >= 20x; computing >= 30x; framedump's dump >= 300x; blinkseq >= 100,000x; a day
// of alarmclock under 3 s.
VB_FIGURE(alarmclock_24h, 3);
VB_FIGURE(alarmclock_24h_vcd, 3);
VB_FIGURE(keymirror_steady, 5);
VB_FIGURE(keymirror_toggling_100us, 5);
VB_FIGURE(computing, 5);
VB_FIGURE(framedump_dump5000, 3);
VB_FIGURE(blinkseq, 5);
// A regex wait looks only at what is new: within twice the time of a text wait over the same 1,200 s.
VB_FIGURE(alarmclock_wait_text_1200s, 5);
VB_FIGURE(alarmclock_wait_regex_1200s, 5);
// Targets: panelclock >= 100x, humidmeter >= 300x, pixelchain >= 1,000x, radiobridge with a streaming
// phone >= 1,000x; computing >= 30x and framedump's dump >= 300x (above).
VB_FIGURE(panelclock, 3);
VB_FIGURE(humidmeter, 3);
VB_FIGURE(pixelchain, 3);
VB_FIGURE(radiobridge_phone_streaming, 3);
// The page costs little: with a client, at most 1.5x the wall time of the same day without one.
VB_FIGURE(alarmclock_24h_cli, 3);
VB_FIGURE(alarmclock_24h_cli_page, 3);

#ifdef VBOARD_ARM_CLI
// Targets of the ARM engine: computing code at 1x real time or better (100 MIPS at 100 MHz), a day of
// alarmclock in under 60 s with idle loops skipped (1,440x), 60 s of greeter in under 0.5 s (120x).
VB_FIGURE(arm_computing_rampout_10s, 3);
VB_FIGURE(arm_alarmclock_1h, 3);
VB_FIGURE(arm_greeter_60s, 5);
#endif

int main(int argc, char** argv) {
  // A job of its own, started by in_own_process: run it and say what it did.
  if (argc == 2 && std::strncmp(argv[1], kJobOption, std::strlen(kJobOption)) == 0) {
    const auto job = jobs().find(argv[1] + std::strlen(kJobOption));
    if (job == jobs().end()) return 2;
    const JobResult r = job->second();
    if (r.simulated == 0) return 1;  // the job could not run (its program never got ready)
    std::printf("%llu %.9f %.0f\n", static_cast<unsigned long long>(r.simulated), r.wall_s, own_peak_kib());
    return 0;
  }
  std::fprintf(stderr,
               "[vboard] Debian builds Google Benchmark's library without optimisation, so it warns that it was "
               "\"built as DEBUG\": that concerns only its own bookkeeping between iterations, not the code being "
               "measured (built here with optimisation), and the figures below are valid. virtual_per_wall is "
               "virtual time over wall time; peak_MiB is the peak resident memory of the process that ran it.\n");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
