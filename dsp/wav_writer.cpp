/*
 * Writes interleaved float samples as WAV through libsndfile, either to a named path or into an
 * open descriptor. Both public writers pass a shared template a lambda that opens the SNDFILE. The
 * template checks the format, picks plain WAV or RF64 by data size, writes in blocks and closes,
 * returning an empty string or the reason for failure. Only the path writer deletes a failed file,
 * and only when it was actually opened.
 */
#include "dsp/wav_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>

namespace sqdsp {

namespace {

// Writes the samples through the file `open` gives libsndfile for the
// format it is handed. "" on success, otherwise why; `opened` says whether
// the file was opened (and so may hold a partial write).
template <typename Open>
std::string WriteWith(Open open, const float* interleaved, uint64_t frames, uint32_t channels, uint32_t sampleRate,
                      WavSamples samples, bool& opened) {
  opened = false;
  if (channels == 0 || sampleRate == 0) return "invalid format";
  if (frames > 0 && !interleaved) return "no samples";
  SF_INFO info{};
  info.channels = static_cast<int>(channels);
  info.samplerate = static_cast<int>(sampleRate);
  // Plain WAV tops out at 4 GiB of data; larger sounds need RF64.
  const uint64_t dataBytes = frames * channels * (samples == WavSamples::Pcm16 ? 2u : sizeof(float));
  info.format = (dataBytes > 0xFFFFF000ull ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
                (samples == WavSamples::Pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
  SNDFILE* f = open(info);
  // With a null handle, sf_strerror reports why the last open failed.
  if (!f) return sf_strerror(nullptr);
  opened = true;
  if (samples == WavSamples::Pcm16) sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  constexpr uint64_t kBlock = 65536;
  uint64_t written = 0;
  while (written < frames) {
    const uint64_t n = std::min(kBlock, frames - written);
    sf_count_t got = sf_writef_float(f, interleaved + written * channels, static_cast<sf_count_t>(n));
    // A short write ends the loop with written below frames, which selects the file's own error
    // message below.
    if (got != static_cast<sf_count_t>(n)) break;
    written += n;
  }
  std::string why = written < frames ? sf_strerror(f) : std::string();
  // A failed close is reported only when no earlier reason was set.
  if (sf_close(f) != 0 && why.empty()) why = "close failed";
  return why;
}

}  // namespace

bool WriteWavFloat(const std::string& path, const float* interleaved, uint64_t frames, uint32_t channels,
                   uint32_t sampleRate, std::string* error) {
  bool opened = false;
  const std::string why = WriteWith([&](SF_INFO& info) { return sf_open(path.c_str(), SFM_WRITE, &info); },
                                    interleaved, frames, channels, sampleRate, WavSamples::Float32, opened);
  if (why.empty()) return true;
  // When the open failed, any file already at the path is left alone.
  if (opened) std::remove(path.c_str());  // no half-written file stays behind
  if (error) *error = why;
  return false;
}

bool WriteWavTo(int fd, const float* interleaved, uint64_t frames, uint32_t channels, uint32_t sampleRate,
                WavSamples samples, std::string* error) {
  bool opened = false;
  // SF_FALSE keeps the descriptor open after sf_close, since the caller owns it.
  const std::string why = WriteWith([&](SF_INFO& info) { return sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE); },
                                    interleaved, frames, channels, sampleRate, samples, opened);
  if (why.empty()) return true;
  if (error) *error = why;
  return false;
}

bool WriteWavFloat(const std::string& path, const AudioBuffer& buffer, std::string* error) {
  return WriteWavFloat(path, buffer.samples.data(), buffer.FrameCount(), buffer.channels, buffer.sampleRate,
                       error);
}

}  // namespace sqdsp
