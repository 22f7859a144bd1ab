// Virtual seconds simulated per wall second, for a delay-bound and a CPU-bound program, for the
// CPU-bound loop built without instrumentation (the limit of running that loop on this host), and for two
// printing programs: one that mostly polls its flags, one that sends long dumps byte by byte; and for
// stand-in firmware that only computes (counting loops and straight-line code), which the idle-loop
// probe must leave on the fast path. For radiobridge: the wall time of its start-up with no module (the
// probe at both rates failing, about 2.5 s of virtual time) and with a module answering at 115200, and a
// minute of a phone streaming at full rate through it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "board/board.hpp"
#include "cli/session.hpp"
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
  const std::string& out = session.console()->received();
  vb::Picos simulated = 0;
  for (auto _ : state) {
    const std::size_t done = out.size() + dump_size;
    session.console()->send(burst);
    // 0.434 s of burst, the idle second and 8.66 s of dump: done by 10.1 s. One span, so the run is not cut
    // into the short slices a wait on a condition takes.
    session.run_for(vb::ms(10'200));
    simulated += vb::ms(10'200);
    if (out.size() != done) {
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
  vb::Board board;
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
BENCHMARK_MAIN();
