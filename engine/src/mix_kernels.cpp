#include "mix_kernels.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

namespace Sonorquill {

SQ_AUDIO_THREAD void MixLinearScalar(const float* source, double pos, double step, std::uint32_t count,
                                     float gainLeft, float gainRight, float* out) {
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

// Four output frames per step: positions in doubles, each source frame pair
// (left, right) fetched as one 64-bit lane by a gather.
__attribute__((target("avx2,fma"))) SQ_AUDIO_THREAD void MixLinearAvx2(const float* source, double pos, double step,
                                                                      std::uint32_t count, float gainLeft,
                                                                      float gainRight, float* out) {
  std::uint32_t k = 0;
  if (count >= 4 && pos + static_cast<double>(count) * step < 2147483000.0) {
    const __m256d steps = _mm256_set_pd(3.0 * step, 2.0 * step, step, 0.0);
    const __m256d advance = _mm256_set1_pd(4.0 * step);
    __m256d p = _mm256_add_pd(_mm256_set1_pd(pos), steps);
    const __m256 gains = _mm256_setr_ps(gainLeft, gainRight, gainLeft, gainRight, gainLeft, gainRight, gainLeft,
                                        gainRight);
    const double* frames = reinterpret_cast<const double*>(source);
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (; k + 4 <= count; k += 4) {
      const __m128i index = _mm256_cvttpd_epi32(p);
      const __m256d whole = _mm256_cvtepi32_pd(index);
      const __m128 frac4 = _mm256_cvtpd_ps(_mm256_sub_pd(p, whole));
      // (f0 f0 f1 f1 | f2 f2 f3 f3): each fraction serves both channels.
      const __m256 frac = _mm256_setr_m128(_mm_unpacklo_ps(frac4, frac4), _mm_unpackhi_ps(frac4, frac4));
      const __m256 a = _mm256_castpd_ps(_mm256_mask_i32gather_pd(_mm256_setzero_pd(), frames, index, all, 8));
      const __m256 b = _mm256_castpd_ps(_mm256_mask_i32gather_pd(_mm256_setzero_pd(), frames + 1, index, all, 8));
      const __m256 sample = _mm256_fmadd_ps(_mm256_sub_ps(b, a), frac, a);
      const __m256 mixed = _mm256_fmadd_ps(sample, gains, _mm256_loadu_ps(out + 2 * k));
      _mm256_storeu_ps(out + 2 * k, mixed);
      p = _mm256_add_pd(p, advance);
    }
  }
  if (k < count) {
    MixLinearScalar(source, pos + static_cast<double>(k) * step, step, count - k, gainLeft, gainRight, out + 2 * k);
  }
}

bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

MixLinearFn SelectMixLinear() { return CpuHasAvx2() ? MixLinearAvx2 : MixLinearScalar; }

SQ_AUDIO_THREAD void ScaleInterleaved(float* out, std::uint32_t samples, float gain) {
  for (std::uint32_t i = 0; i < samples; ++i) out[i] *= gain;
}

SQ_AUDIO_THREAD void StereoPeaks(const float* out, std::uint32_t frames, float& left, float& right) {
  float l = 0.0f;
  float r = 0.0f;
  // Compare-and-select (not fmax) so the loop vectorises to max instructions.
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float a = std::fabs(out[2 * i]);
    const float b = std::fabs(out[2 * i + 1]);
    l = a > l ? a : l;
    r = b > r ? b : r;
  }
  left = l;
  right = r;
}

}  // namespace Sonorquill
