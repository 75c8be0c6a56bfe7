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
//
// Sections: filter arithmetic and the serial reference | vector kernels |
// lanes | the measurement (LoudnessMeter::Core, MeasureLufs, the meter).
//
// The filter is a recursion, so its time is set by the chain of dependent
// operations per sample, not by their number. The vector kernels change no
// bit of the result: they put both stages of two channels (or of one) side
// by side in one register, the second stage two samples behind the first,
// each lane doing exactly the serial operations in the serial order; block
// sums add four blocks in one register, each still in frame order. Long
// mono and stereo signals go further (see "lanes"): four stretches filtered
// side by side with fused multiply-adds, summed per 100 ms hop, which
// changes the last bits only. FilterSerial and SumBlocksSerial are the plain
// versions everything is tested against.
#include "dsp/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// The shelf stage on one sample; returns its output rounded to float.
inline double Stage1(const KWeighting& k, ChannelState& st, float in) {
  const double x = in;
  const double y = k.shelf.b0 * x + st.s1;
  st.s1 = st.s2 + k.shelf.b1 * x - k.shelf.a1 * y;
  st.s2 = k.shelf.b2 * x - k.shelf.a2 * y;
  return static_cast<float>(y);
}

// The high-pass stage on the shelf's output; returns the squared,
// float-rounded output.
inline double Stage2(const KWeighting& k, ChannelState& st, double u) {
  const double v = k.highpass.b0 * u + st.t1;
  st.t1 = st.t2 + k.highpass.b1 * u - k.highpass.a1 * v;
  st.t2 = k.highpass.b2 * u - k.highpass.a2 * v;
  const double w = static_cast<float>(v);
  return w * w;
}

// One sample through both stages; returns the squared, float-rounded output.
inline double KWeightSquare(const KWeighting& k, ChannelState& st, float in) {
  return Stage2(k, st, Stage1(k, st, in));
}

// Energies of frames [0, n) of `in` into e[0..n), one sample at a time:
// the reference for the kernels below.
void FilterSerial(const KWeighting& k, std::vector<ChannelState>& states, const float* in, uint64_t n,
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
void SumBlocksSerial(const double* e, uint64_t count, uint64_t hop, uint64_t len, double* sums) {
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

// ---- vector kernels -----------------------------------------------------------

// Where one vector kernel writes a frame's energy: the sum over the channels
// it handles, or that sum added to what earlier channels left (in channel
// order, as FilterSerial adds).
#if defined(__x86_64__)

// One channel at stride `channels`: lanes [shelf, high pass], the high pass
// two samples behind so that its input is ready without waiting.
void FilterMonoSse2(const KWeighting& k, ChannelState& st, const float* in, uint32_t channels, uint64_t n,
                    double* e, bool accumulate) {
  auto put = [&](uint64_t i, double sq) { e[i] = accumulate ? e[i] + sq : sq; };
  if (n < 3) {
    for (uint64_t i = 0; i < n; ++i) put(i, KWeightSquare(k, st, in[i * channels]));
    return;
  }
  double uPrev2 = Stage1(k, st, in[0]);
  double uPrev1 = Stage1(k, st, in[channels]);
  const __m128d b0 = _mm_setr_pd(k.shelf.b0, k.highpass.b0), b1 = _mm_setr_pd(k.shelf.b1, k.highpass.b1),
                b2 = _mm_setr_pd(k.shelf.b2, k.highpass.b2), a1 = _mm_setr_pd(k.shelf.a1, k.highpass.a1),
                a2 = _mm_setr_pd(k.shelf.a2, k.highpass.a2);
  __m128d s1 = _mm_setr_pd(st.s1, st.t1), s2 = _mm_setr_pd(st.s2, st.t2);
  __m128d u2 = _mm_set_sd(uPrev2), u1 = _mm_set_sd(uPrev1);
  for (uint64_t i = 2; i < n; ++i) {
    const __m128d x = _mm_unpacklo_pd(_mm_set_sd(static_cast<double>(in[i * channels])), u2);
    const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), s1);
    s1 = _mm_sub_pd(_mm_add_pd(s2, _mm_mul_pd(b1, x)), _mm_mul_pd(a1, y));
    s2 = _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y));
    const __m128d r = _mm_cvtps_pd(_mm_cvtpd_ps(y));  // [u(i), w(i-2)]
    u2 = u1;
    u1 = r;
    const __m128d w = _mm_unpackhi_pd(r, r);
    const __m128d sq = _mm_mul_sd(w, w);
    if (accumulate)
      _mm_store_sd(e + i - 2, _mm_add_sd(_mm_load_sd(e + i - 2), sq));
    else
      _mm_store_sd(e + i - 2, sq);
  }
  alignas(16) double lo[2], hi[2];
  _mm_store_pd(lo, s1);
  _mm_store_pd(hi, s2);
  st.s1 = lo[0];
  st.t1 = lo[1];
  st.s2 = hi[0];
  st.t2 = hi[1];
  put(n - 2, Stage2(k, st, _mm_cvtsd_f64(u2)));
  put(n - 1, Stage2(k, st, _mm_cvtsd_f64(u1)));
}

// Two neighbouring channels at stride `channels`: lanes [shelf A, shelf B,
// high pass A, high pass B], the high passes two samples behind.
__attribute__((target("avx"))) void FilterPairAvx(const KWeighting& k, ChannelState& sa, ChannelState& sb,
                                                  const float* in, uint32_t channels, uint64_t n, double* e,
                                                  bool accumulate) {
  auto put = [&](uint64_t i, double qa, double qb) { e[i] = accumulate ? (e[i] + qa) + qb : qa + qb; };
  if (n < 3) {
    for (uint64_t i = 0; i < n; ++i) {
      const double qa = KWeightSquare(k, sa, in[i * channels]);
      put(i, qa, KWeightSquare(k, sb, in[i * channels + 1]));
    }
    return;
  }
  const double ua0 = Stage1(k, sa, in[0]), ub0 = Stage1(k, sb, in[1]);
  const double ua1 = Stage1(k, sa, in[channels]), ub1 = Stage1(k, sb, in[channels + 1]);
  const __m256d b0 = _mm256_setr_pd(k.shelf.b0, k.shelf.b0, k.highpass.b0, k.highpass.b0);
  const __m256d b1 = _mm256_setr_pd(k.shelf.b1, k.shelf.b1, k.highpass.b1, k.highpass.b1);
  const __m256d b2 = _mm256_setr_pd(k.shelf.b2, k.shelf.b2, k.highpass.b2, k.highpass.b2);
  const __m256d a1 = _mm256_setr_pd(k.shelf.a1, k.shelf.a1, k.highpass.a1, k.highpass.a1);
  const __m256d a2 = _mm256_setr_pd(k.shelf.a2, k.shelf.a2, k.highpass.a2, k.highpass.a2);
  __m256d s1 = _mm256_setr_pd(sa.s1, sb.s1, sa.t1, sb.t1);
  __m256d s2 = _mm256_setr_pd(sa.s2, sb.s2, sa.t2, sb.t2);
  __m128d u2 = _mm_setr_pd(ua0, ub0), u1 = _mm_setr_pd(ua1, ub1);
  for (uint64_t i = 2; i < n; ++i) {
    const float* p = in + i * channels;
    const __m128d xin = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    const __m256d x = _mm256_insertf128_pd(_mm256_castpd128_pd256(xin), u2, 1);
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(b0, x), s1);
    s1 = _mm256_sub_pd(_mm256_add_pd(s2, _mm256_mul_pd(b1, x)), _mm256_mul_pd(a1, y));
    s2 = _mm256_sub_pd(_mm256_mul_pd(b2, x), _mm256_mul_pd(a2, y));
    const __m256d r = _mm256_cvtps_pd(_mm256_cvtpd_ps(y));  // [ua(i), ub(i), wa(i-2), wb(i-2)]
    u2 = u1;
    u1 = _mm256_castpd256_pd128(r);
    const __m128d w = _mm256_extractf128_pd(r, 1);
    const __m128d sq = _mm_mul_pd(w, w);
    const __m128d qb = _mm_unpackhi_pd(sq, sq);
    if (accumulate)
      _mm_store_sd(e + i - 2, _mm_add_sd(_mm_add_sd(_mm_load_sd(e + i - 2), sq), qb));
    else
      _mm_store_sd(e + i - 2, _mm_add_sd(sq, qb));
  }
  alignas(32) double lo[4], hi[4], ua[2], ub[2];
  _mm256_store_pd(lo, s1);
  _mm256_store_pd(hi, s2);
  sa.s1 = lo[0];
  sb.s1 = lo[1];
  sa.t1 = lo[2];
  sb.t1 = lo[3];
  sa.s2 = hi[0];
  sb.s2 = hi[1];
  sa.t2 = hi[2];
  sb.t2 = hi[3];
  _mm_store_pd(ua, u2);
  _mm_store_pd(ub, u1);
  double qa = Stage2(k, sa, ua[0]);
  put(n - 2, qa, Stage2(k, sb, ua[1]));
  qa = Stage2(k, sa, ub[0]);
  put(n - 1, qa, Stage2(k, sb, ub[1]));
}

// Adds four steps of four blocks (rows at q[0..3] + t) to `acc`: the rows
// are turned into columns and added one column at a time, so every lane
// still adds its block's energies in frame order.
__attribute__((target("avx"))) inline __m256d AddFourSteps(__m256d acc, const double* q0, const double* q1,
                                                          const double* q2, const double* q3) {
  const __m256d r0 = _mm256_loadu_pd(q0), r1 = _mm256_loadu_pd(q1);
  const __m256d r2 = _mm256_loadu_pd(q2), r3 = _mm256_loadu_pd(q3);
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
  acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t0, t2, 0x20));
  acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t1, t3, 0x20));
  acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t0, t2, 0x31));
  return _mm256_add_pd(acc, _mm256_permute2f128_pd(t1, t3, 0x31));
}

// Blocks `hop` apart, four to a register, three registers at a time so that
// their chains of additions overlap.
__attribute__((target("avx"))) void SumBlocksAvx(const double* e, uint64_t count, uint64_t hop, uint64_t len,
                                                 double* sums) {
  uint64_t k = 0;
  for (; k + 12 <= count; k += 12) {
    const double* p = e + k * hop;
    __m256d a = _mm256_setzero_pd(), b = a, c = a;
    uint64_t t = 0;
    for (; t + 4 <= len; t += 4) {
      const double* q = p + t;
      a = AddFourSteps(a, q, q + hop, q + 2 * hop, q + 3 * hop);
      b = AddFourSteps(b, q + 4 * hop, q + 5 * hop, q + 6 * hop, q + 7 * hop);
      c = AddFourSteps(c, q + 8 * hop, q + 9 * hop, q + 10 * hop, q + 11 * hop);
    }
    for (; t < len; ++t) {
      const double* q = p + t;
      a = _mm256_add_pd(a, _mm256_setr_pd(q[0], q[hop], q[2 * hop], q[3 * hop]));
      b = _mm256_add_pd(b, _mm256_setr_pd(q[4 * hop], q[5 * hop], q[6 * hop], q[7 * hop]));
      c = _mm256_add_pd(c, _mm256_setr_pd(q[8 * hop], q[9 * hop], q[10 * hop], q[11 * hop]));
    }
    _mm256_storeu_pd(sums + k, a);
    _mm256_storeu_pd(sums + k + 4, b);
    _mm256_storeu_pd(sums + k + 8, c);
  }
  for (; k + 4 <= count; k += 4) {
    const double* p = e + k * hop;
    __m256d a = _mm256_setzero_pd();
    uint64_t t = 0;
    for (; t + 4 <= len; t += 4) a = AddFourSteps(a, p + t, p + hop + t, p + 2 * hop + t, p + 3 * hop + t);
    for (; t < len; ++t) a = _mm256_add_pd(a, _mm256_setr_pd(p[t], p[hop + t], p[2 * hop + t], p[3 * hop + t]));
    _mm256_storeu_pd(sums + k, a);
  }
  if (k < count) SumBlocksSerial(e + k * hop, count - k, hop, len, sums + k);
}

bool CpuHasAvx() { return __builtin_cpu_supports("avx"); }

#endif  // __x86_64__

// ---- lanes ------------------------------------------------------------------------

// Long signals of one or two channels are filtered as four stretches
// ("segments") side by side, one per lane of a vector. Each lane starts from
// rest a warm-up before its segment; the filter forgets its start (its
// slowest pole, at 38 Hz, leaves under 1e-20 of it after a quarter second)
// long before its own rounding noise, so a segment's energies carry the same
// error as if the filter had run through from the start, just not the same
// last bits. The lanes use fused multiply-adds (fewer operations and a
// shorter chain of them per sample; the output of each stage is still
// rounded to float) and, where a hop is a whole number of frames, sum each
// lane's energies per hop as they come out instead of storing them. Every
// machine runs the same operations in the same order (std::fma where there
// is no vector FMA), so the result does not depend on the CPU.
constexpr int kLanes = 4;

// Filter states of one channel in the four lanes.
struct LaneStates {
  double s1[kLanes] = {}, s2[kLanes] = {}, t1[kLanes] = {}, t2[kLanes] = {};
};

// Where the lanes read and write: lane j reads frame i (i from 0, counting
// the warm-up) at in[j] + i * channels. With `hop` set, it writes the sum of
// hop h's energies (frames h * hop to (h + 1) * hop after the warm-up) at
// out[j][h], `frames` being whole hops; otherwise the energy of frame
// i - warmup at out[j][i - warmup].
struct LaneJob {
  const float* in[kLanes];
  double* out[kLanes];
  uint32_t channels;  // 1 or 2
  uint64_t warmup, frames;  // frames: of each segment, after the warm-up
  uint64_t hop;  // 0: per-frame energies
};

// The lanes' coefficients, the denominators negated for fused
// multiply-adds (negating is exact).
struct LaneCoefficients {
  double b0, b1, b2, na1, na2, ng1, ng2;
  explicit LaneCoefficients(const KWeighting& k)
      : b0(k.shelf.b0), b1(k.shelf.b1), b2(k.shelf.b2), na1(-k.shelf.a1), na2(-k.shelf.a2),
        ng1(-k.highpass.a1), ng2(-k.highpass.a2) {}
};

// `x` rounded to float precision (to nearest, ties to even), in double
// arithmetic: adding m = 1.5 * 2^(e + 29), e being x's exponent, leaves a
// sum whose last bit is worth what float's last bit is worth at x, so the
// addition rounds x as a conversion to float would, and taking m away again
// is exact. Two multiply-adds where the vector kernel's float conversions
// would queue for the few pipes that convert. It equals the conversion for
// every x in float's normal range; below it (|x| < 2^-126, nothing next to
// an audible signal) it keeps 24 bits where float keeps fewer, it does not
// overflow to infinity, and it turns -0 into +0 (the same once squared).
constexpr uint64_t kExponentBits = 0x7ff0000000000000ull;
constexpr double kFloatRounder = 805306368.0;  // 1.5 * 2^29

inline double RoundToFloat(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits &= kExponentBits;
  double p;  // 2^e (0 for zero and subnormals, which need no rounding here)
  std::memcpy(&p, &bits, sizeof p);
  return std::fma(-p, kFloatRounder, std::fma(p, kFloatRounder, x));
}

// One sample of one lane through both stages; returns the float-rounded
// output (not squared). The vector kernel does exactly these operations.
inline double LaneStep(const LaneCoefficients& c, ChannelState& s, float in) {
  const double x = in;
  const double y = std::fma(c.b0, x, s.s1);
  s.s1 = std::fma(c.na1, y, std::fma(c.b1, x, s.s2));
  s.s2 = std::fma(c.na2, y, c.b2 * x);
  // The high pass's numerator is 1, -2, 1: multiplying by those is exact.
  const double u = RoundToFloat(y);
  const double v = u + s.t1;
  s.t1 = std::fma(c.ng1, v, s.t2 - (u + u));
  s.t2 = std::fma(c.ng2, v, u);
  return RoundToFloat(v);
}

// Plain version: the lanes one after another.
void FilterLanesPortable(const KWeighting& k, const LaneJob& job, LaneStates* st) {
  const LaneCoefficients c(k);
  const bool stereo = job.channels == 2;
  for (int j = 0; j < kLanes; ++j) {
    ChannelState a{st[0].s1[j], st[0].s2[j], st[0].t1[j], st[0].t2[j]};
    ChannelState b = stereo ? ChannelState{st[1].s1[j], st[1].s2[j], st[1].t1[j], st[1].t2[j]} : ChannelState{};
    const float* in = job.in[j];
    uint64_t i = 0;
    for (; i < job.warmup; ++i) {
      LaneStep(c, a, in[i * job.channels]);
      if (stereo) LaneStep(c, b, in[i * 2 + 1]);
    }
    if (job.hop > 0) {
      for (uint64_t h = 0; h < job.frames / job.hop; ++h) {
        double sa = 0, sb = 0;
        for (const uint64_t end = i + job.hop; i < end; ++i) {
          const double wa = LaneStep(c, a, in[i * job.channels]);
          sa = std::fma(wa, wa, sa);
          if (stereo) {
            const double wb = LaneStep(c, b, in[i * 2 + 1]);
            sb = std::fma(wb, wb, sb);
          }
        }
        job.out[j][h] = stereo ? sa + sb : sa;
      }
    } else {
      for (; i < job.warmup + job.frames; ++i) {
        const double wa = LaneStep(c, a, in[i * job.channels]);
        double e = wa * wa;
        if (stereo) {
          const double wb = LaneStep(c, b, in[i * 2 + 1]);
          e = e + wb * wb;
        }
        job.out[j][i - job.warmup] = e;
      }
    }
    st[0].s1[j] = a.s1;
    st[0].s2[j] = a.s2;
    st[0].t1[j] = a.t1;
    st[0].t2[j] = a.t2;
    if (stereo) {
      st[1].s1[j] = b.s1;
      st[1].s2[j] = b.s2;
      st[1].t1[j] = b.t1;
      st[1].t2[j] = b.t2;
    }
  }
}

#if defined(__x86_64__)
// AVX2 for nothing but the instruction set that comes with FMA.
#define SQ_LANES_TARGET __attribute__((target("avx2,fma")))

struct FmaBiquads {
  __m256d b0, b1, b2, na1, na2, ng1, ng2;
};

// RoundToFloat in four lanes.
SQ_LANES_TARGET inline __m256d RoundToFloatFma(__m256d x) {
  const __m256d p = _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(kExponentBits))));
  const __m256d k = _mm256_set1_pd(kFloatRounder);
  return _mm256_fnmadd_pd(p, k, _mm256_fmadd_pd(p, k, x));
}

// LaneStep in four lanes.
SQ_LANES_TARGET inline __m256d LaneStepFma(const FmaBiquads& c, __m256d x, __m256d* s) {
  const __m256d y = _mm256_fmadd_pd(c.b0, x, s[0]);
  s[0] = _mm256_fmadd_pd(c.na1, y, _mm256_fmadd_pd(c.b1, x, s[1]));
  s[1] = _mm256_fmadd_pd(c.na2, y, _mm256_mul_pd(c.b2, x));
  const __m256d u = RoundToFloatFma(y);
  const __m256d v = _mm256_add_pd(u, s[2]);
  // s3 - 2u rounded once, as s3 - (u + u) is (u + u is exact): one
  // operation instead of two, measured a little faster.
  s[2] = _mm256_fmadd_pd(c.ng1, v, _mm256_fnmadd_pd(_mm256_set1_pd(2.0), u, s[3]));
  s[3] = _mm256_fmadd_pd(c.ng2, v, u);
  return RoundToFloatFma(v);
}

// Frame i of the four lanes: the left (or only) channel, and the right.
template <bool kStereo>
SQ_LANES_TARGET inline void LoadLanes(const LaneJob& job, uint64_t i, __m256d& l, __m256d& r) {
  const float *p0 = job.in[0], *p1 = job.in[1], *p2 = job.in[2], *p3 = job.in[3];
  if (kStereo) {
    // [L0 R0 L1 R1] and [L2 R2 L3 R3], then the lefts and the rights.
    const __m128 a = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p0 + 2 * i)),
                                  reinterpret_cast<const __m64*>(p1 + 2 * i));
    const __m128 b = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p2 + 2 * i)),
                                  reinterpret_cast<const __m64*>(p3 + 2 * i));
    l = _mm256_cvtps_pd(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    r = _mm256_cvtps_pd(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  } else {
    l = _mm256_cvtps_pd(_mm_setr_ps(p0[i], p1[i], p2[i], p3[i]));
  }
}

SQ_LANES_TARGET inline void StoreLanes(double* const out[kLanes], uint64_t at, __m256d e) {
  const __m128d lo = _mm256_castpd256_pd128(e), hi = _mm256_extractf128_pd(e, 1);
  _mm_storel_pd(out[0] + at, lo);
  _mm_storeh_pd(out[1] + at, lo);
  _mm_storel_pd(out[2] + at, hi);
  _mm_storeh_pd(out[3] + at, hi);
}

template <bool kStereo>
SQ_LANES_TARGET void LaneLoopFma(const FmaBiquads& c, const LaneJob& job, __m256d* sa, __m256d* sb) {
  __m256d l, r = _mm256_setzero_pd();
  uint64_t i = 0;
  for (; i < job.warmup; ++i) {
    LoadLanes<kStereo>(job, i, l, r);
    LaneStepFma(c, l, sa);
    if (kStereo) LaneStepFma(c, r, sb);
  }
  if (job.hop > 0) {
    for (uint64_t h = 0; h < job.frames / job.hop; ++h) {
      __m256d accA = _mm256_setzero_pd(), accB = _mm256_setzero_pd();
      for (const uint64_t end = i + job.hop; i < end; ++i) {
        LoadLanes<kStereo>(job, i, l, r);
        const __m256d wa = LaneStepFma(c, l, sa);
        accA = _mm256_fmadd_pd(wa, wa, accA);
        if (kStereo) {
          const __m256d wb = LaneStepFma(c, r, sb);
          accB = _mm256_fmadd_pd(wb, wb, accB);
        }
      }
      StoreLanes(job.out, h, kStereo ? _mm256_add_pd(accA, accB) : accA);
    }
  } else {
    for (; i < job.warmup + job.frames; ++i) {
      LoadLanes<kStereo>(job, i, l, r);
      const __m256d wa = LaneStepFma(c, l, sa);
      __m256d e = _mm256_mul_pd(wa, wa);
      if (kStereo) {
        const __m256d wb = LaneStepFma(c, r, sb);
        e = _mm256_add_pd(e, _mm256_mul_pd(wb, wb));
      }
      StoreLanes(job.out, i - job.warmup, e);
    }
  }
}

SQ_LANES_TARGET void FilterLanesFma(const KWeighting& k, const LaneJob& job, LaneStates* st) {
  const LaneCoefficients lc(k);
  const FmaBiquads c{_mm256_set1_pd(lc.b0),  _mm256_set1_pd(lc.b1),  _mm256_set1_pd(lc.b2), _mm256_set1_pd(lc.na1),
                     _mm256_set1_pd(lc.na2), _mm256_set1_pd(lc.ng1), _mm256_set1_pd(lc.ng2)};
  const bool stereo = job.channels == 2;
  __m256d sa[4] = {_mm256_loadu_pd(st[0].s1), _mm256_loadu_pd(st[0].s2), _mm256_loadu_pd(st[0].t1),
                   _mm256_loadu_pd(st[0].t2)};
  const LaneStates& other = st[stereo ? 1 : 0];
  __m256d sb[4] = {_mm256_loadu_pd(other.s1), _mm256_loadu_pd(other.s2), _mm256_loadu_pd(other.t1),
                   _mm256_loadu_pd(other.t2)};
  if (stereo)
    LaneLoopFma<true>(c, job, sa, sb);
  else
    LaneLoopFma<false>(c, job, sa, sb);
  _mm256_storeu_pd(st[0].s1, sa[0]);
  _mm256_storeu_pd(st[0].s2, sa[1]);
  _mm256_storeu_pd(st[0].t1, sa[2]);
  _mm256_storeu_pd(st[0].t2, sa[3]);
  if (stereo) {
    _mm256_storeu_pd(st[1].s1, sb[0]);
    _mm256_storeu_pd(st[1].s2, sb[1]);
    _mm256_storeu_pd(st[1].t1, sb[2]);
    _mm256_storeu_pd(st[1].t2, sb[3]);
  }
}

bool CpuHasFma() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }
#endif  // __x86_64__

// Chooses the kernels once per measurement.
struct Kernels {
  bool avx = false;
  bool fma = false;  // the lanes' vector kernel (with AVX but no FMA, the portable one)
  Kernels() {
#if defined(__x86_64__)
    avx = CpuHasAvx();
    fma = avx && CpuHasFma();
#endif
  }
};

// FilterSerial's result, through the vector kernels where the CPU has them.
void FilterChunk(const Kernels& kn, const KWeighting& k, std::vector<ChannelState>& states, const float* in,
                 uint64_t n, uint32_t channels, double* e) {
#if defined(__x86_64__)
  uint32_t c = 0;
  if (kn.avx)
    for (; c + 2 <= channels; c += 2) FilterPairAvx(k, states[c], states[c + 1], in + c, channels, n, e, c > 0);
  for (; c < channels; ++c) FilterMonoSse2(k, states[c], in + c, channels, n, e, c > 0);
#else
  (void)kn;
  FilterSerial(k, states, in, n, channels, e);
#endif
}

void SumBlocks(const Kernels& kn, const double* e, uint64_t count, uint64_t hop, uint64_t len, double* sums) {
#if defined(__x86_64__)
  if (kn.avx) {
    SumBlocksAvx(e, count, hop, len, sums);
    return;
  }
#endif
  (void)kn;
  SumBlocksSerial(e, count, hop, len, sums);
}

inline double Loudness(double meanSquare) { return -0.691 + 10.0 * std::log10(meanSquare + 1e-12); }

}  // namespace

uint64_t LoudnessBlockCount(uint64_t frames, uint32_t sampleRate) {
  const uint64_t B = static_cast<uint64_t>(0.4 * sampleRate);
  const uint64_t H = B / 4;
  if (B == 0 || H == 0 || frames < B) return 0;
  return (frames - B) / H + 1;
}

// How a measurement computes: the plain serial reference, the same
// arithmetic without vector instructions, or with them.
enum class Mode { Serial, Portable, Fast };

// Filter states, the window of energies and the block sums so far.
struct LoudnessMeter::Core {
  uint32_t channels = 0;
  uint64_t B = 0, H = 0;
  bool usable = false;
  Mode mode = Mode::Fast;
  KWeighting k{};
  Kernels kernels;
  std::vector<ChannelState> states;  // where the serial filter goes on from
  // Energies live in a window starting at frame `base`; when it is full,
  // those before the first incomplete block are dropped.
  // Not zeroed: every energy is written before it is read, and the lanes'
  // room would otherwise be touched (and cost page faults) for short signals.
  std::unique_ptr<double[]> energy;
  uint64_t energySize = 0;
  uint64_t base = 0, filtered = 0;
  std::vector<double> sums;  // of blocks [0, sums.size())
  // Lanes: used for one or two channels; each round filters four segments
  // of `segment` frames, each lane starting `warmup` frames early.
  bool lanes = false;
  uint64_t warmup = 0, segment = 0;
  // Where a hop is a whole number of frames (B == 4 H), the lanes give sums
  // per hop and, once they have run, every block is the sum of its four
  // hops: `hops` holds the sums of hops [0, hops.size()), and energies are
  // kept only for the serial tail. Signals too short for the lanes are
  // summed per block as before.
  bool hopSums = false;
  std::vector<double> hops;
  // The piecewise meter's samples not filtered yet, after the `warmup`
  // frames before them (zeros before the start: the filter at rest); room
  // for one round. Without lanes, `pending` is only a landing place for Room.
  std::unique_ptr<float[]> pending;
  uint64_t pendingFrames = 0, pendingCapacity = 0;
  bool finished = false;
  double result = kLufsUnmeasurable;

  static constexpr uint64_t kSegmentHops = 24;
  static constexpr uint64_t kSumBatch = 12;  // blocks summed at a time: the kernels' width

  Core(uint32_t ch, uint32_t sampleRate, Mode m) : channels(ch), mode(m) {
    B = static_cast<uint64_t>(0.4 * sampleRate);
    H = B / 4;
    usable = ch > 0 && sampleRate > 0 && B > 0 && H > 0;
    if (!usable) return;
    k = MakeKWeighting(static_cast<double>(sampleRate));
    if (mode == Mode::Portable) kernels.avx = kernels.fma = false;
    states.resize(ch);
    lanes = mode != Mode::Serial && (ch == 1 || ch == 2);
    warmup = sampleRate / 4;
    segment = kSegmentHops * H;
    const bool wholeHops = lanes && B == 4 * H;
    constexpr uint64_t kHopsPerWindow = 32;
    energySize = B + kHopsPerWindow * H + (lanes && !wholeHops ? kLanes * segment : 0);
    energy.reset(new double[energySize]);
  }

  uint64_t Complete() const { return filtered < B ? 0 : (filtered - B) / H + 1; }

  // Blocks whose four hops are summed.
  void SumBlocksFromHops() {
    const uint64_t complete = hops.size() < 4 ? 0 : hops.size() - 3;
    for (uint64_t b = sums.size(); b < complete; ++b) sums.push_back(((hops[b] + hops[b + 1]) + hops[b + 2]) + hops[b + 3]);
  }

  void SumComplete() {
    if (hopSums) {
      // The serial tail's hops from its energies, each in frame order.
      const uint64_t complete = filtered / H, next = hops.size();
      if (complete > next) {
        hops.resize(complete);
        SumFrom(next, complete - next, H, hops.data() + next);
      }
      SumBlocksFromHops();
      return;
    }
    const uint64_t complete = Complete(), next = sums.size();
    if (complete <= next) return;
    sums.resize(complete);
    SumFrom(next, complete - next, B, sums.data() + next);
  }

  // `count` sums of `len` energies each, the first starting at hop `first`,
  // serial or vectorised as the meter's mode says.
  void SumFrom(uint64_t first, uint64_t count, uint64_t len, double* out) const {
    const double* from = energy.get() + (first * H - base);
    if (mode == Mode::Serial)
      SumBlocksSerial(from, count, H, len, out);
    else
      SumBlocks(kernels, from, count, H, len, out);
  }

  // Room in the window for `n` more energies (n <= its size - B).
  void MakeRoom(uint64_t n) {
    if (filtered - base + n <= energySize) return;
    SumComplete();
    const uint64_t keepFrom = (hopSums ? hops.size() : sums.size()) * H;  // first incomplete hop or block
    std::memmove(energy.get(), energy.get() + (keepFrom - base), (filtered - keepFrom) * sizeof(double));
    base = keepFrom;
  }

  // Serially (each sample after the one before), from `states`.
  void Add(const float* x, uint64_t n) {
    const uint64_t room = energySize - B;
    while (n > 0) {
      const uint64_t take = std::min(n, room);
      MakeRoom(take);
      double* e = energy.get() + (filtered - base);
      if (mode == Mode::Serial)
        FilterSerial(k, states, x, take, channels, e);
      else
        FilterChunk(kernels, k, states, x, take, channels, e);
      filtered += take;
      x += take * channels;
      n -= take;
      if (Complete() - sums.size() >= kSumBatch) SumComplete();
    }
  }

  // One round of lanes: in[j] points at frame filtered + j * seg - warmup,
  // `seg` being `segment` or, for the last round, a whole number of hops.
  // The serial filter goes on from where the last lane ends.
  // Rounds run from frame 0, before any serial Add, so with whole hops
  // every frame before a round is in `hops` already.
  void AddLanes(const float* const in[kLanes], uint64_t seg) {
    if (filtered == 0 && B == 4 * H) hopSums = true;
    LaneJob job{};
    job.channels = channels;
    job.warmup = warmup;
    job.frames = seg;
    if (hopSums) {
      const uint64_t at = hops.size(), laneHops = seg / H;
      hops.resize(at + kLanes * laneHops);
      job.hop = H;
      for (int j = 0; j < kLanes; ++j) job.out[j] = hops.data() + at + j * laneHops;
      base = filtered + kLanes * seg;  // the energy window starts after the round
    } else {
      MakeRoom(kLanes * seg);
      for (int j = 0; j < kLanes; ++j) job.out[j] = energy.get() + (filtered - base) + j * seg;
    }
    for (int j = 0; j < kLanes; ++j) job.in[j] = in[j];
    LaneStates st[2];
#if defined(__x86_64__)
    if (kernels.fma)
      FilterLanesFma(k, job, st);
    else
#endif
      FilterLanesPortable(k, job, st);
    for (uint32_t c = 0; c < channels; ++c) {
      const int j = kLanes - 1;
      states[c] = ChannelState{st[c].s1[j], st[c].s2[j], st[c].t1[j], st[c].t2[j]};
    }
    filtered += kLanes * seg;
    if (hopSums)
      SumBlocksFromHops();
    else if (Complete() - sums.size() >= kSumBatch)
      SumComplete();
  }

  // After whole rounds with sums per hop, the rest of a signal gets one
  // shorter round while it holds four hops, so that a long signal is
  // filtered almost all in lanes: the segment for it, or 0.
  uint64_t LastSegment(uint64_t rest) const { return hopSums ? rest / (kLanes * H) * H : 0; }

  double Finish() {
    SumComplete();
    const uint64_t blockCount = sums.size();
    if (!usable || blockCount == 0) return kLufsUnmeasurable;
    std::vector<double> z(blockCount), l(blockCount);
    double gatedSum = 0;
    uint64_t gatedCount = 0;
    for (uint64_t i = 0; i < blockCount; ++i) {
      z[i] = sums[i] / static_cast<double>(B);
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
};

namespace {

// Rounds of lanes while four whole segments remain, a shorter last round
// (Core::LastSegment), then the rest serially; the piecewise meter cuts the
// signal at the very same frames.
double Measure(const float* x, uint64_t frames, uint32_t channels, uint32_t sampleRate, Mode mode) {
  if (!x || channels == 0 || frames == 0 || sampleRate == 0) return kLufsUnmeasurable;
  if (LoudnessBlockCount(frames, sampleRate) == 0) return kLufsUnmeasurable;
  LoudnessMeter::Core core(channels, sampleRate, mode);
  uint64_t f = 0;
  if (core.lanes) {
    const uint64_t W = core.warmup, S = core.segment;
    std::vector<float> head;  // the first lane's warm-up before frame 0 reads zeros
    for (; f + kLanes * S <= frames; f += kLanes * S) {
      const float* in[kLanes];
      for (int j = 0; j < kLanes; ++j) in[j] = f + j * S >= W ? x + (f + j * S - W) * channels : nullptr;
      if (!in[0]) {
        head.assign((W + S) * channels, 0.0f);
        std::memcpy(head.data() + W * channels, x, S * channels * sizeof(float));
        in[0] = head.data();
      }
      core.AddLanes(in, S);
    }
    if (const uint64_t last = core.LastSegment(frames - f)) {
      const float* in[kLanes];
      for (int j = 0; j < kLanes; ++j) in[j] = x + (f + j * last - W) * channels;
      core.AddLanes(in, last);
      f += kLanes * last;
    }
  }
  core.Add(x + f * channels, frames - f);
  return core.Finish();
}

}  // namespace

double MeasureLufs(const float* x, uint64_t frames, uint32_t channels, uint32_t sampleRate) {
  return Measure(x, frames, channels, sampleRate, Mode::Fast);
}

double MeasureLufsPortable(const float* x, uint64_t frames, uint32_t channels, uint32_t sampleRate) {
  return Measure(x, frames, channels, sampleRate, Mode::Portable);
}

double MeasureLufsSerial(const float* x, uint64_t frames, uint32_t channels, uint32_t sampleRate) {
  return Measure(x, frames, channels, sampleRate, Mode::Serial);
}

double MeasureLufs(const AudioBuffer& buffer) {
  return MeasureLufs(buffer.samples.data(), buffer.FrameCount(), buffer.channels, buffer.sampleRate);
}

LoudnessMeter::LoudnessMeter(uint32_t channels, uint32_t sampleRate)
    : core_(std::make_unique<Core>(channels, sampleRate, Mode::Fast)) {
  Core& c = *core_;
  if (!c.usable) return;
  constexpr uint64_t kLandingFrames = 4096;
  c.pendingCapacity = c.lanes ? c.warmup + kLanes * c.segment : kLandingFrames;
  c.pending.reset(new float[c.pendingCapacity * channels]);
  if (c.lanes) {
    c.pendingFrames = c.warmup;
    std::fill(c.pending.get(), c.pending.get() + c.warmup * channels, 0.0f);
  }
}

LoudnessMeter::~LoudnessMeter() = default;

float* LoudnessMeter::Room(uint64_t& frames) {
  Core& c = *core_;
  if (!c.usable || c.finished) {
    frames = 0;
    return nullptr;
  }
  const uint64_t at = c.lanes ? c.pendingFrames : 0;
  frames = std::min(frames, c.pendingCapacity - at);
  return c.pending.get() + at * c.channels;
}

void LoudnessMeter::Commit(uint64_t frames) {
  Core& c = *core_;
  if (!c.usable || c.finished || frames == 0) return;
  if (!c.lanes) {
    c.Add(c.pending.get(), std::min(frames, c.pendingCapacity));
    return;
  }
  const uint64_t ch = c.channels, S = c.segment;
  c.pendingFrames = std::min(c.pendingFrames + frames, c.pendingCapacity);
  if (c.pendingFrames < c.pendingCapacity) return;
  float* buf = c.pending.get();
  const float* in[kLanes];
  for (int j = 0; j < kLanes; ++j) in[j] = buf + j * S * ch;
  c.AddLanes(in, S);
  // Keep the next round's warm-up.
  std::memmove(buf, buf + kLanes * S * ch, c.warmup * ch * sizeof(float));
  c.pendingFrames = c.warmup;
}

void LoudnessMeter::Add(const float* interleaved, uint64_t frames) {
  Core& c = *core_;
  if (!c.usable || !interleaved || c.finished) return;
  if (!c.lanes) {
    c.Add(interleaved, frames);
    return;
  }
  while (frames > 0) {
    uint64_t n = frames;
    float* dst = Room(n);
    std::memcpy(dst, interleaved, n * c.channels * sizeof(float));
    Commit(n);
    interleaved += n * c.channels;
    frames -= n;
  }
}

double LoudnessMeter::Finish() {
  Core& c = *core_;
  if (!c.usable) return kLufsUnmeasurable;
  if (!c.finished) {
    if (c.lanes) {
      const float* buf = c.pending.get();
      uint64_t rest = c.pendingFrames - c.warmup;
      if (const uint64_t last = c.LastSegment(rest)) {
        const float* in[kLanes];
        for (int j = 0; j < kLanes; ++j) in[j] = buf + j * last * c.channels;
        c.AddLanes(in, last);
        buf += kLanes * last * c.channels;
        rest -= kLanes * last;
      }
      c.Add(buf + c.warmup * c.channels, rest);
    }
    c.pending.reset();
    c.finished = true;
    // Too short for one block: unmeasurable, as MeasureLufs says.
    c.result = c.filtered < c.B ? kLufsUnmeasurable : c.Finish();
  }
  return c.result;
}

}  // namespace sqdsp
