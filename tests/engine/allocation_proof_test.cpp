// Proof that the device thread allocates nothing, with a counter that sees
// every allocation of the process (see allocation_interposer.h), and that
// Shutdown gives back every block the engine took.
#include <gtest/gtest.h>
#include <sonorquill/sonorquill.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "allocation_interposer.h"
#include "engine/src/audio_device.h"
#include "engine/src/engine_testing.h"
#include "test_bank_writer.h"
#include "tests/wait_for.h"

namespace sqtest {
namespace {

using Sonorquill::Engine;
using namespace std::chrono_literals;


// Every kind of voice the mixer renders: in memory (2D, 3D, binaural, pitched,
// ducked), streamed PCM and QOA, a state group and a variation group.
TestBank EveryKindOfVoice() {
  TestBank bank;
  for (int i = 0; i < 4; ++i) {
    TestEvent e{"loop" + std::to_string(i), Ramp(20000 + 1000 * i, 0.05f)};
    e.looping = true;
    e.bus = i % 2 ? "music" : "sfx";
    bank.events.push_back(e);
  }
  TestEvent pcm{"pcm_stream", Ramp(200000, 0.05f)};
  pcm.streamed = true;
  pcm.looping = true;
  TestEvent qoa{"qoa_stream", Ramp(200000, 0.05f)};
  qoa.streamed = true;
  qoa.qoa = true;
  qoa.looping = true;
  TestEvent packed{"packed", Ramp(30000, 0.05f)};
  packed.qoa = true;
  packed.looping = true;
  TestEvent calm{"calm", Ramp(30000, 0.05f)};
  calm.looping = true;
  TestEvent storm{"storm", Ramp(30000, 0.05f)};
  storm.looping = true;
  bank.events.insert(bank.events.end(), {pcm, qoa, packed, calm, storm});
  bank.bindings.push_back({"loop0", "speed", 1, {{0.0f, 0.5f}, {1.0f, 2.0f}}});
  bank.ducks.push_back({"sfx", "music", 0.5f, 20.0f, 50.0f});
  bank.states.push_back({"weather", {{"fine", "calm"}, {"bad", "storm"}}, "fine", 30.0f});
  bank.variations.push_back({"either", 0, {"loop2", "loop3"}});
  return bank;
}

void PostEveryKind() {
  for (int i = 0; i < 40; ++i) {
    const Sonorquill::Vec3 where{static_cast<float>(i % 7) - 3.0f, 0.0f, -2.0f};
    if (i % 2) {
      Engine::PostEvent3D(Id("loop" + std::to_string(i % 4)), where);
    } else {
      Engine::PostEvent(Id("loop" + std::to_string(i % 4)));
    }
  }
  Engine::PostEvent("pcm_stream");
  Engine::PostEvent("qoa_stream");
  Engine::PostEvent("packed");
  Engine::PostEvent("weather");
  Engine::PostEvent("either");
}

class AllocationProofTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void TearDown() override {
    Engine::Shutdown();
    Sonorquill::testing::SetManualMode(false);
    for (const auto& p : paths_) std::remove(p.c_str());
    ::unsetenv("SDL_AUDIODRIVER");
  }
  std::string Write(const TestBank& bank, const std::string& name) {
    const std::string path = TempPath(name);
    EXPECT_TRUE(bank.Write(path));
    paths_.push_back(path);
    return path;
  }
  std::vector<std::string> paths_;
};

// The counter itself: one allocation made on purpose inside a device
// callback (not the engine's, the device layer's own thread) is seen, and so
// is its free; the same pair on the test thread is not counted as audio.
std::atomic<int*> g_leaked{nullptr};
std::atomic<int> g_calls{0};

void AllocateOnce(void* /*user*/, float* output, std::uint32_t frames) {
  for (std::uint32_t i = 0; i < 2 * frames; ++i) output[i] = 0.0f;
  if (g_calls.fetch_add(1) == 0) {
    int* block = new int(7);
    g_leaked.store(block);
  } else if (int* block = g_leaked.exchange(nullptr)) {
    delete block;
  }
}

TEST_F(AllocationProofTest, ADeliberateAllocationOnTheDeviceThreadIsCounted) {
#if defined(SQ_ENGINE_NO_SDL)
  GTEST_SKIP() << "this build has no audio device";
#endif
  const AllocationCounts before = AudioThreadAllocations();
  delete new int(1);  // the test thread's own: not the audio thread's
  Sonorquill::hal::AudioDeviceConfig config;
  config.callback = AllocateOnce;
  ASSERT_TRUE(Sonorquill::hal::AudioDeviceInit(config));
  ASSERT_TRUE(Sonorquill::hal::AudioDeviceStart());
  EXPECT_TRUE(WaitFor([] { return g_calls.load() >= 3; }));
  Sonorquill::hal::AudioDeviceStop();
  const AllocationCounts after = AudioThreadAllocations();
  Sonorquill::hal::AudioDeviceUninit();
  EXPECT_EQ(after.allocations - before.allocations, 1u);
  EXPECT_EQ(after.frees - before.frees, 1u);
}

TEST_F(AllocationProofTest, MixingOnTheDeviceThreadAllocatesAndFreesNothing) {
#if defined(SQ_ENGINE_NO_SDL)
  GTEST_SKIP() << "this build has no audio device";
#endif
  Sonorquill::EngineConfig config;
  config.maxVoices = 64;
  config.binaural = true;
  ASSERT_TRUE(Engine::Initialize(config));
  ASSERT_NE(Engine::LoadBank(Write(EveryKindOfVoice(), "proof.sqb").c_str()), 0u);
  Engine::SetParameter("speed", 0.5f);
  // The device thread has run (and been marked) before counting starts.
  std::this_thread::sleep_for(50ms);
  const AllocationCounts before = AudioThreadAllocations();
  PostEveryKind();
  const auto start = std::chrono::steady_clock::now();
  int round = 0;
  while (std::chrono::steady_clock::now() - start < 1000ms) {
    Engine::SetState("weather", round % 2 ? "bad" : "fine");
    Engine::SetParameter(Id("speed"), static_cast<float>(round % 10) / 10.0f);
    Engine::SetBinaural(round % 4 != 0);
    Engine::StopEvent("packed", 20.0f);
    Engine::PostEvent("packed");
    ++round;
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_GE(Engine::ActiveVoiceCount(), 40u);
  const AllocationCounts after = AudioThreadAllocations();
  EXPECT_EQ(after.allocations - before.allocations, 0u);
  EXPECT_EQ(after.frees - before.frees, 0u);
}

// The same with the bank rebuilt on disk several times while counting: the
// swaps happen on the device thread and allocate nothing there.
TEST_F(AllocationProofTest, ReloadingRebuiltBanksAllocatesAndFreesNothingOnTheDeviceThread) {
#if defined(SQ_ENGINE_NO_SDL)
  GTEST_SKIP() << "this build has no audio device";
#endif
  Sonorquill::EngineConfig config;
  config.maxVoices = 64;
  config.watchBanks = true;
  ASSERT_TRUE(Engine::Initialize(config));
  TestBank bank = EveryKindOfVoice();
  const std::string path = Write(bank, "proof_reload.sqb");
  const std::string next = path + ".new";
  paths_.push_back(next);
  ASSERT_NE(Engine::LoadBank(path.c_str()), 0u);
  std::this_thread::sleep_for(50ms);
  const AllocationCounts before = AudioThreadAllocations();
  PostEveryKind();
  // Each round waits for its reload, however long a busy machine takes.
  for (int round = 1; round <= 4; ++round) {
    const auto reloads = Sonorquill::testing::BankReloadCount();
    bank.events[0].samples = Ramp(20000, 0.05f * static_cast<float>(round % 5 + 1));
    ASSERT_TRUE(bank.Write(next));
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return Sonorquill::testing::BankReloadCount() > reloads; }, 10000ms)) << "round " << round;
    Engine::PostEvent("loop0");
    Engine::PostEvent("pcm_stream");
    // The state group goes over to each rebuilt table; its voice crosses over.
    Engine::SetState("weather", round % 2 ? "bad" : "fine");
    Engine::PostEvent("weather");
  }
  const AllocationCounts after = AudioThreadAllocations();
  EXPECT_GE(Sonorquill::testing::BankReloadCount(), 4u);
  EXPECT_EQ(after.allocations - before.allocations, 0u);
  EXPECT_EQ(after.frees - before.frees, 0u);
}

// Refused NaN and infinities, and huge finite values the mixer must live
// with (distances that overflow, clamped volumes), cost the device thread no
// allocation either.
TEST_F(AllocationProofTest, HostileNumbersAllocateNothingOnTheDeviceThread) {
#if defined(SQ_ENGINE_NO_SDL)
  GTEST_SKIP() << "this build has no audio device";
#endif
  Sonorquill::EngineConfig config;
  config.binaural = true;
  ASSERT_TRUE(Engine::Initialize(config));
  ASSERT_NE(Engine::LoadBank(Write(EveryKindOfVoice(), "hostile.sqb").c_str()), 0u);
  std::this_thread::sleep_for(50ms);
  const AllocationCounts before = AudioThreadAllocations();
  PostEveryKind();
  const float nan = std::nanf("");
  const auto start = std::chrono::steady_clock::now();
  int round = 0;
  while (std::chrono::steady_clock::now() - start < 500ms) {
    const float huge = round % 2 ? 3.0e38f : -3.0e38f;
    Engine::PostEvent3D(Id("loop0"), Sonorquill::Vec3{nan, 0.0f, 0.0f});
    Engine::PostEvent3D(Id("loop1"), Sonorquill::Vec3{huge, -huge, 0.0f});
    Engine::SetListener(Sonorquill::Vec3{round % 3 ? 0.0f : -huge, 0.0f, 0.0f});
    Engine::SetMasterVolume(round % 4 ? 1.0f : huge);
    Engine::SetParameter(Id("speed"), round % 5 ? 0.5f : huge);
    Engine::StopEvent("packed", nan);
    ++round;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(std::isfinite(Engine::DebugMasterPeak()));
  const AllocationCounts after = AudioThreadAllocations();
  EXPECT_EQ(after.allocations - before.allocations, 0u);
  EXPECT_EQ(after.frees - before.frees, 0u);
}

// Shutdown frees every block that Initialize, LoadBank, mixing, streaming and
// the profiler took: the process holds as many blocks afterwards as before.
// The first pass only warms up what the C library keeps for the process once
// it is first used (thread and socket bookkeeping); the second one counts.
TEST_F(AllocationProofTest, ShutdownReleasesEveryBlock) {
  Sonorquill::testing::SetManualMode(true);
  const std::string path = Write(EveryKindOfVoice(), "release.sqb");
  std::vector<float> out(2 * 512);
  for (int pass = 0; pass < 2; ++pass) {
    const AllocationCounts before = ProcessAllocations();
    ASSERT_TRUE(Engine::Initialize());
    ASSERT_NE(Engine::LoadBank(path.c_str()), 0u);
    ASSERT_TRUE(Engine::StartProfiler("127.0.0.1", 9));
    PostEveryKind();
    for (int block = 0; block < 20; ++block) {
      Sonorquill::testing::RenderBlock(out.data(), 512);
      Sonorquill::testing::RunStreamPass();
    }
    Engine::UnloadAllBanks();
    ASSERT_NE(Engine::LoadBank(path.c_str()), 0u);  // and once more, left loaded
    Engine::Shutdown();
    const AllocationCounts after = ProcessAllocations();
    if (pass == 0) continue;
    EXPECT_GT(after.allocations, before.allocations + 10);
    EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
  }
}

// Reloads leave nothing behind either: loads that voices were still
// finishing at shutdown, the spare sound index and the watcher go too.
TEST_F(AllocationProofTest, ShutdownAfterReloadsReleasesEveryBlock) {
  Sonorquill::testing::SetManualMode(true);
  Sonorquill::testing::SetBankWatchPeriod(5);
  TestBank bank = EveryKindOfVoice();
  const std::string path = Write(bank, "release_reload.sqb");
  const std::string next = path + ".new";
  paths_.push_back(next);
  std::vector<float> out(2 * 512);
  Sonorquill::EngineConfig config;
  config.watchBanks = true;
  for (int pass = 0; pass < 2; ++pass) {
    const AllocationCounts before = ProcessAllocations();
    ASSERT_TRUE(Engine::Initialize(config));
    ASSERT_NE(Engine::LoadBank(path.c_str()), 0u);
    PostEveryKind();
    for (std::uint32_t reload = 1; reload <= 2; ++reload) {
      bank.events[0].samples = Ramp(20000, 0.01f * static_cast<float>(reload));
      ASSERT_TRUE(bank.Write(next));
      ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
      ASSERT_TRUE(WaitFor([&] {
        Sonorquill::testing::RenderBlock(out.data(), 512);
        Sonorquill::testing::RunStreamPass();
        return Sonorquill::testing::BankReloadCount() == reload;
      }));
    }
    ASSERT_GE(Sonorquill::testing::RetiredLoadCount(), 1u);  // old voices still play
    Engine::Shutdown();
    const AllocationCounts after = ProcessAllocations();
    if (pass == 0) continue;
    EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
  }
  Sonorquill::testing::SetBankWatchPeriod(0);
}

}  // namespace
}  // namespace sqtest
