// The editor's chain render (ApplyChain's work: copy, trim, gain, fade in,
// fade out, reverse, then the result's peaks) on 10 minutes of 48 kHz
// stereo already decoded, beside one plain copy of the same buffer, the
// memory-bandwidth floor. Run pinned to one core:
//   taskset -c 1 build/bin/chain_render_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "dsp/processor.h"
#include "editor/chain_render.h"

namespace {

// Length of the test signal in seconds, and also the audio time credited per iteration by the
// x_realtime counters: a render of all 600 s taking 60 ms reads as 10,000.
constexpr double kSeconds = 600.0;

// Built on the first call as a function-local static and shared by both benchmarks, so the cost of
// generating it stays outside every timed loop.
const sqdsp::AudioBuffer& Original() {
  static sqdsp::AudioBuffer b = [] {
    sqdsp::AudioBuffer x;
    // 600 s at 48 kHz is 28,800,000 frames, so the vector holds 57,600,000 interleaved floats.
    const uint64_t frames = static_cast<uint64_t>(kSeconds * 48000);
    x.samples.resize(frames * 2);
    uint32_t seed = 7;
    for (uint64_t i = 0; i < frames; ++i) {
      seed = seed * 1664525u + 1013904223u;
      x.samples[2 * i] = 0.5f * std::sin(0.0577f * static_cast<float>(i % 100000));
      // The right channel takes the seed's top 24 bits, scales them into [0, 1) and shifts them
      // down by 0.5, giving values in [-0.5, 0.5).
      x.samples[2 * i + 1] = static_cast<float>((seed >> 8) * (1.0 / 16777216.0) - 0.5);
    }
    return x;
  }();
  return b;
}

// Trim keeps 1 s to 599 s (598 s of audio), and the processors are added in the order trim, gain,
// fade in, fade out, reverse.
sqdsp::ProcessorChain EditChain() {
  sqdsp::ProcessorChain chain;
  auto trim = std::make_unique<sqdsp::TrimProcessor>();
  trim->inMs = 1000.0;
  trim->outMs = 599000.0;
  chain.Add(std::move(trim));
  auto gain = std::make_unique<sqdsp::GainProcessor>();
  gain->db = -3.0f;
  chain.Add(std::move(gain));
  auto in = std::make_unique<sqdsp::FadeInProcessor>();
  in->ms = 500.0;
  chain.Add(std::move(in));
  auto out = std::make_unique<sqdsp::FadeOutProcessor>();
  out->ms = 2000.0;
  chain.Add(std::move(out));
  chain.Add(std::make_unique<sqdsp::ReverseProcessor>());
  return chain;
}

void BM_ApplyChain(benchmark::State& state) {
  const sqdsp::AudioBuffer& original = Original();
  // The chain and both outputs are built once outside the loop, so each iteration renders into the
  // same objects.
  const sqdsp::ProcessorChain chain = EditChain();
  sqdsp::AudioBuffer rendered;
  sqed::WaveformCache peaks;
  for (auto _ : state) {
    sqed::RenderChainWithPeaks(original, chain, rendered, peaks);
    benchmark::DoNotOptimize(rendered.samples.data());
    benchmark::DoNotOptimize(peaks.levels.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  // The frame count of the last render is reported so the trimmed length can be read beside the
  // timing.
  state.counters["frames"] = static_cast<double>(rendered.FrameCount());
}

// Each iteration copies the whole buffer: 57.6 million floats of 4 bytes each, about 230 MB.
void BM_PlainCopy(benchmark::State& state) {
  const sqdsp::AudioBuffer& original = Original();
  std::vector<float> copy(original.samples.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), original.samples.data(), copy.size() * sizeof(float));
    benchmark::DoNotOptimize(copy.data());
    // Makes the copied bytes count as observed, so the memcpy cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

// Each benchmark runs for at least one second before its figures are reported.
BENCHMARK(BM_ApplyChain)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
