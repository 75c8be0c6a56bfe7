/*
 * Replaces NaN and infinite samples with 0 in place. A first pass finds the largest exponent field
 * across the buffer, using AVX2 when the CPU has it. Only when that maximum has every exponent bit
 * set does a second pass rewrite each sample through FiniteOrZero. A buffer with no such sample is
 * read once and never written.
 */
#include "finite_samples.h"

#include <cstring>

#include "cpu/cpu_features.h"

#if defined(SQ_CPU_X86)
#include <immintrin.h>
#endif

namespace Sonorquill {
namespace {

constexpr std::uint32_t kExponent = 0x7f800000u;

// The largest exponent field among the samples: kExponent when one of them
// is NaN or infinite. Plain loop (the compiler vectorises it where it can).
std::uint32_t LargestExponent(const float* samples, std::uint64_t count) {
  std::uint32_t largest = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &samples[i], sizeof bits);
    const std::uint32_t exponent = bits & kExponent;
    largest = exponent > largest ? exponent : largest;
  }
  return largest;
}

#if defined(SQ_CPU_X86)
__attribute__((target("avx2"))) std::uint32_t LargestExponentAvx2(const float* samples, std::uint64_t count) {
  const __m256i mask = _mm256_set1_epi32(static_cast<int>(kExponent));
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  std::uint64_t i = 0;
  // Four accumulators of 8 lanes take 32 samples per step; with count 70 the loop covers 64
  // samples and the scalar call the last 6.
  for (; i + 32 <= count; i += 32) {
    const auto* p = reinterpret_cast<const __m256i*>(samples + i);
    // Masked values are never negative as unsigned integers, so an unsigned max orders them the
    // same way as the exponents.
    a = _mm256_max_epu32(a, _mm256_and_si256(_mm256_loadu_si256(p), mask));
    b = _mm256_max_epu32(b, _mm256_and_si256(_mm256_loadu_si256(p + 1), mask));
    c = _mm256_max_epu32(c, _mm256_and_si256(_mm256_loadu_si256(p + 2), mask));
    d = _mm256_max_epu32(d, _mm256_and_si256(_mm256_loadu_si256(p + 3), mask));
  }
  alignas(32) std::uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_max_epu32(_mm256_max_epu32(a, b), _mm256_max_epu32(c, d)));
  std::uint32_t largest = LargestExponent(samples + i, count - i);
  for (const std::uint32_t lane : lanes) largest = lane > largest ? lane : largest;
  return largest;
}
#endif

}  // namespace

void ZeroNonFiniteSamples(float* samples, std::uint64_t count) {
#if defined(SQ_CPU_X86)
  const std::uint32_t largest = cpu::HasAvx2() ? LargestExponentAvx2(samples, count) : LargestExponent(samples, count);
#else
  const std::uint32_t largest = LargestExponent(samples, count);
#endif
  // The maximum equals kExponent only when some sample had every exponent bit set.
  if (largest != kExponent) return;
  for (std::uint64_t i = 0; i < count; ++i) {
    samples[i] = FiniteOrZero(samples[i]);
  }
}

}  // namespace Sonorquill
