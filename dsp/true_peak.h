// True peak: the largest absolute value a sound reaches between its samples
// as well as on them, in dBTP. Each channel is upsampled with the 48-tap
// polyphase interpolator of ITU-R BS.1770 (four times below 96 kHz, twice
// from 96 kHz, not at all from 192 kHz); the signal is taken as silent
// before its first and after its last frame, so what an abrupt end rings
// into is counted too. The samples themselves count as well, so the true
// peak is never below the sample peak.
#pragma once

#include <cstdint>

#include "dsp/audio_buffer.h"

namespace sqdsp {

// Reported for silence (and for nothing to measure): far below any sound.
constexpr double kTruePeakSilent = -200.0;

// How many interpolated values per sample at `sampleRate`: 4, 2 or 1.
uint32_t TruePeakOversampling(uint32_t sampleRate);

// Linear true peak over every channel (0 for silence). NaN samples are
// ignored; an infinite sample gives infinity. Pure; any thread.
double TruePeakLinear(const float* interleaved, uint64_t frames, uint32_t channels, uint32_t sampleRate);

// The same computed one value at a time (the reference for the vector
// kernel; equal to it within float rounding).
double TruePeakLinearScalar(const float* interleaved, uint64_t frames, uint32_t channels, uint32_t sampleRate);

// 20 log10 of a linear peak, or kTruePeakSilent at or below -200 dB.
double PeakToDb(double linear);

// True peak in dBTP.
double MeasureTruePeak(const float* interleaved, uint64_t frames, uint32_t channels, uint32_t sampleRate);
double MeasureTruePeak(const AudioBuffer& buffer);

}  // namespace sqdsp
