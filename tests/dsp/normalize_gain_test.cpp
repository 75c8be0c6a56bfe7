// Normalising aims at the loudness a sound has in the bank, where every
// sound is stereo: a mono file is measured as its copy on both channels.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/loudness.h"
#include "dsp/normalize_gain.h"
#include "dsp/processor.h"

namespace {

sqdsp::AudioBuffer Tone(uint32_t channels, double seconds) {
  sqdsp::AudioBuffer b;
  b.channels = channels;
  b.sampleRate = 48000;
  const uint64_t frames = static_cast<uint64_t>(seconds * b.sampleRate);
  for (uint64_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      b.samples.push_back(static_cast<float>(0.25 * std::sin(2 * M_PI * 997.0 * i / b.sampleRate)));
  return b;
}

}  // namespace

TEST(NormalizeGain, MonoAndStereoOfTheSameToneGetTheSameLoudnessInTheBank) {
  // The same tone on one channel and on two: the bank plays both as the
  // same stereo sound, so both need the same gain.
  for (double seconds : {0.2, 3.0}) {
    sqdsp::ProcessorChain monoChain, stereoChain;
    const sqed::NormalizeOutcome mono = sqed::NormalizeChain(Tone(1, seconds), monoChain, -16.0, 0.0);
    const sqed::NormalizeOutcome stereo = sqed::NormalizeChain(Tone(2, seconds), stereoChain, -16.0, 0.0);
    ASSERT_TRUE(mono.normalized && stereo.normalized) << seconds;
    EXPECT_NEAR(mono.loudness, stereo.loudness, 1e-6) << seconds;
    EXPECT_NEAR(mono.gainDb, stereo.gainDb, 1e-4) << seconds;
    EXPECT_FALSE(mono.ceilingLimited);
  }
  // And that loudness is the stereo copy's, 3 dB above the mono reading.
  const sqdsp::AudioBuffer mono = Tone(1, 3.0);
  sqdsp::ProcessorChain chain;
  const sqed::NormalizeOutcome out = sqed::NormalizeChain(mono, chain, -16.0, 0.0);
  EXPECT_NEAR(out.loudness, sqdsp::MeasureLufs(mono) + 10 * std::log10(2.0), 0.01);
}
