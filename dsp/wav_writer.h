// WAV writer (libsndfile): 32-bit float, or 16-bit PCM for sketches handed
// to a game's folder. Used for backups, adopted bank events and sketches.
#pragma once

#include <cstdint>
#include <string>

#include "dsp/audio_buffer.h"

namespace sqdsp {

// Writes `frames` interleaved frames as a 32-bit float WAV file, replacing
// any existing file. True only when every frame was written; on failure
// `error` (when given) receives the reason and a partial file is removed.
bool WriteWavFloat(const std::string& path, const float* interleaved, uint64_t frames,
                   uint32_t channels, uint32_t sampleRate, std::string* error = nullptr);

// The same for a whole buffer (its channel count and rate).
bool WriteWavFloat(const std::string& path, const AudioBuffer& buffer, std::string* error = nullptr);

enum class WavSamples { Float32, Pcm16 };

// Writes the WAV file into `fd`, an open, empty, seekable file that stays
// open (the caller syncs, closes and names it). 16-bit samples are clipped
// to full scale rather than wrapped. True only when every frame was written.
bool WriteWavTo(int fd, const float* interleaved, uint64_t frames, uint32_t channels, uint32_t sampleRate,
                WavSamples samples, std::string* error = nullptr);

}  // namespace sqdsp
