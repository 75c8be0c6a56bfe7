// Loudness of sounds shorter than one gating block.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/loudness.h"
#include "dsp/short_loudness.h"
#include "loudness_signals.h"

using namespace sqdsp;
using namespace sqtest;

TEST(ShortLoudness, IsTheLoudnessOfOnePaddedBlock) {
  // 100 ms of a full-scale 1 kHz sine in one channel: a quarter of the
  // block's energy of the same sine filling it (-3.05 LUFS), 6.02 LU lower
  // (the filter's ringing after the sound adds a few hundredths).
  AudioBuffer b = Empty(1, 48000);
  AppendSine(b, 1000, 0, 0.1);
  EXPECT_EQ(MeasureLufs(b), kLufsUnmeasurable) << "integrated loudness keeps its answer";
  const LoudnessReading r = MeasureLoudness(b);
  EXPECT_TRUE(r.momentary);
  EXPECT_NEAR(r.lufs, -3.05 - 6.02, 0.06);
}

TEST(ShortLoudness, GatesAndLimits) {
  struct Case {
    const char* name;
    double seconds, dbfs;
    double lufs;
    bool momentary;
  };
  const Case cases[] = {
      {"silence", 0.1, -300, kLufsUnmeasurable, false},
      {"below the absolute gate", 0.2, -75, kLufsUnmeasurable, false},
      {"one block is integrated", 0.4, -20, -23.05, false},
      {"just short of a block", 0.399, -20, -23.05, true},
  };
  for (const Case& c : cases) {
    AudioBuffer b = Empty(1, 48000);
    if (c.dbfs > -200) AppendSine(b, 1000, c.dbfs, c.seconds);
    else b.samples.assign(static_cast<size_t>(c.seconds * 48000), 0.0f);
    const LoudnessReading r = MeasureLoudness(b);
    EXPECT_NEAR(r.lufs, c.lufs, 0.05) << c.name;
    EXPECT_EQ(r.momentary, c.momentary) << c.name;
  }
  const float x[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  EXPECT_EQ(MeasureShortLufs(x, 0, 1, 48000), kLufsUnmeasurable);
  EXPECT_EQ(MeasureShortLufs(x, 4, 1, 0), kLufsUnmeasurable);
  EXPECT_EQ(MeasureShortLufs(x, 4, 0, 48000), kLufsUnmeasurable);
}
