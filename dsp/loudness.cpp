// Integrated loudness, gated as in ITU-R BS.1770.
//
// Stage 1 (high shelf) and stage 2 (high pass) are computed from their
// analogue prototypes for any rate; at 48 kHz they give the coefficients
// tabled in BS.1770.
// The K-weighting runs per channel in double precision with the output of
// each stage rounded to float (the stated precision of this measurement);
// per-frame energies are kept only for a window of blocks at a time, and
// each block's sum is formed sequentially from them, several blocks side by
// side so that the additions overlap.
#include "dsp/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace sqdsp {

namespace {

struct Biquad {
  double b0, b1, b2, a1, a2;
};

struct KWeighting {
  Biquad shelf, highpass;
};

KWeighting MakeKWeighting(double fs) {
  KWeighting k{};
  {
    const double K = std::tan(5284.078578647628 / fs);
    const double Q = 0.7071752369554196;
    const double Vh = 1.5848647011308556;
    const double Vb = 1.2587209302325617;
    const double a0 = 1.0 + K / Q + K * K;
    k.shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
    k.shelf.b1 = 2.0 * (K * K - Vh) / a0;
    k.shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
    k.shelf.a1 = 2.0 * (K * K - 1.0) / a0;
    k.shelf.a2 = (1.0 - K / Q + K * K) / a0;
  }
  {
    const double K = std::tan(119.8061151453059 / fs);
    const double Q = 0.5003270373238773;
    const double a0 = 1.0 + K / Q + K * K;
    // BS.1770 gives this stage's numerator as 1, -2, 1 without dividing by
    // a0; its -0.691 offset is calibrated with that (a 0 dBFS 1 kHz sine in
    // one channel reads -3.01). Dividing it as well would read 0.043 LU low.
    k.highpass.b0 = 1.0;
    k.highpass.b1 = -2.0;
    k.highpass.b2 = 1.0;
    k.highpass.a1 = 2.0 * (K * K - 1.0) / a0;
    k.highpass.a2 = (1.0 - K / Q + K * K) / a0;
  }
  return k;
}

// Filter state of one channel: s1, s2 of each stage.
struct ChannelState {
  double s1 = 0, s2 = 0, t1 = 0, t2 = 0;
};

// One sample through both stages; returns the squared, float-rounded output.
inline double KWeightSquare(const KWeighting& k, ChannelState& st, float in) {
  const double x = in;
  const double y = k.shelf.b0 * x + st.s1;
  st.s1 = st.s2 + k.shelf.b1 * x - k.shelf.a1 * y;
  st.s2 = k.shelf.b2 * x - k.shelf.a2 * y;
  const double u = static_cast<float>(y);
  const double v = k.highpass.b0 * u + st.t1;
  st.t1 = st.t2 + k.highpass.b1 * u - k.highpass.a1 * v;
  st.t2 = k.highpass.b2 * u - k.highpass.a2 * v;
  const double w = static_cast<float>(v);
  return w * w;
}

// Energies of frames [0, n) of `in` into e[0..n).
void FilterChunk(const KWeighting& k, std::vector<ChannelState>& states, const float* in, uint64_t n,
                 uint32_t channels, double* e) {
  if (channels == 1) {
    ChannelState s = states[0];
    for (uint64_t i = 0; i < n; ++i) e[i] = KWeightSquare(k, s, in[i]);
    states[0] = s;
  } else if (channels == 2) {
    // Both channels in one loop: two independent recursions overlap.
    ChannelState l = states[0], r = states[1];
    for (uint64_t i = 0; i < n; ++i) {
      const double a = KWeightSquare(k, l, in[2 * i]);
      const double b = KWeightSquare(k, r, in[2 * i + 1]);
      e[i] = a + b;
    }
    states[0] = l;
    states[1] = r;
  } else {
    for (uint64_t i = 0; i < n; ++i) e[i] = 0.0;
    for (uint32_t c = 0; c < channels; ++c) {
      ChannelState s = states[c];
      for (uint64_t i = 0; i < n; ++i) e[i] += KWeightSquare(k, s, in[i * channels + c]);
      states[c] = s;
    }
  }
}

// Sums of `count` blocks of `len` energies starting `hop` apart at `e`,
// each summed in frame order; four at a time for overlapping additions.
void SumBlocks(const double* e, uint64_t count, uint64_t hop, uint64_t len, double* sums) {
  uint64_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const double* p0 = e + k * hop;
    const double* p1 = p0 + hop;
    const double* p2 = p1 + hop;
    const double* p3 = p2 + hop;
    double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    for (uint64_t t = 0; t < len; ++t) {
      a0 += p0[t];
      a1 += p1[t];
      a2 += p2[t];
      a3 += p3[t];
    }
    sums[k] = a0;
    sums[k + 1] = a1;
    sums[k + 2] = a2;
    sums[k + 3] = a3;
  }
  for (; k < count; ++k) {
    const double* p = e + k * hop;
    double a = 0;
    for (uint64_t t = 0; t < len; ++t) a += p[t];
    sums[k] = a;
  }
}

inline double Loudness(double meanSquare) { return -0.691 + 10.0 * std::log10(meanSquare + 1e-12); }

}  // namespace

uint64_t LoudnessBlockCount(uint64_t frames, uint32_t sampleRate) {
  const uint64_t B = static_cast<uint64_t>(0.4 * sampleRate);
  const uint64_t H = B / 4;
  if (B == 0 || H == 0 || frames < B) return 0;
  return (frames - B) / H + 1;
}

double MeasureLufs(const float* x, uint64_t frames, uint32_t channels, uint32_t sampleRate) {
  if (!x || channels == 0 || frames == 0 || sampleRate == 0) return kLufsUnmeasurable;
  const uint64_t B = static_cast<uint64_t>(0.4 * sampleRate);
  const uint64_t H = B / 4;
  if (B == 0 || H == 0 || frames < B) return kLufsUnmeasurable;

  const uint64_t blockCount = LoudnessBlockCount(frames, sampleRate);
  const uint64_t lastFrame = (blockCount - 1) * H + B;  // frames after this join no block
  const KWeighting k = MakeKWeighting(static_cast<double>(sampleRate));
  std::vector<ChannelState> states(channels);

  // Energies live in a window starting at frame `base`; each round filters
  // `kHopsPerRound` hops more and sums every block that is then complete.
  constexpr uint64_t kHopsPerRound = 32;
  const uint64_t window = B + kHopsPerRound * H;
  std::vector<double> energy(window);
  std::vector<double> z(blockCount);
  uint64_t base = 0, filtered = 0, nextBlock = 0;
  while (nextBlock < blockCount) {
    // Drop energies before the first incomplete block when the window is full.
    const uint64_t keepFrom = nextBlock * H;
    const uint64_t chunkEnd = std::min(lastFrame, keepFrom + window);
    if (chunkEnd - base > window) {
      std::memmove(energy.data(), energy.data() + (keepFrom - base), (filtered - keepFrom) * sizeof(double));
      base = keepFrom;
    }
    FilterChunk(k, states, x + filtered * channels, chunkEnd - filtered, channels,
                energy.data() + (filtered - base));
    filtered = chunkEnd;
    uint64_t complete = filtered < B ? 0 : (filtered - B) / H + 1;
    complete = std::min(complete, blockCount);
    SumBlocks(energy.data() + (nextBlock * H - base), complete - nextBlock, H, B, z.data() + nextBlock);
    nextBlock = complete;
  }

  std::vector<double> l(blockCount);
  double gatedSum = 0;
  uint64_t gatedCount = 0;
  for (uint64_t i = 0; i < blockCount; ++i) {
    z[i] /= static_cast<double>(B);
    l[i] = Loudness(z[i]);
    if (l[i] > -70.0) {
      gatedSum += z[i];
      ++gatedCount;
    }
  }
  if (gatedCount == 0) return kLufsUnmeasurable;
  const double relative = Loudness(gatedSum / static_cast<double>(gatedCount)) - 10.0;
  double sum = 0;
  uint64_t count = 0;
  for (uint64_t i = 0; i < blockCount; ++i) {
    if (l[i] > relative && l[i] > -70.0) {
      sum += z[i];
      ++count;
    }
  }
  if (count == 0) return kLufsUnmeasurable;
  return Loudness(sum / static_cast<double>(count));
}

double MeasureLufs(const AudioBuffer& buffer) {
  return MeasureLufs(buffer.samples.data(), buffer.FrameCount(), buffer.channels, buffer.sampleRate);
}

}  // namespace sqdsp
