// Whole-file decoding: libsndfile reads, the channel matrix of
// channel_mix.h converts, libsoxr (high-quality recipe) changes the rate.
#include <soxr.h>

#include <algorithm>
#include <cmath>

#include "dsp/audio_buffer.h"
#include "dsp/audio_file_reader.h"
#include "dsp/channel_mix.h"

namespace sqdsp {

namespace {

constexpr uint64_t kReadBlockFrames = 65536;
// Reserve at most ten minutes at 48 kHz up front; longer files grow.
constexpr uint64_t kMaxReserveFrames = 28800000;

// Reads every frame of an open reader into `samples` (native format).
uint64_t ReadAll(AudioFileReader& reader, std::vector<float>& samples) {
  const uint64_t ch = reader.Channels();
  const uint64_t want = reader.LengthFrames() ? std::min(reader.LengthFrames(), kMaxReserveFrames) : 0;
  samples.clear();
  samples.reserve(reader.ReserveFrames(want) * ch);
  uint64_t frames = 0;
  for (;;) {
    // Read straight into the vector's tail; shrink back after the read.
    samples.resize((frames + kReadBlockFrames) * ch);
    uint64_t got = reader.Read(samples.data() + frames * ch, kReadBlockFrames);
    frames += got;
    if (got == 0) break;
  }
  samples.resize(frames * ch);
  return frames;
}

bool Resample(const float* in, uint64_t inFrames, uint32_t channels, uint32_t inRate, uint32_t outRate,
              std::vector<float>& out) {
  const double ratio = static_cast<double>(outRate) / inRate;
  const uint64_t cap = static_cast<uint64_t>(std::ceil(inFrames * ratio)) + 64;
  out.resize(cap * channels);
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t rt = soxr_runtime_spec(1);
  size_t done = 0;
  soxr_error_t err = soxr_oneshot(inRate, outRate, channels, in, inFrames, nullptr,
                                  out.data(), cap, &done, &io, &q, &rt);
  if (err) return false;
  out.resize(done * channels);
  return true;
}

// Converts `samples` (inCh channels) in place to outCh channels at outRate.
bool Convert(std::vector<float>& samples, uint32_t inCh, uint32_t inRate, uint32_t outCh, uint32_t outRate,
             const MixMatrix& m) {
  std::vector<float> tmp;
  uint32_t curCh = inCh;
  auto mix = [&] {
    const uint64_t n = samples.size() / inCh;
    tmp.resize(n * outCh);
    ApplyMix(m, samples.data(), n, tmp.data());
    samples.swap(tmp);
    curCh = outCh;
  };
  // Mix before resampling when that lowers the channel count, after otherwise:
  // the resampler then works on the fewer channels.
  if (outCh < inCh) mix();
  if (outRate != inRate) {
    if (!Resample(samples.data(), samples.size() / curCh, curCh, inRate, outRate, tmp)) return false;
    samples.swap(tmp);
  }
  if (curCh != outCh) mix();
  return true;
}

}  // namespace

bool ConvertAudio(const float* in, uint64_t frames, uint32_t inChannels, uint32_t inRate, uint32_t outChannels,
                  uint32_t outRate, std::vector<float>& out) {
  if (!in || inChannels == 0 || inRate == 0 || outChannels == 0 || outRate == 0) return false;
  out.assign(in, in + frames * inChannels);
  return Convert(out, inChannels, inRate, outChannels, outRate, BuildMixMatrix(inChannels, outChannels, {}, false));
}

bool LoadAudioFile(const char* path, AudioBuffer& out, uint32_t channels, uint32_t sampleRate) {
  AudioFileReader reader;
  if (!reader.Open(path)) return false;
  const uint32_t inCh = reader.Channels(), inRate = reader.SampleRate();
  const uint32_t outCh = channels ? channels : inCh;
  const uint32_t outRate = sampleRate ? sampleRate : inRate;

  std::vector<float> samples;
  const uint64_t frames = ReadAll(reader, samples);
  if (frames == 0) return false;

  if (outCh != inCh || outRate != inRate) {
    const MixMatrix m = BuildMixMatrix(inCh, outCh, reader.ChannelMap(), reader.IsOgg());
    if (!Convert(samples, inCh, inRate, outCh, outRate, m)) return false;
  }
  if (samples.size() < outCh) return false;

  out.channels = outCh;
  out.sampleRate = outRate;
  out.samples = std::move(samples);
  return true;
}

}  // namespace sqdsp
