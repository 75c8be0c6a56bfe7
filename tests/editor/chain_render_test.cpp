// The editor's render of a chain (a leading trim copies only its span) is
// the chain's own Render on a full copy, sample for sample, with its peaks.
#include "editor/chain_render.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

sqdsp::AudioBuffer Noise(uint32_t channels, uint64_t frames) {
    sqdsp::AudioBuffer b;
    b.channels = channels;
    b.sampleRate = 48000;
    uint32_t seed = 11;
    for (uint64_t i = 0; i < frames * channels; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b.samples.push_back(static_cast<float>((seed >> 8) * (1.0 / 16777216.0) - 0.5));
    }
    return b;
}

} // namespace

TEST(ChainRender, SameAsRenderingAFullCopy) {
    const char* chains[] = {
        "",
        R"([{"type":"trim","inMs":250,"outMs":900}])",
        R"([{"type":"trim","inMs":250},{"type":"reverse"},{"type":"gain","db":-3}])",
        R"([{"type":"trim","inMs":5000}])",                      // beyond the end: unchanged
        R"([{"type":"trim","inMs":600,"outMs":300},{"type":"fadein","ms":50}])",  // empty span
        R"([{"type":"gain","db":2},{"type":"trim","inMs":100,"outMs":200}])",
        R"([{"type":"trim","inMs":100},{"type":"trim","inMs":100},{"type":"fadeout"}])",
    };
    for (uint32_t ch : {1u, 2u}) {
        const sqdsp::AudioBuffer original = Noise(ch, 48000);
        sqdsp::AudioBuffer rendered;
        sqed::WaveformCache peaks;
        for (const char* text : chains) {
            sqdsp::ProcessorChain chain;
            ASSERT_TRUE(sqdsp::ProcessorChain::FromJsonString(text, chain)) << text;
            sqdsp::AudioBuffer expect = original;
            chain.Render(expect);
            sqed::WaveformCache expectPeaks;
            sqed::BuildPeaksFromSamples(expect.samples.data(), expect.FrameCount(), ch, expectPeaks);
            // The same output buffer serves every chain, as in the editor.
            sqed::RenderChainWithPeaks(original, chain, rendered, peaks);
            EXPECT_EQ(rendered.samples, expect.samples) << text << " ch " << ch;
            EXPECT_EQ(rendered.channels, ch);
            ASSERT_EQ(peaks.levels.size(), expectPeaks.levels.size()) << text;
            for (size_t l = 0; l < peaks.levels.size(); ++l) {
                EXPECT_EQ(peaks.levels[l].min, expectPeaks.levels[l].min) << text;
                EXPECT_EQ(peaks.levels[l].max, expectPeaks.levels[l].max) << text;
            }
        }
    }
}
