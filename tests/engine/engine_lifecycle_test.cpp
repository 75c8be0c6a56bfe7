// Initialize/Shutdown: normalisation, repeated calls, failure paths.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "engine/src/engine_state.h"
#include "engine_fixture.h"

namespace sqtest {
namespace {

using Sonorquill::Engine;
using Sonorquill::EngineConfig;

// The manual-mode fixture is enough here, since none of these tests render audio.
class LifecycleTest : public ManualEngineTest {};

struct NormaliseCase {
  std::uint32_t commandQueueSize;
  std::uint32_t streamBufferFrames;
  std::uint32_t expectedQueue;
  std::uint32_t expectedStream;
};

TEST_F(LifecycleTest, ConfigurationIsNormalised) {
  // The command queue is rounded up to a power of two with a minimum of 2 (3 becomes 4 and 4097
  // becomes 8192), and the stream buffer is rounded up with a minimum of 16384 (20000 becomes
  // 32768).
  const NormaliseCase cases[] = {
      {0, 0, 2, 16384},        // rings: at least 2 commands, two PCM fill chunks
      {3, 5000, 4, 16384},
      {4096, 16384, 4096, 16384},
      {4097, 20000, 8192, 32768},
  };
  for (const auto& c : cases) {
    EngineConfig config;
    // Every capacity is set to 0 to check that each one is raised to at least 1.
    config.maxVoices = config.maxSounds = config.maxParameters = config.maxRtpcBindings = 0;
    config.maxBuses = config.maxDuckRules = config.maxStateGroups = config.maxBanks = config.maxStreams = 0;
    config.sampleRate = 0;
    config.smoothingMs = config.minDistance = config.maxDistance = 0.0f;
    config.commandQueueSize = c.commandQueueSize;
    config.streamBufferFrames = c.streamBufferFrames;
    ASSERT_TRUE(Engine::Initialize(config));
    const Sonorquill::EngineState* s = Sonorquill::testing::State();
    EXPECT_EQ(s->config.commandQueueSize, c.expectedQueue);
    // The queue size is a power of two, so size minus one works as an index mask: 4096 gives
    // 0xFFF.
    EXPECT_EQ(s->commandMask, c.expectedQueue - 1);
    EXPECT_EQ(s->config.streamBufferFrames, c.expectedStream);
    EXPECT_EQ(s->config.maxVoices, 1u);
    EXPECT_EQ(s->config.maxSounds, 1u);
    EXPECT_EQ(s->config.maxBanks, 1u);
    EXPECT_EQ(s->config.maxStreams, 1u);
    EXPECT_EQ(s->config.sampleRate, 48000u);  // rate 0 would divide by zero
    // The stream slot's ring is sized from the normalised value, not from the value requested.
    EXPECT_EQ(s->streamSlots[0].ringFrames, c.expectedStream);
    Engine::Shutdown();
  }
}

TEST_F(LifecycleTest, SecondInitializeFailsAndChangesNothing) {
  EngineConfig config = DefaultConfig();
  config.maxVoices = 7;
  ASSERT_TRUE(Init(config));
  const Sonorquill::EngineState* before = Sonorquill::testing::State();
  EngineConfig other = DefaultConfig();
  other.maxVoices = 3;
  EXPECT_FALSE(Engine::Initialize(other));
  // The same state object stays in place and keeps its first configuration.
  EXPECT_EQ(Sonorquill::testing::State(), before);
  EXPECT_EQ(before->config.maxVoices, 7u);
}

TEST_F(LifecycleTest, ShutdownTwiceAndReinitialise) {
  ASSERT_TRUE(Init());
  Engine::Shutdown();
  // A second Shutdown must be a no-op.
  Engine::Shutdown();
  EXPECT_EQ(Sonorquill::testing::State(), nullptr);
  ASSERT_TRUE(Init());
  EXPECT_EQ(Engine::PostEventHandle(1u), 1u);  // a fresh engine, fresh handles
}

// With no engine, every setter returns false, every getter returns its neutral value (volumes 1,
// everything else 0), and the void calls must simply return.
TEST_F(LifecycleTest, CallsWithoutEngineReturnNeutralValues) {
  float left = 5.0f, right = 5.0f;
  const Sonorquill::RtpcPoint point{};
  EXPECT_FALSE(Engine::PostEvent(1u));
  EXPECT_EQ(Engine::PostEventHandle(1u), 0u);
  EXPECT_FALSE(Engine::PostEvent3D(1u, {}));
  EXPECT_FALSE(Engine::StopEvent(1u, 0.0f));
  Engine::StopAll(0.0f);
  Engine::StopVoice(1, 0.0f);
  EXPECT_FALSE(Engine::SetVoicePosition(1, {}));
  EXPECT_FALSE(Engine::SetParameter(1u, 1.0f));
  EXPECT_EQ(Engine::GetParameter(1u), 0.0f);
  EXPECT_FALSE(Engine::AddRtpcBinding(1, 2, Sonorquill::RtpcTarget::Volume, &point, 1));
  EXPECT_FALSE(Engine::SetState(1u, 2u));
  EXPECT_EQ(Engine::GetState(1u), 0u);
  EXPECT_FALSE(Engine::SetBusVolume(1u, 0.5f));
  EXPECT_EQ(Engine::GetBusVolume(1u), 1.0f);
  Engine::SetMasterVolume(0.2f);
  // The master volume setter has no effect without an engine, so the getter still reports 1.
  EXPECT_EQ(Engine::GetMasterVolume(), 1.0f);
  Engine::SetListener({});
  Engine::SetBinaural(true);
  EXPECT_FALSE(Engine::GetBinaural());
  EXPECT_FALSE(Engine::IsVoiceActive(1));
  EXPECT_EQ(Engine::ActiveVoiceCount(), 0u);
  EXPECT_EQ(Engine::DroppedCommandCount(), 0u);
  EXPECT_EQ(Engine::DebugMasterPeak(), 0.0f);
  Engine::DebugChannelPeaks(left, right);
  EXPECT_EQ(left, 0.0f);
  EXPECT_EQ(right, 0.0f);
  EXPECT_EQ(Engine::DebugVirtualVoiceCount(), 0u);
  EXPECT_EQ(Engine::DebugStreamUnderrunCount(), 0u);
  EXPECT_EQ(Engine::LoadBank("/nonexistent.sqb"), 0u);
  Engine::UnloadBank(1);
  Engine::UnloadAllBanks();
  EXPECT_FALSE(Engine::RegisterSound("a", "/nonexistent.wav", false));
  EXPECT_FALSE(Engine::StartProfiler("127.0.0.1", 9990));
  Engine::StopProfiler();
  Engine::Update();
}

// Uses plain TEST instead of the fixture because it needs the real device path with manual mode
// off.
TEST(LifecycleDeviceTest, DeviceFailureReleasesEverything) {
  Sonorquill::testing::SetManualMode(false);
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  // The allocation count is read before Initialize so that any allocation made during the failed
  // call shows as an increase.
  const auto before = Engine::DebugAllocationCount();
  EXPECT_FALSE(Engine::Initialize());
  EXPECT_GT(Engine::DebugAllocationCount(), before);  // pools were allocated, then freed
  EXPECT_EQ(Sonorquill::testing::State(), nullptr);
#if !defined(SQ_ENGINE_NO_SDL)  // and a device that opens works after it
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  // A failed device open must not stop a later Initialize from working.
  EXPECT_TRUE(Engine::Initialize());
  Engine::Shutdown();
#endif
  ::unsetenv("SDL_AUDIODRIVER");
}

// A game that links the engine keeps its own signal behaviour: SDL would
// otherwise catch SIGTERM (and SIGINT) for a quit event no one reads, and the
// process would live on. Forked, so the signal ends only the child.
TEST(LifecycleDeviceTest, SigtermStillEndsAGameRunningTheEngine) {
#if defined(SQ_ENGINE_NO_SDL)
  GTEST_SKIP() << "this build has no audio device";
#endif
  // Forked so the signal kills only the child and not the test runner.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    Sonorquill::testing::SetManualMode(false);
    // Exit code 3 separates a failure to initialize from a swallowed signal; the parent checks for
    // it at the waitpid result.
    if (!Sonorquill::Engine::Initialize()) ::_exit(3);
    ::raise(SIGTERM);
    ::usleep(500000);
    Sonorquill::Engine::Shutdown();
    ::_exit(0);  // only reached when the signal was swallowed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "no dummy audio driver";
  // The child must have died from SIGTERM itself, not exited normally.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
}

}  // namespace
}  // namespace sqtest
