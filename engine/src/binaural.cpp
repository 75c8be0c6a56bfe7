#include "binaural.h"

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

}  // namespace Sonorquill
