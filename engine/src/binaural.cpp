#include "binaural.h"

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

#include <algorithm>
#include <cmath>

namespace Sonorquill {
namespace {
constexpr float kPi = 3.14159265358979f;
constexpr float kSecondsPerRadian = 0.00025510203f;  // head radius / speed of sound
constexpr float kMaxDelay = 62.0f;                   // the 64-sample ring and its interpolation tap

float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A delay the kernels can index with: 0..kMaxDelay, NaN as 0. The glide
// between two such values stays between them, so clamping the target and the
// state once per block keeps every tap inside the history.
SQ_AUDIO_THREAD float SafeDelay(float delay) { return std::fmin(std::fmax(delay, 0.0f), kMaxDelay); }
SQ_AUDIO_THREAD float FiniteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }
}  // namespace

SQ_AUDIO_THREAD BinauralParams ComputeBinauralParams(const Vec3& offset, float dist, const Vec3& right,
                                                     const Vec3& up, const Vec3& forward, float g, float a,
                                                     float sampleRate) {
  float e = 0.0f;
  float s = 0.0f;
  float fw = 1.0f;
  // An offset too large to measure (its length overflowed) plays from the
  // front, as one at the listener does.
  if (dist > 0.0001f && std::isfinite(dist)) {
    e = std::clamp(Dot(offset, up) / dist, -1.0f, 1.0f);
    s = std::clamp(Dot(offset, right) / dist, -1.0f, 1.0f);
    fw = Dot(offset, forward) / dist;
  }
  BinauralParams p{};
  const float theta = (0.7f * s + 1.0f) * kPi / 4.0f;
  p.gainLeft = FiniteOr(g * a * std::cos(theta), 0.0f);
  p.gainRight = FiniteOr(g * a * std::sin(theta), 0.0f);

  const float az = std::atan2(s, fw);
  float folded = az;
  if (az > kPi / 2.0f) {
    folded = kPi - az;
  } else if (az < -kPi / 2.0f) {
    folded = -kPi - az;
  }
  const float magnitude = std::fabs(folded);
  const float itd = std::min((magnitude + std::sin(magnitude)) * kSecondsPerRadian * sampleRate, kMaxDelay);
  p.delayLeft = SafeDelay(az > 0.0f ? itd : 0.0f);
  p.delayRight = SafeDelay(az > 0.0f ? 0.0f : itd);

  const float h = std::sin(az);
  const float back = fw < 0.0f ? 0.65f : 1.0f;
  const float cutLeft = 16000.0f * std::pow(0.09375f, std::max(h, 0.0f));
  const float cutRight = h < 0.0f ? 16000.0f * std::pow(0.09375f, -h) : 16000.0f;
  p.lowLeft = std::min(1.0f - std::exp(-2.0f * kPi * back * cutLeft / sampleRate), 1.0f);
  p.lowRight = std::min(1.0f - std::exp(-2.0f * kPi * back * cutRight / sampleRate), 1.0f);

  const float el = std::asin(e);
  const float f0 = std::clamp(6500.0f * std::pow(2.0f, 0.9f * el / (kPi / 2.0f)), 3500.0f, 13000.0f);
  // Kept below Nyquist so the notch stays stable at low device rates.
  const float w = 2.0f * kPi * std::min(f0, 0.45f * sampleRate) / sampleRate;
  const float alpha = std::sin(w) / 10.0f;
  const float gainA = 0.5495f;
  const float a0 = 1.0f + alpha / gainA;
  p.b0 = (1.0f + alpha * gainA) / a0;
  p.b1 = -2.0f * std::cos(w) / a0;
  p.a1 = p.b1;
  p.b2 = (1.0f - alpha * gainA) / a0;
  p.a2 = (1.0f - alpha / gainA) / a0;
  return p;
}

namespace {

// The ring's 64 samples, oldest first, into history[0..63].
SQ_AUDIO_THREAD void LoadHistory(const BinauralState& b, float* history) {
  for (std::uint32_t i = 0; i < kBinauralHistory; ++i) history[i] = b.ring[(b.writeIndex + 1 + i) & 63];
}

// The last 64 samples of the linear line back into the ring (newest at 63).
SQ_AUDIO_THREAD void StoreHistory(BinauralState& b, const float* lastSamples) {
  for (std::uint32_t i = 0; i < kBinauralHistory; ++i) b.ring[i] = lastSamples[i];
  b.writeIndex = 63;
}

// The grouped kernels keep each voice's two ears in adjacent lanes:
// lane 2v is voice v's left ear, lane 2v + 1 its right ear.

// Coefficient rows, one lane per ear: delay target, low-pass, b0, b1, b2, a1, a2.
template <int kVoices>
SQ_AUDIO_THREAD void PackCoefficients(const BinauralParams* const* params, float (&lane)[7][2 * kVoices]) {
  for (int v = 0; v < kVoices; ++v) {
    const BinauralParams& p = *params[v];
    const float perEar[7][2] = {{SafeDelay(p.delayLeft), SafeDelay(p.delayRight)}, {p.lowLeft, p.lowRight}, {p.b0, p.b0},
                                {p.b1, p.b1},                {p.b2, p.b2},            {p.a1, p.a1},
                                {p.a2, p.a2}};
    for (int r = 0; r < 7; ++r) {
      lane[r][2 * v] = perEar[r][0];
      lane[r][2 * v + 1] = perEar[r][1];
    }
  }
}

// State rows, one lane per ear: delay, low-pass, biquad z1, z2. Each voice's
// history is laid out just before its mono block, which `line` then starts.
template <int kVoices>
SQ_AUDIO_THREAD void PackStates(BinauralState* const* states, const float* const* mono, float (&st)[4][2 * kVoices],
                                float* (&line)[kVoices]) {
  for (int v = 0; v < kVoices; ++v) {
    const BinauralState& b = *states[v];
    st[0][2 * v] = SafeDelay(b.delayLeft);
    st[0][2 * v + 1] = SafeDelay(b.delayRight);
    st[1][2 * v] = b.lowLeft;
    st[1][2 * v + 1] = b.lowRight;
    st[2][2 * v] = b.biquadLeft[0];
    st[2][2 * v + 1] = b.biquadRight[0];
    st[3][2 * v] = b.biquadLeft[1];
    st[3][2 * v + 1] = b.biquadRight[1];
    line[v] = const_cast<float*>(mono[v]) - kBinauralHistory;
    LoadHistory(b, line[v]);
  }
}

// The rows back into the voices, and each line's last samples into its ring.
template <int kVoices>
SQ_AUDIO_THREAD void UnpackStates(BinauralState* const* states, const float (&st)[4][2 * kVoices],
                                  float* const (&line)[kVoices], std::uint32_t count) {
  for (int v = 0; v < kVoices; ++v) {
    BinauralState& b = *states[v];
    b.delayLeft = st[0][2 * v];
    b.delayRight = st[0][2 * v + 1];
    b.lowLeft = st[1][2 * v];
    b.lowRight = st[1][2 * v + 1];
    b.biquadLeft[0] = st[2][2 * v];
    b.biquadRight[0] = st[2][2 * v + 1];
    b.biquadLeft[1] = st[3][2 * v];
    b.biquadRight[1] = st[3][2 * v + 1];
    StoreHistory(b, line[v] + count);
  }
}

// Each lane's offset of its voice's first new sample from voice 0's line, so
// that taps can be gathered relative to one base pointer.
template <int kVoices>
SQ_AUDIO_THREAD void LineOffsets(float* const (&line)[kVoices], std::int32_t (&offset)[2 * kVoices]) {
  for (int j = 0; j < 2 * kVoices; ++j) {
    offset[j] = static_cast<std::int32_t>(line[j >> 1] - line[0]) + static_cast<std::int32_t>(kBinauralHistory);
  }
}

}  // namespace

SQ_AUDIO_THREAD void BinauralRunScalar(BinauralState& b, const BinauralParams& p, const float* mono,
                                       std::uint32_t count, float gainLeft, float gainRight, float* out) {
  for (std::uint32_t k = 0; k < count; ++k) {
    float left;
    float right;
    BinauralFrame(b, p, mono[k], left, right);
    out[2 * k] += gainLeft * left;
    out[2 * k + 1] += gainRight * right;
  }
}

#if defined(SQ_CPU_X86)
// Lanes: [left ear, right ear, unused, unused].
SQ_AUDIO_THREAD void BinauralRunSse(BinauralState& b, const BinauralParams& p, const float* mono, std::uint32_t count,
                                    float gainLeft, float gainRight, float* out) {
  float* line = const_cast<float*>(mono) - kBinauralHistory;
  LoadHistory(b, line);
  const __m128 target = _mm_setr_ps(SafeDelay(p.delayLeft), SafeDelay(p.delayRight), 0.0f, 0.0f);
  const __m128 glide = _mm_set1_ps(0.002f);
  const __m128 low = _mm_setr_ps(p.lowLeft, p.lowRight, 0.0f, 0.0f);
  const __m128 b0 = _mm_set1_ps(p.b0);
  const __m128 b1 = _mm_set1_ps(p.b1);
  const __m128 b2 = _mm_set1_ps(p.b2);
  const __m128 a1 = _mm_set1_ps(p.a1);
  const __m128 a2 = _mm_set1_ps(p.a2);
  const __m128 gain = _mm_setr_ps(gainLeft, gainRight, 0.0f, 0.0f);
  __m128 delay = _mm_setr_ps(SafeDelay(b.delayLeft), SafeDelay(b.delayRight), 0.0f, 0.0f);
  __m128 state = _mm_setr_ps(b.lowLeft, b.lowRight, 0.0f, 0.0f);
  __m128 z1 = _mm_setr_ps(b.biquadLeft[0], b.biquadRight[0], 0.0f, 0.0f);
  __m128 z2 = _mm_setr_ps(b.biquadLeft[1], b.biquadRight[1], 0.0f, 0.0f);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::int32_t current = static_cast<std::int32_t>(kBinauralHistory + k);
    delay = _mm_add_ps(delay, _mm_mul_ps(glide, _mm_sub_ps(target, delay)));
    const __m128i whole = _mm_cvttps_epi32(delay);
    const __m128 frac = _mm_sub_ps(delay, _mm_cvtepi32_ps(whole));
    const std::int32_t wl = current - _mm_cvtsi128_si32(whole);
    const std::int32_t wr = current - _mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1));
    const __m128 x0 = _mm_setr_ps(line[wl], line[wr], 0.0f, 0.0f);
    const __m128 x1 = _mm_setr_ps(line[wl - 1], line[wr - 1], 0.0f, 0.0f);
    const __m128 tap = _mm_add_ps(x0, _mm_mul_ps(_mm_sub_ps(x1, x0), frac));
    state = _mm_add_ps(state, _mm_mul_ps(low, _mm_sub_ps(tap, state)));
    const __m128 y = _mm_add_ps(_mm_mul_ps(b0, state), z1);
    z1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, state), _mm_mul_ps(a1, y)), z2);
    z2 = _mm_sub_ps(_mm_mul_ps(b2, state), _mm_mul_ps(a2, y));
    // out[2k], out[2k+1] += gain * y (one 64-bit load and store).
    __m128 o = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(out + 2 * k)));
    o = _mm_add_ps(o, _mm_mul_ps(gain, y));
    _mm_store_sd(reinterpret_cast<double*>(out + 2 * k), _mm_castps_pd(o));
  }
  StoreHistory(b, line + count);
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, delay);
  b.delayLeft = lanes[0];
  b.delayRight = lanes[1];
  _mm_store_ps(lanes, state);
  b.lowLeft = lanes[0];
  b.lowRight = lanes[1];
  _mm_store_ps(lanes, z1);
  b.biquadLeft[0] = lanes[0];
  b.biquadRight[0] = lanes[1];
  _mm_store_ps(lanes, z2);
  b.biquadLeft[1] = lanes[0];
  b.biquadRight[1] = lanes[1];
}

__attribute__((target("avx2,fma"))) SQ_AUDIO_THREAD void BinauralRun4Avx2(BinauralState* const* states,
                                                                         const BinauralParams* const* params,
                                                                         const float* const* mono,
                                                                         std::uint32_t count, const float* gains,
                                                                         float* out) {
  constexpr int kLanes = 2 * kBinauralGroup;
  alignas(32) float lane[7][kLanes];
  PackCoefficients<kBinauralGroup>(params, lane);
  const __m256 target = _mm256_load_ps(lane[0]);
  const __m256 low = _mm256_load_ps(lane[1]);
  const __m256 b0 = _mm256_load_ps(lane[2]);
  const __m256 b1 = _mm256_load_ps(lane[3]);
  const __m256 b2 = _mm256_load_ps(lane[4]);
  const __m256 a1 = _mm256_load_ps(lane[5]);
  const __m256 a2 = _mm256_load_ps(lane[6]);
  const __m256 gain = _mm256_loadu_ps(gains);
  const __m256 glide = _mm256_set1_ps(0.002f);
  alignas(32) float st[4][kLanes];
  float* line[kBinauralGroup];
  PackStates<kBinauralGroup>(states, mono, st, line);
  __m256 delay = _mm256_load_ps(st[0]);
  __m256 state = _mm256_load_ps(st[1]);
  __m256 z1 = _mm256_load_ps(st[2]);
  __m256 z2 = _mm256_load_ps(st[3]);
  // Taps are gathered relative to voice 0's line: each lane adds its voice's
  // line offset. Nothing is stored in the loop, so no gather waits on a store.
  const float* base = line[0];
  alignas(32) std::int32_t lineOffset[kLanes];
  LineOffsets<kBinauralGroup>(line, lineOffset);
  __m256i current = _mm256_load_si256(reinterpret_cast<const __m256i*>(lineOffset));
  const __m256i one = _mm256_set1_epi32(1);
  const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  for (std::uint32_t k = 0; k < count; ++k) {
    delay = _mm256_fmadd_ps(glide, _mm256_sub_ps(target, delay), delay);
    const __m256i wholeV = _mm256_cvttps_epi32(delay);
    const __m256 frac = _mm256_sub_ps(delay, _mm256_cvtepi32_ps(wholeV));
    const __m256i at0 = _mm256_sub_epi32(current, wholeV);
    const __m256 t0 = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base, at0, all, 4);
    const __m256 t1 = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base, _mm256_sub_epi32(at0, one), all, 4);
    current = _mm256_add_epi32(current, one);
    const __m256 tap = _mm256_fmadd_ps(_mm256_sub_ps(t1, t0), frac, t0);
    state = _mm256_fmadd_ps(low, _mm256_sub_ps(tap, state), state);
    const __m256 y = _mm256_fmadd_ps(b0, state, z1);
    z1 = _mm256_fnmadd_ps(a1, y, _mm256_fmadd_ps(b1, state, z2));
    z2 = _mm256_fnmadd_ps(a2, y, _mm256_mul_ps(b2, state));
    // Sum the four voices' (left, right) pairs and add them to the output.
    const __m256 g = _mm256_mul_ps(gain, y);
    __m128 pairs = _mm_add_ps(_mm256_castps256_ps128(g), _mm256_extractf128_ps(g, 1));
    pairs = _mm_add_ps(pairs, _mm_movehl_ps(pairs, pairs));
    __m128 o = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(out + 2 * k)));
    _mm_store_sd(reinterpret_cast<double*>(out + 2 * k), _mm_castps_pd(_mm_add_ps(o, pairs)));
  }
  _mm256_store_ps(st[0], delay);
  _mm256_store_ps(st[1], state);
  _mm256_store_ps(st[2], z1);
  _mm256_store_ps(st[3], z2);
  UnpackStates<kBinauralGroup>(states, st, line, count);
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma"))) SQ_AUDIO_THREAD void BinauralRun8Avx512(BinauralState* const* states,
                                                                         const BinauralParams* const* params,
                                                                         const float* const* mono,
                                                                         std::uint32_t count, const float* gains,
                                                                         float* out) {
  constexpr int kLanes = 2 * kBinauralWideGroup;
  alignas(64) float lane[7][kLanes];
  PackCoefficients<kBinauralWideGroup>(params, lane);
  const __m512 target = _mm512_load_ps(lane[0]);
  const __m512 low = _mm512_load_ps(lane[1]);
  const __m512 b0 = _mm512_load_ps(lane[2]);
  const __m512 b1 = _mm512_load_ps(lane[3]);
  const __m512 b2 = _mm512_load_ps(lane[4]);
  const __m512 a1 = _mm512_load_ps(lane[5]);
  const __m512 a2 = _mm512_load_ps(lane[6]);
  const __m512 gain = _mm512_loadu_ps(gains);
  const __m512 glide = _mm512_set1_ps(0.002f);
  alignas(64) float st[4][kLanes];
  float* line[kBinauralWideGroup];
  PackStates<kBinauralWideGroup>(states, mono, st, line);
  __m512 delay = _mm512_load_ps(st[0]);
  __m512 state = _mm512_load_ps(st[1]);
  __m512 z1 = _mm512_load_ps(st[2]);
  __m512 z2 = _mm512_load_ps(st[3]);
  // Taps are gathered relative to voice 0's line: each lane adds its voice's
  // line offset. Nothing is stored in the loop, so no gather waits on a store.
  const float* base = line[0];
  alignas(64) std::int32_t lineOffset[kLanes];
  LineOffsets<kBinauralWideGroup>(line, lineOffset);
  __m512i current = _mm512_load_si512(reinterpret_cast<const __m512i*>(lineOffset));
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i evenLanes = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i oddLanes = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  for (std::uint32_t k = 0; k < count; ++k) {
    delay = _mm512_fmadd_ps(glide, _mm512_sub_ps(target, delay), delay);
    const __m512i wholeV = _mm512_cvttps_epi32(delay);
    const __m512 frac = _mm512_sub_ps(delay, _mm512_cvtepi32_ps(wholeV));
    const __m512i at0 = _mm512_sub_epi32(current, wholeV);
    // One 64-bit gather per lane fetches both taps (line[at - 1], line[at]);
    // two permutes split them into x1 and x0.
    const __m512i before = _mm512_sub_epi32(at0, one);
    const __m512 pairsLow = _mm512_castpd_ps(_mm512_i32gather_pd(_mm512_castsi512_si256(before), base, 4));
    const __m512 pairsHigh =
        _mm512_castpd_ps(_mm512_i32gather_pd(_mm512_extracti64x4_epi64(before, 1), base, 4));
    const __m512 t1 = _mm512_permutex2var_ps(pairsLow, evenLanes, pairsHigh);
    const __m512 t0 = _mm512_permutex2var_ps(pairsLow, oddLanes, pairsHigh);
    current = _mm512_add_epi32(current, one);
    const __m512 tap = _mm512_fmadd_ps(_mm512_sub_ps(t1, t0), frac, t0);
    state = _mm512_fmadd_ps(low, _mm512_sub_ps(tap, state), state);
    const __m512 y = _mm512_fmadd_ps(b0, state, z1);
    z1 = _mm512_fnmadd_ps(a1, y, _mm512_fmadd_ps(b1, state, z2));
    z2 = _mm512_fnmadd_ps(a2, y, _mm512_mul_ps(b2, state));
    // Sum the four voices' (left, right) pairs and add them to the output.
    const __m512 g = _mm512_mul_ps(gain, y);
    const __m256 quads = _mm256_add_ps(_mm512_castps512_ps256(g), _mm512_extractf32x8_ps(g, 1));
    __m128 pairs = _mm_add_ps(_mm256_castps256_ps128(quads), _mm256_extractf128_ps(quads, 1));
    pairs = _mm_add_ps(pairs, _mm_movehl_ps(pairs, pairs));
    __m128 o = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(out + 2 * k)));
    _mm_store_sd(reinterpret_cast<double*>(out + 2 * k), _mm_castps_pd(_mm_add_ps(o, pairs)));
  }
  _mm512_store_ps(st[0], delay);
  _mm512_store_ps(st[1], state);
  _mm512_store_ps(st[2], z1);
  _mm512_store_ps(st[3], z2);
  UnpackStates<kBinauralWideGroup>(states, st, line, count);
}

#endif  // SQ_CPU_X86

#if defined(SQ_CPU_NEON)
// Lanes: [left ear, right ear].
SQ_AUDIO_THREAD void BinauralRunNeon(BinauralState& b, const BinauralParams& p, const float* mono,
                                     std::uint32_t count, float gainLeft, float gainRight, float* out) {
  float* line = const_cast<float*>(mono) - kBinauralHistory;
  LoadHistory(b, line);
  const float32x2_t target = {SafeDelay(p.delayLeft), SafeDelay(p.delayRight)};
  const float32x2_t glide = vdup_n_f32(0.002f);
  const float32x2_t low = {p.lowLeft, p.lowRight};
  const float32x2_t b0 = vdup_n_f32(p.b0);
  const float32x2_t b1 = vdup_n_f32(p.b1);
  const float32x2_t b2 = vdup_n_f32(p.b2);
  const float32x2_t a1 = vdup_n_f32(p.a1);
  const float32x2_t a2 = vdup_n_f32(p.a2);
  const float32x2_t gain = {gainLeft, gainRight};
  float32x2_t delay = {SafeDelay(b.delayLeft), SafeDelay(b.delayRight)};
  float32x2_t state = {b.lowLeft, b.lowRight};
  float32x2_t z1 = {b.biquadLeft[0], b.biquadRight[0]};
  float32x2_t z2 = {b.biquadLeft[1], b.biquadRight[1]};
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::int32_t current = static_cast<std::int32_t>(kBinauralHistory + k);
    delay = vadd_f32(delay, vmul_f32(glide, vsub_f32(target, delay)));
    const int32x2_t whole = vcvt_s32_f32(delay);
    const float32x2_t frac = vsub_f32(delay, vcvt_f32_s32(whole));
    const std::int32_t wl = current - vget_lane_s32(whole, 0);
    const std::int32_t wr = current - vget_lane_s32(whole, 1);
    const float32x2_t x0 = {line[wl], line[wr]};
    const float32x2_t x1 = {line[wl - 1], line[wr - 1]};
    const float32x2_t tap = vadd_f32(x0, vmul_f32(vsub_f32(x1, x0), frac));
    state = vadd_f32(state, vmul_f32(low, vsub_f32(tap, state)));
    const float32x2_t y = vadd_f32(vmul_f32(b0, state), z1);
    z1 = vadd_f32(vsub_f32(vmul_f32(b1, state), vmul_f32(a1, y)), z2);
    z2 = vsub_f32(vmul_f32(b2, state), vmul_f32(a2, y));
    vst1_f32(out + 2 * k, vadd_f32(vld1_f32(out + 2 * k), vmul_f32(gain, y)));
  }
  StoreHistory(b, line + count);
  b.delayLeft = vget_lane_f32(delay, 0);
  b.delayRight = vget_lane_f32(delay, 1);
  b.lowLeft = vget_lane_f32(state, 0);
  b.lowRight = vget_lane_f32(state, 1);
  b.biquadLeft[0] = vget_lane_f32(z1, 0);
  b.biquadRight[0] = vget_lane_f32(z1, 1);
  b.biquadLeft[1] = vget_lane_f32(z2, 0);
  b.biquadRight[1] = vget_lane_f32(z2, 1);
}
#endif  // SQ_CPU_NEON

// The scalar reference keeps its own ring; the vector kernels want the
// history laid out before the input, which every caller provides.
BinauralRunFn SelectBinauralRun() {
#if defined(SQ_CPU_X86)
  return BinauralRunSse;
#elif defined(SQ_CPU_NEON)
  return BinauralRunNeon;
#else
  return BinauralRunScalar;
#endif
}

}  // namespace Sonorquill
