// Test signals for the loudness tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/audio_buffer.h"

namespace sqtest {

// Appends `seconds` of a sine at `dbfs` peak level in every channel.
inline void AppendSine(sqdsp::AudioBuffer& b, double freq, double dbfs, double seconds) {
  const double amp = std::pow(10.0, dbfs / 20.0);
  const uint64_t frames = static_cast<uint64_t>(seconds * b.sampleRate + 0.5);
  const uint64_t start = b.FrameCount();
  for (uint64_t i = 0; i < frames; ++i) {
    const float v = static_cast<float>(amp * std::sin(2.0 * M_PI * freq * static_cast<double>(start + i) / b.sampleRate));
    for (uint32_t c = 0; c < b.channels; ++c) b.samples.push_back(v);
  }
}

// Appends `seconds` of uniform white noise of peak `dbfs`, independent per channel.
inline void AppendNoise(sqdsp::AudioBuffer& b, double dbfs, double seconds, uint32_t& seed) {
  const double amp = std::pow(10.0, dbfs / 20.0);
  const uint64_t frames = static_cast<uint64_t>(seconds * b.sampleRate + 0.5);
  for (uint64_t i = 0; i < frames * b.channels; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double u = (seed >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0;
    b.samples.push_back(static_cast<float>(amp * u));
  }
}

inline sqdsp::AudioBuffer Empty(uint32_t channels, uint32_t rate) {
  sqdsp::AudioBuffer b;
  b.channels = channels;
  b.sampleRate = rate;
  return b;
}

}  // namespace sqtest
