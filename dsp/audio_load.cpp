// Whole-file decoding: libsndfile reads blocks, the channel matrix of
// channel_mix.h converts, libsoxr (high-quality recipe) changes the rate.
// Blocks stream through mixing and resampling straight into the result, so
// only the output buffer grows with the file's length.
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "dsp/audio_buffer.h"
#include "dsp/audio_file_reader.h"
#include "dsp/channel_mix.h"
#include "dsp/memory_hint.h"

namespace sqdsp {

namespace {

constexpr uint64_t kBlockFrames = 65536;
constexpr uint64_t kNativeBlockFrames = 16384;
// Reserve at most ten minutes at 48 kHz up front; longer files grow.
constexpr uint64_t kMaxReserveFrames = 28800000;

struct SoxrDeleter {
  void operator()(soxr* s) const { soxr_delete(s); }
};
using SoxrPtr = std::unique_ptr<soxr, SoxrDeleter>;

SoxrPtr MakeResampler(uint32_t inRate, uint32_t outRate, uint32_t channels) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t rt = soxr_runtime_spec(1);
  soxr_error_t err = nullptr;
  soxr_t s = soxr_create(inRate, outRate, channels, &err, &io, &q, &rt);
  if (err) {
    if (s) soxr_delete(s);
    return nullptr;
  }
  return SoxrPtr(s);
}

// Output being built: `frames` frames of `channels` samples in `samples`.
struct Sink {
  std::vector<float>& samples;
  uint32_t channels;
  uint64_t frames = 0;
  const MixMatrix* upmix = nullptr;  // applied on the way in when set

  // Room for n more frames; returns where they go.
  float* Grow(uint64_t n) {
    samples.resize((frames + n) * channels);
    return samples.data() + frames * channels;
  }
  void Append(const float* in, uint64_t n) {
    if (n == 0) return;
    float* dst = Grow(n);
    if (upmix)
      ApplyMix(*upmix, in, n, dst);
    else
      std::memcpy(dst, in, n * channels * sizeof(float));
    frames += n;
  }
};

// Feeds `n` frames (nullptr: flush) through the resampler into `sink`.
bool Resample(soxr* s, const float* in, uint64_t n, uint32_t channels, double ratio, std::vector<float>& tmp,
              Sink& sink) {
  const uint64_t room = static_cast<uint64_t>(std::ceil((in ? n : 0) * ratio)) + 4096;
  tmp.resize(room * channels);
  uint64_t used = 0;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    size_t idone = 0, odone = 0;
    soxr_error_t err = soxr_process(s, in ? in + used * channels : nullptr, in ? n - used : 0, &idone, tmp.data(),
                                    room, &odone);
    if (err) return false;
    used += idone;
    sink.Append(tmp.data(), odone);
    if (in ? used >= n && odone < room : odone == 0) return true;
  }
  return false;
}

}  // namespace

bool ConvertAudio(const float* in, uint64_t frames, uint32_t inChannels, uint32_t inRate, uint32_t outChannels,
                  uint32_t outRate, std::vector<float>& out) {
  if (!in || inChannels == 0 || inRate == 0 || outChannels == 0 || outRate == 0) return false;
  const MixMatrix m = BuildMixMatrix(inChannels, outChannels, {}, false);
  const bool mixFirst = outChannels < inChannels;
  std::vector<float> mixed;
  const float* src = in;
  uint32_t srcCh = inChannels;
  if (mixFirst) {
    mixed.resize(frames * outChannels);
    ApplyMix(m, in, frames, mixed.data());
    src = mixed.data();
    srcCh = outChannels;
  }
  out.clear();
  Sink sink{out, outChannels};
  if (!mixFirst && outChannels != inChannels) sink.upmix = &m;
  if (inRate == outRate) {
    sink.Append(src, frames);
    return true;
  }
  SoxrPtr s = MakeResampler(inRate, outRate, srcCh);
  if (!s) return false;
  const double ratio = static_cast<double>(outRate) / inRate;
  out.reserve((static_cast<uint64_t>(frames * ratio) + 64) * outChannels);
  AdviseHugePages(out.data(), out.capacity() * sizeof(float));
  std::vector<float> tmp;
  return Resample(s.get(), src, frames, srcCh, ratio, tmp, sink) &&
         Resample(s.get(), nullptr, 0, srcCh, ratio, tmp, sink);
}

bool LoadAudioFile(const char* path, AudioBuffer& out, uint32_t channels, uint32_t sampleRate,
                   std::string* refusal) {
  AudioFileReader reader;
  const bool opened = reader.Open(path);
  if (refusal) *refusal = reader.Refusal();
  if (!opened) return false;
  const uint32_t inCh = reader.Channels(), inRate = reader.SampleRate();
  const uint32_t outCh = channels ? channels : inCh;
  const uint32_t outRate = sampleRate ? sampleRate : inRate;
  const double ratio = static_cast<double>(outRate) / inRate;

  std::vector<float> result;
  const uint64_t claimed = reader.LengthFrames() ? std::min(reader.LengthFrames(), kMaxReserveFrames) : 0;
  const bool native = outCh == inCh && outRate == inRate;
  const uint64_t reserveFrames = static_cast<uint64_t>(reader.ReserveFrames(claimed) * ratio) + 64;
  result.reserve(reserveFrames * outCh);
  AdviseHugePages(result.data(), result.capacity() * sizeof(float));
  Sink sink{result, outCh};

  if (native) {
    // Native format: blocks small enough to stay in cache, appended to the
    // reserved result (growing it in place would first zero every block).
    std::vector<float> block(kNativeBlockFrames * outCh);
    for (;;) {
      const uint64_t got = reader.Read(block.data(), kNativeBlockFrames);
      if (got == 0) break;
      result.insert(result.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * outCh));
      sink.frames += got;
    }
  } else {
    const MixMatrix m = BuildMixMatrix(inCh, outCh, reader.ChannelMap(), reader.IsOgg());
    // Mix before resampling when that lowers the channel count, after
    // otherwise: the resampler then works on the fewer channels.
    const bool mixFirst = outCh < inCh;
    const uint32_t rateCh = mixFirst ? outCh : inCh;
    if (!mixFirst && outCh != inCh) sink.upmix = &m;
    SoxrPtr soxr;
    if (outRate != inRate && !(soxr = MakeResampler(inRate, outRate, rateCh))) return false;
    std::vector<float> block(kBlockFrames * inCh), mixed, tmp;
    if (mixFirst) mixed.resize(kBlockFrames * outCh);
    for (;;) {
      const uint64_t got = reader.Read(block.data(), kBlockFrames);
      if (got == 0) break;
      const float* src = block.data();
      if (mixFirst) {
        ApplyMix(m, block.data(), got, mixed.data());
        src = mixed.data();
      }
      if (soxr) {
        if (!Resample(soxr.get(), src, got, rateCh, ratio, tmp, sink)) return false;
      } else {
        sink.Append(src, got);
      }
    }
    if (soxr && !Resample(soxr.get(), nullptr, 0, rateCh, ratio, tmp, sink)) return false;
  }
  result.resize(sink.frames * outCh);
  if (sink.frames == 0) return false;

  out.channels = outCh;
  out.sampleRate = outRate;
  out.samples = std::move(result);
  return true;
}

}  // namespace sqdsp
