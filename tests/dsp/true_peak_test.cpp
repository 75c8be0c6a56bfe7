// True peak: the vector kernel against the scalar reference, and what the
// interpolator must find between samples.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/true_peak.h"
#include "loudness_signals.h"

using namespace sqdsp;
using namespace sqtest;

namespace {

struct KernelCase {
  const char* name;
  uint32_t channels, rate;
  double seconds;
};

// A loud, bright mix: tones near the top of the band beside noise, so that
// the interpolated values differ from the samples.
AudioBuffer Bright(uint32_t channels, uint32_t rate, double seconds) {
  AudioBuffer b = Empty(channels, rate);
  uint32_t seed = 99;
  AppendNoise(b, -12, seconds, seed);
  const uint64_t frames = b.FrameCount();
  for (uint64_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      b.samples[i * channels + c] += static_cast<float>(0.5 * std::sin(2.0 * M_PI * (0.23 + 0.01 * c) * i));
  return b;
}

}  // namespace

class TruePeakKernel : public ::testing::TestWithParam<KernelCase> {};

// Odd lengths leave a tail shorter than one vector; the peak is put at the
// very end in one case, where only the padding interpolates it.
TEST_P(TruePeakKernel, VectorEqualsScalarReference) {
  const KernelCase& c = GetParam();
  AudioBuffer b = Bright(c.channels, c.rate, c.seconds);
  const uint64_t frames = b.FrameCount();
  ASSERT_GT(frames, 0u);
  const double scalar = TruePeakLinearScalar(b.samples.data(), frames, c.channels, c.rate);
  const double fast = TruePeakLinear(b.samples.data(), frames, c.channels, c.rate);
  EXPECT_NEAR(fast, scalar, 2e-6 * scalar) << c.name;
  // A full-scale last sample of the last channel, after a negative one: the
  // interpolator rings past the end.
  b.samples[b.samples.size() - 1] = 1.0f;
  if (frames > 1) b.samples[b.samples.size() - 1 - c.channels] = -1.0f;
  const double endScalar = TruePeakLinearScalar(b.samples.data(), frames, c.channels, c.rate);
  EXPECT_NEAR(TruePeakLinear(b.samples.data(), frames, c.channels, c.rate), endScalar, 2e-6 * endScalar) << c.name;
  if (c.rate < 192000 && frames > 1) {
    EXPECT_GT(endScalar, 1.0) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TruePeakKernel,
                         ::testing::Values(KernelCase{"mono48k", 1, 48000, 0.5},
                                           KernelCase{"stereo44k", 2, 44100, 0.31},
                                           KernelCase{"threeChannels48k", 3, 48000, 0.2},
                                           KernelCase{"stereo96k", 2, 96000, 0.1},
                                           KernelCase{"mono192k", 1, 192000, 0.05},
                                           KernelCase{"oneFrame", 2, 48000, 1.0 / 48000},
                                           KernelCase{"sevenFrames", 1, 44100, 7.0 / 44100},
                                           KernelCase{"longStereo", 2, 48000, 3.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TruePeak, OversamplingByRate) {
  EXPECT_EQ(TruePeakOversampling(44100), 4u);
  EXPECT_EQ(TruePeakOversampling(95999), 4u);
  EXPECT_EQ(TruePeakOversampling(96000), 2u);
  EXPECT_EQ(TruePeakOversampling(192000), 1u);
}

// A sine at a quarter of the rate, 45 degrees into its period: every sample
// is at 0.707 of the peak, which lies halfway between two samples. The
// interpolated values nearest it are 1/8 of a sample away (cos(pi/16)).
TEST(TruePeak, FindsThePeakBetweenSamples) {
  for (uint32_t rate : {44100u, 48000u}) {
    AudioBuffer b = Empty(2, rate);
    for (int i = 0; i < 4800; ++i) {
      const float v = static_cast<float>(0.5 * std::sin(M_PI / 2 * i + M_PI / 4));
      b.samples.push_back(v);
      b.samples.push_back(-v);
    }
    const double samplePeakDb = 20 * std::log10(0.5 * std::sqrt(0.5));
    const double tp = MeasureTruePeak(b);
    EXPECT_NEAR(tp - samplePeakDb, 3.01, 0.25) << rate;
    EXPECT_GT(tp - samplePeakDb, 2.7) << rate;
  }
}

TEST(TruePeak, SilenceAndNothing) {
  const float zeros[8] = {};
  EXPECT_EQ(MeasureTruePeak(zeros, 4, 2, 48000), kTruePeakSilent);
  EXPECT_EQ(MeasureTruePeak(nullptr, 0, 2, 48000), kTruePeakSilent);
  EXPECT_EQ(MeasureTruePeak(zeros, 4, 2, 0), kTruePeakSilent);
  // A lone sample counts itself even where no interpolation reaches it.
  const float one[1] = {0.5f};
  EXPECT_NEAR(MeasureTruePeak(one, 1, 1, 192000), 20 * std::log10(0.5), 1e-9);
  EXPECT_GE(MeasureTruePeak(one, 1, 1, 48000), 20 * std::log10(0.5) - 1e-9);
}

TEST(TruePeak, NanIsIgnoredAndInfinityIsInfinite) {
  AudioBuffer b = Empty(1, 48000);
  AppendSine(b, 1000, -6, 0.1);
  const double clean = MeasureTruePeak(b);
  b.samples[100] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_LE(MeasureTruePeak(b), clean + 1e-9);
  EXPECT_FALSE(std::isnan(MeasureTruePeak(b)));
  b.samples[200] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(MeasureTruePeak(b), std::numeric_limits<double>::infinity());
}
