// LoadAudioFile of 44.1 kHz FLAC, MP3 and Ogg converted to 48 kHz stereo
// (the bank builder's request), in multiples of real time, beside sox doing
// the same job as a process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "audio_fixtures.h"
#include "dsp/audio_buffer.h"

namespace {

// Length of the fixture piece in seconds (sqbench::Piece synthesizes 180 s), used to turn
// iterations into seconds of audio decoded.
constexpr double kPieceSeconds = 180.0;
std::map<std::string, double> gSecondsPerLoad;

void BM_LoadTo48kStereo(benchmark::State& state, const std::string& ext) {
  const std::string path = sqbench::Piece(ext);
  for (auto _ : state) {
    sqdsp::AudioBuffer b;
    // Asks for 2 channels at 48 kHz, the conversion being timed; a failed decode stops this
    // benchmark with an error instead of timing nothing.
    if (!sqdsp::LoadAudioFile(path.c_str(), b, 2, 48000)) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(b.samples.data());
  }
  // kIsRate divides by elapsed time: 10 loads of the 180 s piece in 1 s report 1800x real time.
  state.counters["x_realtime"] = benchmark::Counter(kPieceSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_LoadNative(benchmark::State& state, const std::string& ext) {
  const std::string path = sqbench::Piece(ext);
  for (auto _ : state) {
    sqdsp::AudioBuffer b;
    sqdsp::LoadAudioFile(path.c_str(), b, 0, 0);
    benchmark::DoNotOptimize(b.samples.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(kPieceSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

// The conversion runs get at least 2 s each.
BENCHMARK_CAPTURE(BM_LoadTo48kStereo, flac, std::string("flac"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LoadTo48kStereo, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LoadTo48kStereo, ogg, std::string("ogg"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LoadNative, flac, std::string("flac"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadNative, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadNative, ogg, std::string("ogg"))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Generates missing fixtures with sox or ffmpeg before any timing, so their creation never lands
  // in the first benchmark's time.
  for (const char* ext : {"flac", "mp3", "ogg"}) sqbench::Piece(ext);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The peer: sox converting the same files to 48 kHz stereo float, whole process.
  std::printf("\npeer (sox process, same conversion, best of 3):\n");
  for (const char* ext : {"flac", "mp3", "ogg"}) {
    // 1e9 marks "no successful run": TimeCommand returns -1 on failure, which the check below
    // skips.
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      const double t = sqbench::TimeCommand("sox " + sqbench::Piece(ext) + " -r 48000 -c 2 -t f32 /dev/null");
      if (t > 0 && t < best) best = t;
    }
    if (best < 1e9)
      std::printf("  sox %-5s %8.1f ms  %7.0fx real time\n", ext, best * 1000, kPieceSeconds / best);
    else
      std::printf("  sox %-5s cannot read this format\n", ext);
  }
  return 0;
}
