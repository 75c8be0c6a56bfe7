#include "binaural.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace Sonorquill {
namespace {
constexpr float kPi = 3.14159265358979f;
constexpr float kSecondsPerRadian = 0.00025510203f;  // head radius / speed of sound
constexpr float kMaxDelay = 62.0f;                   // the 64-sample ring and its interpolation tap

float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
}  // namespace

SQ_AUDIO_THREAD BinauralParams ComputeBinauralParams(const Vec3& offset, float dist, const Vec3& right,
                                                     const Vec3& up, const Vec3& forward, float g, float a,
                                                     float sampleRate) {
  float e = 0.0f;
  float s = 0.0f;
  float fw = 1.0f;
  if (dist > 0.0001f) {
    e = std::clamp(Dot(offset, up) / dist, -1.0f, 1.0f);
    s = std::clamp(Dot(offset, right) / dist, -1.0f, 1.0f);
    fw = Dot(offset, forward) / dist;
  }
  BinauralParams p{};
  const float theta = (0.7f * s + 1.0f) * kPi / 4.0f;
  p.gainLeft = g * a * std::cos(theta);
  p.gainRight = g * a * std::sin(theta);

  const float az = std::atan2(s, fw);
  float folded = az;
  if (az > kPi / 2.0f) {
    folded = kPi - az;
  } else if (az < -kPi / 2.0f) {
    folded = -kPi - az;
  }
  const float magnitude = std::fabs(folded);
  const float itd = std::min((magnitude + std::sin(magnitude)) * kSecondsPerRadian * sampleRate, kMaxDelay);
  p.delayLeft = az > 0.0f ? itd : 0.0f;
  p.delayRight = az > 0.0f ? 0.0f : itd;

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

// Lanes: [left ear, right ear, unused, unused].
SQ_AUDIO_THREAD void BinauralRunSse(BinauralState& b, const BinauralParams& p, const float* mono, std::uint32_t count,
                                    float gainLeft, float gainRight, float* out) {
  const __m128 target = _mm_setr_ps(p.delayLeft, p.delayRight, 0.0f, 0.0f);
  const __m128 glide = _mm_set1_ps(0.002f);
  const __m128 low = _mm_setr_ps(p.lowLeft, p.lowRight, 0.0f, 0.0f);
  const __m128 b0 = _mm_set1_ps(p.b0);
  const __m128 b1 = _mm_set1_ps(p.b1);
  const __m128 b2 = _mm_set1_ps(p.b2);
  const __m128 a1 = _mm_set1_ps(p.a1);
  const __m128 a2 = _mm_set1_ps(p.a2);
  const __m128 gain = _mm_setr_ps(gainLeft, gainRight, 0.0f, 0.0f);
  __m128 delay = _mm_setr_ps(b.delayLeft, b.delayRight, 0.0f, 0.0f);
  __m128 state = _mm_setr_ps(b.lowLeft, b.lowRight, 0.0f, 0.0f);
  __m128 z1 = _mm_setr_ps(b.biquadLeft[0], b.biquadRight[0], 0.0f, 0.0f);
  __m128 z2 = _mm_setr_ps(b.biquadLeft[1], b.biquadRight[1], 0.0f, 0.0f);
  std::int32_t index = b.writeIndex;
  float* ring = b.ring;
  for (std::uint32_t k = 0; k < count; ++k) {
    index = (index + 1) & 63;
    ring[index] = mono[k];
    delay = _mm_add_ps(delay, _mm_mul_ps(glide, _mm_sub_ps(target, delay)));
    const __m128i whole = _mm_cvttps_epi32(delay);
    const __m128 frac = _mm_sub_ps(delay, _mm_cvtepi32_ps(whole));
    const std::int32_t wl = index - _mm_cvtsi128_si32(whole);
    const std::int32_t wr = index - _mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1));
    const __m128 x0 = _mm_setr_ps(ring[wl & 63], ring[wr & 63], 0.0f, 0.0f);
    const __m128 x1 = _mm_setr_ps(ring[(wl - 1) & 63], ring[(wr - 1) & 63], 0.0f, 0.0f);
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
  b.writeIndex = index;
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

}  // namespace Sonorquill
