// Normalising 10 minutes of 48 kHz stereo (measure the loudness and append
// the gain) beside libebur128 measuring the same buffer (loaded at run
// time so that only this program needs it).
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/ebur128_reference.h"
#include "dsp/processor.h"
#include "dsp/normalize_gain.h"

namespace {

constexpr double kSeconds = 600.0;

const sqdsp::AudioBuffer& Buffer() {
  static sqdsp::AudioBuffer b = [] {
    sqdsp::AudioBuffer x;
    const uint64_t frames = static_cast<uint64_t>(kSeconds * 48000);
    x.samples.resize(frames * 2);
    uint32_t seed = 3;
    for (uint64_t i = 0; i < frames; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const float noise = static_cast<float>((seed >> 8) * (1.0 / 16777216.0) - 0.5);
      x.samples[2 * i] = 0.3f * std::sin(0.0577f * static_cast<float>(i % 100000)) + 0.1f * noise;
      x.samples[2 * i + 1] = 0.2f * noise;
    }
    return x;
  }();
  return b;
}

void BM_Normalize(benchmark::State& state) {
  const sqdsp::AudioBuffer& b = Buffer();
  double measured = 0.0;
  float gainDb = 0.0f;
  for (auto _ : state) {
    sqdsp::ProcessorChain chain;
    sqed::AppendLoudnessGain(b, -16.0f, chain, measured);
    gainDb = static_cast<sqdsp::GainProcessor&>(*chain.processors.back()).db;
    benchmark::DoNotOptimize(chain.processors.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["LUFS"] = measured;
  state.counters["gain_dB"] = gainDb;
}

void BM_Ebur128(benchmark::State& state) {
  const sqbench::Ebur128Api* api = sqbench::Ebur128();
  if (!api) {
    state.SkipWithError("libebur128 not found");
    return;
  }
  const sqdsp::AudioBuffer& b = Buffer();
  double v = 0;
  // A call through a loaded pointer cannot be optimised away; marking the
  // double itself with DoNotOptimize loses its value with this GCC.
  for (auto _ : state) v = sqbench::Ebur128Integrated(*api, b.samples.data(), b.FrameCount(), 2, 48000);
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["LUFS"] = v;
}

BENCHMARK(BM_Normalize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ebur128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
