#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dsp/loudness.h"
#include "loudness_signals.h"

using namespace sqdsp;
using namespace sqtest;

TEST(Loudness, UnmeasurableGivesMinus100) {
  AudioBuffer silence = Empty(2, 48000);
  silence.samples.assign(48000 * 2 * 3, 0.0f);
  AudioBuffer shortSine = Empty(2, 48000);
  AppendSine(shortSine, 1000, 0, 0.399);
  AudioBuffer noChannels = Empty(0, 48000);
  noChannels.samples = {0.5f, 0.5f};
  AudioBuffer noRate = Empty(1, 0);
  noRate.samples.assign(48000, 0.5f);
  AudioBuffer lessThanAFrame = Empty(2, 48000);
  lessThanAFrame.samples = {0.5f};
  AudioBuffer veryQuiet = Empty(1, 48000);
  AppendSine(veryQuiet, 1000, -80, 2.0);  // every block below the absolute gate
  for (const AudioBuffer* b : {&silence, &shortSine, &noChannels, &noRate, &lessThanAFrame, &veryQuiet})
    EXPECT_EQ(MeasureLufs(*b), -100.0);
}

TEST(Loudness, BlockCounting) {
  EXPECT_EQ(LoudnessBlockCount(48000, 48000), 7u);
  EXPECT_EQ(LoudnessBlockCount(19200, 48000), 1u);
  EXPECT_EQ(LoudnessBlockCount(19199, 48000), 0u);
  EXPECT_EQ(LoudnessBlockCount(44100, 44100), 7u);
  AudioBuffer oneBlock = Empty(1, 48000);
  AppendSine(oneBlock, 1000, 0, 0.4);
  ASSERT_EQ(oneBlock.FrameCount(), 19200u);
  EXPECT_NEAR(MeasureLufs(oneBlock), -3.01, 0.05);
}

TEST(Loudness, FullScaleSineReferenceValues) {
  AudioBuffer mono = Empty(1, 48000);
  AppendSine(mono, 1000, 0, 1.0);
  // BS.1770's calibration point: a 0 dBFS 1 kHz sine in one channel reads -3.01.
  EXPECT_NEAR(MeasureLufs(mono), -3.01, 0.01);
  AudioBuffer stereo = Empty(2, 48000);
  AppendSine(stereo, 1000, 0, 1.0);
  EXPECT_NEAR(MeasureLufs(stereo), 0.0, 0.01);  // both channels weigh 1
}

TEST(Loudness, QuietTailIsGatedAway) {
  AudioBuffer b = Empty(2, 48000);
  AppendSine(b, 1000, -20, 3.0);
  AudioBuffer loudOnly = b;
  AppendSine(b, 1000, -45, 20.0);  // 25 LU down: below the relative gate
  // Only the three blocks that straddle the step pull the value down a little;
  // without the gate the long tail would pull it down by about 9 LU.
  EXPECT_NEAR(MeasureLufs(b), MeasureLufs(loudOnly), 0.3);
  AudioBuffer tailOnly = Empty(2, 48000);
  AppendSine(tailOnly, 1000, -45, 20.0);
  EXPECT_NEAR(MeasureLufs(tailOnly), MeasureLufs(loudOnly) - 25.0, 0.05);
}

TEST(Loudness, BufferIsNotModifiedAndInterfacesAgree) {
  AudioBuffer b = Empty(3, 44100);
  uint32_t seed = 7;
  AppendNoise(b, -12, 2.0, seed);
  const std::vector<float> copy = b.samples;
  const double a = MeasureLufs(b);
  EXPECT_EQ(b.samples, copy);
  EXPECT_EQ(a, MeasureLufs(b.samples.data(), b.FrameCount(), 3, 44100));
  EXPECT_GT(a, -30.0);
}

// EBU Tech 3341 gating cases: 1 kHz stereo sines at 48 kHz, per-channel level.
struct Segment {
  double dbfs, seconds;
};
struct GatingCase {
  const char* name;
  std::vector<Segment> segments;
  double expected;
};

class Tech3341 : public ::testing::TestWithParam<GatingCase> {};

TEST_P(Tech3341, Reads) {
  AudioBuffer b = Empty(2, 48000);
  for (const Segment& s : GetParam().segments) AppendSine(b, 1000, s.dbfs, s.seconds);
  EXPECT_NEAR(MeasureLufs(b), GetParam().expected, 0.1) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tech3341,
    ::testing::Values(GatingCase{"steady23", {{-23, 20}}, -23.0}, GatingCase{"steady33", {{-33, 20}}, -33.0},
                      GatingCase{"relativeGate", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
                      GatingCase{"absoluteGate", {{-72, 10}, {-36, 10}, {-23, 20}, {-36, 10}, {-72, 10}}, -23.0},
                      GatingCase{"steps", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The paths that compute a loudness must agree. Vector instructions and the
// piecewise meter change nothing, to the bit: a stored loudness must not
// depend on the machine or on how the samples arrived. Filtering long mono
// and stereo signals as segments side by side changes the last bits only;
// shorter signals and other channel counts give the serial result exactly.
struct PathsCase {
  const char* name;
  uint32_t channels, rate;
  double seconds;
  bool segmented;  // long enough for the segments (four of 2.4 s)
};

class LoudnessPaths : public ::testing::TestWithParam<PathsCase> {};

TEST_P(LoudnessPaths, Agree) {
  const PathsCase& c = GetParam();
  AudioBuffer b = Empty(c.channels, c.rate);
  uint32_t seed = 99 + c.channels;
  // Loud noise, a quiet stretch, digital silence and a sine: every gate and
  // the filter's decay into silence are exercised.
  AppendNoise(b, -6, c.seconds * 0.4, seed);
  AppendNoise(b, -50, c.seconds * 0.2, seed);
  b.samples.resize(b.samples.size() + static_cast<size_t>(c.seconds * 0.1 * c.rate) * c.channels, 0.0f);
  AppendSine(b, 3000, -12, c.seconds * 0.3);
  const uint64_t frames = b.FrameCount();
  const double fast = MeasureLufs(b);
  const double portable = MeasureLufsPortable(b.samples.data(), frames, c.channels, c.rate);
  const double serial = MeasureLufsSerial(b.samples.data(), frames, c.channels, c.rate);
  EXPECT_EQ(0, std::memcmp(&fast, &portable, sizeof fast)) << c.name << ": " << fast << " vs " << portable;
  if (c.segmented)
    EXPECT_NEAR(fast, serial, 1e-9) << c.name;
  else
    EXPECT_EQ(0, std::memcmp(&fast, &serial, sizeof fast)) << c.name << ": " << fast << " vs " << serial;
  // Pieces of awkward sizes: 1, 2 and 3 frames (shorter than the kernels'
  // pipeline), then larger ones that straddle blocks, segments and the
  // energy window.
  LoudnessMeter meter(c.channels, c.rate);
  const uint64_t sizes[] = {1, 2, 3, 4095, 7, 44101, 123457};
  uint64_t at = 0;
  for (size_t i = 0; at < frames; ++i) {
    const uint64_t n = std::min(sizes[i % 7], frames - at);
    meter.Add(b.samples.data() + at * c.channels, n);
    at += n;
  }
  const double pieces = meter.Finish();
  EXPECT_EQ(0, std::memcmp(&fast, &pieces, sizeof fast)) << c.name << ": " << fast << " vs " << pieces;
  EXPECT_EQ(meter.Finish(), pieces);
  EXPECT_GT(serial, -40.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LoudnessPaths,
    ::testing::Values(PathsCase{"mono48k", 1, 48000, 9.0, false}, PathsCase{"stereo44k", 2, 44100, 9.5, false},
                      PathsCase{"stereoOneBlock", 2, 44100, 0.41, false},
                      PathsCase{"threeChannels32k", 3, 32000, 12.0, false},
                      PathsCase{"sixChannels48k", 6, 48000, 4.0, false},
                      PathsCase{"fiveChannels8k", 5, 8000, 7.0, false},
                      PathsCase{"stereoTwoRoundsAndATail44k", 2, 44100, 23.0, true},
                      PathsCase{"monoOneRound48k", 1, 48000, 9.7, true},
                      PathsCase{"stereo96k", 2, 96000, 11.0, true},
                      PathsCase{"monoLong22k", 1, 22050, 70.0, true},
                      // A hop of 1102.5 frames: the segments keep per-frame energies.
                      PathsCase{"stereoHalfFrameHop11k", 2, 11025, 26.0, true},
                      PathsCase{"monoHalfFrameHop11k", 1, 11025, 12.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The segments' arithmetic (fused multiply-adds, sums per hop or per frame)
// must give the same bits with and without vector instructions and in
// pieces. Loud noise reads near 0 LUFS, where a result's last bit is fine
// enough to show a difference of one bit in the mean square.
struct LanesCase {
  const char* name;
  uint32_t channels, rate;
};

class LoudnessLanes : public ::testing::TestWithParam<LanesCase> {};

TEST_P(LoudnessLanes, SameBitsEverywhere) {
  const LanesCase& c = GetParam();
  AudioBuffer b = Empty(c.channels, c.rate);
  uint32_t seed = 5;
  AppendNoise(b, 0, 31.0, seed);
  const uint64_t frames = b.FrameCount();
  const double fast = MeasureLufs(b);
  ASSERT_GT(fast, -4.0);
  ASSERT_LT(fast, 4.0);
  const double portable = MeasureLufsPortable(b.samples.data(), frames, c.channels, c.rate);
  EXPECT_EQ(0, std::memcmp(&fast, &portable, sizeof fast)) << c.name << ": " << fast << " vs " << portable;
  LoudnessMeter meter(c.channels, c.rate);
  for (uint64_t at = 0; at < frames;) {
    const uint64_t n = std::min<uint64_t>(30011, frames - at);
    meter.Add(b.samples.data() + at * c.channels, n);
    at += n;
  }
  const double pieces = meter.Finish();
  EXPECT_EQ(0, std::memcmp(&fast, &pieces, sizeof fast)) << c.name << ": " << fast << " vs " << pieces;
  EXPECT_NEAR(fast, MeasureLufsSerial(b.samples.data(), frames, c.channels, c.rate), 1e-9) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Signals, LoudnessLanes,
                         ::testing::Values(LanesCase{"stereoHopSums44k", 2, 44100},
                                           LanesCase{"monoHopSums48k", 1, 48000},
                                           LanesCase{"stereoFrameSums11k", 2, 11025},
                                           LanesCase{"monoFrameSums11k", 1, 11025}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Loudness, MeterWithNothingOrTooLittleIsUnmeasurable) {
  LoudnessMeter none(2, 48000);
  EXPECT_EQ(none.Finish(), -100.0);
  LoudnessMeter shortOne(1, 48000);
  const std::vector<float> s(19199, 0.5f);
  shortOne.Add(s.data(), s.size());
  EXPECT_EQ(shortOne.Finish(), -100.0);
  LoudnessMeter noChannels(0, 48000);
  noChannels.Add(s.data(), 10);
  EXPECT_EQ(noChannels.Finish(), -100.0);
}
