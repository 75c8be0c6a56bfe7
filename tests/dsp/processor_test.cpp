/*
 * Tests the processor chain's JSON text form and each audio processor on hand-built buffers.
 * ProcessorChain::FromJsonString either loads a whole list or fails, and it leaves the chain empty
 * on failure; ToJsonString writes a compact form with sorted keys that reads back to itself. The
 * Trim, FadeIn, FadeOut, Gain and Reverse processors each change an AudioBuffer in place. Render
 * runs a chain's processors in list order, so the same steps in a different order give a different
 * result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "dsp/processor.h"
#include "dsp/processor_chain.h"

using namespace sqdsp;

namespace {

// Builds an interleaved buffer of nonzero values that rise with the sample index and repeat every
// 1000 samples, so a moved span shows up in a byte compare.
AudioBuffer Ramp(uint32_t channels, uint32_t rate, uint64_t frames) {
  AudioBuffer b;
  b.channels = channels;
  b.sampleRate = rate;
  b.samples.resize(frames * channels);
  for (size_t i = 0; i < b.samples.size(); ++i) b.samples[i] = 0.25f + static_cast<float>(i % 1000) * 1e-4f;
  return b;
}

}  // namespace

// ---- chain text: parse results --------------------------------------------

struct ChainTextCase {
  const char* text;
  bool ok;
  size_t count;          // processors after the load
  const char* firstType;  // type of the first processor, or nullptr
};

class ChainText : public ::testing::TestWithParam<ChainTextCase> {};

TEST_P(ChainText, LoadsOrRejectsWhole) {
  const ChainTextCase& c = GetParam();
  ProcessorChain chain;
  // The chain starts with one processor, so a load that appends instead of replacing, or that
  // keeps old content on failure, gives the wrong count.
  chain.Add(CreateProcessor("reverse"));  // must be emptied by every load
  EXPECT_EQ(ProcessorChain::FromJsonString(c.text, chain), c.ok) << c.text;
  ASSERT_EQ(chain.processors.size(), c.count) << c.text;
  if (c.firstType) {
    EXPECT_STREQ(chain.processors[0]->Type(), c.firstType);
  }
}

// Empty text loads as an empty chain. The top level must be an array of objects with a string
// "type". Unknown types, wrongly typed or null members, cut-off text and comments reject the whole
// list, even after a valid entry. Unknown extra members are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChainText,
    ::testing::Values(ChainTextCase{"", true, 0, nullptr}, ChainTextCase{"[]", true, 0, nullptr},
                      ChainTextCase{"{}", false, 0, nullptr}, ChainTextCase{"[1]", false, 0, nullptr},
                      ChainTextCase{"[{\"type\":\"gain\"}]", true, 1, "gain"},
                      ChainTextCase{"[{\"type\":\"fadein\"}]", true, 1, "fadein"},
                      ChainTextCase{"[{\"type\":\"echo\"}]", false, 0, nullptr},
                      ChainTextCase{"[{\"type\":\"gain\"},{\"type\":\"echo\"}]", false, 0, nullptr},
                      ChainTextCase{"[{\"db\":3}]", false, 0, nullptr},
                      ChainTextCase{"[{\"type\":7}]", false, 0, nullptr},
                      ChainTextCase{"[{\"type\":\"gain\",\"db\":\"loud\"}]", false, 0, nullptr},
                      ChainTextCase{"[{\"type\":\"trim\",\"inMs\":null}]", false, 0, nullptr},
                      ChainTextCase{"[{\"type\":\"trim\",\"inMs\":1},", false, 0, nullptr},
                      ChainTextCase{"[/* c */]", false, 0, nullptr},
                      ChainTextCase{"[{\"type\":\"reverse\",\"extra\":1},{\"type\":\"fadeout\"}]", true, 2,
                                    "reverse"}));

TEST(ChainDefaults, MissingMembersTakeTableDefaults) {
  ProcessorChain chain;
  ASSERT_TRUE(ProcessorChain::FromJsonString(
      R"([{"type":"trim"},{"type":"gain"},{"type":"fadein"},{"type":"fadeout"},{"type":"reverse"}])", chain));
  ASSERT_EQ(chain.processors.size(), 5u);
  auto* trim = dynamic_cast<TrimProcessor*>(chain.processors[0].get());
  auto* gain = dynamic_cast<GainProcessor*>(chain.processors[1].get());
  auto* fin = dynamic_cast<FadeInProcessor*>(chain.processors[2].get());
  auto* fout = dynamic_cast<FadeOutProcessor*>(chain.processors[3].get());
  ASSERT_TRUE(trim && gain && fin && fout);
  // Trim defaults to 0/0 ms, and the default keeps the whole buffer, as the trim cases below show.
  EXPECT_EQ(trim->inMs, 0.0);
  EXPECT_EQ(trim->outMs, 0.0);
  EXPECT_EQ(gain->db, 0.0f);
  EXPECT_EQ(fin->ms, 100.0);
  EXPECT_EQ(fout->ms, 100.0);
  EXPECT_STREQ(chain.processors[4]->Type(), "reverse");
  // Type names are case-sensitive: "Gain" is not "gain".
  EXPECT_EQ(CreateProcessor("Gain"), nullptr);
}

// ---- chain text: written form ---------------------------------------------

struct WrittenCase {
  const char* input;
  const char* written;
};

class ChainWritten : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(ChainWritten, CompactSortedDoubles) {
  ProcessorChain chain;
  ASSERT_TRUE(ProcessorChain::FromJsonString(GetParam().input, chain));
  EXPECT_EQ(chain.ToJsonString(), GetParam().written);
  // The written form reads back to itself.
  ProcessorChain again;
  ASSERT_TRUE(ProcessorChain::FromJsonString(chain.ToJsonString(), again));
  EXPECT_EQ(again.ToJsonString(), GetParam().written);
}

// Keys are written in sorted order and numbers as doubles with a decimal part. An empty chain
// writes "" rather than "[]". Gain's db is a float, so 0.1 widens to 0.10000000149011612.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChainWritten,
    ::testing::Values(
        WrittenCase{"", ""}, WrittenCase{"[]", ""},
        WrittenCase{R"([{"type":"trim","outMs":500},{"type":"gain","db":-6}])",
                    R"([{"inMs":0.0,"outMs":500.0,"type":"trim"},{"db":-6.0,"type":"gain"}])"},
        WrittenCase{R"([{"type":"gain","db":0.1}])", R"([{"db":0.10000000149011612,"type":"gain"}])"},
        WrittenCase{R"([{"type":"fadein"},{"type":"reverse"},{"type":"fadeout","ms":12.5}])",
                    R"([{"ms":100.0,"type":"fadein"},{"type":"reverse"},{"ms":12.5,"type":"fadeout"}])"}));

// ---- processors -------------------------------------------------------------

struct TrimCase {
  const char* name;
  double inMs, outMs;
  // At 48 kHz one ms is 48 frames, so inMs 250 gives frame 12000.
  uint64_t keepFrom, keepTo;  // expected kept frames [from, to) of 48,000
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, KeepsSpan) {
  const TrimCase& c = GetParam();
  AudioBuffer src = Ramp(2, 48000, 48000);
  AudioBuffer b = src;
  TrimProcessor t;
  t.inMs = c.inMs;
  t.outMs = c.outMs;
  t.Process(b);
  ASSERT_EQ(b.FrameCount(), c.keepTo - c.keepFrom) << c.name;
  // Each sample is a 4-byte float, and the kept span must match the source from frame keepFrom on,
  // bit for bit.
  EXPECT_EQ(0, std::memcmp(b.samples.data(), src.samples.data() + c.keepFrom * 2, b.samples.size() * 4)) << c.name;
}

// outMs 0 or below means "to the end", and a negative inMs counts as 0. An out past the end is
// clipped to the end. An in past the end, or an out at or before the in, leaves the buffer
// untouched. Times are truncated to frames: 0.03 ms is 1.44 frames, so 1; 0.05 ms is 2.4 frames,
// so 2.
INSTANTIATE_TEST_SUITE_P(Cases, Trim,
                         ::testing::Values(TrimCase{"in250", 250, 0, 12000, 48000},
                                           TrimCase{"span", 100, 500, 4800, 24000},
                                           TrimCase{"negativeIn", -50, 500, 0, 24000},
                                           TrimCase{"outBeyondEnd", 0, 5000, 0, 48000},
                                           TrimCase{"negativeOut", 10, -3, 480, 48000},
                                           TrimCase{"inBeyondEnd", 2000, 0, 0, 48000},
                                           TrimCase{"outBeforeIn", 600, 300, 0, 48000},
                                           TrimCase{"emptySpan", 300, 300, 0, 48000},
                                           TrimCase{"truncates", 0.03, 0.05, 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Processors, EmptyAndChannelLessBuffersAreLeftAlone) {
  const char* chains[] = {R"([{"type":"trim","inMs":1}])", R"([{"type":"gain","db":6}])",
                          R"([{"type":"fadein"}])", R"([{"type":"fadeout"}])", R"([{"type":"reverse"}])"};
  for (const char* text : chains) {
    ProcessorChain chain;
    ASSERT_TRUE(ProcessorChain::FromJsonString(text, chain));
    AudioBuffer empty;
    chain.Render(empty);
    EXPECT_TRUE(empty.samples.empty()) << text;
    AudioBuffer none;
    none.channels = 0;
    none.samples = {0.5f, 0.5f, 0.5f};
    chain.Render(none);
    // Gain is left out of the channel-less check, so the test makes no claim about what gain does
    // to a buffer with zero channels.
    if (std::string(text).find("gain") == std::string::npos) {
      EXPECT_EQ(none.samples, (std::vector<float>{0.5f, 0.5f, 0.5f})) << text;
    }
  }
}

TEST(Processors, FadeInFrameRule) {
  AudioBuffer b;
  b.channels = 2;
  b.sampleRate = 48000;
  b.samples.assign(48000 * 2, 1.0f);
  // Frame i of the fade gets i/4800, the same on every channel. Frame 0 is silent, frame 2400 is
  // at half level, and from frame 4800 on the samples are untouched.
  FadeInProcessor f;  // 100 ms = 4,800 frames
  f.Process(b);
  EXPECT_EQ(b.samples[0], 0.0f);
  EXPECT_EQ(b.samples[1], 0.0f);
  EXPECT_EQ(b.samples[2400 * 2], 0.5f);
  EXPECT_EQ(b.samples[2400 * 2 + 1], 0.5f);
  EXPECT_EQ(b.samples[4799 * 2], 4799.0f / 4800.0f);
  EXPECT_EQ(b.samples[4800 * 2], 1.0f);
  EXPECT_EQ(b.samples.back(), 1.0f);
}

TEST(Processors, FadeOutFrameRule) {
  AudioBuffer b;
  b.channels = 1;
  b.sampleRate = 1000;
  b.samples.assign(1000, 1.0f);
  FadeOutProcessor f;
  f.ms = 10;  // 10 frames
  f.Process(b);
  EXPECT_EQ(b.samples[989], 1.0f);
  // With n = 10, the k-th of the last n frames gets (n-1-k)/n, so the ramp mirrors the fade in.
  EXPECT_EQ(b.samples[990], 9.0f / 10.0f);  // first faded frame keeps (n-1)/n
  EXPECT_EQ(b.samples[999], 0.0f);          // the last frame is silent
}

struct FadeLengthCase {
  double ms;
  uint64_t frames;       // buffer length at 1 kHz
  uint64_t expectFaded;  // frames changed by a fade in (n) over a buffer of ones
};

TEST(Processors, FadeLongerThanBufferCoversAll) {
  // A fade longer than the buffer covers only the buffer (100 ms gives 50 frames). A length of
  // zero or below changes nothing. 10.9 ms truncates to 10 frames. 1e300 ms must still be clamped
  // to the 5 frames there are.
  const FadeLengthCase cases[] = {{100, 50, 50}, {0, 50, 0}, {-20, 50, 0}, {10.9, 50, 10}, {1e300, 5, 5}};
  for (const auto& c : cases) {
    AudioBuffer in;
    in.channels = 1;
    in.sampleRate = 1000;
    in.samples.assign(c.frames, 1.0f);
    AudioBuffer out = in;
    FadeInProcessor f;
    f.ms = c.ms;
    f.Process(out);
    uint64_t n = 0;
    while (n < c.frames && out.samples[n] != 1.0f) ++n;
    // A fade over n frames ends with (n-1)/n, then untouched ones.
    if (c.expectFaded == 0) {
      EXPECT_EQ(out.samples, in.samples) << c.ms;
    } else {
      EXPECT_EQ(out.samples[0], 0.0f) << c.ms;
      EXPECT_EQ(out.samples[c.expectFaded - 1], static_cast<float>(c.expectFaded - 1) / c.expectFaded) << c.ms;
      if (c.expectFaded < c.frames) {
        EXPECT_EQ(out.samples[c.expectFaded], 1.0f) << c.ms;
      }
    }
    AudioBuffer o2 = in;
    FadeOutProcessor fo;
    fo.ms = c.ms;
    fo.Process(o2);
    if (c.expectFaded) {
      EXPECT_EQ(o2.samples.back(), 0.0f) << c.ms;
      // The fade out starts at frame frames - expectFaded with the same (n-1)/n value the fade in
      // ends on.
      EXPECT_EQ(o2.samples[c.frames - c.expectFaded], static_cast<float>(c.expectFaded - 1) / c.expectFaded);
    } else {
      EXPECT_EQ(o2.samples, in.samples);
    }
  }
}

TEST(Processors, ReverseMovesWholeFramesBitExactly) {
  AudioBuffer b;
  b.channels = 2;
  b.sampleRate = 48000;
  // A NaN with a payload and a negative zero check that Reverse moves raw values and does no
  // arithmetic that could change their bits.
  const float nanBits = std::nanf("0x123");
  b.samples = {1, 2, 3, 4, nanBits, -0.0f};
  uint32_t nanWord;
  std::memcpy(&nanWord, &nanBits, 4);
  ReverseProcessor r;
  r.Process(b);
  uint32_t got;
  std::memcpy(&got, &b.samples[0], 4);
  EXPECT_EQ(got, nanWord);
  EXPECT_TRUE(std::signbit(b.samples[1]) && b.samples[1] == 0.0f);
  EXPECT_EQ(b.samples[2], 3);
  EXPECT_EQ(b.samples[3], 4);
  EXPECT_EQ(b.samples[4], 1);
  EXPECT_EQ(b.samples[5], 2);
  // A single frame has nothing to swap with, so it stays as it is.
  AudioBuffer one;
  one.channels = 2;
  one.samples = {5, 6};
  r.Process(one);
  EXPECT_EQ(one.samples, (std::vector<float>{5, 6}));
  // Seven frames of three channels give an odd count with a middle frame. Reversing twice must
  // restore the original bytes.
  AudioBuffer odd = Ramp(3, 100, 7);
  AudioBuffer twice = odd;
  r.Process(twice);
  r.Process(twice);
  EXPECT_EQ(0, std::memcmp(odd.samples.data(), twice.samples.data(), odd.samples.size() * 4));
}

TEST(Processors, GainSinglePrecisionFactor) {
  const float dbs[] = {-6.0f, 0.0f, 0.1f, 12.0f, -96.0f};
  for (float db : dbs) {
    AudioBuffer b;
    b.channels = 1;
    b.samples = {1.0f, -0.5f};
    GainProcessor g;
    g.db = db;
    g.Process(b);
    // The expected factor is computed in single precision, so exact equality holds only if
    // GainProcessor uses the same float power.
    const float factor = powf(10.0f, db / 20.0f);
    EXPECT_EQ(b.samples[0], factor) << db;
    EXPECT_EQ(b.samples[1], -0.5f * factor) << db;
  }
  GainProcessor g;
  g.db = -6.0f;
  AudioBuffer b;
  b.channels = 1;
  b.samples = {1.0f};
  g.Process(b);
  // -6 dB is about 0.501187, not exactly one half.
  EXPECT_NEAR(b.samples[0], 0.501187, 1e-6);
}

TEST(Processors, ChainAppliesInOrderAndEmptyChainIsIdentity) {
  AudioBuffer src = Ramp(2, 1000, 1000);
  AudioBuffer same = src;
  ProcessorChain empty;
  empty.Render(same);
  EXPECT_EQ(same.samples, src.samples);

  // Trim then reverse keeps 100..199 backwards; reverse then trim keeps the
  // last frames 800..899 backwards.
  ProcessorChain a, b;
  // At 1 kHz, 100 to 200 ms is frames 100 to 199. Trimming first and then reversing puts frame 199
  // first. Reversing first maps frame f to 999-f, so the trim then keeps the old frames 899 down
  // to 800.
  ASSERT_TRUE(ProcessorChain::FromJsonString(R"([{"type":"trim","inMs":100,"outMs":200},{"type":"reverse"}])", a));
  ASSERT_TRUE(ProcessorChain::FromJsonString(R"([{"type":"reverse"},{"type":"trim","inMs":100,"outMs":200}])", b));
  AudioBuffer x = src, y = src;
  a.Render(x);
  b.Render(y);
  ASSERT_EQ(x.FrameCount(), 100u);
  ASSERT_EQ(y.FrameCount(), 100u);
  EXPECT_EQ(x.samples[0], src.samples[199 * 2]);
  EXPECT_EQ(y.samples[0], src.samples[899 * 2]);
}

TEST(Processors, ReverseMatchesAFrameByFrameReferenceForEveryChannelCount) {
  for (uint32_t ch : {1u, 2u, 3u, 6u}) {
    for (uint64_t frames : {2u, 5u, 1000u}) {
      AudioBuffer b;
      b.channels = ch;
      // The values are distinct, so any frame or channel swap breaks equality with the
      // frame-by-frame reference built below.
      for (uint64_t i = 0; i < frames * ch; ++i) b.samples.push_back(static_cast<float>(i) * 0.5f - 7.0f);
      std::vector<float> expect;
      for (uint64_t f = frames; f-- > 0;)
        for (uint32_t c = 0; c < ch; ++c) expect.push_back(b.samples[f * ch + c]);
      ReverseProcessor().Process(b);
      EXPECT_EQ(b.samples, expect) << ch << " channels, " << frames << " frames";
    }
  }
}
