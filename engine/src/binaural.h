// Binaural rendering of 3D in-memory voices: interaural delay, head-shadow
// low-pass and an elevation notch per ear. Parameters are computed once per
// block; the filters run per frame.
#pragma once

#include <sonorquill/sonorquill.h>

#include <cmath>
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
    // Never converts NaN or a huge value to an index.
    delay = std::fmin(std::fmax(delay, 0.0f), 63.0f);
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
// The scalar version is the reference; the vector ones read the delay line
// from a linear copy instead of the ring, so `mono` must have
// kBinauralHistory writable floats in front of it. All leave `b` with the
// same delay-line contents (the ring may be rotated) and filter state.
constexpr std::uint32_t kBinauralHistory = 64;
SQ_AUDIO_THREAD void BinauralRunScalar(BinauralState& b, const BinauralParams& p, const float* mono,
                                       std::uint32_t count, float gainLeft, float gainRight, float* out);
using BinauralRunFn = void (*)(BinauralState& b, const BinauralParams& p, const float* mono, std::uint32_t count,
                               float gainLeft, float gainRight, float* out);
#if defined(SQ_CPU_X86)
SQ_AUDIO_THREAD void BinauralRunSse(BinauralState& b, const BinauralParams& p, const float* mono, std::uint32_t count,
                                    float gainLeft, float gainRight, float* out);
#endif
#if defined(SQ_CPU_NEON)
// Both ears in one two-lane vector, the scalar kernel's operations in its order.
SQ_AUDIO_THREAD void BinauralRunNeon(BinauralState& b, const BinauralParams& p, const float* mono,
                                     std::uint32_t count, float gainLeft, float gainRight, float* out);
#endif
// The single-voice kernel of this CPU (SSE on x86-64, NEON on arm64, else
// the scalar one); the mixer calls it for voices that are not grouped.
BinauralRunFn SelectBinauralRun();

// Voices per grouped kernel call (x86-64 only; elsewhere nothing is grouped).
constexpr int kBinauralGroup = 4;
constexpr int kBinauralWideGroup = 8;

#if defined(SQ_CPU_X86)
// Four voices at once (AVX2/FMA): lanes are voice 0 left, voice 0 right,
// voice 1 left, ... so the filters' recursions of different voices overlap.
// gains[2v], gains[2v+1] are voice v's ear gains; all four add into `out`.
// Only call when cpu::HasAvx2().
SQ_AUDIO_THREAD void BinauralRun4Avx2(BinauralState* const* states, const BinauralParams* const* params,
                                      const float* const* mono, std::uint32_t count, const float* gains, float* out);

// Eight voices at once (AVX-512): the same kernel in 16 lanes. Only call
// when cpu::HasAvx512().
SQ_AUDIO_THREAD void BinauralRun8Avx512(BinauralState* const* states, const BinauralParams* const* params,
                                        const float* const* mono, std::uint32_t count, const float* gains,
                                        float* out);
#endif

}  // namespace Sonorquill
