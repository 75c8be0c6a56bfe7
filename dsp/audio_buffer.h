// Audio buffers and whole-file decoding.
//
// AudioBuffer holds interleaved 32-bit float samples; frame i, channel c is
// samples[i * channels + c]. LoadAudioFile decodes WAV, FLAC, Ogg Vorbis and
// MP3 (libsndfile; Ogg Vorbis through vorbis_decoder.h where it can), converts the rate with libsoxr's high-quality recipe and
// the channel count with the downmix documented in channel_mix.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sqdsp {

struct AudioBuffer {
  uint32_t channels = 2;
  uint32_t sampleRate = 48000;
  std::vector<float> samples;

  // samples.size() / channels; 0 when channels is 0.
  uint64_t FrameCount() const { return channels ? samples.size() / channels : 0; }
};

// Decodes the whole file at `channels` and `sampleRate` (0 keeps the file's
// own). Returns true only when at least one frame was produced; on failure
// `out` is unchanged. Thread-safe (no shared state). `refusal`, when given,
// receives the reason a readable file was refused (an absurd sample rate),
// "" otherwise.
bool LoadAudioFile(const char* path, AudioBuffer& out, uint32_t channels, uint32_t sampleRate,
                   std::string* refusal = nullptr);

// Converts interleaved audio to another channel count and rate (libsoxr,
// high quality). Mono to many copies the channel to every output; many to
// stereo uses the standard downmix of channel_mix.h; other counts map
// channel c to c and fill missing ones with silence. False when a count or rate is 0 or the
// resampler fails; `out` then holds nothing useful.
bool ConvertAudio(const float* in, uint64_t frames, uint32_t inChannels, uint32_t inRate,
                  uint32_t outChannels, uint32_t outRate, std::vector<float>& out);

}  // namespace sqdsp
