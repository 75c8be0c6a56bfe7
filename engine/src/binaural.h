// Binaural rendering of 3D in-memory voices: interaural delay, head-shadow
// low-pass and an elevation notch per ear. Parameters are computed once per
// block; the filters run per frame.
#pragma once

#include <sonorquill/sonorquill.h>

#include <cstdint>

#include "engine_state.h"

namespace Sonorquill {

struct BinauralParams {
  float gainLeft, gainRight;
  float delayLeft, delayRight;  // target delays in samples
  float lowLeft, lowRight;      // one-pole coefficients
  float b0, b1, b2, a1, a2;     // elevation notch, shared by both ears
};

// offset = source - listener; dist = |offset|; g = voice gain; a = attenuation.
SQ_AUDIO_THREAD BinauralParams ComputeBinauralParams(const Vec3& offset, float dist, const Vec3& right,
                                                     const Vec3& up, const Vec3& forward, float g, float a,
                                                     float sampleRate);

// Feeds one mono sample through the voice's binaural state; returns the two
// ear signals before the ear gains.
SQ_AUDIO_THREAD inline void BinauralFrame(BinauralState& b, const BinauralParams& p, float mono, float& left,
                                          float& right) {
  const std::int32_t index = (b.writeIndex + 1) & 63;
  b.ring[index] = mono;
  b.writeIndex = index;
  b.delayLeft += 0.002f * (p.delayLeft - b.delayLeft);
  b.delayRight += 0.002f * (p.delayRight - b.delayRight);
  const auto tap = [&](float delay) {
    const auto whole = static_cast<std::int32_t>(delay);
    const float frac = delay - static_cast<float>(whole);
    const float x0 = b.ring[(index - whole) & 63];
    const float x1 = b.ring[(index - whole - 1) & 63];
    return x0 + (x1 - x0) * frac;
  };
  b.lowLeft += p.lowLeft * (tap(b.delayLeft) - b.lowLeft);
  b.lowRight += p.lowRight * (tap(b.delayRight) - b.lowRight);
  const float xl = b.lowLeft;
  const float yl = p.b0 * xl + b.biquadLeft[0];
  b.biquadLeft[0] = p.b1 * xl - p.a1 * yl + b.biquadLeft[1];
  b.biquadLeft[1] = p.b2 * xl - p.a2 * yl;
  const float xr = b.lowRight;
  const float yr = p.b0 * xr + b.biquadRight[0];
  b.biquadRight[0] = p.b1 * xr - p.a1 * yr + b.biquadRight[1];
  b.biquadRight[1] = p.b2 * xr - p.a2 * yr;
  left = yl;
  right = yr;
}

// Runs `count` frames of mono input through the filters and adds
// (gainLeft x left ear, gainRight x right ear) to the interleaved `out`.
// The scalar version is the reference; the SSE one keeps both ears in one
// register. Both leave `b` in the same state.
SQ_AUDIO_THREAD void BinauralRunScalar(BinauralState& b, const BinauralParams& p, const float* mono,
                                       std::uint32_t count, float gainLeft, float gainRight, float* out);
SQ_AUDIO_THREAD void BinauralRunSse(BinauralState& b, const BinauralParams& p, const float* mono, std::uint32_t count,
                                    float gainLeft, float gainRight, float* out);

}  // namespace Sonorquill
