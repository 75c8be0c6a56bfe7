// Minimum/maximum scan of a run of samples, the inner loop of the peak
// builder. A NaN sample never replaces the stored value (every comparison
// with NaN is false), in the SSE version as in the scalar one.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sqed {

// Scalar reference: lo = min(lo, s), hi = max(hi, s) over n samples.
inline void ScanMinMaxScalar(const float* p, size_t n, float& lo, float& hi) {
  float a = lo, b = hi;
  for (size_t i = 0; i < n; ++i) {
    const float s = p[i];
    a = s < a ? s : a;
    b = s > b ? s : b;
  }
  lo = a;
  hi = b;
}

#if defined(__SSE2__)
// The vector versions' end: four lanes of minima and maxima folded into lo
// and hi, then the tail of n samples at p through the scalar loop.
inline void FoldMinMax(__m128 l, __m128 h, const float* p, size_t n, float& lo, float& hi) {
  alignas(16) float lv[4], hv[4];
  _mm_store_ps(lv, l);
  _mm_store_ps(hv, h);
  float a = lv[0], b = hv[0];
  for (int k = 1; k < 4; ++k) {
    a = lv[k] < a ? lv[k] : a;
    b = hv[k] > b ? hv[k] : b;
  }
  lo = a;
  hi = b;
  ScanMinMaxScalar(p, n, lo, hi);
}
#endif

#if defined(__x86_64__)
// Eight samples to a register: a bin of a long file is a few hundred
// samples, and the scan is a good part of a full import's cost.
__attribute__((target("avx"))) inline void ScanMinMaxAvx(const float* p, size_t n, float& lo, float& hi) {
  __m256 lo0 = _mm256_set1_ps(lo), lo1 = lo0, hi0 = _mm256_set1_ps(hi), hi1 = hi0;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 s0 = _mm256_loadu_ps(p + i), s1 = _mm256_loadu_ps(p + i + 8);
    lo0 = _mm256_min_ps(s0, lo0);
    lo1 = _mm256_min_ps(s1, lo1);
    hi0 = _mm256_max_ps(s0, hi0);
    hi1 = _mm256_max_ps(s1, hi1);
  }
  const __m256 l8 = _mm256_min_ps(lo0, lo1), h8 = _mm256_max_ps(hi0, hi1);
  FoldMinMax(_mm_min_ps(_mm256_castps256_ps128(l8), _mm256_extractf128_ps(l8, 1)),
             _mm_max_ps(_mm256_castps256_ps128(h8), _mm256_extractf128_ps(h8, 1)), p + i, n - i, lo, hi);
}

inline bool PeakScanHasAvx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}
#endif

inline void ScanMinMax(const float* p, size_t n, float& lo, float& hi) {
#if defined(__x86_64__)
  if (n >= 16 && PeakScanHasAvx()) {
    ScanMinMaxAvx(p, n, lo, hi);
    return;
  }
#endif
#if defined(__SSE2__)
  if (n >= 16) {
    // minps(s, m) yields s < m ? s : m, the scalar rule exactly.
    __m128 lo0 = _mm_set1_ps(lo), lo1 = lo0, lo2 = lo0, lo3 = lo0;
    __m128 hi0 = _mm_set1_ps(hi), hi1 = hi0, hi2 = hi0, hi3 = hi0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128 s0 = _mm_loadu_ps(p + i), s1 = _mm_loadu_ps(p + i + 4);
      const __m128 s2 = _mm_loadu_ps(p + i + 8), s3 = _mm_loadu_ps(p + i + 12);
      lo0 = _mm_min_ps(s0, lo0);
      lo1 = _mm_min_ps(s1, lo1);
      lo2 = _mm_min_ps(s2, lo2);
      lo3 = _mm_min_ps(s3, lo3);
      hi0 = _mm_max_ps(s0, hi0);
      hi1 = _mm_max_ps(s1, hi1);
      hi2 = _mm_max_ps(s2, hi2);
      hi3 = _mm_max_ps(s3, hi3);
    }
    // Accumulators never hold NaN, so the lane order of the reduction is free.
    FoldMinMax(_mm_min_ps(_mm_min_ps(lo0, lo1), _mm_min_ps(lo2, lo3)),
               _mm_max_ps(_mm_max_ps(hi0, hi1), _mm_max_ps(hi2, hi3)), p + i, n - i, lo, hi);
    return;
  }
#endif
  ScanMinMaxScalar(p, n, lo, hi);
}

}  // namespace sqed
