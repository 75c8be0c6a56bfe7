// QOA codec. Sections: [tables] [byte helpers] [decoder] [scalar encoder]
// [AVX2 encoder] [stream encoder].
//
// Integer arithmetic that can overflow on hostile input or runaway weights
// (predictions, weight updates, the encoder's penalty) is done in wrapping
// 32-bit arithmetic: defined behaviour, and the same numbers every
// implementation gets on two's-complement hardware.
#include "codec/qoa.h"

#include <cstring>
#include <limits>

#include "cpu/cpu_features.h"

#if defined(SQ_CPU_X86)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 flags its own intrinsics' internal "undefined" operands.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
// Set only when cpu_features.h defines SQ_CPU_X86; it gates every AVX2, AVX-512 and SSE2 path
// below, so other builds compile only the scalar and NEON code.
#define SQ_QOA_X86 1
#endif
#if defined(SQ_CPU_NEON)
#include <arm_neon.h>
#define SQ_QOA_NEON 1
#endif

namespace Sonorquill::qoa {
namespace {

// ---------------------------------------------------------------------------
// [tables]
// ---------------------------------------------------------------------------
constexpr int kScalefactor[16] = {1, 7, 21, 45, 84, 138, 211, 304, 421, 562, 731, 928, 1157, 1419, 1715, 2048};
// Indexed by scalefactor index. QoaDiv multiplies a residual by the entry and shifts the product
// right 16, so each entry acts as a 16.16 fixed-point multiplier.
constexpr int kReciprocal[16] = {65536, 9363, 3121, 1457, 781, 475, 311, 216,
                                 156,   117,  90,   71,   57,  47,  39,  32};
// Maps a clamped scaled residual (-8..8, read at index scaled + 8) to a 3-bit code. For example,
// scaled 2 gives code 2 and scaled -2 gives code 3: even codes are the positive levels of kDqt and
// odd codes the negative ones.
constexpr int kQuant[17] = {7, 7, 7, 5, 5, 3, 3, 1, 0, 0, 2, 2, 4, 4, 6, 6, 6};
// Code q's dequantized level in units of the scalefactor; each odd code is the negative of the
// even code before it.
constexpr double kDqt[8] = {0.75, -0.75, 2.5, -2.5, 4.5, -4.5, 7, -7};

// Rounds half away from zero, so 2.5 gives 3 and -2.5 gives -3. It is written with casts so it can
// run inside the constexpr table builder.
constexpr int RoundHalfAway(double v) {
  return v >= 0 ? static_cast<int>(v + 0.5) : -static_cast<int>(-v + 0.5);
}
struct DequantTable {
  int v[16][8];
};
// Builds at compile time v[s][q] = round(kScalefactor[s] * kDqt[q]). For example, s = 1 and q = 4
// give 7 * 4.5 = 31.5, which rounds to 32. Every decoder and encoder path reads its residuals from
// this table or from formulas checked against it.
constexpr DequantTable MakeDequant() {
  DequantTable t{};
  for (int s = 0; s < 16; ++s)
    for (int q = 0; q < 8; ++q) t.v[s][q] = RoundHalfAway(kScalefactor[s] * kDqt[q]);
  return t;
}
constexpr DequantTable kDequant = MakeDequant();
// Pins three entries: 1 * 2.5 rounds to 3, 7 * 4.5 rounds to 32 and 2048 * 7 is 14336.
static_assert(kDequant.v[0][2] == 3 && kDequant.v[1][4] == 32 && kDequant.v[15][6] == 14336, "dequant table");

inline std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t WrapMul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
inline int ClampS16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// Dot product of weights and history in wrapping 32-bit arithmetic, then an arithmetic shift by
// 13. The weights are therefore fixed-point with 13 fractional bits, and the shift rounds toward
// minus infinity.
inline std::int32_t Predict(const Lms& lms) {
  std::int32_t p = WrapMul(lms.weights[0], lms.history[0]);
  p = WrapAdd(p, WrapMul(lms.weights[1], lms.history[1]));
  p = WrapAdd(p, WrapMul(lms.weights[2], lms.history[2]));
  p = WrapAdd(p, WrapMul(lms.weights[3], lms.history[3]));
  return p >> 13;
}

// Each weight moves by dequantized >> 4: the step is added where that weight's history sample is
// zero or positive and subtracted where it is negative. The weights must be updated before the
// history shifts, because each weight's sign test uses the sample it was just multiplied by. The
// clamped sample then becomes history[3].
inline void Update(Lms& lms, int reconstructed, int dequantized) {
  // An arithmetic shift floors, so 3 gives 0 and -3 gives -1; small residuals stop adapting
  // positive weights but not negative ones.
  const std::int32_t delta = dequantized >> 4;
  for (std::uint32_t i = 0; i < kLmsLen; ++i)
    lms.weights[i] = WrapAdd(lms.weights[i], lms.history[i] < 0 ? -delta : delta);
  lms.history[0] = lms.history[1];
  lms.history[1] = lms.history[2];
  lms.history[2] = lms.history[3];
  lms.history[3] = reconstructed;
}

// ---------------------------------------------------------------------------
// [byte helpers] big-endian
// ---------------------------------------------------------------------------
inline std::uint64_t ReadBe64(const std::uint8_t* p) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // memcpy reads the 8 bytes whatever their alignment; the byte swap then turns the little-endian
  // load into the big-endian value.
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
#else
  // Portable path: the bytes are folded most significant first.
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
#endif
}
// Writes the most significant byte at p[0], the inverse of ReadBe64.
inline void WriteBe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}
inline std::uint32_t ReadBe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

#ifdef SQ_QOA_X86
// Which vector kernels this CPU runs (the decoder's and the encoder's): the
// engine's mixer asks the same module.
bool CpuHasAvx512() { return cpu::HasAvx512(); }
bool CpuHasAvx2() { return cpu::HasAvx2(); }
#endif

}  // namespace

// ---------------------------------------------------------------------------
// [decoder]
// ---------------------------------------------------------------------------
bool ReadFileHeader(const std::uint8_t* bytes, std::size_t size, std::uint32_t& samples) {
  // Needs at least kFileHeaderSize bytes with kMagic in the first four; the next four are the
  // sample count per channel. `samples` is left untouched on failure.
  if (bytes == nullptr || size < kFileHeaderSize || ReadBe32(bytes) != kMagic) return false;
  samples = ReadBe32(bytes + 4);
  return true;
}

// The header is one big-endian word: channels in the top 8 bits, sample rate in the next 24,
// samples in the next 16 and the frame's byte size in the low 16. `out` is filled even when the
// function returns false.
bool ReadFrameHeader(const std::uint8_t* bytes, std::size_t size, FrameHeader& out) {
  if (bytes == nullptr || size < kFrameHeaderSize) return false;
  const std::uint64_t h = ReadBe64(bytes);
  out.channels = static_cast<std::uint32_t>(h >> 56);
  out.sampleRate = static_cast<std::uint32_t>((h >> 32) & 0xFFFFFF);
  out.samples = static_cast<std::uint32_t>((h >> 16) & 0xFFFF);
  out.bytes = static_cast<std::uint32_t>(h & 0xFFFF);
  if (out.channels == 0 || out.channels > kMaxChannels || out.sampleRate == 0) return false;
  if (out.samples == 0 || out.samples > kFrameLen) return false;
  // The stored byte size must equal what the channel and sample counts imply and must fit in
  // `size`. This is what lets every caller read all LMS blocks and slices of the frame without
  // further bounds checks.
  if (out.bytes != FrameSize(out.channels, out.samples) || out.bytes > size) return false;
  return true;
}

namespace {

// One channel's predictor as a frame header stores it: four i16 history
// values, then four i16 weights, each sign-extended.
inline Lms ReadLms(const std::uint8_t* p) {
  Lms lms;
  std::uint64_t history = ReadBe64(p);
  std::uint64_t weights = ReadBe64(p + 8);
  for (std::uint32_t i = 0; i < kLmsLen; ++i) {
    // Takes the top 16 bits and then shifts, so index 0 is the first value stored; the int16_t
    // cast sign-extends, e.g. 0xFFFF becomes -1.
    lms.history[i] = static_cast<std::int16_t>(history >> 48);
    lms.weights[i] = static_cast<std::int16_t>(weights >> 48);
    history <<= 16;
    weights <<= 16;
  }
  return lms;
}

// True when `bytes` holds a whole stereo frame (kFrameLen samples) at `sampleRate`.
bool IsFullStereoFrame(const std::uint8_t* bytes, std::size_t size, std::uint32_t sampleRate) {
  FrameHeader fh;
  return ReadFrameHeader(bytes, size, fh) && fh.channels == 2 && fh.sampleRate == sampleRate &&
         fh.samples == kFrameLen;
}

// One channel's predictor in locals, so the compiler keeps it in registers.
struct LmsRegs {
  // Same state as Lms, but in scalars, which the kernels' inner loops step one sample at a time.
  std::int32_t h0, h1, h2, h3, w0, w1, w2, w3;
  explicit LmsRegs(const Lms& l)
      : h0(l.history[0]), h1(l.history[1]), h2(l.history[2]), h3(l.history[3]),
        w0(l.weights[0]), w1(l.weights[1]), w2(l.weights[2]), w3(l.weights[3]) {}
  void Store(Lms& l) const {
    l.history[0] = h0, l.history[1] = h1, l.history[2] = h2, l.history[3] = h3;
    l.weights[0] = w0, l.weights[1] = w1, l.weights[2] = w2, l.weights[3] = w3;
  }
  // Decodes one sample from its dequantized residual.
  inline std::int16_t Step(int dequantized) {
    // Same four products as Predict, summed in a different order; wrapping addition is
    // associative, so the result matches Predict bit for bit.
    const std::int32_t predicted =
        WrapAdd(WrapAdd(WrapMul(w0, h0), WrapMul(w1, h1)), WrapAdd(WrapMul(w2, h2), WrapMul(w3, h3))) >> 13;
    // The clamped value, not the raw sum, goes into the history, exactly as the encoder's Update
    // does; otherwise decoder and encoder predictions would drift apart.
    const int reconstructed = ClampS16(predicted + dequantized);
    const std::int32_t delta = dequantized >> 4;
    // (h >> 31) is 0 or -1: flips delta's sign for negative history.
    w0 = WrapAdd(w0, (delta ^ (h0 >> 31)) - (h0 >> 31));
    w1 = WrapAdd(w1, (delta ^ (h1 >> 31)) - (h1 >> 31));
    w2 = WrapAdd(w2, (delta ^ (h2 >> 31)) - (h2 >> 31));
    w3 = WrapAdd(w3, (delta ^ (h3 >> 31)) - (h3 >> 31));
    // The shift comes after the weight updates, which need the pre-shift history signs.
    h0 = h1;
    h1 = h2;
    h2 = h3;
    h3 = reconstructed;
    return static_cast<std::int16_t>(reconstructed);
  }
};

// Decodes `count` samples of one slice for one channel, writing every `stride`-th value.
inline void DecodeSlice(std::uint64_t slice, std::uint32_t count, Lms& lms, std::int16_t* out,
                        std::uint32_t stride) {
  // A slice word is a 4-bit scalefactor index in bits 63..60, then 3-bit codes from bits 59..57
  // downward. After each shift by 3, (slice >> 57) & 7 reads the next code.
  const int* dq = kDequant.v[slice >> 60];
  LmsRegs r(lms);
  for (std::uint32_t i = 0; i < count; ++i) {
    // count is below kSliceLen only for a frame's last slice; the trailing codes are never read. A
    // stride of `channels` interleaves the channels in the output.
    out[i * stride] = r.Step(dq[(slice >> 57) & 7]);
    slice <<= 3;
  }
  // The state is stored back so the channel's next slice continues the same prediction chain.
  r.Store(lms);
}

// Stereo: both channels' slices in one loop, two independent chains side by side.
inline void DecodeSliceStereo(std::uint64_t left, std::uint64_t right, std::uint32_t count, Lms& lmsL, Lms& lmsR,
                              std::int16_t* out) {
  // Each channel picks its own scalefactor row; the two chains share only the loop, not any state.
  const int* dqL = kDequant.v[left >> 60];
  const int* dqR = kDequant.v[right >> 60];
  LmsRegs l(lmsL), r(lmsR);
  for (std::uint32_t i = 0; i < count; ++i) {
    out[i * 2] = l.Step(dqL[(left >> 57) & 7]);
    out[i * 2 + 1] = r.Step(dqR[(right >> 57) & 7]);
    left <<= 3;
    right <<= 3;
  }
  l.Store(lmsL);
  r.Store(lmsR);
}

// Two full stereo frames at once: four independent prediction chains keep
// the core busy where one frame's two chains leave it waiting on latency.
void DecodeFullStereoFramePair(const std::uint8_t* a, const std::uint8_t* b, std::int16_t* outA, std::int16_t* outB) {
  // Both frames must be whole stereo frames: the caller checks that, and nothing here checks
  // bounds. Each frame's predictors come from its own header, so the final state is not stored
  // anywhere.
  Lms lms[4];
  const std::uint8_t* heads[2] = {a + kFrameHeaderSize, b + kFrameHeaderSize};
  for (int f = 0; f < 2; ++f)
    for (int c = 0; c < 2; ++c) lms[f * 2 + c] = ReadLms(heads[f] + c * 16);
  LmsRegs r0(lms[0]), r1(lms[1]), r2(lms[2]), r3(lms[3]);
  // Past the header come 32 bytes of predictors (16 per channel), then the slices, interleaved
  // left, right for each slice index: 16 bytes per slice step.
  const std::uint8_t* pa = heads[0] + 32;
  const std::uint8_t* pb = heads[1] + 32;
  for (std::uint32_t start = 0; start < kFrameLen; start += kSliceLen) {
    std::uint64_t s0 = ReadBe64(pa), s1 = ReadBe64(pa + 8), s2 = ReadBe64(pb), s3 = ReadBe64(pb + 8);
    pa += 16;
    pb += 16;
    const int* d0 = kDequant.v[s0 >> 60];
    const int* d1 = kDequant.v[s1 >> 60];
    const int* d2 = kDequant.v[s2 >> 60];
    const int* d3 = kDequant.v[s3 >> 60];
    // Output is interleaved left and right, so slice start `start` lands at element 2 * start.
    std::int16_t* oa = outA + std::size_t{start} * 2;
    std::int16_t* ob = outB + std::size_t{start} * 2;
    for (std::uint32_t i = 0; i < kSliceLen; ++i) {
      oa[i * 2] = r0.Step(d0[(s0 >> 57) & 7]);
      oa[i * 2 + 1] = r1.Step(d1[(s1 >> 57) & 7]);
      ob[i * 2] = r2.Step(d2[(s2 >> 57) & 7]);
      ob[i * 2 + 1] = r3.Step(d3[(s3 >> 57) & 7]);
      s0 <<= 3;
      s1 <<= 3;
      s2 <<= 3;
      s3 <<= 3;
    }
  }
}

#ifdef SQ_QOA_X86
// Eight full stereo frames at once with AVX-512: lane 2j + c decodes channel c
// of frame j, so the 16 lanes are 16 independent prediction chains. Same
// integer arithmetic as LmsRegs::Step, lane by lane.
constexpr int kLaneFrames = 8;

__attribute__((target("avx512f"))) void DecodeStereoFrames8(const std::uint8_t* const* frames,
                                                           std::int16_t* const* outs) {
  // Transposed so each tap loads as one vector: init[t][lane] is history t (t < 4) or weight t - 4
  // of that lane's channel.
  alignas(64) std::int32_t init[8][16];  // history 0..3, weights 0..3 per lane
  for (int lane = 0; lane < 16; ++lane) {
    const Lms lms = ReadLms(frames[lane / 2] + kFrameHeaderSize + (lane % 2) * 16);
    for (int i = 0; i < 4; ++i) {
      init[i][lane] = lms.history[i];
      init[4 + i][lane] = lms.weights[i];
    }
  }
  __m512i h[4], w[4];
  __mmask16 negative[4];
  for (int i = 0; i < 4; ++i) {
    h[i] = _mm512_load_si512(init[i]);
    w[i] = _mm512_load_si512(init[4 + i]);
    // One mask bit per lane for each history tap is kept and shifted along with the history, so
    // the weight update needs no compare of the old history.
    negative[i] = _mm512_cmplt_epi32_mask(h[i], _mm512_setzero_si512());
  }
  // Indexed by code, the entry is four times the level's magnitude: (sf * k + 2) >> 2 reproduces
  // the table, as DequantFormulaHolds checks. For example, scalefactor 7 and code 4 give (7 * 18 +
  // 2) >> 2 = 32. Only the first eight entries are ever selected, since codes are at most 7.
  const __m512i k4 = _mm512_setr_epi32(3, 3, 10, 10, 18, 18, 28, 28, 0, 0, 0, 0, 0, 0, 0, 0);
  // 64-bit lanes, because the codes are extracted from whole 64-bit slice words.
  const __m512i seven = _mm512_set1_epi64(7);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i two = _mm512_set1_epi32(2);
  const __m512i s16min = _mm512_set1_epi32(-32768), s16max = _mm512_set1_epi32(32767);
  alignas(64) std::uint64_t words[16];
  alignas(64) std::int32_t scale[16];
  alignas(32) std::int16_t rows[kSliceLen][16];

  for (std::uint32_t start = 0, slice = 0; start < kFrameLen; start += kSliceLen, ++slice) {
    for (int lane = 0; lane < 16; ++lane) {
      // Same word offset as BatchLanes::Slice, but without its length check, since all eight
      // frames are full.
      words[lane] = ReadBe64(frames[lane / 2] + kFrameHeaderSize + 32 + (slice * 2 + lane % 2) * 8);
      scale[lane] = kScalefactor[words[lane] >> 60];
    }
    const __m512i wordsLo = _mm512_load_si512(words);      // lanes 0..7 as u64
    const __m512i wordsHi = _mm512_load_si512(words + 8);  // lanes 8..15
    const __m512i sf = _mm512_load_si512(scale);
    for (std::uint32_t i = 0; i < kSliceLen; ++i) {
      // This shift moves code i into the low three bits: 57 for the first code, 57 - 3 *
      // (kSliceLen - 1) for the last.
      const unsigned shift = 57 - 3 * i;
      // Narrows each 64-bit lane to 32 bits; the insert below puts frames 0..3 in lanes 0..7 and
      // frames 4..7 in lanes 8..15, in lane order.
      const __m256i qLo = _mm512_cvtepi64_epi32(_mm512_and_si512(_mm512_srli_epi64(wordsLo, shift), seven));
      const __m256i qHi = _mm512_cvtepi64_epi32(_mm512_and_si512(_mm512_srli_epi64(wordsHi, shift), seven));
      const __m512i q = _mm512_inserti64x4(_mm512_castsi256_si512(qLo), qHi, 1);
      const __m512i magnitude =
          _mm512_srli_epi32(_mm512_add_epi32(_mm512_mullo_epi32(sf, _mm512_permutexvar_epi32(q, k4)), two), 2);
      const __m512i dequantized =
          _mm512_mask_sub_epi32(magnitude, _mm512_test_epi32_mask(q, _mm512_set1_epi32(1)), zero, magnitude);
      // mullo keeps the low 32 bits of each product, the same value WrapMul gives; the vector adds
      // wrap the same way.
      __m512i predicted = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(w[0], h[0]), _mm512_mullo_epi32(w[1], h[1])),
                                           _mm512_add_epi32(_mm512_mullo_epi32(w[2], h[2]), _mm512_mullo_epi32(w[3], h[3])));
      predicted = _mm512_srai_epi32(predicted, 13);
      const __m512i reconstructed =
          _mm512_min_epi32(_mm512_max_epi32(_mm512_add_epi32(predicted, dequantized), s16min), s16max);
      // The narrowing conversion truncates, which is exact here because the values were already
      // clamped to the int16 range.
      _mm256_store_si256(reinterpret_cast<__m256i*>(rows[i]), _mm512_cvtepi32_epi16(reconstructed));
      const __m512i delta = _mm512_srai_epi32(dequantized, 4);
      // Lanes whose history tap is negative get w - delta, all others w + delta; a zero history
      // counts as non-negative, as in LmsRegs::Step.
      for (int k = 0; k < 4; ++k) w[k] = _mm512_mask_sub_epi32(_mm512_add_epi32(w[k], delta), negative[k], w[k], delta);
      h[0] = h[1], h[1] = h[2], h[2] = h[3], h[3] = reconstructed;
      negative[0] = negative[1], negative[1] = negative[2], negative[2] = negative[3];
      // Only the new newest sample needs a fresh sign test; the other three masks moved along with
      // the history.
      negative[3] = _mm512_cmplt_epi32_mask(reconstructed, zero);
    }
    // Lanes 2j, 2j+1 are frame j's left/right: one 4-byte stereo pair per row.
    for (int j = 0; j < kLaneFrames; ++j) {
      std::int16_t* out = outs[j] + std::size_t{start} * 2;
      // rows[i][2j] and rows[i][2j + 1] are frame j's left and right samples at position i, copied
      // as one 4-byte pair.
      for (std::uint32_t i = 0; i < kSliceLen; ++i) std::memcpy(out + i * 2, &rows[i][j * 2], 4);
    }
  }
}
#endif

// One stereo frame of `samples` per channel: both chains side by side.
void DecodeStereoFrame(const std::uint8_t* frame, std::uint32_t samples, std::int16_t* out) {
  // No header checks here: callers pass validated stereo frames. `samples` may be below kFrameLen,
  // in which case the last slice is short.
  const std::uint8_t* p = frame + kFrameHeaderSize;
  Lms left = ReadLms(p);
  Lms right = ReadLms(p + 16);
  p += 32;
  for (std::uint32_t start = 0; start < samples; start += kSliceLen, p += 16) {
    const std::uint32_t count = samples - start < kSliceLen ? samples - start : kSliceLen;
    DecodeSliceStereo(ReadBe64(p), ReadBe64(p + 8), count, left, right, out + std::size_t{start} * 2);
  }
}

// Reference for the batch kernels below: whole frames two at a time, any
// other frame alone.
void DecodeStereoFramesScalar(const std::uint8_t* const* frames, const std::uint32_t* samples, std::uint32_t count,
                              std::int16_t* const* outs) {
  // Pairs are taken only when both frames are whole. Lengths {full, full, full, short} run as pair
  // 0-1, then frame 2 alone, then frame 3 alone.
  for (std::uint32_t j = 0; j < count;) {
    if (j + 1 < count && samples[j] == kFrameLen && samples[j + 1] == kFrameLen) {
      DecodeFullStereoFramePair(frames[j], frames[j + 1], outs[j], outs[j + 1]);
      j += 2;
    } else {
      DecodeStereoFrame(frames[j], samples[j], outs[j]);
      ++j;
    }
  }
}

// Dequantized residual = +-((scalefactor * k + 2) >> 2), k by quantized level,
// negative for odd codes: the table's values without a per-lane lookup.
constexpr int kDequantTimes4[8] = {3, -3, 10, -10, 18, -18, 28, -28};
// Walks all 16 x 8 entries. For example, scalefactor 7 and code 2 give (7 * 10 + 2) >> 2 = 18,
// matching the table's rounded 17.5.
constexpr bool DequantFormulaHolds() {
  for (int s = 0; s < 16; ++s)
    for (int q = 0; q < 8; ++q) {
      const int k = kDequantTimes4[q] < 0 ? -kDequantTimes4[q] : kDequantTimes4[q];
      const int magnitude = (kScalefactor[s] * k + 2) >> 2;
      if (kDequant.v[s][q] != (q & 1 ? -magnitude : magnitude)) return false;
    }
  return true;
}
static_assert(DequantFormulaHolds(), "vector dequantization must match the table");

// Lane 2j + c of the batch kernels decodes channel c of frame j; lanes of
// frames past `count` repeat frame 0 and are not written out. A shorter frame
// reads zero slices past its end; its samples past its length are never
// written (each sample depends only on earlier ones).
struct BatchLanes {
  // Indexed by frame, not by lane; a frame's two lanes share one entry.
  const std::uint8_t* frames[kStereoBatch];
  std::uint32_t slices[kStereoBatch];
  std::uint32_t samples[kStereoBatch];
  BatchLanes(const std::uint8_t* const* given, const std::uint32_t* lengths, std::uint32_t count) {
    for (std::uint32_t j = 0; j < kStereoBatch; ++j) {
      // Padding frames copy frame 0's pointer and length, so decoding them reads only bytes frame
      // 0 already has.
      frames[j] = given[j < count ? j : 0];
      samples[j] = lengths[j < count ? j : 0];
      // Slices are rounded up: with 20-sample slices, 45 samples give (45 + 19) / 20 = 3.
      slices[j] = (samples[j] + kSliceLen - 1) / kSliceLen;
    }
  }
  // The channel's 16-byte predictor block: history word, then weight word.
  const std::uint8_t* Head(int lane) const { return frames[lane / 2] + kFrameHeaderSize + (lane % 2) * 16; }
  std::uint64_t Slice(int lane, std::uint32_t slice) const {
    // Past a frame's last slice the word is 0 (scalefactor index 0, all codes 0). Its lanes keep
    // decoding harmlessly, and Store writes none of those samples.
    if (slice >= slices[lane / 2]) return 0;
    return ReadBe64(frames[lane / 2] + kFrameHeaderSize + 32 + (slice * 2 + lane % 2) * 8);
  }
  // Copies one slice's decoded rows (row i: lanes 0..7 as i16) to the outputs.
  void Store(const std::int16_t (*rows)[8], std::uint32_t start, std::uint32_t count, std::int16_t* const* outs) const {
#ifdef SQ_QOA_X86
    // Every frame whole in this slice: four rows at a time, transposed so
    // each frame's four stereo samples go out in one store (SSE2).
    bool whole = true;
    // The start < samples test comes first, because the subtraction is unsigned and would wrap for
    // a frame that has already ended.
    for (std::uint32_t j = 0; j < count; ++j) whole = whole && start < samples[j] && samples[j] - start >= kSliceLen;
    if (whole) {
      static_assert(kSliceLen % 4 == 0, "slices split into groups of four rows");
      for (std::uint32_t i = 0; i < kSliceLen; i += 4) {
        // Aligned loads: each row is 16 bytes, and the callers declare rows alignas(16).
        const __m128i r0 = _mm_load_si128(reinterpret_cast<const __m128i*>(rows[i]));
        const __m128i r1 = _mm_load_si128(reinterpret_cast<const __m128i*>(rows[i + 1]));
        const __m128i r2 = _mm_load_si128(reinterpret_cast<const __m128i*>(rows[i + 2]));
        const __m128i r3 = _mm_load_si128(reinterpret_cast<const __m128i*>(rows[i + 3]));
        // Each 32-bit unit of a row is one frame's stereo pair. The two unpack stages transpose
        // four rows so that frame[j] holds frame j's pairs for rows i..i+3, e.g. frame[0] is row0
        // f0, row1 f0, row2 f0, row3 f0.
        const __m128i low01 = _mm_unpacklo_epi32(r0, r1), low23 = _mm_unpacklo_epi32(r2, r3);
        const __m128i high01 = _mm_unpackhi_epi32(r0, r1), high23 = _mm_unpackhi_epi32(r2, r3);
        const __m128i frame[4] = {_mm_unpacklo_epi64(low01, low23), _mm_unpackhi_epi64(low01, low23),
                                  _mm_unpacklo_epi64(high01, high23), _mm_unpackhi_epi64(high01, high23)};
        for (std::uint32_t j = 0; j < count; ++j) {
          // Unaligned store, because the output pointers carry no alignment guarantee.
          _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[j] + (std::size_t{start} + i) * 2), frame[j]);
        }
      }
      return;
    }
#endif
    for (std::uint32_t j = 0; j < count; ++j) {
      if (start >= samples[j]) continue;
      // Copies only the samples the frame still has from `start`, so a short frame's buffer is
      // never written past its length.
      const std::uint32_t n = samples[j] - start < kSliceLen ? samples[j] - start : kSliceLen;
      std::int16_t* out = outs[j] + std::size_t{start} * 2;
      for (std::uint32_t i = 0; i < n; ++i) std::memcpy(out + i * 2, &rows[i][j * 2], 4);
    }
  }
  // Only the real frames count; this is the loop bound, so shorter frames sit idle on zero slices
  // while longer ones finish.
  std::uint32_t Longest(std::uint32_t count) const {
    std::uint32_t longest = 0;
    for (std::uint32_t j = 0; j < count; ++j) longest = samples[j] > longest ? samples[j] : longest;
    return longest;
  }
};

#ifdef SQ_QOA_X86
// Four stereo frames with AVX2: eight prediction chains in one register. Same
// integer arithmetic as LmsRegs::Step, lane by lane (wrapping multiplies and
// adds; the order of the wrapping sum does not change it).
__attribute__((target("avx2"))) void DecodeStereoFramesAvx2(const std::uint8_t* const* given,
                                                           const std::uint32_t* lengths, std::uint32_t count,
                                                           std::int16_t* const* outs) {
  const BatchLanes lanes(given, lengths, count);
  // Slice loops run to the longest real frame; BatchLanes handles frames that end sooner.
  const std::uint32_t longest = lanes.Longest(count);
  alignas(32) std::int32_t init[8][8];  // history 0..3, weights 0..3 per lane
  for (int lane = 0; lane < 8; ++lane) {
    const Lms lms = ReadLms(lanes.Head(lane));
    for (int i = 0; i < 4; ++i) {
      init[i][lane] = lms.history[i];
      init[4 + i][lane] = lms.weights[i];
    }
  }
  __m256i h[4], w[4];
  for (int i = 0; i < 4; ++i) {
    h[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(init[i]));
    w[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(init[4 + i]));
  }
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i s16min = _mm256_set1_epi32(-32768), s16max = _mm256_set1_epi32(32767);
  // The two word registers hold lanes (0 1 4 5) and (2 3 6 7): the in-lane
  // shuffle that takes their low halves then yields lanes 0..7 in order.
  constexpr int kWordLane[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  alignas(32) std::uint64_t words[8];
  alignas(32) std::int32_t scale[8];
  alignas(32) __m256i dequantized[kSliceLen];
  alignas(16) std::int16_t rows[kSliceLen][8];
  for (std::uint32_t start = 0, slice = 0; start < longest; start += kSliceLen, ++slice) {
    for (int k = 0; k < 8; ++k) {
      words[k] = lanes.Slice(kWordLane[k], slice);
      // The scales are stored by lane, not by word position, so `sf` below is in lane order even
      // though the words are not.
      scale[kWordLane[k]] = kScalefactor[words[k] >> 60];
    }
    {
      // The slice's residuals first, off the prediction chain (and out of
      // its registers).
      const __m256i k4 = _mm256_setr_epi32(3, 3, 10, 10, 18, 18, 28, 28);
      const __m256i seven = _mm256_set1_epi32(7);
      const __m256i two = _mm256_set1_epi32(2);
      const __m256i wordsA = _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
      const __m256i wordsB = _mm256_load_si256(reinterpret_cast<const __m256i*>(words + 4));
      const __m256i sf = _mm256_load_si256(reinterpret_cast<const __m256i*>(scale));
      // Residuals for the whole slice are computed here, before any prediction, and depend only on
      // the slice words.
      for (std::uint32_t i = 0; i < kSliceLen; ++i) {
        // The shift count is held in a register, because it changes with i.
        const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(57 - 3 * i));
        // The cast to float only enables the cross-register shuffle; the bits are unchanged.
        const __m256 a = _mm256_castsi256_ps(_mm256_srl_epi64(wordsA, shift));
        const __m256 b = _mm256_castsi256_ps(_mm256_srl_epi64(wordsB, shift));
        const __m256i q =
            _mm256_and_si256(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), seven);
        const __m256i magnitude =
            _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(sf, _mm256_permutevar8x32_epi32(k4, q)), two), 2);
        const __m256i negative = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(q, one));  // 0 or -1
        // (m ^ -1) - (-1) is -m, while (m ^ 0) - 0 is m: odd codes are negated without a branch.
        dequantized[i] = _mm256_sub_epi32(_mm256_xor_si256(magnitude, negative), negative);
      }
    }
    for (std::uint32_t i = 0; i < kSliceLen; ++i) {
      const __m256i predicted = _mm256_srai_epi32(
          _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(w[0], h[0]), _mm256_mullo_epi32(w[1], h[1])),
                           _mm256_add_epi32(_mm256_mullo_epi32(w[2], h[2]), _mm256_mullo_epi32(w[3], h[3]))),
          13);
      const __m256i reconstructed =
          _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(predicted, dequantized[i]), s16min), s16max);
      // Saturating pack is exact (values are clamped); 64-bit pieces 0 and 2
      // hold lanes 0..3 and 4..7.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(reconstructed, reconstructed),
                                                      _MM_SHUFFLE(3, 1, 2, 0));
      _mm_store_si128(reinterpret_cast<__m128i*>(rows[i]), _mm256_castsi256_si128(packed));
      // w += delta, negated where the history is negative (0 counts as positive).
      const __m256i delta = _mm256_srai_epi32(dequantized[i], 4);
      // ORing 1 into the history keeps its sign but never leaves it zero; sign_epi32 would
      // otherwise zero the step for a zero history, where Step adds it.
      for (int k = 0; k < 4; ++k) w[k] = _mm256_add_epi32(w[k], _mm256_sign_epi32(delta, _mm256_or_si256(h[k], one)));
      h[0] = h[1], h[1] = h[2], h[2] = h[3], h[3] = reconstructed;
    }
    // Rows are written out after every slice, so `rows` is reused for the next one.
    lanes.Store(rows, start, count, outs);
  }
}
#endif

#ifdef SQ_QOA_NEON
// Four stereo frames with NEON: two registers of four chains (frames 0-1 and
// 2-3), interleaved so one's latency hides behind the other. Same integer
// arithmetic as LmsRegs::Step, lane by lane.
void DecodeStereoFramesNeon(const std::uint8_t* const* given, const std::uint32_t* lengths, std::uint32_t count,
                            std::int16_t* const* outs) {
  const BatchLanes lanes(given, lengths, count);
  const std::uint32_t longest = lanes.Longest(count);
  alignas(16) std::int32_t init[8][8];
  for (int lane = 0; lane < 8; ++lane) {
    const Lms lms = ReadLms(lanes.Head(lane));
    for (int i = 0; i < 4; ++i) {
      init[i][lane] = lms.history[i];
      init[4 + i][lane] = lms.weights[i];
    }
  }
  // h[0] and w[0] hold lanes 0..3 (frames 0 and 1), h[1] and w[1] lanes 4..7 (frames 2 and 3); the
  // inner loop alternates between them.
  int32x4_t h[2][4], w[2][4];
  for (int g = 0; g < 2; ++g)
    for (int i = 0; i < 4; ++i) {
      h[g][i] = vld1q_s32(init[i] + 4 * g);
      w[g][i] = vld1q_s32(init[4 + i] + 4 * g);
    }
  // Byte table of k by code; index bytes above 7 read 0, so each 32-bit lane
  // looks up its low byte only.
  const uint8x16_t k4 = {3, 3, 10, 10, 18, 18, 28, 28, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint32x4_t highBytes = vdupq_n_u32(0xFFFFFF00u);
  const uint32x4_t seven = vdupq_n_u32(7);
  const int32x4_t two = vdupq_n_s32(2);
  const int32x4_t s16min = vdupq_n_s32(-32768), s16max = vdupq_n_s32(32767);
  alignas(16) std::uint64_t words[8];
  alignas(16) std::int32_t scale[8];
  alignas(16) std::int16_t rows[kSliceLen][8];
  for (std::uint32_t start = 0, slice = 0; start < longest; start += kSliceLen, ++slice) {
    for (int lane = 0; lane < 8; ++lane) {
      words[lane] = lanes.Slice(lane, slice);
      scale[lane] = kScalefactor[words[lane] >> 60];
    }
    uint64x2_t word[4];
    for (int k = 0; k < 4; ++k) word[k] = vld1q_u64(words + 2 * k);
    const int32x4_t sf[2] = {vld1q_s32(scale), vld1q_s32(scale + 4)};
    for (std::uint32_t i = 0; i < kSliceLen; ++i) {
      // A negative count makes vshlq_u64 shift right, moving code i into the low bits.
      const int64x2_t shift = vdupq_n_s64(-static_cast<std::int64_t>(57 - 3 * i));
      int16x4_t packed[2];
      for (int g = 0; g < 2; ++g) {
        // vmovn keeps the low 32 bits of each 64-bit word, which still hold the code after the
        // shift.
        const uint32x4_t q = vandq_u32(vcombine_u32(vmovn_u64(vshlq_u64(word[2 * g], shift)),
                                                    vmovn_u64(vshlq_u64(word[2 * g + 1], shift))),
                                       seven);
        // ORing 0xFFFFFF00 makes each lane's three upper index bytes out of range, so the lookup
        // returns 0 there and the lane holds k as a whole 32-bit value.
        const int32x4_t k = vreinterpretq_s32_u8(vqtbl1q_u8(k4, vreinterpretq_u8_u32(vorrq_u32(q, highBytes))));
        const int32x4_t magnitude = vshrq_n_s32(vaddq_s32(vmulq_s32(sf[g], k), two), 2);
        const int32x4_t negative = vnegq_s32(vreinterpretq_s32_u32(vandq_u32(q, vdupq_n_u32(1))));  // 0 or -1
        // Branch-free negation for odd codes, the same trick as the AVX2 decoder.
        const int32x4_t dequantized = vsubq_s32(veorq_s32(magnitude, negative), negative);
        const int32x4_t predicted =
            vshrq_n_s32(vaddq_s32(vaddq_s32(vmulq_s32(w[g][0], h[g][0]), vmulq_s32(w[g][1], h[g][1])),
                                  vaddq_s32(vmulq_s32(w[g][2], h[g][2]), vmulq_s32(w[g][3], h[g][3]))),
                        13);
        const int32x4_t reconstructed = vminq_s32(vmaxq_s32(vaddq_s32(predicted, dequantized), s16min), s16max);
        // vmovn_s32 truncates, which is exact because the values are clamped.
        packed[g] = vmovn_s32(reconstructed);
        const int32x4_t delta = vshrq_n_s32(dequantized, 4);
        for (int m = 0; m < 4; ++m) {
          const int32x4_t sign = vshrq_n_s32(h[g][m], 31);  // 0 or -1
          // (delta ^ sign) - sign is -delta where the history is negative, and delta elsewhere.
          w[g][m] = vaddq_s32(w[g][m], vsubq_s32(veorq_s32(delta, sign), sign));
        }
        h[g][0] = h[g][1], h[g][1] = h[g][2], h[g][2] = h[g][3], h[g][3] = reconstructed;
      }
      // packed[0] is lanes 0..3 and packed[1] lanes 4..7, giving one row of eight i16 in lane
      // order.
      vst1q_s16(rows[i], vcombine_s16(packed[0], packed[1]));
    }
    lanes.Store(rows, start, count, outs);
  }
}
#endif

using BatchDecoder = void (*)(const std::uint8_t* const*, const std::uint32_t*, std::uint32_t, std::int16_t* const*);

// The kernel named here is chosen when the build and CPU can run it. Avx2 on a CPU without AVX2,
// or Neon in an x86 build, falls back to the scalar batch. NEON builds take Auto or Neon without a
// runtime check.
BatchDecoder PickBatchDecoder(DecoderKernel kernel) {
#ifdef SQ_QOA_X86
  if ((kernel == DecoderKernel::Auto || kernel == DecoderKernel::Avx2) && CpuHasAvx2()) return DecodeStereoFramesAvx2;
#endif
#ifdef SQ_QOA_NEON
  if (kernel == DecoderKernel::Auto || kernel == DecoderKernel::Neon) return DecodeStereoFramesNeon;
#endif
  (void)kernel;
  return DecodeStereoFramesScalar;
}

}  // namespace

// `lms` needs one entry per channel, and `outCapacity` counts samples per channel, so `out` must
// hold fh.samples * channels values. Returns the frame's byte size, or 0 with `header` untouched.
// The frame's own header overwrites `lms`, so earlier contents don't matter.
std::size_t DecodeFrame(const std::uint8_t* bytes, std::size_t size, Lms* lms, std::int16_t* out,
                        std::size_t outCapacity, FrameHeader* header) {
  FrameHeader fh;
  if (lms == nullptr || out == nullptr || !ReadFrameHeader(bytes, size, fh)) return 0;
  if (fh.samples > outCapacity) return 0;
  const std::uint32_t channels = fh.channels;
  const std::uint8_t* p = bytes + kFrameHeaderSize;
  for (std::uint32_t c = 0; c < channels; ++c) {
    lms[c] = ReadLms(p);
    p += 16;
  }
  // The stereo path decodes both channels in one loop; its output is identical to the per-channel
  // path below.
  if (channels == 2) {
    for (std::uint32_t start = 0; start < fh.samples; start += kSliceLen) {
      const std::uint32_t count = fh.samples - start < kSliceLen ? fh.samples - start : kSliceLen;
      DecodeSliceStereo(ReadBe64(p), ReadBe64(p + 8), count, lms[0], lms[1], out + std::size_t{start} * 2);
      p += 16;
    }
    if (header != nullptr) *header = fh;
    return fh.bytes;
  }
  for (std::uint32_t start = 0; start < fh.samples; start += kSliceLen) {
    const std::uint32_t count = fh.samples - start < kSliceLen ? fh.samples - start : kSliceLen;
    for (std::uint32_t c = 0; c < channels; ++c) {
      // Slices are interleaved by channel within each slice index, 8 bytes each, and written with
      // a stride of `channels`.
      DecodeSlice(ReadBe64(p), count, lms[c], out + std::size_t{start} * channels + c, channels);
      p += 8;
    }
  }
  if (header != nullptr) *header = fh;
  return fh.bytes;
}

// Accepts 1..kStereoBatch stereo frames of any lengths. All headers are checked before anything is
// decoded, so on false nothing in `outs` or `samples` has been written.
bool DecodeStereoFrames(const std::uint8_t* const* frames, const std::size_t* sizes, std::uint32_t count,
                        std::int16_t* const* outs, std::uint32_t* samples, DecoderKernel kernel) {
  if (frames == nullptr || sizes == nullptr || outs == nullptr || samples == nullptr || count == 0 ||
      count > kStereoBatch)
    return false;
  std::uint32_t lengths[kStereoBatch];
  for (std::uint32_t j = 0; j < count; ++j) {
    FrameHeader fh;
    if (outs[j] == nullptr || !ReadFrameHeader(frames[j], sizes[j], fh) || fh.channels != 2) return false;
    lengths[j] = fh.samples;
  }
  // Frame lengths come from the validated headers; the kernels trust them and read without bounds
  // checks.
  PickBatchDecoder(kernel)(frames, lengths, count, outs);
  for (std::uint32_t j = 0; j < count; ++j) samples[j] = lengths[j];
  return true;
}

// Reports the kernel PickBatchDecoder would choose for `kernel`, by comparing function pointers.
const char* DecoderKernelName(DecoderKernel kernel) {
  const BatchDecoder decoder = PickBatchDecoder(kernel);
#ifdef SQ_QOA_X86
  if (decoder == DecodeStereoFramesAvx2) return "avx2";
#endif
#ifdef SQ_QOA_NEON
  if (decoder == DecodeStereoFramesNeon) return "neon";
#endif
  (void)decoder;
  return "scalar";
}

// Decodes a whole stream into caller memory and returns the samples per channel, or 0. For stereo,
// the widest batch kernel runs first, then narrower ones, then pairs, and DecodeFrame finishes the
// tail and every non-stereo stream. `channels` and `sampleRate` are set only on success. After a
// failure, `out` may hold partly decoded data.
std::uint32_t DecodeInto(const std::uint8_t* bytes, std::size_t size, std::int16_t* out,
                         std::size_t outCapacity, std::uint32_t& channels, std::uint32_t& sampleRate) {
  std::uint32_t samples = 0;
  FrameHeader first;
  if (!ReadFileHeader(bytes, size, samples) || samples == 0) return 0;
  if (!ReadFrameHeader(bytes + kFileHeaderSize, size - kFileHeaderSize, first)) return 0;
  // The claimed length must fit both the buffer and the bytes given, checked once here for the
  // whole stream.
  if (samples > outCapacity || StreamSize(first.channels, samples) > size) return 0;
  Lms lms[kMaxChannels];
  std::size_t offset = kFileHeaderSize;
  std::uint32_t start = 0;
  if (first.channels == 2) {
    // Every frame but the last is whole, so frame j of a run starts j * full bytes after the run's
    // offset.
    const std::size_t full = FrameSize(2, kFrameLen);
#ifdef SQ_QOA_X86
    if (CpuHasAvx512()) {
      // start never exceeds samples, so the unsigned difference can't wrap; the loop takes 8 whole
      // frames while at least that many remain.
      for (; samples - start >= kLaneFrames * kFrameLen; start += kLaneFrames * kFrameLen) {
        const std::uint8_t* frames[kLaneFrames];
        std::int16_t* outs[kLaneFrames];
        for (int j = 0; j < kLaneFrames; ++j) {
          frames[j] = bytes + offset + j * full;
          // Each frame is checked before the batch runs, including its sample rate matching the
          // first frame's; one bad frame fails the whole decode.
          if (!IsFullStereoFrame(frames[j], size - offset - j * full, first.sampleRate)) return 0;
          outs[j] = out + (std::size_t{start} + static_cast<std::size_t>(j) * kFrameLen) * 2;
        }
        DecodeStereoFrames8(frames, outs);
        offset += kLaneFrames * full;
      }
    }
#endif
    const BatchDecoder batch = PickBatchDecoder(DecoderKernel::Auto);
    // The scalar batch is skipped here, since the pair loop below already decodes whole frames two
    // at a time.
    if (batch != DecodeStereoFramesScalar) {
      const std::uint32_t lengths[kStereoBatch] = {kFrameLen, kFrameLen, kFrameLen, kFrameLen};
      for (; samples - start >= kStereoBatch * kFrameLen; start += kStereoBatch * kFrameLen) {
        const std::uint8_t* frames[kStereoBatch];
        std::int16_t* outs[kStereoBatch];
        for (std::uint32_t j = 0; j < kStereoBatch; ++j) {
          frames[j] = bytes + offset + j * full;
          if (!IsFullStereoFrame(frames[j], size - offset - j * full, first.sampleRate)) return 0;
          outs[j] = out + (std::size_t{start} + std::size_t{j} * kFrameLen) * 2;
        }
        batch(frames, lengths, kStereoBatch, outs);
        offset += kStereoBatch * full;
      }
    }
    // Whole-frame pairs left over from the batch loops, or all pairs when no vector kernel runs.
    for (; samples - start >= 2 * kFrameLen; start += 2 * kFrameLen) {
      if (!IsFullStereoFrame(bytes + offset, size - offset, first.sampleRate) ||
          !IsFullStereoFrame(bytes + offset + full, size - offset - full, first.sampleRate))
        return 0;
      DecodeFullStereoFramePair(bytes + offset, bytes + offset + full, out + std::size_t{start} * 2,
                                out + (std::size_t{start} + kFrameLen) * 2);
      offset += 2 * full;
    }
  }
  // Remaining frames one at a time. DecodeFrame reloads the predictors from each header, so `lms`
  // carries nothing across frames.
  for (; start < samples; start += kFrameLen) {
    const std::uint32_t expected = samples - start < kFrameLen ? samples - start : kFrameLen;
    FrameHeader fh;
    const std::size_t used = DecodeFrame(bytes + offset, size - offset, lms,
                                         out + std::size_t{start} * first.channels, outCapacity - start, &fh);
    // Each frame must match the first frame's channels and rate, and must be whole unless it is
    // the last.
    if (used == 0 || fh.channels != first.channels || fh.sampleRate != first.sampleRate || fh.samples != expected)
      return 0;
    offset += used;
  }
  channels = first.channels;
  sampleRate = first.sampleRate;
  return samples;
}

// Allocates with SqQoaMalloc, sized from the claimed length, and frees the buffer again on any
// decode failure. The outputs are set only when a buffer is returned.
std::int16_t* Decode(const std::uint8_t* bytes, std::size_t size, std::uint32_t& channels,
                     std::uint32_t& sampleRate, std::uint32_t& samples) {
  std::uint32_t claimed = 0;
  FrameHeader first;
  if (!ReadFileHeader(bytes, size, claimed) || claimed == 0) return nullptr;
  if (!ReadFrameHeader(bytes + kFileHeaderSize, size - kFileHeaderSize, first)) return nullptr;
  // The claimed length must fit the bytes we have before anything is allocated for it.
  if (StreamSize(first.channels, claimed) > size) return nullptr;
  auto* out = static_cast<std::int16_t*>(SqQoaMalloc(std::size_t{claimed} * first.channels * sizeof(std::int16_t)));
  if (out == nullptr) return nullptr;
  if (DecodeInto(bytes, size, out, claimed, channels, sampleRate) != claimed) {
    SqQoaFree(out);
    return nullptr;
  }
  samples = claimed;
  return out;
}

// ---------------------------------------------------------------------------
// [scalar encoder] the reference method, one slice of one channel.
// ---------------------------------------------------------------------------
namespace {

// Multiplies by the 16.16 reciprocal and rounds to nearest, then adds sign(v) - sign(n). For
// example, v = 3 at scalefactor index 1: 3 * 9363 + 32768 = 60857, shifted by 16 gives 0, then 0 +
// 1 - 0 = 1. A nonzero residual never quantizes to 0, and v = 0 stays 0.
inline int QoaDiv(int v, int scalefactor) {
  const int reciprocal = kReciprocal[scalefactor];
  int n = WrapAdd(WrapMul(v, reciprocal), 1 << 15) >> 16;
  n = n + ((v > 0) - (v < 0)) - ((n > 0) - (n < 0));  // round away from zero
  return n;
}

// `lms` is the predictor after the slice, and `scalefactor` seeds the next slice's search order.
struct SliceResult {
  std::uint64_t slice;
  Lms lms;
  int scalefactor;
};

// Encodes the slice with each of the 16 scalefactors, starting at prevScalefactor. The rank is the
// sum of squared errors plus squared weight penalties, and the least rank wins, the first in try
// order on ties. A candidate is abandoned once its partial rank exceeds the best so far.
SliceResult EncodeSliceScalar(const std::int16_t* src, std::uint32_t stride, std::uint32_t count, const Lms& start,
                              int prevScalefactor) {
  SliceResult best{0, start, 0};
  std::uint64_t bestRank = std::numeric_limits<std::uint64_t>::max();
  for (int sfi = 0; sfi < 16; ++sfi) {
    // Try order wraps: prevScalefactor 14 gives 14, 15, 0, 1, ..., 13.
    const int sf = (sfi + prevScalefactor) & 15;
    Lms lms = start;
    // The scalefactor starts in the low bits, and each sample shifts it up 3. A full slice leaves
    // it in bits 63..60 (4 + 3 * 20 = 64 bits).
    std::uint64_t slice = static_cast<std::uint64_t>(sf);
    std::uint64_t rank = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const int sample = src[i * stride];
      const int predicted = Predict(lms);
      const int residual = sample - predicted;
      int scaled = QoaDiv(residual, sf);
      // Clamps to -8..8, the range kQuant is indexed over.
      scaled = scaled < -8 ? -8 : (scaled > 8 ? 8 : scaled);
      const int quantized = kQuant[scaled + 8];
      const int dequantized = kDequant.v[sf][quantized];
      const int reconstructed = ClampS16(predicted + dequantized);
      // The penalty uses the weights before this sample's Update, as the vector kernels do.
      std::int32_t squares = WrapMul(lms.weights[0], lms.weights[0]);
      squares = WrapAdd(squares, WrapMul(lms.weights[1], lms.weights[1]));
      squares = WrapAdd(squares, WrapMul(lms.weights[2], lms.weights[2]));
      squares = WrapAdd(squares, WrapMul(lms.weights[3], lms.weights[3]));
      int penalty = (squares >> 18) - 0x8ff;
      if (penalty < 0) penalty = 0;
      // 64-bit arithmetic: errors reach 65535 in magnitude, and their squares don't fit in int.
      const long long error = sample - reconstructed;
      rank += static_cast<std::uint64_t>(error * error) + static_cast<std::uint64_t>(penalty * penalty);
      // A strict test: a candidate that ties is not cut off, but 858's strict test still rejects
      // it, so the first candidate tried keeps a tie.
      if (rank > bestRank) break;
      Update(lms, reconstructed, dequantized);
      slice = (slice << 3) | static_cast<std::uint64_t>(quantized);
    }
    if (rank < bestRank) {
      bestRank = rank;
      best = SliceResult{slice, lms, sf};
    }
  }
  // Left-aligns a short slice: count 5 shifts by (20 - 5) * 3 = 45 bits, so the codes sit where
  // the decoder reads them and the unused ones are 0.
  best.slice <<= (kSliceLen - count) * 3;
  return best;
}

// ---------------------------------------------------------------------------
// [AVX2 encoder] all 16 scalefactors at once, lane k = scalefactor k, two
// vectors of 8. Every candidate runs the whole slice (no early exit); the
// winner is the first in the scalar try order among the least ranks, which
// is exactly what the early-exit loop keeps, so the bytes are identical.
// Ranks are summed in doubles: the terms are integers below 2^34 and a sum
// of 20 stays far below 2^53, so the sums are exact.
// ---------------------------------------------------------------------------
#ifdef SQ_QOA_X86
// Per-scalefactor tables, one lane per scalefactor, shared by the
// AVX2 kernel (two loads of 8) and the AVX-512 one (one load of 16).
struct LaneConstants {
  // Lane k holds scalefactor index k's value, so one load gives every candidate its constant.
  alignas(64) std::int32_t reciprocal[16];
  alignas(64) std::int32_t magnitude[4][16];  // dequant of levels 0.75, 2.5, 4.5, 7
};
constexpr LaneConstants MakeLaneConstants() {
  LaneConstants c{};
  for (int s = 0; s < 16; ++s) {
    c.reciprocal[s] = kReciprocal[s];
    // Entry m is the positive even code 2m's dequantized value; the kernels negate it for the odd
    // codes.
    for (int m = 0; m < 4; ++m) c.magnitude[m][s] = kDequant.v[s][2 * m];
  }
  return c;
}
constexpr LaneConstants kLane = MakeLaneConstants();

// The winning scalefactor's slice and predictor, from the per-scalefactor
// lanes (history 0..3, weights 0..3; lane = scalefactor) the vector kernels
// store. `quantized(i)` is the winner's quantizer index of sample i.
template <typename Quantized>
inline void PackWinner(int bestSf, std::uint32_t count, Quantized quantized, const std::int32_t (&lanes)[8][16],
                       SliceResult& result) {
  // Rebuilds the slice word exactly as the scalar encoder does: scalefactor first, one code per
  // sample, then left alignment.
  result.slice = static_cast<std::uint64_t>(bestSf);
  result.scalefactor = bestSf;
  for (std::uint32_t i = 0; i < count; ++i)
    result.slice = (result.slice << 3) | static_cast<std::uint64_t>(quantized(i));
  result.slice <<= (kSliceLen - count) * 3;
  for (int k = 0; k < 4; ++k) {
    result.lms.history[k] = lanes[k][bestSf];
    result.lms.weights[k] = lanes[4 + k][bestSf];
  }
}

// NC channels (adjacent in the interleaved input) at once: their slices are
// independent, and running several dependency chains side by side keeps the
// vector units busy instead of waiting on one chain's latency.
template <int NC>
__attribute__((target("avx2,fma"), always_inline)) inline void EncodeSlicesAvx2(const std::int16_t* src,
                                                                               std::uint32_t stride,
                                                                               std::uint32_t count,
                                                                               const Lms* start,
                                                                               const int* prevScalefactor,
                                                                               SliceResult* results) {
  // Vector v covers channel v / 2 and scalefactor indices 8 * (v % 2) .. 8 * (v % 2) + 7.
  constexpr int V = NC * 2;  // vectors: channel c, half h -> v = 2c + h
  __m256i h[V][4], hs[V][4], w[V][4];
  for (int v = 0; v < V; ++v)
    for (int i = 0; i < 4; ++i) {
      h[v][i] = _mm256_set1_epi32(start[v / 2].history[i]);
      // Kept beside the history with its low bit set, so sign_epi32 never zeroes the weight step;
      // see the LMS update below.
      hs[v][i] = _mm256_or_si256(h[v][i], _mm256_set1_epi32(1));  // sign source: 0 counts as positive
      w[v][i] = _mm256_set1_epi32(start[v / 2].weights[i]);
    }
  __m256d rank[V][2];
  __m256i penaltySum[V];
  for (int v = 0; v < V; ++v) {
    rank[v][0] = rank[v][1] = _mm256_setzero_pd();
    penaltySum[v] = _mm256_setzero_si256();
  }
  // Every candidate's code for every sample is kept, because the winner is known only after the
  // whole slice.
  alignas(32) std::int32_t quantized[NC][kSliceLen][16];

  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i two = _mm256_set1_epi32(2);
  const __m256i three = _mm256_set1_epi32(3);
  const __m256i plus8 = _mm256_set1_epi32(8), minus8 = _mm256_set1_epi32(-8);
  const __m256i round = _mm256_set1_epi32(1 << 15);
  const __m256i s16max = _mm256_set1_epi32(32767), s16min = _mm256_set1_epi32(-32768);
  const __m256i penaltyBias = _mm256_set1_epi32(0x8ff);

  for (std::uint32_t i = 0; i < count; ++i) {
    for (int v = 0; v < V; ++v) {
      const int c = v / 2;
      const int base = (v % 2) * 8;
      // Channel c's sample sits c values after the slice's first one, since the channels are
      // adjacent in the interleaved input; it is broadcast to all candidates.
      const __m256i sample = _mm256_set1_epi32(src[i * stride + c]);
      __m256i* hh = h[v];
      __m256i* ww = w[v];
      const __m256i reciprocal = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLane.reciprocal + base));
      __m256i predicted = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(ww[0], hh[0]), _mm256_mullo_epi32(ww[1], hh[1])),
          _mm256_add_epi32(_mm256_mullo_epi32(ww[2], hh[2]), _mm256_mullo_epi32(ww[3], hh[3])));
      predicted = _mm256_srai_epi32(predicted, 13);
      const __m256i residual = _mm256_sub_epi32(sample, predicted);
      // QoaDiv lane by lane: a wrapping multiply, + 2^15 and an arithmetic shift by 16.
      __m256i n = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(residual, reciprocal), round), 16);
      // n += sign(residual) - sign(n); the compare masks are -1 where true.
      const __m256i signV = _mm256_sub_epi32(_mm256_cmpgt_epi32(zero, residual), _mm256_cmpgt_epi32(residual, zero));
      const __m256i signN = _mm256_sub_epi32(_mm256_cmpgt_epi32(zero, n), _mm256_cmpgt_epi32(n, zero));
      n = _mm256_sub_epi32(_mm256_add_epi32(n, signV), signN);
      const __m256i scaled = _mm256_min_epi32(_mm256_max_epi32(n, minus8), plus8);
      // Level m = min(|scaled| / 2, 3); q = 2m + (scaled < 0).
      const __m256i level = _mm256_min_epi32(_mm256_srli_epi32(_mm256_abs_epi32(scaled), 1), three);
      const __m256i negative = _mm256_cmpgt_epi32(zero, scaled);
      __m256i magnitude = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLane.magnitude[0] + base));
      // Three blends replace the table lookup: start at level 0's magnitude and overwrite the
      // lanes whose level is 1, 2 or 3.
      magnitude = _mm256_blendv_epi8(magnitude,
                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(kLane.magnitude[1] + base)),
                                     _mm256_cmpeq_epi32(level, one));
      magnitude = _mm256_blendv_epi8(magnitude,
                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(kLane.magnitude[2] + base)),
                                     _mm256_cmpeq_epi32(level, two));
      magnitude = _mm256_blendv_epi8(magnitude,
                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(kLane.magnitude[3] + base)),
                                     _mm256_cmpeq_epi32(level, three));
      // Branch-free negation where scaled is negative.
      const __m256i dequantized = _mm256_sub_epi32(_mm256_xor_si256(magnitude, negative), negative);
      // negative is -1 in those lanes, so the code is 2 * level + 1 there and 2 * level elsewhere.
      _mm256_store_si256(reinterpret_cast<__m256i*>(quantized[c][i] + base),
                         _mm256_sub_epi32(_mm256_slli_epi32(level, 1), negative));
      const __m256i reconstructed =
          _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(predicted, dequantized), s16min), s16max);
      // Rank terms: error^2 in doubles, penalty^2 (< 2^26, 20 of them < 2^31) in int32.
      const __m256i error = _mm256_sub_epi32(sample, reconstructed);
      // The error is widened to double in two halves of four; its square (below 2^32) and the
      // running sum stay exact.
      const __m256d errLo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(error));
      const __m256d errHi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(error, 1));
      rank[v][0] = _mm256_fmadd_pd(errLo, errLo, rank[v][0]);
      rank[v][1] = _mm256_fmadd_pd(errHi, errHi, rank[v][1]);
      const __m256i squares = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(ww[0], ww[0]), _mm256_mullo_epi32(ww[1], ww[1])),
          _mm256_add_epi32(_mm256_mullo_epi32(ww[2], ww[2]), _mm256_mullo_epi32(ww[3], ww[3])));
      const __m256i penalty = _mm256_max_epi32(_mm256_sub_epi32(_mm256_srai_epi32(squares, 18), penaltyBias), zero);
      penaltySum[v] = _mm256_add_epi32(penaltySum[v], _mm256_mullo_epi32(penalty, penalty));
      // LMS update: w += delta signed by history (0 counts as positive).
      const __m256i delta = _mm256_srai_epi32(dequantized, 4);
      ww[0] = _mm256_add_epi32(ww[0], _mm256_sign_epi32(delta, hs[v][0]));
      ww[1] = _mm256_add_epi32(ww[1], _mm256_sign_epi32(delta, hs[v][1]));
      ww[2] = _mm256_add_epi32(ww[2], _mm256_sign_epi32(delta, hs[v][2]));
      ww[3] = _mm256_add_epi32(ww[3], _mm256_sign_epi32(delta, hs[v][3]));
      // The history shifts only after the weights used it; hs shifts alongside with the new
      // sample's low bit set.
      hh[0] = hh[1], hh[1] = hh[2], hh[2] = hh[3], hh[3] = reconstructed;
      hs[v][0] = hs[v][1], hs[v][1] = hs[v][2], hs[v][2] = hs[v][3];
      hs[v][3] = _mm256_or_si256(reconstructed, one);
    }
  }

  // After the slice, each channel's 16 candidates are spilled to arrays so the winner can be
  // picked in scalar try order.
  for (int c = 0; c < NC; ++c) {
    alignas(32) double ranks[16];
    alignas(32) std::int32_t penalties[16];
    alignas(32) std::int32_t lanes[8][16];  // history 0..3, weights 0..3
    for (int half = 0; half < 2; ++half) {
      const int v = 2 * c + half;
      _mm256_store_pd(ranks + half * 8, rank[v][0]);
      _mm256_store_pd(ranks + half * 8 + 4, rank[v][1]);
      _mm256_store_si256(reinterpret_cast<__m256i*>(penalties + half * 8), penaltySum[v]);
      for (int k = 0; k < 4; ++k) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[k] + half * 8), h[v][k]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[4 + k] + half * 8), w[v][k]);
      }
    }
    int bestSf = -1;
    double bestRank = 0;
    // The same order and strict comparison as the scalar search, so the same scalefactor wins and
    // the bytes match.
    for (int sfi = 0; sfi < 16; ++sfi) {
      const int sf = (sfi + prevScalefactor[c]) & 15;
      const double r = ranks[sf] + static_cast<double>(penalties[sf]);
      if (bestSf < 0 || r < bestRank) {
        bestRank = r;
        bestSf = sf;
      }
    }
    // Only the winner's lane is read from the per-candidate codes and predictor state.
    PackWinner(bestSf, count, [&](std::uint32_t i) { return quantized[c][i][bestSf]; }, lanes, results[c]);
  }
}

// A non-inline entry compiled for AVX2 and FMA, into which the always_inline templates expand;
// `channels` is 1 or 2, as EncodeInto passes.
__attribute__((target("avx2,fma"))) void EncodeSlicesAvx2Dispatch(const std::int16_t* src, std::uint32_t stride,
                                                                  std::uint32_t count, const Lms* start,
                                                                  const int* prevScalefactor, SliceResult* results,
                                                                  int channels) {
  if (channels == 2) {
    EncodeSlicesAvx2<2>(src, stride, count, start, prevScalefactor, results);
  } else {
    EncodeSlicesAvx2<1>(src, stride, count, start, prevScalefactor, results);
  }
}

// AVX-512: all 16 scalefactors in one register, so a channel's whole search
// state stays in registers. Same arithmetic as the AVX2 kernel; the
// quantizer index is kept as the clamped value and mapped for the winner only.
template <int NC>
__attribute__((target("avx512f"), always_inline)) inline void EncodeSlicesAvx512(const std::int16_t* src,
                                                                               std::uint32_t stride,
                                                                               std::uint32_t count,
                                                                               const Lms* start,
                                                                               const int* prevScalefactor,
                                                                               SliceResult* results) {
  __m512i h[NC][4], w[NC][4], penaltySum[NC];
  __m512d rankLo[NC], rankHi[NC];
  __mmask16 negative[NC][4];  // history < 0, shifted along with the history
  for (int c = 0; c < NC; ++c) {
    for (int i = 0; i < 4; ++i) {
      h[c][i] = _mm512_set1_epi32(start[c].history[i]);
      w[c][i] = _mm512_set1_epi32(start[c].weights[i]);
      // An all-lanes mask, since every candidate starts from the same history.
      negative[c][i] = start[c].history[i] < 0 ? 0xFFFF : 0;
    }
    penaltySum[c] = _mm512_setzero_si512();
    rankLo[c] = rankHi[c] = _mm512_setzero_pd();
  }
  // Holds the clamped scaled value rather than the code, which PackWinner maps through kQuant for
  // the winner only.
  alignas(64) std::int32_t scaledAt[NC][kSliceLen][16];

  const __m512i zero = _mm512_setzero_si512();
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i reciprocal = _mm512_load_si512(kLane.reciprocal);
  const __m512i mag0 = _mm512_load_si512(kLane.magnitude[0]);
  const __m512i mag1 = _mm512_load_si512(kLane.magnitude[1]);
  const __m512i mag2 = _mm512_load_si512(kLane.magnitude[2]);
  const __m512i mag3 = _mm512_load_si512(kLane.magnitude[3]);

  for (std::uint32_t i = 0; i < count; ++i) {
    for (int c = 0; c < NC; ++c) {
      const __m512i sample = _mm512_set1_epi32(src[i * stride + c]);
      __m512i* hh = h[c];
      __m512i* ww = w[c];
      __m512i predicted = _mm512_add_epi32(
          _mm512_add_epi32(_mm512_mullo_epi32(ww[0], hh[0]), _mm512_mullo_epi32(ww[1], hh[1])),
          _mm512_add_epi32(_mm512_mullo_epi32(ww[2], hh[2]), _mm512_mullo_epi32(ww[3], hh[3])));
      predicted = _mm512_srai_epi32(predicted, 13);
      const __m512i residual = _mm512_sub_epi32(sample, predicted);
      const __m512i n0 =
          _mm512_srai_epi32(_mm512_add_epi32(_mm512_mullo_epi32(residual, reciprocal), _mm512_set1_epi32(1 << 15)), 16);
      // n = n0 + sign(residual) - sign(n0)
      __m512i n = _mm512_mask_add_epi32(n0, _mm512_cmpgt_epi32_mask(residual, zero), n0, one);
      n = _mm512_mask_sub_epi32(n, _mm512_cmplt_epi32_mask(residual, zero), n, one);
      n = _mm512_mask_sub_epi32(n, _mm512_cmpgt_epi32_mask(n0, zero), n, one);
      n = _mm512_mask_add_epi32(n, _mm512_cmplt_epi32_mask(n0, zero), n, one);
      const __m512i scaled = _mm512_min_epi32(_mm512_max_epi32(n, _mm512_set1_epi32(-8)), _mm512_set1_epi32(8));
      _mm512_store_si512(scaledAt[c][i], scaled);
      // |scaled| 0-1 -> 0.75, 2-3 -> 2.5, 4-5 -> 4.5, 6-8 -> 7 (times the scalefactor), signed.
      const __m512i absolute = _mm512_abs_epi32(scaled);
      // Cascaded selects: a lane at |scaled| >= 2 takes level 1's magnitude, and is overwritten by
      // level 2 at >= 4 and by level 3 at >= 6.
      __m512i magnitude = _mm512_mask_mov_epi32(mag0, _mm512_cmpge_epi32_mask(absolute, _mm512_set1_epi32(2)), mag1);
      magnitude = _mm512_mask_mov_epi32(magnitude, _mm512_cmpge_epi32_mask(absolute, _mm512_set1_epi32(4)), mag2);
      magnitude = _mm512_mask_mov_epi32(magnitude, _mm512_cmpge_epi32_mask(absolute, _mm512_set1_epi32(6)), mag3);
      const __m512i dequantized =
          _mm512_mask_sub_epi32(magnitude, _mm512_cmplt_epi32_mask(scaled, zero), zero, magnitude);
      const __m512i reconstructed = _mm512_min_epi32(
          _mm512_max_epi32(_mm512_add_epi32(predicted, dequantized), _mm512_set1_epi32(-32768)),
          _mm512_set1_epi32(32767));
      const __m512i error = _mm512_sub_epi32(sample, reconstructed);
      const __m512d errLo = _mm512_cvtepi32_pd(_mm512_castsi512_si256(error));
      const __m512d errHi = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(error, 1));
      rankLo[c] = _mm512_fmadd_pd(errLo, errLo, rankLo[c]);
      rankHi[c] = _mm512_fmadd_pd(errHi, errHi, rankHi[c]);
      const __m512i squares = _mm512_add_epi32(
          _mm512_add_epi32(_mm512_mullo_epi32(ww[0], ww[0]), _mm512_mullo_epi32(ww[1], ww[1])),
          _mm512_add_epi32(_mm512_mullo_epi32(ww[2], ww[2]), _mm512_mullo_epi32(ww[3], ww[3])));
      const __m512i penalty =
          _mm512_max_epi32(_mm512_sub_epi32(_mm512_srai_epi32(squares, 18), _mm512_set1_epi32(0x8ff)), zero);
      penaltySum[c] = _mm512_add_epi32(penaltySum[c], _mm512_mullo_epi32(penalty, penalty));
      // LMS update: w += delta, or -= delta where the history is negative.
      const __m512i delta = _mm512_srai_epi32(dequantized, 4);
      // Lanes with a negative history tap subtract delta, all others add it.
      for (int k = 0; k < 4; ++k)
        ww[k] = _mm512_mask_sub_epi32(_mm512_add_epi32(ww[k], delta), negative[c][k], ww[k], delta);
      hh[0] = hh[1], hh[1] = hh[2], hh[2] = hh[3], hh[3] = reconstructed;
      negative[c][0] = negative[c][1], negative[c][1] = negative[c][2], negative[c][2] = negative[c][3];
      negative[c][3] = _mm512_cmplt_epi32_mask(reconstructed, zero);
    }
  }

  for (int c = 0; c < NC; ++c) {
    alignas(64) double ranks[16];
    alignas(64) std::int32_t penalties[16];
    alignas(64) std::int32_t lanes[8][16];  // history 0..3, weights 0..3
    _mm512_store_pd(ranks, rankLo[c]);
    _mm512_store_pd(ranks + 8, rankHi[c]);
    _mm512_store_si512(penalties, penaltySum[c]);
    for (int k = 0; k < 4; ++k) {
      _mm512_store_si512(lanes[k], h[c][k]);
      _mm512_store_si512(lanes[4 + k], w[c][k]);
    }
    int bestSf = -1;
    double bestRank = 0;
    for (int sfi = 0; sfi < 16; ++sfi) {
      const int sf = (sfi + prevScalefactor[c]) & 15;
      const double r = ranks[sf] + static_cast<double>(penalties[sf]);
      if (bestSf < 0 || r < bestRank) {
        bestRank = r;
        bestSf = sf;
      }
    }
    // The winner's clamped value is mapped to its code only here, e.g. scaled -2 becomes kQuant[6]
    // = 3.
    PackWinner(bestSf, count, [&](std::uint32_t i) { return kQuant[scaledAt[c][i][bestSf] + 8]; }, lanes, results[c]);
  }
}

// Same role as the AVX2 dispatcher, for the AVX-512 templates.
__attribute__((target("avx512f"))) void EncodeSlicesAvx512Dispatch(const std::int16_t* src, std::uint32_t stride,
                                                                   std::uint32_t count, const Lms* start,
                                                                   const int* prevScalefactor, SliceResult* results,
                                                                   int channels) {
  if (channels == 2) {
    EncodeSlicesAvx512<2>(src, stride, count, start, prevScalefactor, results);
  } else {
    EncodeSlicesAvx512<1>(src, stride, count, start, prevScalefactor, results);
  }
}
#endif

// Encodes the slices of `channels` (1 or 2) adjacent channels.
using SliceEncoder = void (*)(const std::int16_t*, std::uint32_t, std::uint32_t, const Lms*, const int*, SliceResult*,
                              int);

// The reference path: each channel is searched on its own, offset by c in the interleaved input.
void EncodeSlicesScalar(const std::int16_t* src, std::uint32_t stride, std::uint32_t count, const Lms* start,
                        const int* prevScalefactor, SliceResult* results, int channels) {
  for (int c = 0; c < channels; ++c) results[c] = EncodeSliceScalar(src + c, stride, count, start[c], prevScalefactor[c]);
}

// Auto prefers AVX-512, then AVX2. A requested kernel the CPU lacks falls back to scalar rather
// than to the other vector kernel, and builds without SQ_QOA_X86 always use scalar.
SliceEncoder PickEncoder(EncoderKernel kernel) {
#ifdef SQ_QOA_X86
  const bool avx512 = CpuHasAvx512(), avx2 = CpuHasAvx2();
  if ((kernel == EncoderKernel::Auto || kernel == EncoderKernel::Avx512) && avx512) return EncodeSlicesAvx512Dispatch;
  if ((kernel == EncoderKernel::Auto || kernel == EncoderKernel::Avx2) && avx2) return EncodeSlicesAvx2Dispatch;
#endif
  return EncodeSlicesScalar;
}

}  // namespace

// Mirrors PickEncoder(EncoderKernel::Auto).
const char* AutoEncoderKernelName() {
#ifdef SQ_QOA_X86
  if (CpuHasAvx512()) return "avx512";
  if (CpuHasAvx2()) return "avx2";
#endif
  return "scalar";
}

// ---------------------------------------------------------------------------
// [stream encoder]
// ---------------------------------------------------------------------------
std::size_t EncodeInto(const std::int16_t* input, std::uint32_t channels, std::uint32_t sampleRate,
                       std::uint32_t samples, std::uint8_t* out, std::size_t outCapacity, EncoderKernel kernel) {
  // Rejects empty input, channel counts outside 1..kMaxChannels and sample rates outside
  // 1..kMaxSampleRate, returning 0 before anything is written.
  if (input == nullptr || out == nullptr || channels == 0 || channels > kMaxChannels || sampleRate == 0 ||
      sampleRate > kMaxSampleRate || samples == 0)
    return 0;
  const std::size_t total = StreamSize(channels, samples);
  // The buffer must hold the whole stream, so the unchecked writes below stay inside it.
  if (outCapacity < total) return 0;
  const SliceEncoder encodeSlices = PickEncoder(kernel);

  // The file header: the magic in the high 32 bits and the sample count per channel in the low 32.
  WriteBe64(out, (std::uint64_t{kMagic} << 32) | samples);
  std::uint8_t* p = out + kFileHeaderSize;
  Lms lms[kMaxChannels];
  for (std::uint32_t c = 0; c < channels; ++c) {
    // Weights -1 and 2 in 13-bit fixed point make the first prediction 2 * history[3] -
    // history[2]: a straight-line extrapolation from a zero history.
    lms[c] = Lms{{0, 0, 0, 0}, {0, 0, -(1 << 13), 1 << 14}};
  }
  // Predictor state carries across frames; each frame header records the state the frame starts
  // from.
  for (std::uint32_t frameStart = 0; frameStart < samples; frameStart += kFrameLen) {
    const std::uint32_t frameLen = samples - frameStart < kFrameLen ? samples - frameStart : kFrameLen;
    const std::int16_t* frameSamples = input + std::size_t{frameStart} * channels;
    // The same bit layout ReadFrameHeader parses; the last frame carries its shorter length and
    // matching byte size.
    WriteBe64(p, (std::uint64_t{channels} << 56) | (std::uint64_t{sampleRate} << 32) |
                     (std::uint64_t{frameLen} << 16) | FrameSize(channels, frameLen));
    p += kFrameHeaderSize;
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::uint64_t history = 0, weights = 0;
      for (std::uint32_t i = 0; i < kLmsLen; ++i) {
        // Low 16 bits of each value, first value in the top bits, the inverse of ReadLms.
        history = (history << 16) | (static_cast<std::uint32_t>(lms[c].history[i]) & 0xFFFF);
        weights = (weights << 16) | (static_cast<std::uint32_t>(lms[c].weights[i]) & 0xFFFF);
      }
      WriteBe64(p, history);
      WriteBe64(p + 8, weights);
      p += 16;
    }
    // The scalefactor search starts over at 0 with each frame.
    int prevScalefactor[kMaxChannels] = {};
    for (std::uint32_t start = 0; start < frameLen; start += kSliceLen) {
      const std::uint32_t count = frameLen - start < kSliceLen ? frameLen - start : kSliceLen;
      // Channels go in pairs so the vector kernels search two adjacent channels at once; an odd
      // last channel goes alone. For example, 3 channels run as 0-1, then 2.
      for (std::uint32_t c = 0; c < channels; c += 2) {
        const int pair = channels - c >= 2 ? 2 : 1;
        SliceResult r[2];
        // The pointer addresses channel c's sample at this slice's start; the stride is the
        // channel count.
        encodeSlices(frameSamples + std::size_t{start} * channels + c, channels, count, lms + c, prevScalefactor + c, r,
                     pair);
        // Each channel's slice is written in order for every slice index, the layout the decoders
        // read, and its state feeds that channel's next slice.
        for (int k = 0; k < pair; ++k) {
          lms[c + k] = r[k].lms;
          prevScalefactor[c + k] = r[k].scalefactor;
          WriteBe64(p, r[k].slice);
          p += 8;
        }
      }
    }
  }
  return static_cast<std::size_t>(p - out);
}

// Allocates StreamSize bytes with SqQoaMalloc, and frees them again if EncodeInto writes nothing.
// outSize stays 0 on every failure.
std::uint8_t* Encode(const std::int16_t* input, std::uint32_t channels, std::uint32_t sampleRate,
                     std::uint32_t samples, std::size_t& outSize, EncoderKernel kernel) {
  outSize = 0;
  if (channels == 0 || channels > kMaxChannels || samples == 0) return nullptr;
  const std::size_t total = StreamSize(channels, samples);
  auto* out = static_cast<std::uint8_t*>(SqQoaMalloc(total));
  if (out == nullptr) return nullptr;
  const std::size_t written = EncodeInto(input, channels, sampleRate, samples, out, total, kernel);
  if (written == 0) {
    SqQoaFree(out);
    return nullptr;
  }
  outSize = written;
  return out;
}

}  // namespace Sonorquill::qoa
