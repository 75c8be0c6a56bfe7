// The one-pass render gives the bytes of copying the source and running
// each processor over the whole copy in turn.
#include <gtest/gtest.h>

#include <cstring>

#include "dsp/chain_renderer.h"

using namespace sqdsp;

namespace {

AudioBuffer Noise(uint32_t channels, uint64_t frames) {
  AudioBuffer b;
  b.channels = channels;
  b.sampleRate = 48000;
  b.samples.resize(frames * channels);
  uint32_t seed = 5;
  for (float& s : b.samples) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<float>((seed >> 8) * (1.0 / 16777216.0) - 0.5);
  }
  return b;
}

}  // namespace

TEST(ChainRenderer, SameBytesAsProcessingACopy) {
  // 100,000 frames: many blocks, fades that begin and end inside blocks,
  // reversed and trimmed in between.
  const char* chains[] = {
      "",
      R"([{"type":"gain","db":-3}])",
      R"([{"type":"trim","inMs":1000,"outMs":1900},{"type":"gain","db":-3},{"type":"fadein","ms":500},)"
      R"({"type":"fadeout","ms":200},{"type":"reverse"}])",
      R"([{"type":"reverse"},{"type":"fadein","ms":130},{"type":"fadeout","ms":77},{"type":"reverse"}])",
      R"([{"type":"fadein","ms":300},{"type":"reverse"},{"type":"trim","inMs":10,"outMs":1500},)"
      R"({"type":"gain","db":4.5},{"type":"fadeout","ms":900},{"type":"reverse"},{"type":"trim","inMs":3}])",
      R"([{"type":"fadein","ms":99999},{"type":"fadeout","ms":99999}])",   // longer than the sound
      R"([{"type":"trim","inMs":1500,"outMs":1000},{"type":"fadein","ms":0},{"type":"reverse"}])",
      R"([{"type":"trim","inMs":2083.3,"outMs":2083.34},{"type":"reverse"},{"type":"fadeout","ms":1}])",
      R"([{"type":"gain","db":-120},{"type":"gain","db":119.5},{"type":"fadeout","ms":-5}])",
  };
  for (uint32_t ch : {1u, 2u, 3u, 6u}) {
    const AudioBuffer source = Noise(ch, 100000);
    AudioBuffer out;  // reused for every chain, as the editor does
    for (const char* text : chains) {
      ProcessorChain chain;
      ASSERT_TRUE(ProcessorChain::FromJsonString(text, chain)) << text;
      AudioBuffer expect = source;
      chain.Render(expect);
      uint64_t lastDone = 0;
      RenderChain(source, chain, out, [&](uint64_t done) {
        EXPECT_GT(done, lastDone);
        lastDone = done;
      });
      ASSERT_EQ(out.samples.size(), expect.samples.size()) << text << " ch " << ch;
      EXPECT_EQ(std::memcmp(out.samples.data(), expect.samples.data(), out.samples.size() * sizeof(float)), 0)
          << text << " ch " << ch;
      EXPECT_EQ(lastDone, out.FrameCount()) << text;
      EXPECT_EQ(out.channels, ch);
    }
  }
}
