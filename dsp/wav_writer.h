// 32-bit float WAV writer (libsndfile). Used for backups, adopted bank
// events and rendered sketches.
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

}  // namespace sqdsp
