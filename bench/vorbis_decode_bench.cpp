// Ogg Vorbis decoding in process, one 3-minute 44.1 kHz stereo file: our
// whole-file decode (LoadAudioFile at the file's own rate and channels)
// beside ffmpeg's decoder driven directly through its libraries, and
// libsndfile's Vorbis path (libvorbis), which decoded it before. Same file,
// same run; the summary prints each against ffmpeg's.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audio_fixtures.h"
#include "dsp/audio_buffer.h"

namespace {

std::map<std::string, double> gMsPerDecode;

void Record(benchmark::State& state, const char* name) {
  state.counters["x_realtime"] = benchmark::Counter(180.0 * state.iterations(), benchmark::Counter::kIsRate);
  (void)name;
}

void BM_Ours(benchmark::State& state) {
  const std::string path = sqbench::Piece("ogg");
  for (auto _ : state) {
    sqdsp::AudioBuffer b;
    if (!sqdsp::LoadAudioFile(path.c_str(), b, 0, 0)) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(b.samples.data());
  }
  Record(state, "ours");
}

// ffmpeg's decoder as its own tools use it: demux, decode, the planar
// frames left where the decoder put them (no copy at all).
void BM_FfmpegInProcess(benchmark::State& state) {
  const std::string path = sqbench::Piece("ogg");
  av_log_set_level(AV_LOG_QUIET);
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
      state.SkipWithError("open failed");
      return;
    }
    const AVCodecParameters* par = format->streams[0]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, par);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t samples = 0;
    auto drain = [&] {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        samples += frame->nb_samples;
        benchmark::DoNotOptimize(frame->extended_data[0][0]);
      }
    };
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == 0) {
        avcodec_send_packet(ctx, packet);
        drain();
      }
      av_packet_unref(packet);
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    benchmark::DoNotOptimize(samples);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&format);
  }
  Record(state, "ffmpeg");
}

// The former path: libsndfile's float output into a buffer of the file's
// length, allocated once.
void BM_LibsndfileVorbis(benchmark::State& state) {
  const std::string path = sqbench::Piece("ogg");
  std::vector<float> out;
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
      state.SkipWithError("open failed");
      return;
    }
    out.resize(static_cast<size_t>(info.frames + 65536) * info.channels);
    sf_count_t at = 0, n;
    while ((n = sf_readf_float(f, out.data() + at * info.channels, 65536)) > 0) at += n;
    sf_close(f);
    benchmark::DoNotOptimize(out.data());
  }
  Record(state, "libsndfile");
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FfmpegInProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibsndfileVorbis)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each run's CPU time per decode for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0) gMsPerDecode[r.run_name.function_name] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  sqbench::Piece("ogg");
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  const auto peer = gMsPerDecode.find("BM_FfmpegInProcess");
  if (peer == gMsPerDecode.end() || peer->second <= 0) return 0;
  std::printf("\nOgg Vorbis, 3 min stereo, CPU per decode (target: ours <= 1.3 x ffmpeg):\n");
  for (const auto& [name, ms] : gMsPerDecode)
    std::printf("  %-22s %8.1f ms  %5.2f x ffmpeg\n", name.c_str(), ms, ms / peer->second);
  return 0;
}
