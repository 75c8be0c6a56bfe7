// Bank build of 100 events (5 s each, WAV/FLAC/MP3/Ogg at 44.1 kHz, resampled
// to 48 kHz, every other one QOA): wall time on one thread and on both cores,
// their ratio (target <= 0.6), and the peak memory of a build in a child
// process against 64 MiB + the largest sound's rendered buffer (the build
// writes each sound as soon as it is encoded, so it never holds the bank).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bank/bank_builder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kEvents = 100;
constexpr int kSourceRate = 44100;
constexpr int kSeconds = 5;

struct Fixture {
  fs::path dir;
  json document;
};

// Writes one 5 s stereo file in the container of `format`; false when this
// libsndfile cannot write it.
bool WriteSource(const fs::path& path, int format, int seed) {
  SF_INFO info{};
  info.samplerate = kSourceRate;
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const sf_count_t frames = sf_count_t{kSourceRate} * kSeconds;
  std::vector<float> pcm(static_cast<std::size_t>(frames) * 2);
  for (sf_count_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kSourceRate;
    const double env = std::exp(-2.0 * std::fmod(t, 0.7));
    pcm[i * 2] = static_cast<float>(0.4 * env * std::sin(2 * M_PI * (110.0 + 7 * seed) * t) +
                                    0.1 * std::sin(2 * M_PI * 1250.0 * t));
    pcm[i * 2 + 1] = static_cast<float>(0.35 * env * std::sin(2 * M_PI * (165.0 + 5 * seed) * t));
  }
  const bool ok = sf_writef_float(file, pcm.data(), frames) == frames;
  sf_close(file);
  return ok;
}

const Fixture& GetFixture() {
  static const Fixture fixture = [] {
    Fixture f;
    f.dir = fs::temp_directory_path() / ("sq_bank_bench_" + std::to_string(::getpid()));
    fs::create_directories(f.dir);
    struct Kind {
      const char* extension;
      int format;
    };
    const Kind kinds[] = {{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                          {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                          {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
                          {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}};
    json events = json::array();
    for (int i = 0; i < kEvents; ++i) {
      const Kind* kind = &kinds[i % 4];
      std::string name = "src" + std::to_string(i) + "." + kind->extension;
      if (!WriteSource(f.dir / name, kind->format, i)) {
        std::fprintf(stderr, "cannot write %s with this libsndfile; using WAV\n", kind->extension);
        name = "src" + std::to_string(i) + ".wav";
        WriteSource(f.dir / name, kinds[0].format, i);
      }
      events.push_back({{"name", "event_" + std::to_string(i)}, {"file", name}, {"compress", i % 2 == 0}});
    }
    f.document = {{"sampleRate", 48000}, {"events", events}};
    return f;
  }();
  return fixture;
}

void BM_BuildBank(benchmark::State& state) {
  const Fixture& f = GetFixture();
  const std::string out = (f.dir / "bench.sqb").string();
  for (auto _ : state) {
    std::string log;
    if (!sqbank::BuildBank(f.document, f.dir, out, log, sqbank::BuildOptions{static_cast<unsigned>(state.range(0))})) {
      state.SkipWithError(log.c_str());
      return;
    }
  }
  state.counters["bank_MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
}
BENCHMARK(BM_BuildBank)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Keeps the median wall time of each run for the ratio line.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.aggregate_name == "median") {
        medians[run.run_name.args] = run.GetAdjustedRealTime();
        cpuMedians[run.run_name.args] = run.GetAdjustedCPUTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
  std::map<std::string, double> cpuMedians;  // the calling thread's CPU time
};

}  // namespace

int main(int argc, char** argv) {
  const Fixture& f = GetFixture();

  // Peak memory of one build on both cores, measured in a child process so
  // that the fixture and the benchmark library do not count.
  const std::string out = (f.dir / "memory.sqb").string();
  const pid_t child = fork();
  if (child == 0) {
    std::string log;
    _exit(sqbank::BuildBank(f.document, f.dir, out, log) ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bank build failed\n");
    return 1;
  }
  const double bankMB = static_cast<double>(fs::file_size(out)) / (1024.0 * 1024.0);
  const double peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  // Every event is 5 s of 48 kHz stereo float once rendered.
  const double soundMB = 5.0 * 48000 * 2 * 4 / 1048576.0;
  std::printf("bank: %d events, %.1f MiB; peak memory of the build %.1f MiB, limit 64 + largest sound %.1f = %.1f MiB: %s\n",
              kEvents, bankMB, peakMB, soundMB, 64 + soundMB, peakMB < 64 + soundMB ? "ok" : "OVER");

  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.medians.count("threads:1") && reporter.medians.count("threads:2"))
    std::printf("wall time, both cores / one thread: %.0f ms / %.0f ms = %.2f (target <= 0.60)\n",
                reporter.medians["threads:2"], reporter.medians["threads:1"],
                reporter.medians["threads:2"] / reporter.medians["threads:1"]);
  // The calling thread works through the whole build, so its CPU time is the
  // build's critical path: what the wall time is when no other load shares the cores.
  if (reporter.cpuMedians.count("threads:1") && reporter.cpuMedians.count("threads:2"))
    std::printf("calling thread CPU time, both cores / one thread: %.0f ms / %.0f ms = %.2f\n",
                reporter.cpuMedians["threads:2"], reporter.cpuMedians["threads:1"],
                reporter.cpuMedians["threads:2"] / reporter.cpuMedians["threads:1"]);
  std::error_code ec;
  fs::remove_all(f.dir, ec);
  return 0;
}
