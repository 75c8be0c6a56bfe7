// True peak of 10 minutes of 48 kHz stereo beside libebur128's true-peak
// mode on the same buffer (loaded at run time), and normalising 1,000 short
// sounds of a database in one action, as the editor's Normalize and the
// --normalize command do it (decode, measure, store).
//
// The figures for one core: taskset -c 0 build/bin/true_peak_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/ebur128_reference.h"
#include "dsp/true_peak.h"
#include "dsp/wav_writer.h"
#include "library/normalize_assets.h"
#include "library/asset_db.h"

namespace {

constexpr double kSeconds = 600.0;

const std::vector<float>& Music() {
  // The buffer is built once, as 28,800,000 interleaved stereo frames.
  static std::vector<float> x = [] {
    const uint64_t frames = static_cast<uint64_t>(kSeconds * 48000);
    std::vector<float> s(frames * 2);
    uint32_t seed = 3;
    for (uint64_t i = 0; i < frames; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // The top 24 bits of the seed, scaled by 2^-24, give [0, 1); subtracting 0.5 gives noise in
      // [-0.5, 0.5).
      const float noise = static_cast<float>((seed >> 8) * (1.0 / 16777216.0) - 0.5);
      s[2 * i] = 0.3f * std::sin(0.0577f * static_cast<float>(i % 100000)) + 0.1f * noise;
      // The right channel adds its own sine on a separate index period, so the two channels peak
      // at different places.
      s[2 * i + 1] = 0.2f * noise + 0.3f * std::sin(0.91f * static_cast<float>(i % 77777));
    }
    return s;
  }();
  return x;
}

void BM_TruePeak(benchmark::State& state) {
  const std::vector<float>& x = Music();
  double db = 0;
  // With two channels, x.size() / 2 is the frame count.
  for (auto _ : state) db = sqdsp::MeasureTruePeak(x.data(), x.size() / 2, 2, 48000);
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["dBTP"] = db;
}

void BM_TruePeakScalar(benchmark::State& state) {
  const std::vector<float>& x = Music();
  double lin = 0;
  for (auto _ : state) lin = sqdsp::TruePeakLinearScalar(x.data(), x.size() / 2, 2, 48000);
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  // The scalar path returns a linear peak, which is converted to dB only for the counter.
  state.counters["dBTP"] = sqdsp::PeakToDb(lin);
}

void BM_Ebur128TruePeak(benchmark::State& state) {
  const sqbench::Ebur128Api* api = sqbench::Ebur128();
  // RTLD_NOLOAD returns a handle only when the library is already loaded; it never loads it.
  void* lib = api ? dlopen("libebur128.so.1", RTLD_NOW | RTLD_NOLOAD) : nullptr;
  auto peak = lib ? reinterpret_cast<int (*)(ebur128_state*, unsigned, double*)>(dlsym(lib, "ebur128_true_peak"))
                  : nullptr;
  if (!api || !peak) {
    state.SkipWithError("libebur128 not found");
    return;
  }
  const std::vector<float>& x = Music();
  double best = 0;
  for (auto _ : state) {
    // Fresh state each iteration means every pass measures the whole buffer from scratch,
    // including setup and teardown.
    ebur128_state* st = api->init(2, 48000, EBUR128_MODE_TRUE_PEAK);
    api->addFloat(st, x.data(), x.size() / 2);
    best = 0;
    for (unsigned c = 0; c < 2; ++c) {
      double v = 0;
      peak(st, c, &v);
      // The reported peak is the larger of the two channels' linear peaks, converted to dB
      // afterwards.
      best = std::max(best, v);
    }
    api->destroy(&st);
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["dBTP"] = 20 * std::log10(best);
}

// 1,000 sounds of 0.05 to 0.35 s, mono and stereo, in a fresh database;
// each iteration plans and stores all of them in one action.
void BM_Normalize1000Short(benchmark::State& state) {
  namespace fs = std::filesystem;
  // A random suffix keeps concurrent runs from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("sq_normbench_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  std::vector<sqed::Asset> assets;
  {
    // This database is scoped so that it closes before being reopened below. Import and file
    // writing stay outside the timing.
    sqed::AssetDb db;
    db.Open((dir / "assets.db").c_str());
    for (int n = 0; n < 1000; ++n) {
      // Channel counts alternate between 1 and 2. Frames range from 2400 to 16,799, which is 0.05
      // s to 0.35 s at 48 kHz; n = 1, for example, gives stereo with 2537 frames.
      const uint32_t ch = 1 + n % 2;
      const uint64_t frames = 2400 + (n * 137) % 14400;
      std::vector<float> s(frames * ch);
      for (uint64_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < ch; ++c)
          s[i * ch + c] = static_cast<float>(0.3 * std::exp(-8.0 * i / frames) * std::sin(0.05 * (n % 17 + 1) * i));
      const fs::path file = dir / ("s" + std::to_string(n) + ".wav");
      sqdsp::WriteWavFloat(file.string(), s.data(), frames, ch, 48000);
      std::string error;
      double ms = 0;
      db.ImportFile(file.string(), "", sqed::ImportMode::Full, error, ms);
    }
  }
  sqed::AssetDb db;
  db.Open((dir / "assets.db").c_str());
  double ms = 0;
  assets = db.Search("", sqed::AssetFilter::Project, ms);
  int normalized = 0;
  for (auto _ : state) {
    // Both planning and storing are inside the timed loop, and every iteration starts from the
    // same asset list.
    const std::vector<sqed::AssetNormalize> plan = sqed::PlanNormalize(db, assets, -16.0, -1.0);
    sqed::StoreNormalized(db, plan);
    normalized = sqed::CountNormalize(plan).normalized;
  }
  // The counter keeps the count from the last iteration only.
  state.counters["sounds"] = normalized;
  db.Close();
  std::error_code ec;
  // The error_code overload lets cleanup failures pass without throwing.
  fs::remove_all(dir, ec);
}

// Wall-clock time is reported instead of CPU time.
BENCHMARK(BM_TruePeak)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TruePeakScalar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ebur128TruePeak)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Normalize1000Short)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
