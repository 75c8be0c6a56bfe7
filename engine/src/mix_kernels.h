// Inner loops of the mixer. Each vectorised kernel has its plain scalar
// reference beside it; tests run both on the same input and compare.
#pragma once

#include <cstdint>

#include "cpu/cpu_features.h"

#ifndef SQ_AUDIO_THREAD
#define SQ_AUDIO_THREAD
#endif

namespace Sonorquill {

// Adds `count` output frames of a stereo source read with linear
// interpolation at positions pos + k * step (k = 0..count-1), scaled by
// (gainLeft, gainRight), to the interleaved `out`. The caller guarantees that
// frame floor(pos + (count-1) * step) + 1 exists in `source`, which holds
// `sourceFrames` frames (kernels never read past them).
// `upcoming` (may be null) is memory the caller reads next, the next voice's
// samples: a kernel may prefetch one 64-byte line of it from its start for
// every eight output frames, so that it arrives while this voice mixes (only
// a prefetch: it is never read, and no bound is checked).
using MixLinearFn = void (*)(const float* source, std::uint64_t sourceFrames, double pos, double step,
                             std::uint32_t count, float gainLeft, float gainRight, float* out,
                             const char* upcoming);

SQ_AUDIO_THREAD void MixLinearScalar(const float* source, std::uint64_t sourceFrames, double pos, double step,
                                     std::uint32_t count, float gainLeft, float gainRight, float* out,
                                     const char* upcoming = nullptr);
#if defined(SQ_CPU_X86)
// AVX2/FMA: four frames per step, each frame's two source frames fetched by
// one 16-byte load. Only call when cpu::HasAvx2().
SQ_AUDIO_THREAD void MixLinearAvx2(const float* source, std::uint64_t sourceFrames, double pos, double step,
                                   std::uint32_t count, float gainLeft, float gainRight, float* out,
                                   const char* upcoming = nullptr);
// AVX-512: eight frames per step for pitches up to 1.5, picked by two-register
// permutes from 16 contiguous frames (no gathers); other pitches go to AVX2.
// Only call when cpu::HasAvx512().
SQ_AUDIO_THREAD void MixLinearAvx512(const float* source, std::uint64_t sourceFrames, double pos, double step,
                                     std::uint32_t count, float gainLeft, float gainRight, float* out,
                                     const char* upcoming = nullptr);
#endif
#if defined(SQ_CPU_NEON)
// NEON: two frames per step, the scalar kernel's arithmetic in the same order
// (no fused multiply-add), so the same bytes.
SQ_AUDIO_THREAD void MixLinearNeon(const float* source, std::uint64_t sourceFrames, double pos, double step,
                                   std::uint32_t count, float gainLeft, float gainRight, float* out,
                                   const char* upcoming = nullptr);
#endif
// The fastest kernel this CPU runs; chosen once, any thread.
MixLinearFn SelectMixLinear();
// Its name: "avx512", "avx2", "neon" or "scalar".
const char* MixLinearName(MixLinearFn kernel);

// out += (gainLeft, gainRight) x source, `frames` interleaved stereo frames
// (plain frames, no interpolation: the streamed voices' ring). A NaN or
// infinite source sample counts as 0 (streamed PCM comes from the file as it
// is). A multiply then an add per sample, never fused, so every version gives
// the same bytes.
using AddScaledStereoFn = void (*)(const float* source, std::uint32_t frames, float gainLeft, float gainRight,
                                   float* out);
SQ_AUDIO_THREAD void AddScaledStereoScalar(const float* source, std::uint32_t frames, float gainLeft,
                                           float gainRight, float* out);
#if defined(SQ_CPU_X86)
// SSE is part of x86-64: no check. AVX2 only when cpu::HasAvx2().
SQ_AUDIO_THREAD void AddScaledStereoSse(const float* source, std::uint32_t frames, float gainLeft, float gainRight,
                                        float* out);
SQ_AUDIO_THREAD void AddScaledStereoAvx2(const float* source, std::uint32_t frames, float gainLeft, float gainRight,
                                         float* out);
#endif
#if defined(SQ_CPU_NEON)
SQ_AUDIO_THREAD void AddScaledStereoNeon(const float* source, std::uint32_t frames, float gainLeft, float gainRight,
                                         float* out);
#endif
// The widest version this CPU runs; chosen once, any thread.
AddScaledStereoFn SelectAddScaledStereo();

// mono[k] = stereo[2k] + stereo[2k+1] for `frames` frames: the binaural
// filters' input. FoldToMono runs the vector instructions the architecture
// always has (SSE, NEON); FoldToMonoScalar is its reference (same bytes).
SQ_AUDIO_THREAD void FoldToMono(const float* stereo, std::uint32_t frames, float* mono);
SQ_AUDIO_THREAD void FoldToMonoScalar(const float* stereo, std::uint32_t frames, float* mono);

// out[i] *= gain for `samples` samples; peaks of the left and right channels
// (NaN for a channel that holds a NaN).
SQ_AUDIO_THREAD void ScaleInterleaved(float* out, std::uint32_t samples, float gain);
// StereoPeaks runs the vector instructions the architecture always has (SSE,
// NEON); StereoPeaksScalar is its reference.
SQ_AUDIO_THREAD void StereoPeaks(const float* out, std::uint32_t frames, float& left, float& right);
SQ_AUDIO_THREAD void StereoPeaksScalar(const float* out, std::uint32_t frames, float& left, float& right);

}  // namespace Sonorquill
