#include "dsp/wav_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>

namespace sqdsp {

bool WriteWavFloat(const std::string& path, const float* interleaved, uint64_t frames, uint32_t channels,
                   uint32_t sampleRate, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (channels == 0 || sampleRate == 0) return fail("invalid format");
  if (frames > 0 && !interleaved) return fail("no samples");
  SF_INFO info{};
  info.channels = static_cast<int>(channels);
  info.samplerate = static_cast<int>(sampleRate);
  // Plain WAV tops out at 4 GiB of data; larger sounds need RF64.
  const uint64_t dataBytes = frames * channels * sizeof(float);
  info.format = (dataBytes > 0xFFFFF000ull ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return fail(sf_strerror(nullptr));
  constexpr uint64_t kBlock = 65536;
  uint64_t written = 0;
  while (written < frames) {
    const uint64_t n = std::min(kBlock, frames - written);
    sf_count_t got = sf_writef_float(f, interleaved + written * channels, static_cast<sf_count_t>(n));
    if (got != static_cast<sf_count_t>(n)) break;
    written += n;
  }
  std::string why = written < frames ? sf_strerror(f) : std::string();
  if (sf_close(f) != 0 && why.empty()) why = "close failed";
  if (!why.empty()) {
    std::remove(path.c_str());
    return fail(why);
  }
  return true;
}

bool WriteWavTo(int fd, const float* interleaved, uint64_t frames, uint32_t channels, uint32_t sampleRate,
                WavSamples samples, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (channels == 0 || sampleRate == 0) return fail("invalid format");
  if (frames > 0 && !interleaved) return fail("no samples");
  SF_INFO info{};
  info.channels = static_cast<int>(channels);
  info.samplerate = static_cast<int>(sampleRate);
  const uint64_t dataBytes = frames * channels * (samples == WavSamples::Pcm16 ? 2u : sizeof(float));
  info.format = (dataBytes > 0xFFFFF000ull ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
                (samples == WavSamples::Pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
  SNDFILE* f = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!f) return fail(sf_strerror(nullptr));
  if (samples == WavSamples::Pcm16) sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  constexpr uint64_t kBlock = 65536;
  uint64_t written = 0;
  while (written < frames) {
    const uint64_t n = std::min(kBlock, frames - written);
    sf_count_t got = sf_writef_float(f, interleaved + written * channels, static_cast<sf_count_t>(n));
    if (got != static_cast<sf_count_t>(n)) break;
    written += n;
  }
  std::string why = written < frames ? sf_strerror(f) : std::string();
  if (sf_close(f) != 0 && why.empty()) why = "close failed";
  return why.empty() ? true : fail(why);
}

bool WriteWavFloat(const std::string& path, const AudioBuffer& buffer, std::string* error) {
  return WriteWavFloat(path, buffer.samples.data(), buffer.FrameCount(), buffer.channels, buffer.sampleRate,
                       error);
}

}  // namespace sqdsp
