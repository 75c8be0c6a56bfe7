// The engine on SDL's real device thread: the dummy driver consumes audio in
// real time, the disk driver writes it to a file. These tests also run under
// ThreadSanitizer (API thread, device thread, streaming thread).
#include <gtest/gtest.h>
#include <sonorquill/sonorquill.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "engine/src/engine_state.h"
#include "engine/src/engine_testing.h"
#include "test_bank_writer.h"
#include "tests/wait_for.h"

namespace sqtest {
namespace {

using Sonorquill::Engine;
using namespace std::chrono_literals;

// Each test gets the dummy driver, so a device thread runs without hardware. TearDown shuts the
// engine down and deletes every file recorded in paths_.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void TearDown() override {
    Engine::Shutdown();
    for (const auto& p : paths_) std::remove(p.c_str());
    ::unsetenv("SDL_AUDIODRIVER");
  }
  // Writes the bank to a temporary path and records that path so TearDown removes it.
  std::string Write(const TestBank& bank, const std::string& name) {
    const std::string path = TempPath(name);
    EXPECT_TRUE(bank.Write(path));
    paths_.push_back(path);
    return path;
  }
  std::vector<std::string> paths_;
};

TEST_F(DeviceTest, PostsByNameAndStopsWithFade) {
  ASSERT_TRUE(Engine::Initialize());
  TestBank bank;
  TestEvent hum{"hum", Ramp(48000)};
  hum.looping = true;
  bank.events.push_back(hum);
  const auto handle = Engine::LoadBank(Write(bank, "device.sqb").c_str());
  ASSERT_NE(handle, 0u);
  const auto voice = Engine::PostEventHandle("hum");
  ASSERT_NE(voice, 0u);
  EXPECT_TRUE(WaitFor([&] { return Engine::IsVoiceActive(voice); }));
  EXPECT_TRUE(WaitFor([&] { return Engine::DebugMasterPeak() > 0.1f; }));
  // A 50 ms fade keeps the voice active for a while. The waits check that it ends, and then that
  // the master peak returns to exactly zero.
  Engine::StopVoice(voice, 50.0f);
  EXPECT_TRUE(WaitFor([&] { return !Engine::IsVoiceActive(voice); }));
  EXPECT_TRUE(WaitFor([&] { return Engine::ActiveVoiceCount() == 0u && Engine::DebugMasterPeak() == 0.0f; }));
  Engine::UnloadBank(handle);
  Engine::Shutdown();
}

// NaN and infinities from the game while the device thread mixes binaural
// and panned voices: refused, and the output stays finite throughout.
TEST_F(DeviceTest, HostileNumbersLeaveTheOutputFinite) {
  Sonorquill::EngineConfig config;
  config.binaural = true;
  ASSERT_TRUE(Engine::Initialize(config));
  TestBank bank;
  TestEvent hum{"hum", Ramp(48000)};
  hum.looping = true;
  bank.events.push_back(hum);
  ASSERT_NE(Engine::LoadBank(Write(bank, "hostile.sqb").c_str()), 0u);
  const Sonorquill::Vec3 front{0.0f, 0.0f, -0.5f};
  const auto voice = Engine::PostEvent3DHandle(Id("hum"), front);
  ASSERT_NE(voice, 0u);
  const float nan = std::nanf("");
  const float inf = INFINITY;
  for (int round = 0; round < 30; ++round) {
    Engine::SetBinaural(round % 2 == 0);
    // The rounds cycle NaN, +inf and -inf; binaural mode toggles each round while they are
    // refused.
    const float bad = round % 3 == 0 ? nan : round % 3 == 1 ? inf : -inf;
    EXPECT_FALSE(Engine::PostEvent3D("hum", Sonorquill::Vec3{bad, 0.0f, 0.0f}));
    EXPECT_FALSE(Engine::SetListener(Sonorquill::Vec3{0.0f, bad, 0.0f}));
    EXPECT_FALSE(Engine::SetVoicePosition(voice, Sonorquill::Vec3{0.0f, 0.0f, bad}));
    EXPECT_FALSE(Engine::SetMasterVolume(bad));
    EXPECT_FALSE(Engine::SetParameter("speed", bad));
    // A huge but finite master volume is accepted. The peak checked after the 10 ms sleep must
    // still be finite.
    EXPECT_TRUE(Engine::SetMasterVolume(round % 2 ? 3.0e38f : 1.0f));
    std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::isfinite(Engine::DebugMasterPeak())) << round;
  }
  EXPECT_TRUE(Engine::SetMasterVolume(1.0f));
  // After the volume is back at 1.0, the voice placed in front still plays at an ordinary level.
  EXPECT_TRUE(WaitFor([] { return Engine::DebugMasterPeak() > 0.05f && Engine::DebugMasterPeak() < 1.0f; }));
  EXPECT_TRUE(Engine::IsVoiceActive(voice));
}

// A device rate no device offers is refused before anything starts, and the
// engine still starts and stops normally afterwards.
TEST_F(DeviceTest, AnAbsurdRateIsRefusedCleanly) {
  Sonorquill::EngineConfig config;
  config.sampleRate = 4000000000u;
  // 4e9 Hz is refused by Initialize. The Shutdown after the failure and the normal start that
  // follows show nothing was left half started.
  EXPECT_FALSE(Engine::Initialize(config));
  Engine::Shutdown();
  ASSERT_TRUE(Engine::Initialize());
  Engine::Shutdown();
}

TEST_F(DeviceTest, MixingAllocatesNothing) {
  Sonorquill::EngineConfig config;
  config.maxVoices = 80;
  ASSERT_TRUE(Engine::Initialize(config));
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
  qoa.loopStart = 7000;
  TestEvent calm{"calm", Ramp(30000, 0.05f)};
  calm.looping = true;
  TestEvent storm{"storm", Ramp(30000, 0.05f)};
  storm.looping = true;
  bank.events.insert(bank.events.end(), {pcm, qoa, calm, storm});
  // Binding targets are given as numbers: 1 on loop0's speed curve and 0 on loop1's level curve.
  bank.bindings.push_back({"loop0", "speed", 1, {{0.0f, 0.5f}, {1.0f, 2.0f}}});
  bank.bindings.push_back({"loop1", "level", 0, {{0.0f, 0.0f}, {1.0f, 1.0f}}});
  bank.ducks.push_back({"sfx", "music", 0.5f, 20.0f, 50.0f});
  bank.states.push_back({"weather", {{"fine", "calm"}, {"bad", "storm"}}, "fine", 30.0f});
  ASSERT_NE(Engine::LoadBank(Write(bank, "alloc.sqb").c_str()), 0u);
  Engine::SetParameter("speed", 0.5f);
  Engine::SetParameter("level", 0.5f);
  Engine::SetBusVolume("music", 0.8f);
  // Everything registered up front: the loop below only changes values.
  const auto before = Engine::DebugAllocationCount();
  for (int i = 0; i < 64; ++i) {
    const Sonorquill::Vec3 where{static_cast<float>(i % 7) - 3.0f, 0.0f, -2.0f};
    if (i % 2) {
      Engine::PostEvent3D(Id("loop" + std::to_string(i % 4)), where);
    } else {
      Engine::PostEvent(Id("loop" + std::to_string(i % 4)));
    }
  }
  Engine::PostEvent("pcm_stream");
  Engine::PostEvent("qoa_stream");
  Engine::PostEvent("weather");
  const auto start = std::chrono::steady_clock::now();
  int round = 0;
  while (std::chrono::steady_clock::now() - start < 1500ms) {
    Engine::SetState("weather", round % 2 ? "bad" : "fine");
    Engine::SetParameter(Id("speed"), static_cast<float>(round % 10) / 10.0f);
    Engine::SetParameter(Id("level"), static_cast<float>(round % 3) / 3.0f);
    Engine::SetBusVolume(Id("music"), round % 2 ? 0.2f : 0.9f);
    Engine::SetBinaural(round % 4 == 0);
    Engine::SetListener(Sonorquill::Vec3{0.1f * static_cast<float>(round % 5), 0.0f, 0.0f});
    ++round;
    std::this_thread::sleep_for(50ms);
  }
  // Eighty voices leave room for the 64 looping posts and the two looping streams, so at least 66
  // stay active.
  EXPECT_GE(Engine::ActiveVoiceCount(), 66u);
  EXPECT_EQ(Engine::DebugAllocationCount(), before);
  // On the real device thread the streaming thread can be starved by a busy
  // machine (two cores, the suite running beside it); the streaming tests
  // hold "no underrun" where the passes are driven by hand. Here it is shown.
  if (Engine::DebugStreamUnderrunCount() != 0u) {
    std::printf("stream underruns on a busy machine: %u\n",
                static_cast<unsigned>(Engine::DebugStreamUnderrunCount()));
  }
}

// One voice of a separate bank must survive 1000 load/unload cycles of two other banks.
TEST_F(DeviceTest, LoadUnloadCyclesWhileAnotherBankPlays) {
  ASSERT_TRUE(Engine::Initialize());
  TestBank keeper;
  TestEvent hum{"hum", Constant(48000, 0.25f, 0.25f)};
  hum.looping = true;
  keeper.events.push_back(hum);
  ASSERT_NE(Engine::LoadBank(Write(keeper, "keeper.sqb").c_str()), 0u);
  TestBank first;
  first.events.push_back({"a", Ramp(256)});
  first.ducks.push_back({"x", "y", 0.5f, 10.0f, 10.0f});
  TestBank second;
  TestEvent b{"b", Ramp(256)};
  b.streamed = true;
  second.events.push_back(b);
  second.variations.push_back({"bv", 0, {"b", "b"}});
  const std::string firstPath = Write(first, "first.sqb");
  const std::string secondPath = Write(second, "second.sqb");
  const auto voice = Engine::PostEventHandle("hum");
  ASSERT_TRUE(WaitFor([&] { return Engine::IsVoiceActive(voice); }));
  for (int cycle = 0; cycle < 1000; ++cycle) {
    const auto a = Engine::LoadBank(firstPath.c_str());
    const auto c = Engine::LoadBank(secondPath.c_str());
    ASSERT_NE(a, 0u) << cycle;
    ASSERT_NE(c, 0u) << cycle;
    // Every hundredth cycle posts into the banks that are about to be unloaded, including a
    // streamed sound through a variation group.
    if (cycle % 100 == 0) {
      Engine::PostEvent("a");
      Engine::PostEvent("bv");
    }
    Engine::UnloadBank(a);
    Engine::UnloadBank(c);
    ASSERT_TRUE(Engine::IsVoiceActive(voice)) << cycle;
  }
  // A 0.25 constant source that still peaks at 0.24 or more shows the hum kept playing at its
  // level through the cycles.
  EXPECT_TRUE(WaitFor([&] { return Engine::DebugMasterPeak() >= 0.24f; }));
  EXPECT_TRUE(Engine::IsVoiceActive(voice));
}

// Bank reloads on the device thread while the game keeps working: 64 voices
// of the reloaded bank (in memory and streamed) play and are posted and
// stolen, its variation group is posted, parameters and bus volumes change,
// the game adds curves of its own, another bank comes and goes. Afterwards
// the reloaded bank holds exactly one load's sound records and table entries,
// and the game's curves are all there.
TEST_F(DeviceTest, ReloadsWhileVoicesPlayAndTheGamePostsLoadsAndUnloads) {
  // Under the race checker a reload takes about ten times as long: a quarter
  // of them there (SQ_TEST_RELOADS sets any count).
#if defined(__SANITIZE_THREAD__)
  constexpr int kReloads = 250;
#else
  constexpr int kReloads = 1000;
#endif
  const char* count = std::getenv("SQ_TEST_RELOADS");
  // SQ_TEST_RELOADS, when set, overrides the reload count.
  const int reloads = count != nullptr ? std::atoi(count) : kReloads;
  // Set here and returned to 0 at the end of the test.
  Sonorquill::testing::SetBankWatchPeriod(1);
  Sonorquill::EngineConfig config;
  config.maxVoices = 64;
  config.maxStreams = 8;
  config.watchBanks = true;
  ASSERT_TRUE(Engine::Initialize(config));
  const auto build = [](float scale) {
    TestBank bank;
    for (int i = 0; i < 8; ++i) {
      TestEvent e{"m" + std::to_string(i), Ramp(2400 + 100 * i, scale)};
      e.looping = true;
      e.bus = "sfx";
      bank.events.push_back(e);
    }
    TestEvent pcm{"s0", Ramp(24000, scale)};
    pcm.streamed = true;
    pcm.looping = true;
    TestEvent qoa{"s1", Ramp(24000, scale)};
    qoa.streamed = true;
    qoa.qoa = true;
    qoa.looping = true;
    bank.events.insert(bank.events.end(), {pcm, qoa});
    bank.bindings.push_back({"m0", "speed", 1, {{0.0f, 0.5f}, {1.0f, 2.0f}}});
    bank.variations.push_back({"mix", 1, {"m1", "m2"}});
    bank.ducks.push_back({"sfx", "music", 0.5f, 10.0f, 10.0f});
    return bank.Build();
  };
  // The two images differ only in amplitude scale, so each swap changes the file's bytes.
  const std::vector<std::uint8_t> images[2] = {build(0.01f), build(0.02f)};
  TestBank other;
  TestEvent drone{"o0", Ramp(4800, 0.01f)};
  drone.looping = true;
  other.events.push_back(drone);
  other.events.push_back(TestEvent{"o1", Ramp(2400, 0.01f)});
  other.variations.push_back({"othermix", 0, {"o0", "o1"}});
  other.bindings.push_back({"o0", "speed", 0, {{0.0f, 1.0f}, {1.0f, 0.5f}}});
  const std::string otherPath = Write(other, "reload_other.sqb");
  const std::string path = TempPath("reload_live.sqb");
  const std::string next = path + ".new";
  paths_.push_back(path);
  paths_.push_back(next);
  // Returns true only if the file opened, every byte was written and the close succeeded.
  const auto put = [&](const std::vector<std::uint8_t>& bytes, const std::string& to) {
    std::FILE* f = std::fopen(to.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return f != nullptr && std::fclose(f) == 0 && ok;
  };
  ASSERT_TRUE(put(images[0], path));
  const std::uint32_t live = Engine::LoadBank(path.c_str());
  ASSERT_NE(live, 0u);
  std::uint32_t otherHandle = 0;
  int posted = 0;
  const auto play = [&] {
    for (int k = 0; k < 8; ++k, ++posted) {
      // Every sixteenth post is a stream, alternating s0 and s1. Otherwise posted % 8 == 7 picks
      // the variation group "mix", and the rest pick m0 to m7. For example, 0 gives "s0", 3 gives
      // "m3", 7 gives "mix" and 16 gives "s1".
      const std::string name = posted % 16 == 0  ? "s" + std::to_string(posted / 16 % 2)
                               : posted % 8 == 7 ? std::string("mix")
                                                 : "m" + std::to_string(posted % 8);
      Engine::PostEvent(name.c_str());
    }
    Engine::SetParameter("speed", static_cast<float>(posted % 10) / 10.0f);
    Engine::SetBusVolume("sfx", posted % 3 == 0 ? 0.5f : 1.0f);
  };
  for (int i = 0; i < 8; ++i) play();
  std::uint32_t gameBindings = 0;
  const Sonorquill::RtpcPoint curve[] = {{0.0f, 1.0f}, {1.0f, 0.75f}};
  for (int r = 1; r <= reloads; ++r) {
    // The new image is written beside the live file and renamed over it. The watcher then only
    // ever sees a complete bank.
    ASSERT_TRUE(put(images[r % 2], next));
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] {
      play();
      // Now and then while a reload may be building its copy of the table.
      if (gameBindings < 64 && posted % 40 == 0) {
        EXPECT_TRUE(Engine::AddRtpcBinding(Sonorquill::HashEvent("m3"), Sonorquill::HashEvent("speed"),
                                           Sonorquill::RtpcTarget::Volume, curve, 2));
        ++gameBindings;
      }
      // The wait ends once the engine has counted reload r. Until then play() keeps posting and
      // changing values.
      return Sonorquill::testing::BankReloadCount() >= static_cast<std::uint32_t>(r);
    }, 10000ms)) << "reload " << r;
    // Every twentieth reload loads the other bank if it is absent and unloads it if it is present.
    if (r % 20 == 0) {
      if (otherHandle == 0) {
        otherHandle = Engine::LoadBank(otherPath.c_str());
        EXPECT_NE(otherHandle, 0u);
        Engine::PostEvent("o0");
      } else {
        Engine::UnloadBank(otherHandle);
        otherHandle = 0;
      }
    }
  }
  EXPECT_GE(Engine::ActiveVoiceCount(), 32u);
  Engine::StopAll(0.0f);
  EXPECT_TRUE(WaitFor([] { return Sonorquill::testing::RetiredLoadCount() == 0; }));
  Sonorquill::EngineState& state = *Sonorquill::testing::State();
  std::lock_guard<std::mutex> lock(state.bankMutex);
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < state.config.maxSounds; ++i) {
    const Sonorquill::SoundRecord& sound = state.sounds[i];
    if (sound.bank == live && (sound.active.load() != 0 || sound.held != 0)) ++kept;
  }
  // 8 looping events + 2 streams = 10: exactly one load's records, with nothing left over from
  // earlier reloads.
  EXPECT_EQ(kept, 10u);
  const std::uint32_t otherEntries = otherHandle != 0 ? 1u : 0u;
  EXPECT_GT(gameBindings, 0u);
  // One binding belongs to the live bank. Each game call added one more, and the other bank adds
  // one while it is loaded.
  EXPECT_EQ(state.rtpcBindingCount.load(), 1u + gameBindings + otherEntries);
  std::uint32_t ownBindings = 0;
  for (std::uint32_t i = 0; i < state.rtpcBindingCount.load(); ++i) {
    // Bindings with ownerBank 0 are the game's own, and none were lost across reloads.
    if (state.rtpcBindings[i].ownerBank == 0) ++ownBindings;
  }
  EXPECT_EQ(ownBindings, gameBindings);
  // The groups are "mix", plus "othermix" while the other bank is loaded; the other bank has no
  // duck rule.
  EXPECT_EQ(state.variationGroupCount.load(), 1u + otherEntries);
  EXPECT_EQ(state.duckRuleCount.load(), 1u);
  Sonorquill::testing::SetBankWatchPeriod(0);
}

// State groups of a reloaded bank while another game thread sets and reads
// states the whole time: what it sets it reads back (a reload loses no
// SetState), the rebuilt groups apply (a group only one build has comes and
// goes), and the state it set last is kept by the final reload.
TEST_F(DeviceTest, StateGroupsReloadWhileAnotherThreadSetsAndReadsStates) {
#if defined(__SANITIZE_THREAD__)
  constexpr int kReloads = 100;
#else
  constexpr int kReloads = 400;
#endif
  Sonorquill::testing::SetBankWatchPeriod(1);
  Sonorquill::EngineConfig config;
  config.watchBanks = true;
  ASSERT_TRUE(Engine::Initialize(config));
  // The second image adds the "extra" group and remaps "weather" with default "wet". images[r % 2]
  // therefore loads it on every odd reload.
  const auto build = [](bool withExtra) {
    TestBank bank;
    for (const char* name : {"calm", "storm", "rain"}) {
      TestEvent e{name, Ramp(2400, 0.01f)};
      e.looping = true;
      bank.events.push_back(e);
    }
    if (withExtra) {
      bank.states.push_back({"extra", {{"on", "rain"}}, "on", 0.0f});
      bank.states.push_back({"weather", {{"fine", "storm"}, {"bad", "calm"}, {"wet", "rain"}}, "wet", 10.0f});
    } else {
      bank.states.push_back({"weather", {{"fine", "calm"}, {"bad", "storm"}}, "fine", 10.0f});
    }
    return bank.Build();
  };
  const std::vector<std::uint8_t> images[2] = {build(false), build(true)};
  const std::string path = TempPath("states_live.sqb");
  const std::string next = path + ".new";
  paths_.push_back(path);
  paths_.push_back(next);
  const auto put = [&](const std::vector<std::uint8_t>& bytes, const std::string& to) {
    std::FILE* f = std::fopen(to.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return f != nullptr && std::fclose(f) == 0 && ok;
  };
  ASSERT_TRUE(put(images[0], path));
  ASSERT_NE(Engine::LoadBank(path.c_str()), 0u);
  ASSERT_TRUE(Engine::PostEvent("weather"));

  std::atomic<bool> stop{false};
  std::atomic<int> misread{0};
  std::atomic<int> rounds{0};
  std::atomic<std::uint32_t> last{0};
  std::thread game([&] {
    const std::uint32_t weather = Id("weather");
    for (int i = 0; !stop.load(); ++i) {
      const std::uint32_t value = Id(i % 2 ? "bad" : "fine");  // both builds have them
      // Both a refused SetState and a read that differs from the value just set count as misreads.
      if (!Engine::SetState(weather, value)) misread.fetch_add(1);
      if (Engine::GetState(weather) != value) misread.fetch_add(1);
      last.store(value);
      Engine::SetState(Id("extra"), Id("on"));
      Engine::GetState(Id("extra"));
      rounds.fetch_add(1);
    }
  });
  for (int r = 1; r <= kReloads; ++r) {
    ASSERT_TRUE(put(images[r % 2], next));
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] {
      if (r % 10 == 0) Engine::PostEvent("weather");
      return Sonorquill::testing::BankReloadCount() >= static_cast<std::uint32_t>(r);
    }, 10000ms)) << "reload " << r;
    // A group only the second build has is settable exactly while it is loaded.
    EXPECT_EQ(Engine::SetState("extra", "on"), r % 2 == 1) << "reload " << r;
  }
  stop.store(true);
  game.join();
  // The game thread ran more rounds than there were reloads, so its sets overlapped many reloads.
  EXPECT_GT(rounds.load(), kReloads);
  EXPECT_EQ(misread.load(), 0);
  // The game's last state stays, and through one more reload after it stopped.
  EXPECT_EQ(Engine::GetState(Id("weather")), last.load());
  ASSERT_TRUE(put(images[1], next));
  ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
  // One further reload, after the game thread stopped, must keep the last state it set.
  ASSERT_TRUE(WaitFor([] { return Sonorquill::testing::BankReloadCount() >= kReloads + 1; }, 10000ms));
  EXPECT_EQ(Engine::GetState(Id("weather")), last.load());
  EXPECT_EQ(Engine::GetState(Id("extra")), Id("on"));
  // The second image holds two state groups, "extra" and "weather".
  EXPECT_EQ(Sonorquill::testing::State()->stateGroups.load()->count.load(), 2u);
  Sonorquill::testing::SetBankWatchPeriod(0);
}

TEST_F(DeviceTest, DiskDriverRendersThePostedSound) {
  const std::string output = TempPath("disk_out.raw");
  paths_.push_back(output);
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
  ASSERT_TRUE(Engine::Initialize());
  TestBank bank;
  const auto source = Ramp(9600);  // 200 ms
  bank.events.push_back({"blip", source});
  ASSERT_NE(Engine::LoadBank(Write(bank, "disk.sqb").c_str()), 0u);
  const auto voice = Engine::PostEventHandle("blip");
  EXPECT_TRUE(WaitFor([&] { return Engine::IsVoiceActive(voice); }));
  EXPECT_TRUE(WaitFor([&] { return !Engine::IsVoiceActive(voice); }));
  Engine::Shutdown();
  ::unsetenv("SDL_DISKAUDIOFILE");

  std::FILE* f = std::fopen(output.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<float> rendered;
  float chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, sizeof(float), 4096, f)) > 0) rendered.insert(rendered.end(), chunk, chunk + got);
  std::fclose(f);
  std::size_t start = 0;
  while (start < rendered.size() / 2 && rendered[2 * start] == 0.0f && rendered[2 * start + 1] == 0.0f) ++start;
  ASSERT_GE(rendered.size() / 2, start + 9600) << "the rendered file ends before the sound";
  double dot = 0.0, energyA = 0.0, energyB = 0.0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const double a = source[i];
    const double b = rendered[2 * start + i];
    dot += a * b;
    energyA += a * a;
    energyB += b * b;
  }
  // Normalised correlation: a value near 1 shows that the rendered samples match the source's
  // shape, whatever the gain.
  EXPECT_GT(dot / std::sqrt(energyA * energyB), 0.999);
}

TEST_F(DeviceTest, ApiThreadPostsWhileDeviceMixes) {
  Sonorquill::EngineConfig config;
  config.maxVoices = 16;
  // A 16-entry queue, posted to every millisecond while each post is followed by a stop.
  config.commandQueueSize = 16;
  ASSERT_TRUE(Engine::Initialize(config));
  TestBank bank;
  bank.events.push_back({"tick", Ramp(480)});
  ASSERT_NE(Engine::LoadBank(Write(bank, "ticks.sqb").c_str()), 0u);
  std::uint32_t posted = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 500ms) {
    posted += Engine::PostEvent("tick") ? 1 : 0;
    Engine::StopEvent("tick", 1.0f);
    // The result is ignored; the call runs a handle lookup while the device thread mixes.
    Engine::IsVoiceActive(posted);
    std::this_thread::sleep_for(1ms);
  }
  // More than ten accepted posts in 500 ms shows the queue kept draining.
  EXPECT_GT(posted, 10u);
}

}  // namespace
}  // namespace sqtest
