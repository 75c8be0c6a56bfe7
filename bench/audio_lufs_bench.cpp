// MeasureLufs on 10 minutes of 48 kHz stereo beside its one-sample-at-a-time
// reference (the same result to the bit) and libebur128 on the same buffer
// (loaded at run time so that only this program needs it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include "bench/ebur128_reference.h"
#include "dsp/loudness.h"

namespace {

constexpr double kSeconds = 600.0;

const sqdsp::AudioBuffer& Buffer() {
  static sqdsp::AudioBuffer b = [] {
    sqdsp::AudioBuffer x;
    x.channels = 2;
    x.sampleRate = 48000;
    const uint64_t frames = static_cast<uint64_t>(kSeconds * 48000);
    x.samples.resize(frames * 2);
    uint32_t seed = 1;
    for (uint64_t i = 0; i < frames; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const float noise = static_cast<float>((seed >> 8) * (1.0 / 16777216.0) - 0.5);
      const float env = (i / 48000) % 10 < 7 ? 0.5f : 0.01f;  // loud passages and quiet ones
      x.samples[2 * i] = env * (0.6f * std::sin(0.0577f * static_cast<float>(i % 100000)) + 0.4f * noise);
      x.samples[2 * i + 1] = env * noise;
    }
    return x;
  }();
  return b;
}

void BM_MeasureLufs(benchmark::State& state) {
  const sqdsp::AudioBuffer& b = Buffer();
  double v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(v = sqdsp::MeasureLufs(b));
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["LUFS"] = v;
}

void BM_MeasureLufsSerial(benchmark::State& state) {
  const sqdsp::AudioBuffer& b = Buffer();
  double v = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(v = sqdsp::MeasureLufsSerial(b.samples.data(), b.FrameCount(), 2, 48000));
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["LUFS"] = v;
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

BENCHMARK(BM_MeasureLufs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MeasureLufsSerial)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Ebur128)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
