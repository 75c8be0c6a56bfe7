// Normalising 10 minutes of 48 kHz stereo (measure the loudness and append
// the gain) beside libebur128 measuring the same buffer (loaded at run
// time so that only this program needs it).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ebur128.h>

#include <cmath>

#include "dsp/processor.h"
#include "editor/normalize_gain.h"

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

struct Ebur128Api {
  ebur128_state* (*init)(unsigned, unsigned long, int) = nullptr;
  int (*addFloat)(ebur128_state*, const float*, size_t) = nullptr;
  int (*global)(ebur128_state*, double*) = nullptr;
  void (*destroy)(ebur128_state**) = nullptr;
  bool Load() {
    void* lib = dlopen("libebur128.so.1", RTLD_NOW);
    if (!lib) return false;
    init = reinterpret_cast<decltype(init)>(dlsym(lib, "ebur128_init"));
    addFloat = reinterpret_cast<decltype(addFloat)>(dlsym(lib, "ebur128_add_frames_float"));
    global = reinterpret_cast<decltype(global)>(dlsym(lib, "ebur128_loudness_global"));
    destroy = reinterpret_cast<decltype(destroy)>(dlsym(lib, "ebur128_destroy"));
    return init && addFloat && global && destroy;
  }
};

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
  static Ebur128Api api;
  static const bool loaded = api.Load();
  if (!loaded) {
    state.SkipWithError("libebur128 not found");
    return;
  }
  const sqdsp::AudioBuffer& b = Buffer();
  double v = 0;
  for (auto _ : state) {
    ebur128_state* st = api.init(2, 48000, EBUR128_MODE_I);
    api.addFloat(st, b.samples.data(), b.FrameCount());
    api.global(st, &v);
    api.destroy(&st);
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["LUFS"] = v;
}

BENCHMARK(BM_Normalize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ebur128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
