// Import speed: a full import of a 3-minute 44.1 kHz stereo WAV, FLAC and
// MP3 beside one plain decode of the same file (the import should cost at
// most 1.1 decodes: run pinned, `taskset -c 1`, and read the CPU figures); library imports (FastScan,
// NameOnly) of a folder of 5,000 small WAV files, in files per second.
//
// The library imports take the editor's path: the folder walk
// (CollectAudioFiles) and ImportFiles, the loop EditorApp::ImportPath runs,
// with its one transaction around the batch. For comparison, 100 files
// imported one row per transaction (each waiting for the disk sync), as
// before the batch had a transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <time.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "audio_fixtures.h"
#include "dsp/audio_buffer.h"
#include "dsp/wav_writer.h"
#include "library/asset_db.h"
#include "library/audio_import.h"
#include "library/import_batch.h"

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

double ThreadCpuSec() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The small files' folder as a library import sees it: FastScan through its
// own path, NameOnly through a link named like the desktop cloud drive.
std::string LibraryRoot(sqed::ImportMode mode) {
  const std::string dir = sqbench::kFixtureDir + "/small";
  if (mode != sqed::ImportMode::NameOnly) return dir;
  const std::string link = sqbench::kFixtureDir + "/Mobile Documents";
  std::error_code ec;
  if (!std::filesystem::exists(link, ec)) std::filesystem::create_directory_symlink(dir, link, ec);
  return link;
}

void BM_LibraryImport(benchmark::State& state, sqed::ImportMode mode, double targetFilesPerSec) {
  SmallFiles();
  const std::string root = LibraryRoot(mode);
  const std::string dbPath = sqbench::kFixtureDir + "/import_bench.db";
  double wallSec = 0, cpuSec = 0;
  int64_t files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(dbPath);
    sqed::AssetDb db;
    db.Open(dbPath.c_str());
    state.ResumeTiming();
    const double cpu0 = ThreadCpuSec();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> list;
    std::string note;
    sqed::CollectAudioFiles(root, true, list, note);
    const sqed::ImportBatchResult r = sqed::ImportFiles(db, list, "lib", true);
    wallSec += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpuSec += ThreadCpuSec() - cpu0;
    files += r.imported;
    if (r.failed > 0) {
      state.SkipWithError(r.lastError.c_str());
      return;
    }
  }
  state.SetItemsProcessed(files);
  std::printf("  library import %-8s %5lld files: %8.0f files/s wall, %8.0f files/s cpu (target >= %.0f: %s)\n",
              mode == sqed::ImportMode::NameOnly ? "NameOnly" : "FastScan", static_cast<long long>(files),
              files / wallSec, files / cpuSec, targetFilesPerSec,
              files / wallSec >= targetFilesPerSec ? "met" : "MISSED");
}

// One transaction per row: every insert waits for the disk sync.
void BM_LibraryImportRowByRow(benchmark::State& state) {
  const std::vector<std::string>& all = SmallFiles();
  const std::vector<std::string> files(all.begin(), all.begin() + 100);
  const std::string dbPath = sqbench::kFixtureDir + "/import_bench_rows.db";
  double wallSec = 0, cpuSec = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(dbPath);
    sqed::AssetDb db;
    db.Open(dbPath.c_str());
    state.ResumeTiming();
    const double cpu0 = ThreadCpuSec();
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    double ms = 0;
    for (const std::string& f : files) db.ImportFile(f, "lib", sqed::ImportMode::FastScan, error, ms);
    wallSec += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpuSec += ThreadCpuSec() - cpu0;
  }
  const double n = static_cast<double>(state.iterations() * files.size());
  state.SetItemsProcessed(static_cast<int64_t>(n));
  std::printf("  row by row (no batch transaction), FastScan, 100 files: %6.0f files/s wall, %6.0f files/s cpu\n",
              n / wallSec, n / cpuSec);
}

BENCHMARK_CAPTURE(BM_Decode, wav, std::string("wav"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_FullImport, wav, std::string("wav"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Decode, flac, std::string("flac"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_FullImport, flac, std::string("flac"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Decode, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_FullImport, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LibraryImport, fastScan, sqed::ImportMode::FastScan, 5000.0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LibraryImport, nameOnly, sqed::ImportMode::NameOnly, 20000.0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LibraryImportRowByRow)->Unit(benchmark::kMillisecond)->Iterations(2);

// Prints full import / decode for each format from the recorded runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      times_[r.benchmark_name()] = r.GetAdjustedRealTime();
      cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* ext : {"wav", "flac", "mp3"}) {
      const double d = times_[std::string("BM_Decode/") + ext + "/min_time:2.000"];
      const double f = times_[std::string("BM_FullImport/") + ext + "/min_time:2.000"];
      if (d <= 0 || f <= 0) continue;
      // CPU time as well: on a shared machine the wall clock mostly measures the neighbours.
      const double dc = cpu_[std::string("BM_Decode/") + ext + "/min_time:2.000"];
      const double fc = cpu_[std::string("BM_FullImport/") + ext + "/min_time:2.000"];
      std::printf("full import / one decode, %-4s  wall %.2f (%6.1f ms vs %6.1f ms)  cpu %.2f (%6.1f ms vs %6.1f ms)  "
                  "target <= 1.10: %s\n",
                  ext, f / d, f, d, fc / dc, fc, dc, fc / dc <= 1.10 ? "met" : "MISSED");
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  sqbench::Piece("wav");
  sqbench::Piece("flac");
  sqbench::Piece("mp3");
  SmallFiles();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
