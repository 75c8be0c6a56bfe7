#include "mix_kernels.h"

#if defined(SQ_CPU_X86)
// GCC 12's AVX-512 headers start results from _mm512_undefined_*(), which
// -Wmaybe-uninitialized reports at every use of the intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif
#if defined(SQ_CPU_NEON)
#include <arm_neon.h>
#endif

#include <cmath>
#include <cstring>
#include <limits>

#include "finite_samples.h"

namespace Sonorquill {

SQ_AUDIO_THREAD void MixLinearScalar(const float* source, std::uint64_t /*sourceFrames*/, double pos, double step,
                                     std::uint32_t count, float gainLeft, float gainRight, float* out,
                                     const char* /*upcoming*/) {
  for (std::uint32_t k = 0; k < count; ++k) {
    const double p = pos + static_cast<double>(k) * step;
    const auto i = static_cast<std::int64_t>(p);
    const float f = static_cast<float>(p - static_cast<double>(i));
    const float* a = source + 2 * i;
    const float left = a[0] + (a[2] - a[0]) * f;
    const float right = a[1] + (a[3] - a[1]) * f;
    out[2 * k] += gainLeft * left;
    out[2 * k + 1] += gainRight * right;
  }
}

#if defined(SQ_CPU_X86)
namespace {
// Voices read their sources as sequential streams, but hundreds of them at
// once, more than the hardware prefetchers follow. The kernels ask for the
// line kPrefetchFrames ahead of where they read, except where the AVX2
// kernel streams in the next voice's samples (`upcoming`): then its own were
// streamed in by the voice before it, which leaves a whole voice's mixing
// time for the lines to arrive and measured faster.
constexpr std::int64_t kPrefetchFrames = 256;
SQ_AUDIO_THREAD inline void PrefetchAhead(const float* source, std::uint64_t sourceFrames, std::int64_t frame) {
  const std::int64_t ahead = frame + kPrefetchFrames;
  if (static_cast<std::uint64_t>(ahead) < sourceFrames) {
    _mm_prefetch(reinterpret_cast<const char*>(source + 2 * ahead), _MM_HINT_T0);
  }
}

// A voice's read position in 32.32 fixed point, four output frames at a
// time: `at` (scalar, for the addresses) and `fractions`, the fractional
// halves of at + j * delta for the four frames, each twice (f0 f0 f1 f1 |
// f2 f2 f3 f3: one per channel). The halves wrap by themselves as 32-bit
// lanes.
struct FixedPosition {
  std::uint64_t at;
  std::uint64_t delta;
  __m256i fractions;
};

// Mixes four output frames at `position` and moves it past them. Each frame
// reads two neighbouring source frames, (left, right, next left, next
// right), with one 16-byte load; two unpacks then sort them into the frames
// below and above. Plain loads keep several in flight where gathers would
// queue, and the integer positions spare the conversions that double
// positions need.
template <bool kReadAhead>
__attribute__((target("avx2,fma"))) SQ_AUDIO_THREAD inline void MixFourFrames(const float* source,
                                                                              FixedPosition& position,
                                                                              __m256i advanceFractions,
                                                                              __m256 gains, float* out) {
  const std::uint64_t at = position.at;
  const std::uint64_t delta = position.delta;
  const float* f0 = source + 2 * (at >> 32);
  const float* f1 = source + 2 * ((at + delta) >> 32);
  const float* f2 = source + 2 * ((at + 2 * delta) >> 32);
  const float* f3 = source + 2 * ((at + 3 * delta) >> 32);
  if (kReadAhead) {
    // A prefetch never faults: past the end of the source it only takes a slot.
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(f0) + 8 * kPrefetchFrames),
                 _MM_HINT_T0);
  }
  // The fractions' top 24 bits: a float holds them exactly.
  const __m256 frac = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(position.fractions, 8)),
                                    _mm256_set1_ps(1.0f / 16777216.0f));
  // (frame 0 | frame 2) and (frame 1 | frame 3), each with its neighbour.
  const __m256d even = _mm256_castps_pd(_mm256_setr_m128(_mm_loadu_ps(f0), _mm_loadu_ps(f2)));
  const __m256d odd = _mm256_castps_pd(_mm256_setr_m128(_mm_loadu_ps(f1), _mm_loadu_ps(f3)));
  const __m256 a = _mm256_castpd_ps(_mm256_unpacklo_pd(even, odd));
  const __m256 b = _mm256_castpd_ps(_mm256_unpackhi_pd(even, odd));
  const __m256 sample = _mm256_fmadd_ps(_mm256_sub_ps(b, a), frac, a);
  _mm256_storeu_ps(out, _mm256_fmadd_ps(sample, gains, _mm256_loadu_ps(out)));
  position.at = at + 4 * delta;
  position.fractions = _mm256_add_epi32(position.fractions, advanceFractions);
}
}  // namespace

// Positions in 32.32 fixed point (the scalar kernel's double positions to
// within 2^-32 of a frame per step), four output frames at a time.
__attribute__((target("avx2,fma"))) SQ_AUDIO_THREAD void MixLinearAvx2(const float* source,
                                                                      std::uint64_t sourceFrames, double pos,
                                                                      double step, std::uint32_t count,
                                                                      float gainLeft, float gainRight, float* out,
                                                                      const char* upcoming) {
  std::uint32_t k = 0;
  if (count >= 4 && pos >= 0.0 && step >= 0.0 && pos + static_cast<double>(count) * step < 2147483000.0) {
    constexpr double kOne = 4294967296.0;
    const auto first = static_cast<std::uint64_t>(std::llround(pos * kOne));
    const auto delta = static_cast<std::uint64_t>(std::llround(step * kOne));
    std::uint32_t groups = count / 4;
    // Rounded positions may reach one frame further than the double ones the
    // caller counted on: keep the last group's reads inside the source.
    while (groups > 0 && ((first + (4 * std::uint64_t{groups} - 1) * delta) >> 32) + 1 >= sourceFrames) --groups;
    const __m256 gains = _mm256_setr_ps(gainLeft, gainRight, gainLeft, gainRight, gainLeft, gainRight, gainLeft,
                                        gainRight);
    const auto fraction = [](std::uint64_t at) { return static_cast<int>(static_cast<std::uint32_t>(at)); };
    FixedPosition position{first, delta,
                           _mm256_setr_epi32(fraction(first), fraction(first), fraction(first + delta),
                                             fraction(first + delta), fraction(first + 2 * delta),
                                             fraction(first + 2 * delta), fraction(first + 3 * delta),
                                             fraction(first + 3 * delta))};
    const __m256i advanceFractions = _mm256_set1_epi32(fraction(4 * delta));
    float* const end = out + 8 * std::size_t{groups};
    float* o = out;
    if (upcoming != nullptr) {
      // One line of what comes next for every two groups (eight frames).
      auto line = reinterpret_cast<std::uintptr_t>(upcoming);
      float* const pairsEnd = out + 16 * std::size_t{groups / 2};
      for (; o != pairsEnd; o += 16, line += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
        MixFourFrames<false>(source, position, advanceFractions, gains, o);
        MixFourFrames<false>(source, position, advanceFractions, gains, o + 8);
      }
    } else {
      // Nothing of what comes next is known: read ahead within this voice.
      for (; o != end; o += 8) MixFourFrames<true>(source, position, advanceFractions, gains, o);
    }
    for (; o != end; o += 8) MixFourFrames<false>(source, position, advanceFractions, gains, o);
    k = 4 * groups;
  }
  if (k < count) {
    MixLinearScalar(source, sourceFrames, pos + static_cast<double>(k) * step, step, count - k, gainLeft, gainRight,
                    out + 2 * k, nullptr);
  }
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma"))) SQ_AUDIO_THREAD void MixLinearAvx512(
    const float* source, std::uint64_t sourceFrames, double pos, double step, std::uint32_t count, float gainLeft,
    float gainRight, float* out, const char* upcoming) {
  std::uint32_t k = 0;
  // Eight output frames span at most floor(7 * 1.5) + 2 = 12 source frames.
  if (step > 0.0 && step <= 1.5 && pos + static_cast<double>(count) * step < 2147483000.0) {
    const __m512i duplicate = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i channel = _mm512_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1);
    const __m512i two = _mm512_set1_epi32(2);
    const __m512 gains = _mm512_setr_ps(gainLeft, gainRight, gainLeft, gainRight, gainLeft, gainRight, gainLeft,
                                        gainRight, gainLeft, gainRight, gainLeft, gainRight, gainLeft, gainRight,
                                        gainLeft, gainRight);
    const __m512d lane = _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7);
    const __m512d stepV = _mm512_set1_pd(step);
    const __m512d posV = _mm512_set1_pd(pos);
    for (; k + 8 <= count; k += 8) {
      // Same arithmetic as the scalar kernel: pos + double(k + j) * step.
      const __m512d index = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(k)), lane);
      const __m512d p = _mm512_add_pd(posV, _mm512_mul_pd(index, stepV));
      const __m256i whole = _mm512_cvttpd_epi32(p);
      const std::int32_t first = _mm256_cvtsi256_si32(whole);
      if (static_cast<std::uint64_t>(first) + 16 > sourceFrames) break;  // the loads would pass the end
      PrefetchAhead(source, sourceFrames, first);
      if (upcoming != nullptr) {
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(upcoming) + 8 * k), _MM_HINT_T0);
      }
      const __m256 frac8 = _mm512_cvtpd_ps(_mm512_sub_pd(p, _mm512_cvtepi32_pd(whole)));
      const __m256i offset8 = _mm256_sub_epi32(whole, _mm256_set1_epi32(first));
      const __m512i offset = _mm512_permutexvar_epi32(duplicate, _mm512_castsi256_si512(offset8));
      const __m512i pickA = _mm512_add_epi32(_mm512_add_epi32(offset, offset), channel);
      const __m512i pickB = _mm512_add_epi32(pickA, two);
      const float* base = source + 2 * static_cast<std::int64_t>(first);
      const __m512 low = _mm512_loadu_ps(base);
      const __m512 high = _mm512_loadu_ps(base + 16);
      const __m512 a = _mm512_permutex2var_ps(low, pickA, high);
      const __m512 b = _mm512_permutex2var_ps(low, pickB, high);
      const __m512 frac = _mm512_permutexvar_ps(duplicate, _mm512_castps256_ps512(frac8));
      const __m512 sample = _mm512_fmadd_ps(_mm512_sub_ps(b, a), frac, a);
      _mm512_storeu_ps(out + 2 * k, _mm512_fmadd_ps(sample, gains, _mm512_loadu_ps(out + 2 * k)));
    }
  }
  if (k < count) {
    MixLinearAvx2(source, sourceFrames, pos + static_cast<double>(k) * step, step, count - k, gainLeft, gainRight,
                  out + 2 * k, nullptr);
  }
}

#endif  // SQ_CPU_X86

#if defined(SQ_CPU_NEON)
SQ_AUDIO_THREAD void MixLinearNeon(const float* source, std::uint64_t sourceFrames, double pos, double step,
                                   std::uint32_t count, float gainLeft, float gainRight, float* out,
                                   const char* upcoming) {
  std::uint32_t k = 0;
  const float32x4_t gains = {gainLeft, gainRight, gainLeft, gainRight};
  const float64x2_t stepV = vdupq_n_f64(step);
  const float64x2_t posV = vdupq_n_f64(pos);
  for (; k + 2 <= count; k += 2) {
    if (upcoming != nullptr && k % 8 == 0) {
      __builtin_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(upcoming) + 8 * k));
    }
    // pos + double(k + j) * step, rounded as the scalar kernel rounds it.
    const float64x2_t index = {static_cast<double>(k), static_cast<double>(k + 1)};
    const float64x2_t p = vaddq_f64(posV, vmulq_f64(index, stepV));
    const int64x2_t whole = vcvtq_s64_f64(p);
    const float32x2_t frac2 = vcvt_f32_f64(vsubq_f64(p, vcvtq_f64_s64(whole)));
    const float* a0 = source + 2 * vgetq_lane_s64(whole, 0);
    const float* a1 = source + 2 * vgetq_lane_s64(whole, 1);
    const float32x4_t a = vcombine_f32(vld1_f32(a0), vld1_f32(a1));
    const float32x4_t b = vcombine_f32(vld1_f32(a0 + 2), vld1_f32(a1 + 2));
    const float32x4_t frac = vcombine_f32(vdup_lane_f32(frac2, 0), vdup_lane_f32(frac2, 1));
    const float32x4_t sample = vaddq_f32(a, vmulq_f32(vsubq_f32(b, a), frac));
    vst1q_f32(out + 2 * k, vaddq_f32(vld1q_f32(out + 2 * k), vmulq_f32(gains, sample)));
  }
  if (k < count) {
    MixLinearScalar(source, sourceFrames, pos + static_cast<double>(k) * step, step, count - k, gainLeft, gainRight,
                    out + 2 * k, nullptr);
  }
}
#endif  // SQ_CPU_NEON

MixLinearFn SelectMixLinear() {
#if defined(SQ_CPU_X86)
  if (cpu::HasAvx512()) return MixLinearAvx512;
  if (cpu::HasAvx2()) return MixLinearAvx2;
#elif defined(SQ_CPU_NEON)
  return MixLinearNeon;
#endif
  return MixLinearScalar;
}

const char* MixLinearName(MixLinearFn kernel) {
#if defined(SQ_CPU_X86)
  if (kernel == MixLinearAvx512) return "avx512";
  if (kernel == MixLinearAvx2) return "avx2";
#elif defined(SQ_CPU_NEON)
  if (kernel == MixLinearNeon) return "neon";
#endif
  return "scalar";
}

SQ_AUDIO_THREAD void AddScaledStereoScalar(const float* source, std::uint32_t frames, float gainLeft,
                                           float gainRight, float* out) {
  for (std::uint32_t k = 0; k < frames; ++k) {
    out[2 * k] += gainLeft * FiniteOrZero(source[2 * k]);
    out[2 * k + 1] += gainRight * FiniteOrZero(source[2 * k + 1]);
  }
}

// The vector versions clear a sample whose exponent bits are all set (NaN,
// infinity): an integer compare and a mask, free beside the ring's reads.
#if defined(SQ_CPU_X86)
namespace {
__m128 FiniteOrZeroSse(__m128 samples) {
  const __m128i exponent = _mm_set1_epi32(0x7f800000);
  const __m128i bits = _mm_castps_si128(samples);
  const __m128i nonFinite = _mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent);
  return _mm_castsi128_ps(_mm_andnot_si128(nonFinite, bits));
}
__attribute__((target("avx2"))) __m256 FiniteOrZeroAvx2(__m256 samples) {
  const __m256i exponent = _mm256_set1_epi32(0x7f800000);
  const __m256i bits = _mm256_castps_si256(samples);
  const __m256i nonFinite = _mm256_cmpeq_epi32(_mm256_and_si256(bits, exponent), exponent);
  return _mm256_castsi256_ps(_mm256_andnot_si256(nonFinite, bits));
}
}  // namespace

// Four frames per step in two registers of (left, right, left, right).
SQ_AUDIO_THREAD void AddScaledStereoSse(const float* source, std::uint32_t frames, float gainLeft, float gainRight,
                                        float* out) {
  const __m128 gains = _mm_setr_ps(gainLeft, gainRight, gainLeft, gainRight);
  std::uint32_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    const __m128 a = _mm_mul_ps(gains, FiniteOrZeroSse(_mm_loadu_ps(source + 2 * k)));
    const __m128 b = _mm_mul_ps(gains, FiniteOrZeroSse(_mm_loadu_ps(source + 2 * k + 4)));
    _mm_storeu_ps(out + 2 * k, _mm_add_ps(_mm_loadu_ps(out + 2 * k), a));
    _mm_storeu_ps(out + 2 * k + 4, _mm_add_ps(_mm_loadu_ps(out + 2 * k + 4), b));
  }
  AddScaledStereoScalar(source + 2 * k, frames - k, gainLeft, gainRight, out + 2 * k);
}
// Eight frames per step; only when cpu::HasAvx2().
__attribute__((target("avx2"))) SQ_AUDIO_THREAD void AddScaledStereoAvx2(const float* source, std::uint32_t frames,
                                                                        float gainLeft, float gainRight, float* out) {
  const __m256 gains = _mm256_setr_ps(gainLeft, gainRight, gainLeft, gainRight, gainLeft, gainRight, gainLeft,
                                      gainRight);
  std::uint32_t k = 0;
  for (; k + 8 <= frames; k += 8) {
    const __m256 a = _mm256_mul_ps(gains, FiniteOrZeroAvx2(_mm256_loadu_ps(source + 2 * k)));
    const __m256 b = _mm256_mul_ps(gains, FiniteOrZeroAvx2(_mm256_loadu_ps(source + 2 * k + 8)));
    _mm256_storeu_ps(out + 2 * k, _mm256_add_ps(_mm256_loadu_ps(out + 2 * k), a));
    _mm256_storeu_ps(out + 2 * k + 8, _mm256_add_ps(_mm256_loadu_ps(out + 2 * k + 8), b));
  }
  AddScaledStereoSse(source + 2 * k, frames - k, gainLeft, gainRight, out + 2 * k);
}
#endif

#if defined(SQ_CPU_NEON)
namespace {
float32x4_t FiniteOrZeroNeon(float32x4_t samples) {
  const uint32x4_t exponent = vdupq_n_u32(0x7f800000u);
  const uint32x4_t bits = vreinterpretq_u32_f32(samples);
  const uint32x4_t nonFinite = vceqq_u32(vandq_u32(bits, exponent), exponent);
  return vreinterpretq_f32_u32(vbicq_u32(bits, nonFinite));
}
}  // namespace

SQ_AUDIO_THREAD void AddScaledStereoNeon(const float* source, std::uint32_t frames, float gainLeft, float gainRight,
                                         float* out) {
  const float32x4_t gains = {gainLeft, gainRight, gainLeft, gainRight};
  std::uint32_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    const float32x4_t a = vmulq_f32(gains, FiniteOrZeroNeon(vld1q_f32(source + 2 * k)));
    const float32x4_t b = vmulq_f32(gains, FiniteOrZeroNeon(vld1q_f32(source + 2 * k + 4)));
    vst1q_f32(out + 2 * k, vaddq_f32(vld1q_f32(out + 2 * k), a));
    vst1q_f32(out + 2 * k + 4, vaddq_f32(vld1q_f32(out + 2 * k + 4), b));
  }
  AddScaledStereoScalar(source + 2 * k, frames - k, gainLeft, gainRight, out + 2 * k);
}
#endif

AddScaledStereoFn SelectAddScaledStereo() {
#if defined(SQ_CPU_X86)
  return cpu::HasAvx2() ? AddScaledStereoAvx2 : AddScaledStereoSse;
#elif defined(SQ_CPU_NEON)
  return AddScaledStereoNeon;
#else
  return AddScaledStereoScalar;
#endif
}

SQ_AUDIO_THREAD void FoldToMonoScalar(const float* stereo, std::uint32_t frames, float* mono) {
  for (std::uint32_t k = 0; k < frames; ++k) mono[k] = stereo[2 * k] + stereo[2 * k + 1];
}

SQ_AUDIO_THREAD void FoldToMono(const float* stereo, std::uint32_t frames, float* mono) {
  std::uint32_t k = 0;
#if defined(SQ_CPU_X86)
  for (; k + 4 <= frames; k += 4) {
    const __m128 a = _mm_loadu_ps(stereo + 2 * k);
    const __m128 b = _mm_loadu_ps(stereo + 2 * k + 4);
    _mm_storeu_ps(mono + k, _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                                       _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
  }
#elif defined(SQ_CPU_NEON)
  for (; k + 4 <= frames; k += 4) {
    const float32x4x2_t pair = vld2q_f32(stereo + 2 * k);
    vst1q_f32(mono + k, vaddq_f32(pair.val[0], pair.val[1]));
  }
#endif
  FoldToMonoScalar(stereo + 2 * k, frames - k, mono + k);
}

SQ_AUDIO_THREAD void ScaleInterleaved(float* out, std::uint32_t samples, float gain) {
  for (std::uint32_t i = 0; i < samples; ++i) out[i] *= gain;
}

SQ_AUDIO_THREAD void StereoPeaksScalar(const float* out, std::uint32_t frames, float& left, float& right) {
  float l = 0.0f;
  float r = 0.0f;
  // NaN fails every comparison, so the max alone would read it as silence;
  // a channel holding one reports NaN instead: a fault for the meter to show.
  bool nanLeft = false;
  bool nanRight = false;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float a = std::fabs(out[2 * i]);
    const float b = std::fabs(out[2 * i + 1]);
    l = a > l ? a : l;
    r = b > r ? b : r;
    nanLeft |= a != a;
    nanRight |= b != b;
  }
  left = nanLeft ? std::numeric_limits<float>::quiet_NaN() : l;
  right = nanRight ? std::numeric_limits<float>::quiet_NaN() : r;
}

// The vector versions keep running maxima per lane (a max is exact, so the
// order does not matter) and NaN flags beside them, and fold the lanes at
// the end; a short tail goes through the scalar loop and is folded in.
namespace {
SQ_AUDIO_THREAD void FoldPeaks(float laneLeft[2], float laneRight[2], bool nanLeft, bool nanRight,
                               const float* tail, std::uint32_t tailFrames, float& left, float& right) {
  float l = 0.0f;
  float r = 0.0f;
  StereoPeaksScalar(tail, tailFrames, l, r);
  nanLeft |= l != l;
  nanRight |= r != r;
  for (int k = 0; k < 2; ++k) {
    l = laneLeft[k] > l ? laneLeft[k] : l;
    r = laneRight[k] > r ? laneRight[k] : r;
  }
  left = nanLeft ? std::numeric_limits<float>::quiet_NaN() : l;
  right = nanRight ? std::numeric_limits<float>::quiet_NaN() : r;
}
}  // namespace

SQ_AUDIO_THREAD void StereoPeaks(const float* out, std::uint32_t frames, float& left, float& right) {
#if defined(SQ_CPU_X86)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 peakA = _mm_setzero_ps(), peakB = _mm_setzero_ps();
  __m128 nanA = _mm_setzero_ps(), nanB = _mm_setzero_ps();
  std::uint32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128 a = _mm_and_ps(_mm_loadu_ps(out + 2 * i), magnitude);
    const __m128 b = _mm_and_ps(_mm_loadu_ps(out + 2 * i + 4), magnitude);
    // maxps gives its second operand when either is NaN: the peak so far.
    peakA = _mm_max_ps(a, peakA);
    peakB = _mm_max_ps(b, peakB);
    nanA = _mm_or_ps(nanA, _mm_cmpunord_ps(a, a));
    nanB = _mm_or_ps(nanB, _mm_cmpunord_ps(b, b));
  }
  alignas(16) float peaks[4];
  _mm_store_ps(peaks, _mm_max_ps(peakA, peakB));
  const int nans = _mm_movemask_ps(_mm_or_ps(nanA, nanB));
  float laneLeft[2] = {peaks[0], peaks[2]};
  float laneRight[2] = {peaks[1], peaks[3]};
  FoldPeaks(laneLeft, laneRight, (nans & 5) != 0, (nans & 10) != 0, out + 2 * i, frames - i, left, right);
#elif defined(SQ_CPU_NEON)
  float32x4_t peakA = vdupq_n_f32(0.0f), peakB = vdupq_n_f32(0.0f);
  uint32x4_t nanA = vdupq_n_u32(0), nanB = vdupq_n_u32(0);
  std::uint32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const float32x4_t a = vabsq_f32(vld1q_f32(out + 2 * i));
    const float32x4_t b = vabsq_f32(vld1q_f32(out + 2 * i + 4));
    // Compare and select, as the scalar loop: a NaN never replaces the peak.
    peakA = vbslq_f32(vcgtq_f32(a, peakA), a, peakA);
    peakB = vbslq_f32(vcgtq_f32(b, peakB), b, peakB);
    nanA = vorrq_u32(nanA, vmvnq_u32(vceqq_f32(a, a)));
    nanB = vorrq_u32(nanB, vmvnq_u32(vceqq_f32(b, b)));
  }
  const float32x4_t peak = vbslq_f32(vcgtq_f32(peakA, peakB), peakA, peakB);
  const uint32x4_t nan = vorrq_u32(nanA, nanB);
  float laneLeft[2] = {vgetq_lane_f32(peak, 0), vgetq_lane_f32(peak, 2)};
  float laneRight[2] = {vgetq_lane_f32(peak, 1), vgetq_lane_f32(peak, 3)};
  const bool nanLeft = (vgetq_lane_u32(nan, 0) | vgetq_lane_u32(nan, 2)) != 0;
  const bool nanRight = (vgetq_lane_u32(nan, 1) | vgetq_lane_u32(nan, 3)) != 0;
  FoldPeaks(laneLeft, laneRight, nanLeft, nanRight, out + 2 * i, frames - i, left, right);
#else
  StereoPeaksScalar(out, frames, left, right);
#endif
}

}  // namespace Sonorquill
