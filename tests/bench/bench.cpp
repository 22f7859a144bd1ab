// Virtual seconds simulated per wall second, for a delay-bound and a CPU-bound program, for the
// CPU-bound loop built without instrumentation (the limit of running that loop on this host), and for two
// printing programs: one that mostly polls its flags, one that sends long dumps byte by byte.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "cli/session.hpp"

namespace {

void simulate(benchmark::State& state, const char* program, const std::string& image, vb::Picos span) {
  vboard::Session session(program, image);
  session.start();
  session.run_for(vb::ms(1));
  vb::Picos simulated = 0;
  for (auto _ : state) {
    session.run_for(span);
    simulated += span;
  }
  state.counters["virtual_s_per_wall_s"] = benchmark::Counter(
      static_cast<double>(simulated) / static_cast<double>(vb::kPicosPerS), benchmark::Counter::kIsRate);
}

void BM_blinkseq(benchmark::State& state) { simulate(state, "blinkseq", "", vb::seconds(10)); }
void BM_keymirror(benchmark::State& state) { simulate(state, "keymirror", "", vb::ms(10)); }
void BM_keymirror_native(benchmark::State& state) {
  std::string path = vboard::program_image_path("keymirror_native");
  simulate(state, "keymirror", path, vb::ms(10));
}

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

}  // namespace

BENCHMARK(BM_alarmclock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_framedump_dump5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_blinkseq)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_keymirror)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_keymirror_native)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
