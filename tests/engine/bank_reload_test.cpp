// Live bank updates: with watchBanks on, a bank file replaced on disk is
// swapped in under the same handle while the game runs. The mixer and the
// streaming pass are driven by hand; the watcher is the engine's own thread.
#include <gtest/gtest.h>
#include <sonorquill/sonorquill.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/engine_state.h"
#include "engine_fixture.h"
#include "sonorquill/format/profiler_datagram.h"
#include "tests/wait_for.h"

namespace sqtest {
namespace {

using Sonorquill::Engine;
namespace testing = Sonorquill::testing;
using namespace std::chrono_literals;

constexpr std::uint32_t kBlock = 480;  // 10 ms

TestEvent Looping(const std::string& name, float left, float right, std::uint64_t frames = 4800) {
  TestEvent e{name, Constant(frames, left, right)};
  e.looping = true;
  return e;
}

class BankReloadTest : public ManualEngineTest {
 protected:
  void TearDown() override {
    ManualEngineTest::TearDown();
    testing::SetBankWatchPeriod(0);
  }
  Sonorquill::EngineConfig WatchConfig() {
    Sonorquill::EngineConfig config = DefaultConfig();
    config.watchBanks = true;
    config.logCallback = [](const char* message, void* user) {
      auto* self = static_cast<BankReloadTest*>(user);
      std::lock_guard<std::mutex> lock(self->logMutex_);
      self->log_.push_back(message);
    };
    config.logUser = this;
    return config;
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }
  // Replaces the file the way a build does: a whole new file renamed over it.
  static void Replace(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string temporary = path + ".new";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_EQ(std::rename(temporary.c_str(), path.c_str()), 0);
  }
  // One block of 10 ms and a streaming pass, at about the pace of a device.
  std::vector<float> Block() {
    testing::RunStreamPass();
    std::vector<float> out = Render(kBlock);
    std::this_thread::sleep_for(2ms);
    return out;
  }
  // Renders until `done` holds for the last block (false after `limit`).
  template <typename Done>
  bool RenderUntil(Done done, std::chrono::milliseconds limit = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done(Block())) return true;
    }
    return false;
  }
  bool RenderUntilReloads(std::uint32_t count) {
    return RenderUntil([&](const std::vector<float>&) { return testing::BankReloadCount() >= count; });
  }
  static bool Frame(const std::vector<float>& out, float left, float right) {
    return out[0] == left && out[1] == right;
  }

  std::mutex logMutex_;
  std::vector<std::string> log_;
};

// The loop a designer runs: rebuild, and the next post of the event plays the
// new sound; the bus volume the game set stays.
TEST_F(BankReloadTest, TheNextPostAfterARebuildPlaysTheNewSound) {
  ASSERT_TRUE(Init(WatchConfig()));
  TestBank first;
  first.events.push_back(Looping("coin", 0.25f, 0.25f));
  first.events.back().bus = "sfx";
  const std::string path = WriteBank(first, "live.sqb");
  const std::uint32_t handle = Engine::LoadBank(path.c_str());
  ASSERT_NE(handle, 0u);
  ASSERT_TRUE(Engine::SetBusVolume("sfx", 0.5f));
  ASSERT_TRUE(Engine::PostEvent("coin"));
  EXPECT_TRUE(Frame(Block(), 0.125f, 0.125f));

  TestBank second;
  second.events.push_back(Looping("coin", 0.5f, -0.5f));
  second.events.back().bus = "sfx";
  Replace(path, second.Build());
  bool reposted = false;
  const bool heard = RenderUntil([&](const std::vector<float>& out) {
    if (!reposted && testing::BankReloadCount() == 1) {
      Engine::StopEvent("coin", 0.0f);
      Engine::PostEvent("coin");
      reposted = true;
    }
    return Frame(out, 0.25f, -0.25f);
  });
  EXPECT_TRUE(heard);
  EXPECT_EQ(Engine::GetBusVolume(Sonorquill::HashEvent("sfx")), 0.5f);
  EXPECT_EQ(Engine::DroppedCommandCount(), 0u);
  // Same handle: unloading it removes the new sound.
  Engine::UnloadBank(handle);
  Engine::PostEvent("coin");
  Block();
  EXPECT_EQ(Engine::DroppedCommandCount(), 1u);
  const auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "bank reloaded: " + path);
}

// A voice started before the swap finishes on the old data; an event the
// rebuilt bank no longer has is dropped like any unknown one, a new one
// plays; the old data is freed once its last voice has ended.
TEST_F(BankReloadTest, PlayingVoicesKeepTheOldDataAndVanishedEventsStopBeingPostable) {
  testing::SetBankWatchPeriod(10);
  ASSERT_TRUE(Init(WatchConfig()));
  TestBank first;
  first.events = {Looping("hum", 0.25f, 0.25f), Looping("gone", 0.0f, 0.125f)};
  const std::string path = WriteBank(first, "vanish.sqb");
  ASSERT_NE(Engine::LoadBank(path.c_str()), 0u);
  ASSERT_TRUE(Engine::PostEvent("gone"));
  EXPECT_TRUE(Frame(Block(), 0.0f, 0.125f));

  TestBank second;
  second.events = {Looping("hum", 0.5f, 0.5f), Looping("fresh", 0.0625f, 0.0f)};
  Replace(path, second.Build());
  ASSERT_TRUE(RenderUntilReloads(1));
  EXPECT_TRUE(Frame(Block(), 0.0f, 0.125f));  // the old voice plays on
  EXPECT_EQ(testing::RetiredLoadCount(), 1u);

  ASSERT_TRUE(Engine::PostEvent("gone"));
  EXPECT_TRUE(Frame(Block(), 0.0f, 0.125f));
  EXPECT_EQ(Engine::DroppedCommandCount(), 1u);
  ASSERT_TRUE(Engine::PostEvent("fresh"));
  ASSERT_TRUE(Engine::PostEvent("hum"));
  EXPECT_TRUE(Frame(Block(), 0.5625f, 0.625f));
  EXPECT_EQ(Engine::DroppedCommandCount(), 1u);

  Engine::StopEvent("gone", 0.0f);
  EXPECT_TRUE(RenderUntil([](const std::vector<float>&) { return testing::RetiredLoadCount() == 0; }));
  EXPECT_TRUE(Frame(Block(), 0.5625f, 0.5f));
}

// A streamed voice reads its own open file: replacing the path under it does
// not change what it plays, even when it loops back over the whole file.
TEST_F(BankReloadTest, AStreamedVoiceKeepsReadingTheFileItStartedFrom) {
  testing::SetBankWatchPeriod(10);
  ASSERT_TRUE(Init(WatchConfig()));
  TestBank first;
  first.events.push_back(Looping("wind", 0.25f, 0.25f, 9600));
  first.events.back().streamed = true;
  const std::string path = WriteBank(first, "stream.sqb");
  ASSERT_NE(Engine::LoadBank(path.c_str()), 0u);
  ASSERT_TRUE(Engine::PostEvent("wind"));
  ASSERT_TRUE(RenderUntil([](const std::vector<float>& out) { return Frame(out, 0.25f, 0.25f); }, 1000ms));

  TestBank second = first;
  second.events[0].samples = Constant(9600, 0.5f, 0.5f);
  Replace(path, second.Build());
  ASSERT_TRUE(RenderUntilReloads(1));
  // 50 blocks: the old 9600-frame loop comes round twice.
  for (int block = 0; block < 50; ++block) ASSERT_TRUE(Frame(Block(), 0.25f, 0.25f)) << "block " << block;
  ASSERT_TRUE(Engine::PostEvent("wind"));
  EXPECT_TRUE(RenderUntil([](const std::vector<float>& out) { return Frame(out, 0.75f, 0.75f); }, 1000ms));
  EXPECT_EQ(Engine::DebugStreamUnderrunCount(), 0u);
}

struct DamagedCase {
  const char* name;
  bool truncated;  // half of a real bank, else text that is no bank at all
};

// A file that does not read as a complete bank is skipped, reported once
// (log callback and profiler event log) and tried again when it changes.
TEST_F(BankReloadTest, AFileThatIsNotACompleteBankIsSkippedUntilItChangesAgain) {
  const DamagedCase cases[] = {{"truncated bank", true}, {"not a bank", false}};
  testing::SetBankWatchPeriod(10);
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Init(WatchConfig()));
    TestBank first;
    first.events.push_back(Looping("hum", 0.25f, 0.25f));
    const std::string path = WriteBank(first, "damaged.sqb");
    ASSERT_NE(Engine::LoadBank(path.c_str()), 0u);
    ASSERT_TRUE(Engine::PostEvent("hum"));

    TestBank second;
    second.events.push_back(Looping("hum", 0.5f, 0.5f));
    std::vector<std::uint8_t> bytes = second.Build();
    if (c.truncated) {
      bytes.resize(bytes.size() / 2);
    } else {
      const std::string text = "these are release notes, not a bank\n";
      bytes.assign(text.begin(), text.end());
    }
    Replace(path, bytes);
    ASSERT_TRUE(RenderUntil([&](const std::vector<float>&) { return !Log().empty(); }));
    // Many more checks: nothing changes and nothing more is reported.
    for (int block = 0; block < 30; ++block) ASSERT_TRUE(Frame(Block(), 0.25f, 0.25f));
    EXPECT_EQ(testing::BankReloadCount(), 0u);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0], "bank skipped, not a complete bank: " + path);
    std::uint8_t datagram[Sonorquill::profiler::kDatagramSize];
    testing::BuildDatagram(0, datagram);
    namespace pf = Sonorquill::profiler;
    // Beside the posted event, one notice under identifier 0.
    int notices = 0;
    for (int e = 0; e < datagram[pf::kOffEventCount]; ++e) {
      const std::uint8_t* entry = datagram + pf::kOffEvents + e * pf::kEventEntrySize;
      if (entry[0] == 0 && entry[1] == 0 && entry[2] == 0 && entry[3] == 0) {
        ++notices;
        EXPECT_EQ(std::strncmp(reinterpret_cast<const char*>(entry + 4), "skipped sq_engine_test_", 23), 0);
      }
    }
    EXPECT_EQ(notices, 1);
    ASSERT_TRUE(Engine::PostEvent("hum"));  // still the old sound
    EXPECT_TRUE(Frame(Block(), 0.5f, 0.5f));

    Replace(path, second.Build());
    ASSERT_TRUE(RenderUntilReloads(1));
    Engine::StopAll(0.0f);
    ASSERT_TRUE(Engine::PostEvent("hum"));
    EXPECT_TRUE(Frame(Block(), 0.5f, 0.5f));
    Engine::Shutdown();
    log_.clear();
  }
}

// A variation group is posted by name like an event: a rebuilt bank's new
// group becomes postable, a group it dropped stops being, and a group whose
// members changed plays the new members.
TEST_F(BankReloadTest, VariationGroupsFollowTheRebuiltBank) {
  testing::SetBankWatchPeriod(10);
  ASSERT_TRUE(Init(WatchConfig()));
  const auto events = [] {
    return std::vector<TestEvent>{TestEvent{"a", Constant(4800, 0.5f, 0.5f)}, TestEvent{"b", Constant(4800, 0.25f, 0.25f)},
                                  TestEvent{"c", Constant(4800, 0.125f, 0.125f)},
                                  TestEvent{"d", Constant(4800, 0.0625f, 0.0625f)}};
  };
  TestBank first;
  first.events = events();
  first.variations = {{"kept", 1, {"a", "b"}}, {"dropped", 1, {"a", "b"}}};
  const std::string path = WriteBank(first, "groups.sqb");
  ASSERT_NE(Engine::LoadBank(path.c_str()), 0u);
  ASSERT_TRUE(Engine::PostEvent("kept"));
  EXPECT_TRUE(Frame(Block(), 0.5f, 0.5f));
  Engine::StopAll(0.0f);
  Block();

  TestBank second;
  second.events = events();
  second.variations = {{"kept", 1, {"c", "d"}}, {"added", 1, {"d", "c"}}};
  Replace(path, second.Build());
  ASSERT_TRUE(RenderUntilReloads(1));

  struct Case {
    const char* group;
    float first;  // the member a fresh round-robin group plays first
    float second;
    bool postable;
  };
  const Case cases[] = {{"kept", 0.125f, 0.0625f, true}, {"added", 0.0625f, 0.0625f, true}, {"dropped", 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    const std::uint32_t droppedBefore = Engine::DroppedCommandCount();
    ASSERT_TRUE(Engine::PostEvent(c.group));
    const std::vector<float> out = Block();
    if (c.postable) {
      // "kept" carries its round-robin position over, so either member may come first.
      EXPECT_TRUE(Frame(out, c.first, c.first) || Frame(out, c.second, c.second)) << out[0];
      EXPECT_EQ(Engine::DroppedCommandCount(), droppedBefore);
    } else {
      EXPECT_TRUE(Frame(out, 0.0f, 0.0f)) << out[0];
      EXPECT_EQ(Engine::DroppedCommandCount(), droppedBefore + 1);
    }
    Engine::StopAll(0.0f);
    Block();
  }
}

// Curves come from the rebuilt bank; the curve the game added itself and the
// parameter value it set stay.
TEST_F(BankReloadTest, RebuiltCurvesTakeEffectAndTheGamesOwnBindingStays) {
  testing::SetBankWatchPeriod(10);
  ASSERT_TRUE(Init(WatchConfig()));
  const auto bank = [](float level) {
    TestBank b;
    b.events.push_back(Looping("hum", 0.5f, 0.5f));
    b.bindings.push_back({"hum", "speed", 0, {{0.0f, level}, {1.0f, level}}});
    return b;
  };
  const std::string path = WriteBank(bank(0.5f), "curves.sqb");
  ASSERT_NE(Engine::LoadBank(path.c_str()), 0u);
  const Sonorquill::RtpcPoint half[] = {{0.0f, 0.5f}, {1.0f, 0.5f}};
  ASSERT_TRUE(Engine::AddRtpcBinding(Sonorquill::HashEvent("hum"), Sonorquill::HashEvent("mood"),
                                     Sonorquill::RtpcTarget::Volume, half, 2));
  ASSERT_TRUE(Engine::SetParameter("speed", 0.75f));
  ASSERT_TRUE(Engine::PostEvent("hum"));
  EXPECT_TRUE(Frame(Block(), 0.125f, 0.125f));

  Replace(path, bank(0.25f).Build());
  ASSERT_TRUE(RenderUntilReloads(1));
  // The playing voice follows the new curve at once.
  EXPECT_TRUE(Frame(Block(), 0.0625f, 0.0625f));
  Engine::StopAll(0.0f);
  Block();
  ASSERT_TRUE(Engine::PostEvent("hum"));
  EXPECT_TRUE(Frame(Block(), 0.0625f, 0.0625f));
  EXPECT_EQ(Engine::GetParameter(Sonorquill::HashEvent("speed")), 0.75f);
  const Sonorquill::EngineState* s = testing::State();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->rtpcBindingCount.load(), 2u);
}

// Duck rules come from the rebuilt bank: a changed depth applies to the
// ducked bus at once, a dropped rule releases it.
TEST_F(BankReloadTest, RebuiltDuckRulesReplaceTheOldOnes) {
  testing::SetBankWatchPeriod(10);
  ASSERT_TRUE(Init(WatchConfig()));
  const auto bank = [](std::vector<float> depths) {
    TestBank b;
    b.events = {Looping("shot", 0.5f, 0.0f), Looping("song", 0.0f, 0.5f)};
    b.events[0].bus = "sfx";
    b.events[1].bus = "music";
    for (float depth : depths) b.ducks.push_back({"sfx", "music", depth, 1.0f, 1.0f});
    return b;
  };
  const std::string path = WriteBank(bank({0.5f}), "ducks.sqb");
  ASSERT_NE(Engine::LoadBank(path.c_str()), 0u);
  ASSERT_TRUE(Engine::PostEvent("shot"));
  ASSERT_TRUE(Engine::PostEvent("song"));
  EXPECT_TRUE(RenderUntil([](const std::vector<float>& out) { return Frame(out, 0.5f, 0.25f); }, 1000ms));

  struct Step {
    std::vector<float> depths;
    float songOut;
  };
  const Step steps[] = {{{0.25f}, 0.125f}, {{}, 0.5f}};
  std::uint32_t reloads = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.songOut);
    Replace(path, bank(step.depths).Build());
    ASSERT_TRUE(RenderUntilReloads(++reloads));
    EXPECT_TRUE(RenderUntil([&](const std::vector<float>& out) { return Frame(out, 0.5f, step.songOut); }, 1000ms));
    EXPECT_EQ(testing::State()->duckRuleCount.load(), step.depths.size());
  }
}

// State groups come from the rebuilt bank: a group whose states changed plays
// the new members, a new group becomes postable, a dropped one is not. The
// state the game set stays where the group still has it, in the rebuilt
// bank's groups and in another bank's.
TEST_F(BankReloadTest, StateGroupsFollowTheRebuiltBankAndTheGamesStatesStay) {
  testing::SetBankWatchPeriod(10);
  ASSERT_TRUE(Init(WatchConfig()));
  const auto events = [] {
    return std::vector<TestEvent>{Looping("calm", 0.5f, 0.5f), Looping("storm", 0.25f, 0.25f),
                                  Looping("rain", 0.125f, 0.125f), Looping("fog", 0.0625f, 0.0625f)};
  };
  TestBank first;
  first.events = events();
  first.states = {{"weather", {{"fine", "calm"}, {"bad", "storm"}}, "fine", 0.0f},
                  {"mood", {{"tense", "storm"}, {"easy", "calm"}}, "easy", 0.0f},
                  {"dropped", {{"on", "calm"}}, "on", 0.0f}};
  const std::string path = WriteBank(first, "states.sqb");
  ASSERT_NE(Engine::LoadBank(path.c_str()), 0u);
  TestBank other;
  other.events = {Looping("hall", 0.03125f, 0.03125f), Looping("cave", 0.015625f, 0.015625f)};
  other.states = {{"zone", {{"inside", "hall"}, {"outside", "cave"}}, "inside", 0.0f}};
  ASSERT_NE(Load(other, "states_other.sqb"), 0u);
  ASSERT_TRUE(Engine::SetState("weather", "bad"));
  ASSERT_TRUE(Engine::SetState("mood", "tense"));
  ASSERT_TRUE(Engine::SetState("zone", "outside"));

  TestBank second;
  second.events = events();
  second.states = {{"weather", {{"fine", "calm"}, {"bad", "rain"}}, "fine", 0.0f},
                   {"mood", {{"easy", "fog"}, {"glad", "calm"}}, "glad", 0.0f},
                   {"added", {{"on", "fog"}}, "on", 0.0f}};
  Replace(path, second.Build());
  ASSERT_TRUE(RenderUntilReloads(1));

  struct Case {
    const char* group;
    const char* state;  // as GetState reads after the reload; null: no such group
    float level;        // what a post of the group plays
  };
  const Case cases[] = {{"weather", "bad", 0.125f},  // the game's state, its new member
                        {"mood", "glad", 0.5f},      // the game's state is gone: the new initial one
                        {"added", "on", 0.0625f},
                        {"zone", "outside", 0.015625f},  // another bank's group keeps the game's state
                        {"dropped", nullptr, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    const std::uint32_t group = Sonorquill::HashEvent(c.group);
    EXPECT_EQ(Engine::GetState(group), c.state != nullptr ? Sonorquill::HashEvent(c.state) : 0u);
    const std::uint32_t droppedBefore = Engine::DroppedCommandCount();
    ASSERT_TRUE(Engine::PostEvent(group));
    EXPECT_TRUE(Frame(Block(), c.level, c.level));
    EXPECT_EQ(Engine::DroppedCommandCount(), droppedBefore + (c.state != nullptr ? 0u : 1u));
    Engine::StopAll(0.0f);
    Block();
  }
  // The rebuilt groups take the game's changes as the first load's did.
  EXPECT_FALSE(Engine::SetState("dropped", "on"));
  ASSERT_TRUE(Engine::SetState("mood", "easy"));
  EXPECT_EQ(Engine::GetState(Sonorquill::HashEvent("mood")), Sonorquill::HashEvent("easy"));
  ASSERT_TRUE(Engine::PostEvent("mood"));
  EXPECT_TRUE(Frame(Block(), 0.0625f, 0.0625f));
}

struct ShortCase {
  const char* name;
  void (*limit)(Sonorquill::EngineConfig&);
  // The first build, and the rebuilt one with two parameters or buses more
  // than the engine holds room for.
  void (*shape)(TestBank&, bool rebuilt);
  const char* message;
  std::uint32_t (*entries)(const Sonorquill::EngineState&);
};

// A rebuilt bank whose new parameters or buses do not fit the engine's tables
// is left out whole, as a load of it would be: the old bank keeps playing,
// nothing of the new one is added, and the log says once which setting to
// raise. A rebuild that fits goes in as usual.
TEST_F(BankReloadTest, ARebuildTheTablesCannotHoldKeepsTheOldBankAndSaysWhy) {
  const ShortCase cases[] = {
      {"parameters", [](Sonorquill::EngineConfig& c) { c.maxParameters = 2; },
       [](TestBank& b, bool rebuilt) {
         b.bindings.push_back({"hum", "speed", 0, {{0.0f, 1.0f}, {1.0f, 1.0f}}});
         if (rebuilt) {
           b.bindings.push_back({"hum", "tone", 0, {{0.0f, 1.0f}, {1.0f, 1.0f}}});
           b.bindings.push_back({"hum", "size", 0, {{0.0f, 1.0f}, {1.0f, 1.0f}}});
         }
       },
       "bank skipped, needs a larger EngineConfig::maxParameters: ",
       [](const Sonorquill::EngineState& s) { return s.parameterCount.load(); }},
      {"buses", [](Sonorquill::EngineConfig& c) { c.maxBuses = 2; },
       [](TestBank& b, bool rebuilt) {
         b.events[0].bus = "sfx";
         if (rebuilt) b.ducks.push_back({"voice", "music", 0.5f, 1.0f, 1.0f});
       },
       "bank skipped, needs a larger EngineConfig::maxBuses: ",
       [](const Sonorquill::EngineState& s) { return s.busCount.load(); }},
  };
  testing::SetBankWatchPeriod(10);
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sonorquill::EngineConfig config = WatchConfig();
    c.limit(config);
    ASSERT_TRUE(Init(config));
    const auto build = [&](bool rebuilt, float level) {
      TestBank b;
      b.events.push_back(Looping("hum", level, level));
      c.shape(b, rebuilt);
      return b;
    };
    const std::string path = WriteBank(build(false, 0.25f), "short.sqb");
    ASSERT_NE(Engine::LoadBank(path.c_str()), 0u);
    const std::uint32_t entries = c.entries(*testing::State());
    ASSERT_EQ(entries, 1u);

    Replace(path, build(true, 0.5f).Build());
    ASSERT_TRUE(RenderUntil([&](const std::vector<float>&) { return !Log().empty(); }));
    for (int block = 0; block < 30; ++block) Block();
    EXPECT_EQ(testing::BankReloadCount(), 0u);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0], c.message + path);
    EXPECT_EQ(c.entries(*testing::State()), entries);  // nothing of the rebuilt bank was added
    ASSERT_TRUE(Engine::PostEvent("hum"));
    EXPECT_TRUE(Frame(Block(), 0.25f, 0.25f));

    Replace(path, build(false, 0.5f).Build());
    ASSERT_TRUE(RenderUntilReloads(1));
    Engine::StopAll(0.0f);
    ASSERT_TRUE(Engine::PostEvent("hum"));
    EXPECT_TRUE(Frame(Block(), 0.5f, 0.5f));
    Engine::Shutdown();
    log_.clear();
  }
}

}  // namespace
}  // namespace sqtest
