// QOA speed on 60 s of 48 kHz stereo music-like audio, one core:
//   baseline  a plain scalar encoder of the reference method (below)
//   ours      Sonorquill::qoa::EncodeInto (vector kernel when the CPU has one)
//   decode    Sonorquill::qoa::DecodeInto
// Before timing, ours must be byte-identical to the baseline. Figures are
// multiples of real time ("x_realtime"), median of the repetitions.
// Run pinned: taskset -c 1 ./qoa_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "codec/qoa.h"

namespace {

namespace qoa = Sonorquill::qoa;
// kFrames counts stereo frames: 48,000 × 60 = 2,880,000, so the interleaved input holds 5,760,000
// samples.
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kSeconds = 60;
constexpr std::uint32_t kFrames = kRate * kSeconds;

// Chords with decaying notes, a bass line, noise bursts and some drift: enough
// variety that the scalefactor search behaves as on real music.
std::vector<std::int16_t> MusicLike() {
  // Samples are interleaved, left at even indices and right at odd ones.
  std::vector<std::int16_t> pcm(std::size_t{kFrames} * 2);
  std::mt19937 rng(1234);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double notes[] = {261.63, 329.63, 392.0, 440.0, 523.25, 587.33, 659.25};
  double phase[3] = {0, 0, 0}, bassPhase = 0;
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // beat advances every 0.5 s, and env restarts at 1 on each beat and decays to exp(-1.5) ≈ 0.22
    // by its end.
    const int beat = static_cast<int>(t * 2);
    const double env = std::exp(-3.0 * std::fmod(t, 0.5));
    double v = 0;
    for (int k = 0; k < 3; ++k) {
      // The three voices take notes beat, beat+2 and beat+4 modulo 7, so the chord shifts by one
      // note per beat.
      phase[k] += 2 * M_PI * notes[(beat + 2 * k) % 7] / kRate;
      v += 0.18 * env * std::sin(phase[k]) + 0.04 * env * std::sin(3 * phase[k]);
    }
    // The bass runs at 55 Hz times 1, 1.25, 1.5 and 1.75, stepping with beat % 4.
    bassPhase += 2 * M_PI * (55.0 * (1 + (beat % 4) / 4.0)) / kRate;
    v += 0.25 * std::sin(bassPhase);
    // Louder noise plays only in the first 20 ms of each quarter second, with quieter noise
    // between.
    const double hat = (std::fmod(t, 0.25) < 0.02) ? 0.12 * noise(rng) : 0.004 * noise(rng);
    const double left = v + hat, right = 0.9 * v - hat + 0.05 * std::sin(2 * M_PI * 0.3 * t) * v;
    // Values are clamped to [-1, 1] before scaling, so the output stays within ±32767 and never
    // wraps.
    pcm[i * 2] = static_cast<std::int16_t>(std::lround(std::max(-1.0, std::min(1.0, left)) * 32767));
    pcm[i * 2 + 1] = static_cast<std::int16_t>(std::lround(std::max(-1.0, std::min(1.0, right)) * 32767));
  }
  return pcm;
}

// ---------------------------------------------------------------------------
// Baseline: the reference method, plain scalar, straight from the format's
// description (early exit per candidate, 32-bit wrapping arithmetic).
// ---------------------------------------------------------------------------
namespace baseline {

// Each kRecip entry is 65536 divided by the kSf entry at the same index, rounded up; for example,
// 65536 / 7 = 9362.3 becomes 9363.
const int kSf[16] = {1, 7, 21, 45, 84, 138, 211, 304, 421, 562, 731, 928, 1157, 1419, 1715, 2048};
const int kRecip[16] = {65536, 9363, 3121, 1457, 781, 475, 311, 216, 156, 117, 90, 71, 57, 47, 39, 32};
const int kQuant[17] = {7, 7, 7, 5, 5, 3, 3, 1, 0, 0, 2, 2, 4, 4, 6, 6, 6};
const double kDqt[8] = {0.75, -0.75, 2.5, -2.5, 4.5, -4.5, 7, -7};

struct Lms {
  int h[4], w[4];
};
// Wrap keeps the low 32 bits as a signed int, so the sums and products below wrap as 32-bit
// arithmetic would.
int Wrap(long long v) { return static_cast<int>(static_cast<std::uint32_t>(v)); }
int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

std::vector<std::uint8_t> Encode(const std::int16_t* pcm, std::uint32_t channels, std::uint32_t rate,
                                 std::uint32_t samples) {
  // The table rounds kSf[s] × kDqt[q] half away from zero; for example, s = 1 gives 7 × 0.75 =
  // 5.25 → 5 and 7 × 2.5 = 17.5 → 18.
  int dequant[16][8];
  for (int s = 0; s < 16; ++s)
    for (int q = 0; q < 8; ++q) {
      const double v = kSf[s] * kDqt[q];
      dequant[s][q] = v < 0 ? -static_cast<int>(-v + 0.5) : static_cast<int>(v + 0.5);
    }
  std::vector<std::uint8_t> out;
  auto put64 = [&](std::uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // The first eight bytes hold a fixed tag in the high half and the sample count in the low half,
  // written big-endian by put64.
  put64((std::uint64_t{0x716f6166} << 32) | samples);
  // The weights have 13 fraction bits (see p >>= 13), so the start values predict 2 × h[3] − h[2].
  // The state carries over from frame to frame.
  std::vector<Lms> lms(channels, Lms{{0, 0, 0, 0}, {0, 0, -(1 << 13), 1 << 14}});
  for (std::uint32_t fs = 0; fs < samples; fs += 5120) {
    const std::uint32_t flen = std::min<std::uint32_t>(5120, samples - fs);
    // slices rounds up. The last frame of this input holds 2,880,000 − 562 × 5120 = 2560 frames,
    // so it has 128 slices.
    const std::uint32_t slices = (flen + 19) / 20;
    // The size field is 8 header bytes, plus 16 bytes of state per channel, plus 8 bytes per slice
    // per channel. A full stereo frame gives 8 + 32 + 4096 = 4136.
    put64((std::uint64_t{channels} << 56) | (std::uint64_t{rate} << 32) | (std::uint64_t{flen} << 16) |
          (8 + 16 * channels + 8 * channels * slices));
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::uint64_t h = 0, w = 0;
      for (int i = 0; i < 4; ++i) {
        // The four 16-bit values are packed with h[0] in the top bits. Negative values keep their
        // low 16 two's-complement bits.
        h = (h << 16) | (lms[c].h[i] & 0xffff);
        w = (w << 16) | (lms[c].w[i] & 0xffff);
      }
      put64(h);
      put64(w);
    }
    // The scalefactor hint restarts at 0 in every frame.
    std::vector<int> prevSf(channels, 0);
    for (std::uint32_t si = 0; si < flen; si += 20) {
      // Within each 20-sample step, one slice is written per channel in turn, so slices interleave
      // by channel.
      for (std::uint32_t c = 0; c < channels; ++c) {
        const std::uint32_t len = std::min<std::uint32_t>(20, flen - si);
        const std::int16_t* src = pcm + (std::size_t{fs} + si) * channels + c;
        std::uint64_t bestRank = std::numeric_limits<std::uint64_t>::max(), bestSlice = 0;
        Lms bestLms = lms[c];
        int bestSf = 0;
        for (int sfi = 0; sfi < 16; ++sfi) {
          // The search starts at the previous slice's scalefactor and wraps around. Only a
          // strictly lower rank replaces the best, so this order decides ties and must match for
          // identical bytes.
          const int sf = (sfi + prevSf[c]) & 15;
          Lms l = lms[c];
          std::uint64_t slice = static_cast<std::uint64_t>(sf), rank = 0;
          for (std::uint32_t i = 0; i < len; ++i) {
            const int sample = src[i * channels];
            int p = 0;
            for (int k = 0; k < 4; ++k) p = Wrap(static_cast<long long>(p) + Wrap(1LL * l.w[k] * l.h[k]));
            p >>= 13;
            const int residual = sample - p;
            // Multiplying by the reciprocal and adding 32768 before >> 16 rounds the division. For
            // example, a residual of 10 at sf = 7 gives (93630 + 32768) >> 16 = 1.
            int n = Wrap(Wrap(1LL * residual * kRecip[sf]) + (1LL << 15)) >> 16;
            // This adds the sign of the residual and removes the sign of n, so a nonzero residual
            // rounded to 0 moves one step outward. For example, residual 3 at sf = 7 gives n = 0 +
            // 1 − 0 = 1, while equal signs cancel.
            n = n + ((residual > 0) - (residual < 0)) - ((n > 0) - (n < 0));
            // Clamping n to [-8, 8] and adding 8 indexes kQuant, which yields a code from 0 to 7.
            const int q = kQuant[Clamp(n, -8, 8) + 8];
            const int dq = dequant[sf][q];
            const int rec = Clamp(p + dq, -32768, 32767);
            int sq = 0;
            for (int k = 0; k < 4; ++k) sq = Wrap(static_cast<long long>(sq) + Wrap(1LL * l.w[k] * l.w[k]));
            // Summed squared weights above 0x8ff after >> 18 add a squared penalty, so a candidate
            // that grows large weights ranks worse.
            int penalty = (sq >> 18) - 0x8ff;
            if (penalty < 0) penalty = 0;
            const long long err = sample - rec;
            rank += static_cast<std::uint64_t>(err * err) + static_cast<std::uint64_t>(penalty * penalty);
            // Once the rank passes the best, this candidate cannot win. Its partly built slice is
            // discarded, because the check below needs rank < bestRank.
            if (rank > bestRank) break;
            // dq >> 4 is an arithmetic shift, so negative corrections stay negative. Each weight
            // moves toward the sign of its history value.
            const int delta = dq >> 4;
            for (int k = 0; k < 4; ++k) l.w[k] = Wrap(static_cast<long long>(l.w[k]) + (l.h[k] < 0 ? -delta : delta));
            // The history shifts left, with the newest reconstructed sample last, matching the
            // packing order above.
            l.h[0] = l.h[1], l.h[1] = l.h[2], l.h[2] = l.h[3], l.h[3] = rec;
            slice = (slice << 3) | static_cast<std::uint64_t>(q);
          }
          if (rank < bestRank) {
            bestRank = rank, bestSlice = slice, bestLms = l, bestSf = sf;
          }
        }
        // The winning candidate's LMS state becomes the channel's state, so the next slice
        // continues from what that choice reconstructed.
        prevSf[c] = bestSf;
        lms[c] = bestLms;
        // A short slice of len samples fills 4 + 3 × len bits. Shifting by (20 − len) × 3
        // left-aligns it within the 64 bits, leaving zeros at the bottom.
        put64(bestSlice << ((20 - len) * 3));
      }
    }
  }
  return out;
}

}  // namespace baseline

const std::vector<std::int16_t>& Input() {
  // The static is built once on first use and then shared by main and every benchmark.
  static const std::vector<std::int16_t> pcm = MusicLike();
  return pcm;
}

void SetRealtime(benchmark::State& state) {
  // kIsRate divides by elapsed time, so the counter reads as seconds of audio per second of
  // encoding.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_EncodeBaselineScalar(benchmark::State& state) {
  // Each call returns a new vector, so allocation and growth are inside the timed loop.
  for (auto _ : state) benchmark::DoNotOptimize(baseline::Encode(Input().data(), 2, kRate, kFrames));
  SetRealtime(state);
}

void BM_EncodeOurs(benchmark::State& state) {
  // The output buffer is sized once outside the loop, so the timing excludes allocation.
  std::vector<std::uint8_t> out(qoa::StreamSize(2, kFrames));
  for (auto _ : state) benchmark::DoNotOptimize(qoa::EncodeInto(Input().data(), 2, kRate, kFrames, out.data(), out.size()));
  SetRealtime(state);
  // The label names the kernel that the automatic choice picked on this machine.
  state.SetLabel(qoa::AutoEncoderKernelName());
}

// The AVX2 kernel, for machines without AVX-512.
void BM_EncodeOursAvx2(benchmark::State& state) {
  std::vector<std::uint8_t> out(qoa::StreamSize(2, kFrames));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        qoa::EncodeInto(Input().data(), 2, kRate, kFrames, out.data(), out.size(), qoa::EncoderKernel::Avx2));
  SetRealtime(state);
}

void BM_DecodeOurs(benchmark::State& state) {
  std::vector<std::uint8_t> stream(qoa::StreamSize(2, kFrames));
  // The stream is encoded once before timing, so only decoding is measured.
  qoa::EncodeInto(Input().data(), 2, kRate, kFrames, stream.data(), stream.size());
  std::vector<std::int16_t> out(std::size_t{kFrames} * 2);
  std::uint32_t channels = 0, rate = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(qoa::DecodeInto(stream.data(), stream.size(), out.data(), kFrames, channels, rate));
  SetRealtime(state);
}

// Each repetition runs the slow baseline exactly once. Only mean, median and spread are reported.
BENCHMARK(BM_EncodeBaselineScalar)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)->Iterations(1);
BENCHMARK(BM_EncodeOurs)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EncodeOursAvx2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // Ours must produce exactly the baseline's bytes before any figure counts.
  const auto reference = baseline::Encode(Input().data(), 2, kRate, kFrames);
  std::vector<std::uint8_t> ours(qoa::StreamSize(2, kFrames));
  const std::size_t size = qoa::EncodeInto(Input().data(), 2, kRate, kFrames, ours.data(), ours.size());
  // Both the size and every byte must match.
  const bool identical = size == reference.size() && std::memcmp(ours.data(), reference.data(), size) == 0;
  std::vector<std::int16_t> decoded(std::size_t{kFrames} * 2);
  std::uint32_t ch = 0, rate = 0;
  // The decode feeds the SNR check below. It is not timed.
  qoa::DecodeInto(ours.data(), size, decoded.data(), kFrames, ch, rate);
  double signal = 0, noise = 0;
  // The SNR is 10·log10 of input energy over error energy, summed over both channels.
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const double d = double(Input()[i]) - decoded[i];
    signal += double(Input()[i]) * Input()[i];
    noise += d * d;
  }
  std::printf("qoa: %u s of %u Hz stereo, %zu -> %zu bytes (ratio %.2f), SNR %.1f dB, kernel %s, "
              "output identical to the reference method: %s\n",
              kSeconds, kRate, Input().size() * 2, size, double(Input().size() * 2) / size,
              10 * std::log10(signal / noise), qoa::AutoEncoderKernelName(), identical ? "yes" : "NO");
  // Returning before Initialize means no benchmark runs on mismatched output.
  if (!identical) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
