// FindFolded: a position is tried only where both the needle's first and
// last bytes agree (folded), sixteen or thirty-two positions at a time; the
// bytes between are compared one by one for those few positions.
#include "library/folded_find.h"

#include <immintrin.h>

namespace sqed {

namespace {

// Only the 26 ASCII capitals change; bytes 0x80 and above pass through untouched, so UTF-8
// sequences compare byte for byte. Only the haystack is folded, since the needle arrives already
// folded.
inline unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool EqualFolded(const unsigned char* p, const unsigned char* needle, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        if (Fold(p[k]) != needle[k]) return false;
    }
    return true;
}

// Tries every start from i while the whole needle still fits, so when i + m exceeds size at once
// it returns size without reading anything.
size_t FindScalar(const unsigned char* hay, size_t size, size_t i, const unsigned char* needle, size_t m) {
    for (; i + m <= size; ++i) {
        if (EqualFolded(hay + i, needle, m)) return i;
    }
    return size;
}

// Folds the ASCII capitals of 16 bytes: bytes 'A'..'Z' land on -128..-103
// after the shift, the only ones below -102 as signed bytes.
inline __m128i Fold16(__m128i x) {
    const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(128 - 'A')));
    // Worked case: 'Z' (90) shifts to -103 and is caught, while '[' (91) shifts to -102 and is
    // not.
    const __m128i upper = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
    // Capitals lack bit 0x20, so setting it turns 'A' (0x41) into 'a' (0x61) and leaves every
    // other byte as it was.
    return _mm_or_si128(x, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

size_t FindSse2(const unsigned char* hay, size_t size, size_t i, const unsigned char* needle, size_t m) {
    const __m128i first = _mm_set1_epi8(static_cast<char>(needle[0]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(needle[m - 1]));
    // The second load starts at the last needle byte, so both 16-byte loads stay inside size.
    // Example: with size 40 and m 5, starts 0..15 and 16..31 are tested here, and 32..35 go to the
    // scalar tail.
    while (i + m - 1 + 16 <= size) {
        const __m128i a = Fold16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i)));
        const __m128i b = Fold16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + m - 1)));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        // Mask bits follow start order, so the lowest set bit is the leftmost candidate and the
        // first hit is the earliest match. For m <= 2 the first and last bytes already cover the
        // whole needle.
        while (mask) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (m <= 2 || EqualFolded(hay + i + bit + 1, needle + 1, m - 2)) return i + bit;
            mask &= mask - 1;
        }
        i += 16;
    }
    return FindScalar(hay, size, i, needle, m);
}

__attribute__((target("avx2"))) inline __m256i Fold32(__m256i x) {
    const __m256i shifted = _mm256_add_epi8(x, _mm256_set1_epi8(static_cast<char>(128 - 'A')));
    // AVX2 has no signed less-than for bytes, so the operands of greater-than are swapped to get
    // the same test as Fold16.
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 26)), shifted);
    return _mm256_or_si256(x, _mm256_and_si256(upper, _mm256_set1_epi8(0x20)));
}

// The target attribute enables AVX2 only inside this function, so it may run only where
// BestFindKernel has found AVX2 support.
__attribute__((target("avx2"))) size_t FindAvx2(const unsigned char* hay, size_t size, size_t i,
                                                const unsigned char* needle, size_t m) {
    const __m256i first = _mm256_set1_epi8(static_cast<char>(needle[0]));
    const __m256i last = _mm256_set1_epi8(static_cast<char>(needle[m - 1]));
    while (i + m - 1 + 32 <= size) {
        const __m256i a = Fold32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i)));
        const __m256i b = Fold32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + m - 1)));
        unsigned mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        while (mask) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (m <= 2 || EqualFolded(hay + i + bit + 1, needle + 1, m - 2)) return i + bit;
            mask &= mask - 1;
        }
        i += 32;
    }
    // The tail drops to SSE2 and then to the scalar loop, so all three kernels return the same
    // position.
    return FindSse2(hay, size, i, needle, m);
}

} // namespace

FindKernel BestFindKernel() {
    // This static local is initialised once, thread-safely, so the processor is queried only on
    // the first call.
    static const FindKernel best = __builtin_cpu_supports("avx2") ? FindKernel::Avx2 : FindKernel::Sse2;
    return best;
}

size_t FindFolded(const char* hayText, size_t size, size_t from, const char* needleText, size_t m,
                  FindKernel kernel) {
    const auto* hay = reinterpret_cast<const unsigned char*>(hayText);
    const auto* needle = reinterpret_cast<const unsigned char*>(needleText);
    // Rejecting m == 0 keeps the kernels from reading needle[m - 1]. When from equals size, the
    // kernels find no room for the needle and return size.
    if (m == 0 || from > size) return size;
    switch (kernel) {
    case FindKernel::Avx2: return FindAvx2(hay, size, from, needle, m);
    case FindKernel::Sse2: return FindSse2(hay, size, from, needle, m);
    case FindKernel::Scalar: break;
    }
    return FindScalar(hay, size, from, needle, m);
}

} // namespace sqed
