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

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SQ_QOA_X86 1
#endif

namespace Sonorquill::qoa {
namespace {

// ---------------------------------------------------------------------------
// [tables]
// ---------------------------------------------------------------------------
constexpr int kScalefactor[16] = {1, 7, 21, 45, 84, 138, 211, 304, 421, 562, 731, 928, 1157, 1419, 1715, 2048};
constexpr int kReciprocal[16] = {65536, 9363, 3121, 1457, 781, 475, 311, 216,
                                 156,   117,  90,   71,   57,  47,  39,  32};
constexpr int kQuant[17] = {7, 7, 7, 5, 5, 3, 3, 1, 0, 0, 2, 2, 4, 4, 6, 6, 6};
constexpr double kDqt[8] = {0.75, -0.75, 2.5, -2.5, 4.5, -4.5, 7, -7};

constexpr int RoundHalfAway(double v) {
  return v >= 0 ? static_cast<int>(v + 0.5) : -static_cast<int>(-v + 0.5);
}
struct DequantTable {
  int v[16][8];
};
constexpr DequantTable MakeDequant() {
  DequantTable t{};
  for (int s = 0; s < 16; ++s)
    for (int q = 0; q < 8; ++q) t.v[s][q] = RoundHalfAway(kScalefactor[s] * kDqt[q]);
  return t;
}
constexpr DequantTable kDequant = MakeDequant();
static_assert(kDequant.v[0][2] == 3 && kDequant.v[1][4] == 32 && kDequant.v[15][6] == 14336, "dequant table");

inline std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t WrapMul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
inline int ClampS16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

inline std::int32_t Predict(const Lms& lms) {
  std::int32_t p = WrapMul(lms.weights[0], lms.history[0]);
  p = WrapAdd(p, WrapMul(lms.weights[1], lms.history[1]));
  p = WrapAdd(p, WrapMul(lms.weights[2], lms.history[2]));
  p = WrapAdd(p, WrapMul(lms.weights[3], lms.history[3]));
  return p >> 13;
}

inline void Update(Lms& lms, int reconstructed, int dequantized) {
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
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}
inline void WriteBe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}
inline std::uint32_t ReadBe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// ---------------------------------------------------------------------------
// [decoder]
// ---------------------------------------------------------------------------
bool ReadFileHeader(const std::uint8_t* bytes, std::size_t size, std::uint32_t& samples) {
  if (bytes == nullptr || size < kFileHeaderSize || ReadBe32(bytes) != kMagic) return false;
  samples = ReadBe32(bytes + 4);
  return true;
}

bool ReadFrameHeader(const std::uint8_t* bytes, std::size_t size, FrameHeader& out) {
  if (bytes == nullptr || size < kFrameHeaderSize) return false;
  const std::uint64_t h = ReadBe64(bytes);
  out.channels = static_cast<std::uint32_t>(h >> 56);
  out.sampleRate = static_cast<std::uint32_t>((h >> 32) & 0xFFFFFF);
  out.samples = static_cast<std::uint32_t>((h >> 16) & 0xFFFF);
  out.bytes = static_cast<std::uint32_t>(h & 0xFFFF);
  if (out.channels == 0 || out.channels > kMaxChannels || out.sampleRate == 0) return false;
  if (out.samples == 0 || out.samples > kFrameLen) return false;
  if (out.bytes != FrameSize(out.channels, out.samples) || out.bytes > size) return false;
  return true;
}

namespace {

// One channel's predictor in locals, so the compiler keeps it in registers.
struct LmsRegs {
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
    const std::int32_t predicted =
        WrapAdd(WrapAdd(WrapMul(w0, h0), WrapMul(w1, h1)), WrapAdd(WrapMul(w2, h2), WrapMul(w3, h3))) >> 13;
    const int reconstructed = ClampS16(predicted + dequantized);
    const std::int32_t delta = dequantized >> 4;
    // (h >> 31) is 0 or -1: flips delta's sign for negative history.
    w0 = WrapAdd(w0, (delta ^ (h0 >> 31)) - (h0 >> 31));
    w1 = WrapAdd(w1, (delta ^ (h1 >> 31)) - (h1 >> 31));
    w2 = WrapAdd(w2, (delta ^ (h2 >> 31)) - (h2 >> 31));
    w3 = WrapAdd(w3, (delta ^ (h3 >> 31)) - (h3 >> 31));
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
  const int* dq = kDequant.v[slice >> 60];
  LmsRegs r(lms);
  for (std::uint32_t i = 0; i < count; ++i) {
    out[i * stride] = r.Step(dq[(slice >> 57) & 7]);
    slice <<= 3;
  }
  r.Store(lms);
}

// Stereo: both channels' slices in one loop, two independent chains side by side.
inline void DecodeSliceStereo(std::uint64_t left, std::uint64_t right, std::uint32_t count, Lms& lmsL, Lms& lmsR,
                              std::int16_t* out) {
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

}  // namespace

std::size_t DecodeFrame(const std::uint8_t* bytes, std::size_t size, Lms* lms, std::int16_t* out,
                        std::size_t outCapacity, FrameHeader* header) {
  FrameHeader fh;
  if (lms == nullptr || out == nullptr || !ReadFrameHeader(bytes, size, fh)) return 0;
  if (fh.samples > outCapacity) return 0;
  const std::uint32_t channels = fh.channels;
  const std::uint8_t* p = bytes + kFrameHeaderSize;
  for (std::uint32_t c = 0; c < channels; ++c) {
    std::uint64_t history = ReadBe64(p);
    std::uint64_t weights = ReadBe64(p + 8);
    p += 16;
    for (std::uint32_t i = 0; i < kLmsLen; ++i) {
      lms[c].history[i] = static_cast<std::int16_t>(history >> 48);
      lms[c].weights[i] = static_cast<std::int16_t>(weights >> 48);
      history <<= 16;
      weights <<= 16;
    }
  }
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
      DecodeSlice(ReadBe64(p), count, lms[c], out + std::size_t{start} * channels + c, channels);
      p += 8;
    }
  }
  if (header != nullptr) *header = fh;
  return fh.bytes;
}

std::uint32_t DecodeInto(const std::uint8_t* bytes, std::size_t size, std::int16_t* out,
                         std::size_t outCapacity, std::uint32_t& channels, std::uint32_t& sampleRate) {
  std::uint32_t samples = 0;
  FrameHeader first;
  if (!ReadFileHeader(bytes, size, samples) || samples == 0) return 0;
  if (!ReadFrameHeader(bytes + kFileHeaderSize, size - kFileHeaderSize, first)) return 0;
  if (samples > outCapacity || StreamSize(first.channels, samples) > size) return 0;
  Lms lms[kMaxChannels];
  std::size_t offset = kFileHeaderSize;
  for (std::uint32_t start = 0; start < samples; start += kFrameLen) {
    const std::uint32_t expected = samples - start < kFrameLen ? samples - start : kFrameLen;
    FrameHeader fh;
    const std::size_t used = DecodeFrame(bytes + offset, size - offset, lms,
                                         out + std::size_t{start} * first.channels, outCapacity - start, &fh);
    if (used == 0 || fh.channels != first.channels || fh.sampleRate != first.sampleRate || fh.samples != expected)
      return 0;
    offset += used;
  }
  channels = first.channels;
  sampleRate = first.sampleRate;
  return samples;
}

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

inline int QoaDiv(int v, int scalefactor) {
  const int reciprocal = kReciprocal[scalefactor];
  int n = WrapAdd(WrapMul(v, reciprocal), 1 << 15) >> 16;
  n = n + ((v > 0) - (v < 0)) - ((n > 0) - (n < 0));  // round away from zero
  return n;
}

struct SliceResult {
  std::uint64_t slice;
  Lms lms;
  int scalefactor;
};

SliceResult EncodeSliceScalar(const std::int16_t* src, std::uint32_t stride, std::uint32_t count, const Lms& start,
                              int prevScalefactor) {
  SliceResult best{0, start, 0};
  std::uint64_t bestRank = std::numeric_limits<std::uint64_t>::max();
  for (int sfi = 0; sfi < 16; ++sfi) {
    const int sf = (sfi + prevScalefactor) & 15;
    Lms lms = start;
    std::uint64_t slice = static_cast<std::uint64_t>(sf);
    std::uint64_t rank = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const int sample = src[i * stride];
      const int predicted = Predict(lms);
      const int residual = sample - predicted;
      int scaled = QoaDiv(residual, sf);
      scaled = scaled < -8 ? -8 : (scaled > 8 ? 8 : scaled);
      const int quantized = kQuant[scaled + 8];
      const int dequantized = kDequant.v[sf][quantized];
      const int reconstructed = ClampS16(predicted + dequantized);
      std::int32_t squares = WrapMul(lms.weights[0], lms.weights[0]);
      squares = WrapAdd(squares, WrapMul(lms.weights[1], lms.weights[1]));
      squares = WrapAdd(squares, WrapMul(lms.weights[2], lms.weights[2]));
      squares = WrapAdd(squares, WrapMul(lms.weights[3], lms.weights[3]));
      int penalty = (squares >> 18) - 0x8ff;
      if (penalty < 0) penalty = 0;
      const long long error = sample - reconstructed;
      rank += static_cast<std::uint64_t>(error * error) + static_cast<std::uint64_t>(penalty * penalty);
      if (rank > bestRank) break;
      Update(lms, reconstructed, dequantized);
      slice = (slice << 3) | static_cast<std::uint64_t>(quantized);
    }
    if (rank < bestRank) {
      bestRank = rank;
      best = SliceResult{slice, lms, sf};
    }
  }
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
struct LaneConstants {
  alignas(32) std::int32_t reciprocal[16];
  alignas(32) std::int32_t magnitude[4][16];  // dequant of levels 0.75, 2.5, 4.5, 7
};
constexpr LaneConstants MakeLaneConstants() {
  LaneConstants c{};
  for (int s = 0; s < 16; ++s) {
    c.reciprocal[s] = kReciprocal[s];
    for (int m = 0; m < 4; ++m) c.magnitude[m][s] = kDequant.v[s][2 * m];
  }
  return c;
}
constexpr LaneConstants kLane = MakeLaneConstants();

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
  constexpr int V = NC * 2;  // vectors: channel c, half h -> v = 2c + h
  __m256i h[V][4], hs[V][4], w[V][4];
  for (int v = 0; v < V; ++v)
    for (int i = 0; i < 4; ++i) {
      h[v][i] = _mm256_set1_epi32(start[v / 2].history[i]);
      hs[v][i] = _mm256_or_si256(h[v][i], _mm256_set1_epi32(1));  // sign source: 0 counts as positive
      w[v][i] = _mm256_set1_epi32(start[v / 2].weights[i]);
    }
  __m256d rank[V][2];
  __m256i penaltySum[V];
  for (int v = 0; v < V; ++v) {
    rank[v][0] = rank[v][1] = _mm256_setzero_pd();
    penaltySum[v] = _mm256_setzero_si256();
  }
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
      const __m256i sample = _mm256_set1_epi32(src[i * stride + c]);
      __m256i* hh = h[v];
      __m256i* ww = w[v];
      const __m256i reciprocal = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLane.reciprocal + base));
      __m256i predicted = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(ww[0], hh[0]), _mm256_mullo_epi32(ww[1], hh[1])),
          _mm256_add_epi32(_mm256_mullo_epi32(ww[2], hh[2]), _mm256_mullo_epi32(ww[3], hh[3])));
      predicted = _mm256_srai_epi32(predicted, 13);
      const __m256i residual = _mm256_sub_epi32(sample, predicted);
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
      magnitude = _mm256_blendv_epi8(magnitude,
                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(kLane.magnitude[1] + base)),
                                     _mm256_cmpeq_epi32(level, one));
      magnitude = _mm256_blendv_epi8(magnitude,
                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(kLane.magnitude[2] + base)),
                                     _mm256_cmpeq_epi32(level, two));
      magnitude = _mm256_blendv_epi8(magnitude,
                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(kLane.magnitude[3] + base)),
                                     _mm256_cmpeq_epi32(level, three));
      const __m256i dequantized = _mm256_sub_epi32(_mm256_xor_si256(magnitude, negative), negative);
      _mm256_store_si256(reinterpret_cast<__m256i*>(quantized[c][i] + base),
                         _mm256_sub_epi32(_mm256_slli_epi32(level, 1), negative));
      const __m256i reconstructed =
          _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(predicted, dequantized), s16min), s16max);
      // Rank terms: error^2 in doubles, penalty^2 (< 2^26, 20 of them < 2^31) in int32.
      const __m256i error = _mm256_sub_epi32(sample, reconstructed);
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
      hh[0] = hh[1], hh[1] = hh[2], hh[2] = hh[3], hh[3] = reconstructed;
      hs[v][0] = hs[v][1], hs[v][1] = hs[v][2], hs[v][2] = hs[v][3];
      hs[v][3] = _mm256_or_si256(reconstructed, one);
    }
  }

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
    for (int sfi = 0; sfi < 16; ++sfi) {
      const int sf = (sfi + prevScalefactor[c]) & 15;
      const double r = ranks[sf] + static_cast<double>(penalties[sf]);
      if (bestSf < 0 || r < bestRank) {
        bestRank = r;
        bestSf = sf;
      }
    }
    SliceResult& result = results[c];
    result.slice = static_cast<std::uint64_t>(bestSf);
    result.scalefactor = bestSf;
    for (std::uint32_t i = 0; i < count; ++i)
      result.slice = (result.slice << 3) | static_cast<std::uint64_t>(quantized[c][i][bestSf]);
    result.slice <<= (kSliceLen - count) * 3;
    for (int k = 0; k < 4; ++k) {
      result.lms.history[k] = lanes[k][bestSf];
      result.lms.weights[k] = lanes[4 + k][bestSf];
    }
  }
}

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

bool CpuHasAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }
#endif

// Encodes the slices of `channels` (1 or 2) adjacent channels.
using SliceEncoder = void (*)(const std::int16_t*, std::uint32_t, std::uint32_t, const Lms*, const int*, SliceResult*,
                              int);

void EncodeSlicesScalar(const std::int16_t* src, std::uint32_t stride, std::uint32_t count, const Lms* start,
                        const int* prevScalefactor, SliceResult* results, int channels) {
  for (int c = 0; c < channels; ++c) results[c] = EncodeSliceScalar(src + c, stride, count, start[c], prevScalefactor[c]);
}

SliceEncoder PickEncoder(EncoderKernel kernel) {
#ifdef SQ_QOA_X86
  if (kernel == EncoderKernel::Auto && CpuHasAvx2()) return EncodeSlicesAvx2Dispatch;
#endif
  return EncodeSlicesScalar;
}

}  // namespace

const char* AutoEncoderKernelName() {
#ifdef SQ_QOA_X86
  if (CpuHasAvx2()) return "avx2";
#endif
  return "scalar";
}

// ---------------------------------------------------------------------------
// [stream encoder]
// ---------------------------------------------------------------------------
std::size_t EncodeInto(const std::int16_t* input, std::uint32_t channels, std::uint32_t sampleRate,
                       std::uint32_t samples, std::uint8_t* out, std::size_t outCapacity, EncoderKernel kernel) {
  if (input == nullptr || out == nullptr || channels == 0 || channels > kMaxChannels || sampleRate == 0 ||
      sampleRate > kMaxSampleRate || samples == 0)
    return 0;
  const std::size_t total = StreamSize(channels, samples);
  if (outCapacity < total) return 0;
  const SliceEncoder encodeSlices = PickEncoder(kernel);

  WriteBe64(out, (std::uint64_t{kMagic} << 32) | samples);
  std::uint8_t* p = out + kFileHeaderSize;
  Lms lms[kMaxChannels];
  for (std::uint32_t c = 0; c < channels; ++c) {
    lms[c] = Lms{{0, 0, 0, 0}, {0, 0, -(1 << 13), 1 << 14}};
  }
  for (std::uint32_t frameStart = 0; frameStart < samples; frameStart += kFrameLen) {
    const std::uint32_t frameLen = samples - frameStart < kFrameLen ? samples - frameStart : kFrameLen;
    const std::int16_t* frameSamples = input + std::size_t{frameStart} * channels;
    WriteBe64(p, (std::uint64_t{channels} << 56) | (std::uint64_t{sampleRate} << 32) |
                     (std::uint64_t{frameLen} << 16) | FrameSize(channels, frameLen));
    p += kFrameHeaderSize;
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::uint64_t history = 0, weights = 0;
      for (std::uint32_t i = 0; i < kLmsLen; ++i) {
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
      for (std::uint32_t c = 0; c < channels; c += 2) {
        const int pair = channels - c >= 2 ? 2 : 1;
        SliceResult r[2];
        encodeSlices(frameSamples + std::size_t{start} * channels + c, channels, count, lms + c, prevScalefactor + c, r,
                     pair);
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
