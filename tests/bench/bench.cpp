// Virtual seconds simulated per wall second, for a delay-bound and a CPU-bound program, and for the
// CPU-bound loop built without instrumentation (the limit of running that loop on this host).
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK(BM_blinkseq)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_keymirror)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_keymirror_native)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
