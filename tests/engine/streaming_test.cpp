// Streamed voices: the streaming pass fills rings from the bank file (PCM and
// QOA), the mixer plays them gap-free, loops restart, slots hand over.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

#include "engine/src/engine_state.h"
#include "engine_fixture.h"

namespace sqtest {
namespace {

using Sonorquill::Engine;

class StreamingTest : public ManualEngineTest {
 protected:
  // Renders `blocks` blocks, running one streaming pass before each block.
  std::vector<float> Play(std::uint32_t blockFrames, int blocks, bool pass = true) {
    std::vector<float> all;
    for (int b = 0; b < blocks; ++b) {
      if (pass) Sonorquill::testing::RunStreamPass();
      const auto out = Render(blockFrames);
      all.insert(all.end(), out.begin(), out.end());
    }
    return all;
  }
  // Index of the first non-silent frame.
  static std::size_t FirstSound(const std::vector<float>& out) {
    for (std::size_t i = 0; i < out.size() / 2; ++i)
      if (out[2 * i] != 0.0f || out[2 * i + 1] != 0.0f) return i;
    return out.size() / 2;
  }
};

std::vector<float> LoopedReference(const std::vector<float>& source, std::uint64_t loopStart, std::size_t frames) {
  std::vector<float> out;
  const std::size_t sourceFrames = source.size() / 2;
  std::size_t f = 0;
  while (out.size() < frames * 2) {
    out.push_back(source[2 * f]);
    out.push_back(source[2 * f + 1]);
    if (++f == sourceFrames) f = loopStart;
  }
  return out;
}

struct StreamCase {
  const char* name;
  bool qoa;
  bool looping;
  std::uint64_t loopStart;
  std::uint32_t frames;
  std::uint32_t blockFrames;
};

TEST_F(StreamingTest, PlaysExactlyTheSourceAtTheSmallestRing) {
  const StreamCase cases[] = {
      {"pcm", false, false, 0, 40000, 1024},
      {"pcm big blocks", false, false, 0, 40000, 4096},
      {"qoa", true, false, 0, 40000, 1024},
      {"qoa big blocks", true, false, 0, 23000, 4096},
      {"pcm loop", false, true, 1234, 20000, 1024},
      {"qoa loop at 6000", true, true, 6000, 12000, 1024},
  };
  for (const auto& c : cases) {
    Sonorquill::EngineConfig config = DefaultConfig();
    config.streamBufferFrames = 0;  // the smallest ring Initialize accepts
    ASSERT_TRUE(Init(config));
    ASSERT_EQ(Sonorquill::testing::State()->config.streamBufferFrames, 16384u);
    TestBank bank;
    TestEvent river{"river", Ramp(c.frames)};
    river.streamed = true;
    river.qoa = c.qoa;
    river.looping = c.looping;
    river.loopStart = c.loopStart;
    bank.events.push_back(river);
    ASSERT_NE(Load(bank, std::string("stream_") + c.name), 0u);
    const auto handle = Engine::PostEventHandle("river");
    const std::vector<float> source = c.qoa ? QoaRoundTrip(river.samples, 48000) : river.samples;
    const int blocks = static_cast<int>((c.frames * (c.looping ? 3 : 1)) / c.blockFrames) + 3;
    const auto out = Play(c.blockFrames, blocks);
    const std::size_t start = FirstSound(out);
    EXPECT_EQ(start, c.blockFrames) << c.name;  // silent while the first fill is pending
    const std::size_t played = c.looping ? out.size() / 2 - start : c.frames;
    const auto expected = LoopedReference(source, c.loopStart, played);
    for (std::size_t i = 0; i < played; ++i) {
      ASSERT_EQ(out[2 * (start + i)], expected[2 * i]) << c.name << " frame " << i;
      ASSERT_EQ(out[2 * (start + i) + 1], expected[2 * i + 1]) << c.name << " frame " << i;
    }
    EXPECT_EQ(Engine::DebugStreamUnderrunCount(), 0u) << c.name;
    EXPECT_EQ(Engine::IsVoiceActive(handle), c.looping) << c.name;
    if (!c.looping) {
      for (std::size_t i = start + c.frames; i < out.size() / 2; ++i) ASSERT_EQ(out[2 * i], 0.0f) << c.name;
    }
    Engine::Shutdown();
  }
}

// A bank written by hand can hold NaN and infinity in its PCM data; they
// play as silence where they were, in memory and streamed alike, and the
// rest of the sound is untouched. A voice fading out takes the mixer's other
// path through a stream's ring, which must clear them too.
TEST_F(StreamingTest, NonFinitePcmPlaysAsSilence) {
  struct Case {
    bool streamed;
    bool fading;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    const std::string name = std::string(c.streamed ? "streamed" : "in memory") + (c.fading ? ", fading" : "");
    ASSERT_TRUE(Init());
    TestBank bank;
    TestEvent poisoned{"poisoned", Ramp(6000)};
    poisoned.streamed = c.streamed;
    const std::size_t bad[] = {2001, 2002, 4500, 5999 * 2};
    poisoned.samples[bad[0]] = std::nanf("");
    poisoned.samples[bad[1]] = INFINITY;
    poisoned.samples[bad[2]] = -INFINITY;
    poisoned.samples[bad[3]] = -std::nanf("");
    bank.events.push_back(poisoned);
    ASSERT_NE(Load(bank, c.streamed ? "nan_streamed" : "nan_memory"), 0u);
    const auto handle = Engine::PostEventHandle("poisoned");
    if (c.fading) Engine::StopVoice(handle, 10000.0f);  // still loud for the whole sound
    const auto out = Play(1024, 9);
    const std::size_t start = FirstSound(out);
    ASSERT_LT(start + 6000, out.size() / 2) << name;
    for (std::size_t i = 0; i < 6000 * 2; ++i) {
      const bool zeroed = std::find(std::begin(bad), std::end(bad), i) != std::end(bad);
      const float got = out[2 * start + i];
      const float source = poisoned.samples[i];
      if (zeroed) {
        ASSERT_EQ(got, 0.0f) << name << " " << i;
      } else if (c.fading) {
        ASSERT_TRUE(std::isfinite(got) && std::fabs(got) <= std::fabs(source) && (got != 0.0f) == (source != 0.0f))
            << name << " " << i << ": " << got << " from " << source;
      } else {
        ASSERT_EQ(got, source) << name << " " << i;
      }
    }
    Engine::Shutdown();
  }
}

TEST_F(StreamingTest, NonLoopingEndsAfterItsLastFrameNotEarlier) {
  ASSERT_TRUE(Init());
  TestBank bank;
  TestEvent river{"river", Constant(3000, 0.5f, 0.5f)};
  river.streamed = true;
  bank.events.push_back(river);
  ASSERT_NE(Load(bank, "end.sqb"), 0u);
  const auto handle = Engine::PostEventHandle("river");
  Play(1000, 1);  // fill requested
  Play(1000, 3);  // 3000 frames played
  EXPECT_TRUE(Engine::IsVoiceActive(handle));  // its last frame went out in this block
  const auto tail = Play(1000, 1);
  EXPECT_FALSE(Engine::IsVoiceActive(handle));
  EXPECT_EQ(tail[0], 0.0f);
  EXPECT_EQ(Engine::DebugStreamUnderrunCount(), 0u);
}

TEST_F(StreamingTest, UnderrunIsCountedPerBlockAndPlaybackResumes) {
  ASSERT_TRUE(Init());
  TestBank bank;
  TestEvent river{"river", Constant(100000, 0.5f, 0.5f)};
  river.streamed = true;
  bank.events.push_back(river);
  ASSERT_NE(Load(bank, "underrun.sqb"), 0u);
  const auto handle = Engine::PostEventHandle("river");
  Play(1024, 1);
  Play(1024, 1);           // first fill: 16384 frames
  Play(1024, 15, false);   // 15 more blocks without refills: 16384 - 16 * 1024 = 0 left
  EXPECT_EQ(Engine::DebugStreamUnderrunCount(), 0u);
  Play(1024, 3, false);    // dry: one underrun per block
  EXPECT_EQ(Engine::DebugStreamUnderrunCount(), 3u);
  EXPECT_TRUE(Engine::IsVoiceActive(handle));
  const auto resumed = Play(1024, 1);
  EXPECT_EQ(resumed[0], 0.5f);
  EXPECT_EQ(Engine::DebugStreamUnderrunCount(), 3u);
}

TEST_F(StreamingTest, StolenVoiceReleasesItsSlot) {
  Sonorquill::EngineConfig config = DefaultConfig();
  config.maxVoices = 1;
  config.maxStreams = 1;
  ASSERT_TRUE(Init(config));
  TestBank bank;
  TestEvent river{"river", Constant(100000, 0.5f, 0.5f)};
  river.streamed = true;
  TestEvent wind{"wind", Constant(100000, 0.25f, 0.25f)};
  wind.streamed = true;
  wind.qoa = true;
  bank.events = {river, wind};
  ASSERT_NE(Load(bank, "steal_stream.sqb"), 0u);
  Engine::PostEvent("river");
  Play(512, 3);
  const Sonorquill::EngineState* s = Sonorquill::testing::State();
  EXPECT_EQ(s->streamSlots[0].state.load(), Sonorquill::kStreamPlaying);
  Engine::PostEvent("wind");  // steals the only voice; its slot is not idle yet
  Render(512);
  EXPECT_EQ(s->streamSlots[0].state.load(), Sonorquill::kStreamRelease);
  EXPECT_EQ(Engine::DroppedCommandCount(), 1u);  // no free slot for the newcomer
  Sonorquill::testing::RunStreamPass();
  EXPECT_EQ(s->streamSlots[0].state.load(), Sonorquill::kStreamIdle);
  const auto handle = Engine::PostEventHandle("wind");
  const auto out = Play(512, 3);
  EXPECT_TRUE(Engine::IsVoiceActive(handle));
  EXPECT_NEAR(out[2 * 1023], 0.25f, 1e-3);
}

TEST_F(StreamingTest, UnloadDetachesSlotsOfTheBank) {
  ASSERT_TRUE(Init());
  TestBank bank;
  TestEvent river{"river", Constant(100000, 0.5f, 0.5f)};
  river.streamed = true;
  bank.events.push_back(river);
  const auto handle = Load(bank, "unload_stream.sqb");
  ASSERT_NE(handle, 0u);
  Engine::PostEvent("river");
  Play(512, 3);
  Engine::UnloadBank(handle);
  const Sonorquill::EngineState* s = Sonorquill::testing::State();
  EXPECT_EQ(s->streamSlots[0].state.load(), Sonorquill::kStreamIdle);
  EXPECT_EQ(s->streamSlots[0].sound, nullptr);
  EXPECT_EQ(Engine::ActiveVoiceCount(), 1u);  // statistics of the last block
  Play(512, 1);
  EXPECT_EQ(Engine::ActiveVoiceCount(), 0u);
}

// A streamed QOA frame whose header claims another channel count (and is
// otherwise consistent) stops the stream: silence, the voice ends, and the
// decoder's per-channel state never outgrows what the streamer holds.
TEST_F(StreamingTest, QoaFrameWithOtherChannelCountStopsTheStream) {
  const std::uint8_t channelCounts[] = {1, 3, 8};
  for (const std::uint8_t channels : channelCounts) {
    ASSERT_TRUE(Init());
    TestBank bank;
    TestEvent river{"river", Constant(12000, 0.5f, 0.5f)};
    river.streamed = true;
    river.qoa = true;
    bank.events.push_back(river);
    std::vector<std::uint8_t> bytes = bank.Build();
    const std::uint8_t magic[4] = {'q', 'o', 'a', 'f'};
    const auto at = std::search(bytes.begin(), bytes.end(), magic, magic + 4);
    ASSERT_NE(at, bytes.end());
    // First frame header: channels, rate (kept), samples, size. 1240 samples
    // of 8 channels fill 4104 bytes, inside the stereo frame read for it.
    std::uint8_t* frame = &*at + 8;
    const std::uint32_t samples = 1240;
    const std::uint32_t size = 8 + channels * 16 + ((samples + 19) / 20) * channels * 8;
    frame[0] = channels;
    frame[4] = static_cast<std::uint8_t>(samples >> 8);
    frame[5] = static_cast<std::uint8_t>(samples);
    frame[6] = static_cast<std::uint8_t>(size >> 8);
    frame[7] = static_cast<std::uint8_t>(size);
    const std::string path = TempPath("bad_channels.sqb");
    paths_.push_back(path);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    ASSERT_NE(Engine::LoadBank(path.c_str()), 0u) << int{channels};
    const auto handle = Engine::PostEventHandle("river");
    const auto out = Play(1024, 4);
    for (const float v : out) ASSERT_EQ(v, 0.0f) << int{channels};
    EXPECT_FALSE(Engine::IsVoiceActive(handle)) << int{channels};
    Engine::Shutdown();
  }
}

}  // namespace
}  // namespace sqtest
