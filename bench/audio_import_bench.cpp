// Import speed: a full import of a 3-minute 44.1 kHz stereo FLAC and MP3
// beside one plain decode of the same file; library imports (FastScan,
// NameOnly) of a folder of 5,000 small WAV files, in files per second.
//
// The library imports run inside one transaction, as a batch import should:
// outside one, every row is its own transaction and waits for the disk.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "audio_fixtures.h"
#include "dsp/audio_buffer.h"
#include "dsp/wav_writer.h"
#include "library/asset_db.h"

namespace {

const std::vector<std::string>& SmallFiles() {
  static std::vector<std::string> files = [] {
    std::vector<std::string> out;
    const std::string dir = sqbench::kFixtureDir + "/small";
    std::filesystem::create_directories(dir);
    std::vector<float> s(4800 * 2);  // 100 ms of stereo
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>((i * 7919) % 2000) / 2000.0f - 0.5f;
    for (int i = 0; i < 5000; ++i) {
      const std::string p = dir + "/sfx_" + std::to_string(i) + ".wav";
      if (!sqbench::Exists(p)) sqdsp::WriteWavFloat(p, s.data(), 4800, 2, 48000);
      out.push_back(p);
    }
    return out;
  }();
  return files;
}

void BM_Decode(benchmark::State& state, const std::string& ext) {
  const std::string path = sqbench::Piece(ext);
  for (auto _ : state) {
    sqdsp::AudioBuffer b;
    sqdsp::LoadAudioFile(path.c_str(), b, 0, 0);
    benchmark::DoNotOptimize(b.samples.data());
  }
}

void BM_FullImport(benchmark::State& state, const std::string& ext) {
  const std::string path = sqbench::Piece(ext);
  sqed::AssetDb db;
  db.Open(":memory:");
  std::string error;
  double ms = 0;
  for (auto _ : state) {
    if (!db.ImportFile(path, "bench", sqed::ImportMode::Full, error, ms)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
}

void BM_LibraryImport(benchmark::State& state, sqed::ImportMode mode) {
  const std::vector<std::string>& files = SmallFiles();
  const std::string dbPath = sqbench::kFixtureDir + "/import_bench.db";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(dbPath);
    sqed::AssetDb db;
    db.Open(dbPath.c_str());
    state.ResumeTiming();
    sqlite3_exec(db.Handle(), "BEGIN", nullptr, nullptr, nullptr);
    std::string error;
    double ms = 0;
    for (const std::string& f : files) db.ImportFile(f, "lib", mode, error, ms);
    sqlite3_exec(db.Handle(), "COMMIT", nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}

BENCHMARK_CAPTURE(BM_Decode, flac, std::string("flac"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_FullImport, flac, std::string("flac"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Decode, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_FullImport, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LibraryImport, fastScan, sqed::ImportMode::FastScan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibraryImport, nameOnly, sqed::ImportMode::NameOnly)->Unit(benchmark::kMillisecond);

// Prints full import / decode for each format from the recorded runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* ext : {"flac", "mp3"}) {
      const double d = times_[std::string("BM_Decode/") + ext + "/min_time:2.000"];
      const double f = times_[std::string("BM_FullImport/") + ext + "/min_time:2.000"];
      if (d > 0) std::printf("full import / one decode, %s: %.2f (%.1f ms vs %.1f ms)\n", ext, f / d, f, d);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  sqbench::Piece("flac");
  sqbench::Piece("mp3");
  SmallFiles();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
