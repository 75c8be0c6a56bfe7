// BuildPeaksFromSamples throughput in bytes of float samples per second.
#include <benchmark/benchmark.h>

#include <cmath>

#include "library/waveform_cache.h"

namespace {

void BM_BuildPeaks(benchmark::State& state) {
  const uint64_t frames = static_cast<uint64_t>(state.range(0));
  const uint32_t channels = static_cast<uint32_t>(state.range(1));
  std::vector<float> s(frames * channels);
  for (size_t i = 0; i < s.size(); ++i) s[i] = std::sin(static_cast<float>(i) * 0.001f);
  sqed::WaveformCache cache;
  for (auto _ : state) {
    sqed::BuildPeaksFromSamples(s.data(), frames, channels, cache);
    benchmark::DoNotOptimize(cache.levels.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size() * sizeof(float)));
}

// 3 minutes of 48 kHz stereo; 10 minutes mono; a short 2-second sound.
BENCHMARK(BM_BuildPeaks)->Args({180 * 48000, 2})->Args({600 * 48000, 1})->Args({96000, 2})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
