// True peak with the BS.1770 interpolator.
//
// The 48 coefficients are kept as four phases of 12 taps; phase p applied to
// the 12 newest samples gives the value a little over p/4 of a sample
// period after the sixth newest (the filter is symmetric, so its outputs sit
// 1/8, 3/8, 5/8 and 7/8 of the way between two samples). At twice the rate
// phases 0 and 2 give two values half a period apart.
//
// Both versions read each channel as if padded with 11 zeros on either
// side: position j of the padded run is frame j - 11. Output n of a phase
// reads padded positions n .. n + 11, newest (n + 11) first, for n from 0 to
// frames + 10: every interpolated value that involves a real sample.
// The vector kernel computes eight outputs of every phase at once from
// twelve unaligned loads, with fused multiply-adds; the scalar version is
// the plain reference it is tested against.
#include "dsp/true_peak.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sqdsp {

namespace {

constexpr int kTaps = 12;

constexpr float kPhase[4][kTaps] = {
    {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f,
     0.1373291015625f, 0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f,
     0.0148925781250f, -0.0083007812500f},
    {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f,
     0.4650878906250f, 0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f,
     0.0330810546875f, -0.0189208984375f},
    {-0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f,
     0.7797851562500f, 0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f,
     0.0292968750000f, -0.0291748046875f},
    {-0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f,
     0.9721679687500f, 0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f,
     0.0109863281250f, 0.0017089843750f},
};

// The phases computed at each oversampling factor.
constexpr int kPhasesAt4[] = {0, 1, 2, 3};
constexpr int kPhasesAt2[] = {0, 2};

struct PhaseSet {
  const int* index = nullptr;
  int count = 0;
};

PhaseSet PhasesFor(uint32_t sampleRate) {
  switch (TruePeakOversampling(sampleRate)) {
    case 4: return {kPhasesAt4, 4};
    case 2: return {kPhasesAt2, 2};
    default: return {};
  }
}

bool Measurable(const float* x, uint64_t frames, uint32_t channels, uint32_t sampleRate) {
  return x && frames > 0 && channels > 0 && sampleRate > 0;
}

// Larger of m and a; a NaN never replaces m.
inline double Larger(double m, double a) { return a > m ? a : m; }

// Positions [from, from + count) of the padded run of channel c.
void ReadPadded(const float* x, uint64_t frames, uint32_t channels, uint32_t c, uint64_t from, uint64_t count,
                float* out) {
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t j = from + i;
    out[i] = j >= kTaps - 1 && j - (kTaps - 1) < frames ? x[(j - (kTaps - 1)) * channels + c] : 0.0f;
  }
}

#if defined(__x86_64__)

bool CpuHasAvx2Fma() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

// Largest absolute sample and interpolated value over outputs [0, count) of
// the padded run at `p` (which holds count + 11 values, count a multiple of
// eight), for `Phases` phases.
template <int Phases>
__attribute__((target("avx2,fma"))) float PeakAvx2(const float* p, uint64_t count, const int* phases) {
  __m256 h[Phases > 0 ? Phases : 1][kTaps];
  for (int q = 0; q < Phases; ++q)
    for (int k = 0; k < kTaps; ++k) h[q][k] = _mm256_set1_ps(kPhase[phases[q]][k]);
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256 m = _mm256_setzero_ps();
  for (uint64_t i = 0; i < count; i += 8) {
    __m256 w[kTaps];
    for (int k = 0; k < kTaps; ++k) w[k] = _mm256_loadu_ps(p + i + (kTaps - 1 - k));
    // The sample itself: the newest of each output's window.
    m = _mm256_max_ps(_mm256_and_ps(w[0], absMask), m);
    for (int q = 0; q < Phases; ++q) {
      __m256 acc = _mm256_mul_ps(h[q][0], w[0]);
      for (int k = 1; k < kTaps; ++k) acc = _mm256_fmadd_ps(h[q][k], w[k], acc);
      // max(a, m) keeps m when a is NaN.
      m = _mm256_max_ps(_mm256_and_ps(acc, absMask), m);
    }
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m);
  float best = 0.0f;
  for (float v : lanes) best = v > best ? v : best;
  return best;
}

// The padded run of each channel, a block at a time, through the kernel.
double TruePeakAvx2(const float* x, uint64_t frames, uint32_t channels, const PhaseSet& set) {
  constexpr uint64_t kBlock = 4096;
  const uint64_t outputs = frames + kTaps - 1;
  std::vector<float> run(kBlock + kTaps - 1);
  float best = 0.0f;
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint64_t from = 0; from < outputs; from += kBlock) {
      // The last block rounds up to whole vectors; the padded run is zero
      // there, and outputs of zeros change no maximum.
      const uint64_t count = (std::min(kBlock, outputs - from) + 7) / 8 * 8;
      ReadPadded(x, frames, channels, c, from, count + kTaps - 1, run.data());
      float peak = 0.0f;
      switch (set.count) {
        case 4: peak = PeakAvx2<4>(run.data(), count, set.index); break;
        case 2: peak = PeakAvx2<2>(run.data(), count, set.index); break;
        default: peak = PeakAvx2<0>(run.data(), count, set.index); break;
      }
      best = peak > best ? peak : best;
    }
  }
  return best;
}

#endif

}  // namespace

uint32_t TruePeakOversampling(uint32_t sampleRate) {
  if (sampleRate < 96000) return 4;
  if (sampleRate < 192000) return 2;
  return 1;
}

double TruePeakLinearScalar(const float* x, uint64_t frames, uint32_t channels, uint32_t sampleRate) {
  if (!Measurable(x, frames, channels, sampleRate)) return 0.0;
  const PhaseSet set = PhasesFor(sampleRate);
  const uint64_t outputs = frames + kTaps - 1;
  std::vector<float> run(outputs + kTaps - 1);
  double best = 0.0;
  for (uint32_t c = 0; c < channels; ++c) {
    ReadPadded(x, frames, channels, c, 0, run.size(), run.data());
    for (uint64_t n = 0; n < outputs; ++n) {
      const float* newest = run.data() + n + kTaps - 1;
      best = Larger(best, std::fabs(*newest));
      for (int q = 0; q < set.count; ++q) {
        const float* h = kPhase[set.index[q]];
        float acc = h[0] * newest[0];
        for (int k = 1; k < kTaps; ++k) acc += h[k] * newest[-k];
        best = Larger(best, std::fabs(acc));
      }
    }
  }
  return best;
}

double TruePeakLinear(const float* x, uint64_t frames, uint32_t channels, uint32_t sampleRate) {
  if (!Measurable(x, frames, channels, sampleRate)) return 0.0;
#if defined(__x86_64__)
  static const bool avx2 = CpuHasAvx2Fma();
  if (avx2) return TruePeakAvx2(x, frames, channels, PhasesFor(sampleRate));
#endif
  return TruePeakLinearScalar(x, frames, channels, sampleRate);
}

double PeakToDb(double linear) {
  if (!(linear > 1e-10)) return kTruePeakSilent;
  return 20.0 * std::log10(linear);
}

double MeasureTruePeak(const float* x, uint64_t frames, uint32_t channels, uint32_t sampleRate) {
  return PeakToDb(TruePeakLinear(x, frames, channels, sampleRate));
}

double MeasureTruePeak(const AudioBuffer& buffer) {
  return MeasureTruePeak(buffer.samples.data(), buffer.FrameCount(), buffer.channels, buffer.sampleRate);
}

}  // namespace sqdsp
