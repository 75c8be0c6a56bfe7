// Integrated loudness (ITU-R BS.1770 gating: K-weighting, 400 ms blocks with
// 75 % overlap, absolute gate -70 LUFS, relative gate -10 LU).
#pragma once

#include "dsp/audio_buffer.h"

namespace sqdsp {

// Sentinel for "nothing measurable" (silence, shorter than one block, empty).
constexpr double kLufsUnmeasurable = -100.0;

// Number of gating blocks (400 ms, hop 100 ms) in `frames` at `sampleRate`.
uint64_t LoudnessBlockCount(uint64_t frames, uint32_t sampleRate);

// Integrated loudness in LUFS, or -100. Pure; any thread. Every channel has
// weight 1.0 (no surround weighting).
double MeasureLufs(const AudioBuffer& buffer);

// The same over raw interleaved samples (no copy into an AudioBuffer).
double MeasureLufs(const float* interleaved, uint64_t frames, uint32_t channels, uint32_t sampleRate);

}  // namespace sqdsp
