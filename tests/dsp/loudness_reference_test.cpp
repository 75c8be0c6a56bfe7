// Agreement with libebur128, an independent BS.1770 implementation.
#include <gtest/gtest.h>

#include <ebur128.h>

#include "dsp/loudness.h"
#include "loudness_signals.h"

using namespace sqdsp;
using namespace sqtest;

namespace {

// Returns libebur128's integrated loudness; the 1e9 returned on a failed init is far from any real
// reading, so the comparison fails instead of passing by chance.
double Reference(const AudioBuffer& b) {
  ebur128_state* st = ebur128_init(b.channels, b.sampleRate, EBUR128_MODE_I);
  if (!st) return 1e9;
  // Plain channel sum: no surround weighting, as in MeasureLufs.
  for (unsigned c = 0; c < b.channels; ++c) ebur128_set_channel(st, c, EBUR128_LEFT);
  // Samples are interleaved, so the count passed is frames, not samples.
  ebur128_add_frames_float(st, b.samples.data(), b.FrameCount());
  double out = 0;
  ebur128_loudness_global(st, &out);
  ebur128_destroy(&st);
  return out;
}

struct RefCase {
  const char* name;
  uint32_t channels, rate;
  int kind;  // 0 sine, 1 noise burst then quiet tail, 2 sine steps
  // Peak level in dBFS, as taken by AppendSine and AppendNoise.
  double level;
};

}  // namespace

class AgainstEbur128 : public ::testing::TestWithParam<RefCase> {};

TEST_P(AgainstEbur128, Within002LU) {
  const RefCase& c = GetParam();
  AudioBuffer b = Empty(c.channels, c.rate);
  // The seed goes by reference, so the tail continues the burst's generator instead of repeating
  // its noise.
  uint32_t seed = 12345;
  switch (c.kind) {
    case 0: AppendSine(b, 997, c.level, 3.0); break;
    case 1:
      AppendNoise(b, c.level, 2.5, seed);
      // The tail sits 30 dB under the burst, below the relative gate, so both meters must drop it
      // in the same way.
      AppendNoise(b, c.level - 30, 4.0, seed);
      break;
    default:
      // Three frequencies at three levels exercise the K-weighting response across the band as
      // well as the gating.
      AppendSine(b, 440, c.level, 2.0);
      AppendSine(b, 3000, c.level - 8, 2.0);
      AppendSine(b, 100, c.level - 4, 1.3);
      break;
  }
  const double ours = MeasureLufs(b);
  const double ref = Reference(b);
  EXPECT_NEAR(ours, ref, 0.02) << c.name;
}

// Rates from 22050 to 96000 with one or two channels check the filter at each rate against the
// reference.
INSTANTIATE_TEST_SUITE_P(Signals, AgainstEbur128,
                         ::testing::Values(RefCase{"sineMono48k", 1, 48000, 0, -6},
                                           RefCase{"sineStereo48k", 2, 48000, 0, -18},
                                           RefCase{"sineStereo44k", 2, 44100, 0, -1},
                                           RefCase{"sineMono22k", 1, 22050, 0, -30},
                                           RefCase{"sineStereo96k", 2, 96000, 0, -12},
                                           RefCase{"noiseTailMono48k", 1, 48000, 1, -10},
                                           RefCase{"noiseTailStereo44k", 2, 44100, 1, -3},
                                           RefCase{"noiseTailStereo32k", 2, 32000, 1, -20},
                                           RefCase{"stepsStereo48k", 2, 48000, 2, -9},
                                           RefCase{"stepsMono44k", 1, 44100, 2, -15}),
                         [](const auto& info) { return std::string(info.param.name); });
