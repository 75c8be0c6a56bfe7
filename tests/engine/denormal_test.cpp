// A long tail of silence after a click must not leave the binaural filters or
// the duck envelopes in subnormal numbers, where many CPUs slow down by a
// hundred times: the work is counted by looking at the states themselves
// (every one zero or a normal number) instead of timing anything.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/src/audio_device.h"
#include "engine/src/engine_state.h"
#include "engine/src/float_mode.h"
#include "engine_fixture.h"

namespace sqtest {
namespace {

using Sonorquill::Engine;
using Sonorquill::Vec3;

class DenormalTest : public ManualEngineTest {};

bool IsSubnormal(float v) { return std::fpclassify(v) == FP_SUBNORMAL; }

int SubnormalsIn(const Sonorquill::BinauralState& b) {
  const float* words = reinterpret_cast<const float*>(&b);
  int count = 0;
  for (std::size_t i = 0; i < sizeof(b) / sizeof(float); ++i) {
    if (&words[i] == reinterpret_cast<const float*>(&b.writeIndex)) continue;
    count += IsSubnormal(words[i]) ? 1 : 0;
  }
  return count;
}

TEST_F(DenormalTest, SilenceAfterAClickLeavesNoSubnormalState) {
  Sonorquill::EngineConfig config = DefaultConfig();
  config.binaural = true;
  config.maxVoices = 16;
  ASSERT_TRUE(Init(config));
  // Ten seconds: a click, then silence, looping so the voices never end.
  TestBank bank;
  std::vector<float> click(480000 * 2, 0.0f);
  click[0] = click[1] = 1.0f;
  TestEvent tail{"tail", click};
  tail.bus = "sfx";
  TestEvent bed{"bed", Constant(48000, 0.0f, 0.0f)};
  bed.looping = true;
  bed.bus = "music";
  bank.events = {tail, bed};
  // Ducking to a very low level: the envelope approaches it, then recovers.
  bank.ducks.push_back({"sfx", "music", 1e-30f, 5.0f, 5.0f});
  ASSERT_NE(Load(bank, "tail.sqb"), 0u);
  // Nine binaural voices (the grouped kernels and the single one), one plain.
  for (int v = 0; v < 9; ++v) {
    Engine::PostEvent3D(Id("tail"), Vec3{std::cos(0.7f * v), 0.3f * static_cast<float>(v % 3) - 0.3f,
                                         std::sin(0.7f * v)});
  }
  Engine::PostEvent(Id("bed"));
  Sonorquill::EngineState& s = *Sonorquill::testing::State();
  int blocksWithSubnormals = 0;
  std::vector<float> out;
  for (int block = 0; block < 3000; ++block) {  // 4 s in blocks of 64
    out = Render(64);
    int subnormals = IsSubnormal(s.duckRules[0].envelope) ? 1 : 0;
    for (std::uint32_t v = 0; v < config.maxVoices; ++v) {
      if (s.voices[v].active.Load()) subnormals += SubnormalsIn(s.voices[v].binaural);
    }
    for (float sample : out) subnormals += IsSubnormal(sample) ? 1 : 0;
    blocksWithSubnormals += subnormals > 0 ? 1 : 0;
  }
  EXPECT_EQ(Engine::ActiveVoiceCount(), 10u);
  EXPECT_EQ(blocksWithSubnormals, 0);
  for (float sample : out) ASSERT_LT(std::fabs(sample), 1e-30f);  // the tail has died out
}

// The device layer sets the mode on its own thread, whatever the thread had.
std::atomic<std::uint64_t> g_deviceMode{0};
void RecordMode(void* /*user*/, float* output, std::uint32_t frames) {
  for (std::uint32_t i = 0; i < 2 * frames; ++i) output[i] = 0.0f;
  g_deviceMode.store(Sonorquill::ReadFloatMode() | 1u);
}

// Flushing on a thread makes subnormal results zero; the scope restores the
// thread's mode after it (x86-64: MXCSR, arm64: FPCR).
TEST(DeviceFloatModeTest, FlushingMakesSubnormalsZeroForAScope) {
  const std::uint64_t saved = Sonorquill::ReadFloatMode();
  volatile float smallest = 1.17549435e-38f;  // the smallest normal float
  {
    Sonorquill::ScopedFlushDenormals flush;
    EXPECT_NE(Sonorquill::ReadFloatMode(), saved);
    volatile float half = smallest * 0.5f;
    EXPECT_EQ(half, 0.0f);
  }
  EXPECT_EQ(Sonorquill::ReadFloatMode(), saved);
  volatile float half = smallest * 0.5f;
  EXPECT_GT(half, 0.0f);
}

TEST(DeviceFloatModeTest, TheDeviceThreadFlushesDenormals) {
#if defined(SQ_ENGINE_NO_SDL)
  GTEST_SKIP() << "this build has no audio device";
#endif
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  Sonorquill::hal::AudioDeviceConfig config;
  config.callback = RecordMode;
  ASSERT_TRUE(Sonorquill::hal::AudioDeviceInit(config));
  ASSERT_TRUE(Sonorquill::hal::AudioDeviceStart());
  for (int i = 0; i < 1500 && g_deviceMode.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Sonorquill::hal::AudioDeviceStop();
  Sonorquill::hal::AudioDeviceUninit();
  ::unsetenv("SDL_AUDIODRIVER");
  const std::uint64_t mode = g_deviceMode.load();
  ASSERT_NE(mode, 0u);
  // What the callback saw is what flushing leaves: flushing again changes nothing.
  const std::uint64_t saved = Sonorquill::ReadFloatMode();
  Sonorquill::WriteFloatMode(mode & ~std::uint64_t{1});
  Sonorquill::FlushDenormals();
  EXPECT_EQ(Sonorquill::ReadFloatMode(), mode & ~std::uint64_t{1});
  // And it does flush: the smallest normal float halved becomes zero.
  volatile float smallest = 1.17549435e-38f;
  volatile float half = smallest * 0.5f;
  Sonorquill::WriteFloatMode(saved);
  EXPECT_EQ(half, 0.0f);
}

}  // namespace
}  // namespace sqtest
