// The API's tables, command ring and handles, without a running mixer.
#include <cmath>

#include "engine/src/engine_state.h"
#include "engine_fixture.h"

namespace sqtest {
namespace {

using Sonorquill::Engine;
using Sonorquill::RtpcPoint;
using Sonorquill::RtpcTarget;
using Sonorquill::Vec3;

class ApiTest : public ManualEngineTest {};

TEST_F(ApiTest, FullRingDropsAndStillConsumesHandles) {
  Sonorquill::EngineConfig config = DefaultConfig();
  config.commandQueueSize = 4;
  ASSERT_TRUE(Init(config));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Engine::PostEvent(7u));
  EXPECT_FALSE(Engine::PostEvent(7u));
  EXPECT_EQ(Engine::DroppedCommandCount(), 1u);
  // The refused post still consumed a handle: five posts took handles 1 to 5, so the next handle
  // is 6.
  EXPECT_EQ(Sonorquill::testing::State()->nextHandle.load(), 6u);
  // The mixer drains the ring; the unknown event is counted as it runs.
  Render(16);
  // The four queued posts name event 7, which no bank holds, so the mixer counts each as dropped
  // when it runs it: 1 + 4 = 5.
  EXPECT_EQ(Engine::DroppedCommandCount(), 5u);
  EXPECT_TRUE(Engine::PostEvent(7u));  // room again after the wrap
}

TEST_F(ApiTest, HandlesCountUpAndVoicesStartWithTheNextBlock) {
  ASSERT_TRUE(Init());
  TestBank bank;
  bank.events.push_back({"a", Constant(4096, 0.1f, 0.1f)});
  ASSERT_NE(Load(bank, "handles.sqb"), 0u);
  EXPECT_EQ(Engine::PostEventHandle("a"), 1u);
  EXPECT_EQ(Engine::PostEventHandle("a"), 2u);
  const auto third = Engine::PostEventHandle("a");
  EXPECT_EQ(third, 3u);
  // A post only queues a command; the voice exists once the mixer has run a block.
  EXPECT_FALSE(Engine::IsVoiceActive(third));
  Render(16);
  EXPECT_TRUE(Engine::IsVoiceActive(third));
  EXPECT_EQ(Engine::ActiveVoiceCount(), 3u);
  Engine::StopVoice(0, 0.0f);     // ignored
  Engine::StopVoice(999, 0.0f);   // stale: nothing
  // No voice answers to handle 0, so the call reports false and moves nothing.
  EXPECT_FALSE(Engine::SetVoicePosition(0, Vec3{}));
  Render(16);
  EXPECT_EQ(Engine::ActiveVoiceCount(), 3u);
  // With no fade the stop takes effect within the next block, and the count drops from 3 to 2.
  Engine::StopVoice(third, 0.0f);
  Render(16);
  EXPECT_FALSE(Engine::IsVoiceActive(third));
  EXPECT_EQ(Engine::ActiveVoiceCount(), 2u);
  // StopEvent by name reaches the two voices that are still playing.
  Engine::StopEvent("a");
  Render(16);
  EXPECT_EQ(Engine::ActiveVoiceCount(), 0u);
}

TEST_F(ApiTest, SetVoicePositionMakesTheVoice3D) {
  ASSERT_TRUE(Init());
  TestBank bank;
  bank.events.push_back({"a", Constant(4096, 1.0f, 1.0f)});
  ASSERT_NE(Load(bank, "position.sqb"), 0u);
  const auto handle = Engine::PostEventHandle("a");
  // Unpositioned, the constant 1.0 source reaches the left channel at full level.
  EXPECT_FLOAT_EQ(Render(16)[0], 1.0f);
  // x = -3 lies on the listener's left, so after the next block the right channel falls to zero
  // while the left keeps signal.
  ASSERT_TRUE(Engine::SetVoicePosition(handle, Vec3{-3.0f, 0.0f, 0.0f}));
  const auto out = Render(16);
  EXPECT_GT(out[0], 0.0f);
  EXPECT_NEAR(out[1], 0.0f, 1e-6);  // fully left
}

TEST_F(ApiTest, StatesBusesAndParameters) {
  ASSERT_TRUE(Init());
  // An unknown group is refused, and so is a null group name; GetState then reports 0 for the
  // unknown group.
  EXPECT_FALSE(Engine::SetState("nothing", "here"));
  EXPECT_FALSE(Engine::SetState(nullptr, "x"));
  EXPECT_EQ(Engine::GetState(Id("nothing")), 0u);

  // A bus that was never set reads as 1.0.
  EXPECT_EQ(Engine::GetBusVolume(Id("sfx")), 1.0f);
  EXPECT_TRUE(Engine::SetBusVolume("sfx", 0.25f));
  // GetBusVolume returns the new target at once, while the mixed gain in buses[0] stays at 1.0
  // until blocks glide it.
  EXPECT_EQ(Engine::GetBusVolume(Id("sfx")), 0.25f);
  const Sonorquill::EngineState* s = Sonorquill::testing::State();
  EXPECT_STREQ(s->buses[0].name, "sfx");
  EXPECT_FLOAT_EQ(s->buses[0].gain, 1.0f);  // glides from 1.0
  EXPECT_FALSE(Engine::SetBusVolume(static_cast<const char*>(nullptr), 1.0f));

  EXPECT_TRUE(Engine::SetParameter(Id("rpm"), 3.0f));
  EXPECT_EQ(s->parameters[0].smoothed, 3.0f);  // a new parameter does not glide
  EXPECT_TRUE(Engine::SetParameter("rpm", 4.0f));
  EXPECT_STREQ(s->parameters[0].name, "rpm");  // an unnamed one gets its name
  EXPECT_EQ(Engine::GetParameter(Id("rpm")), 4.0f);
  // Names longer than the stored field are cut to their first 23 characters.
  EXPECT_TRUE(Engine::SetParameter("a_parameter_name_longer_than_23", 1.0f));
  EXPECT_STREQ(s->parameters[1].name, "a_parameter_name_longer");
}

TEST_F(ApiTest, TablesReportFullWithoutCounting) {
  Sonorquill::EngineConfig config = DefaultConfig();
  config.maxParameters = 1;
  config.maxBuses = 1;
  config.maxRtpcBindings = 1;
  ASSERT_TRUE(Init(config));
  // With one entry per table, the second distinct id finds no room and the call returns false.
  EXPECT_TRUE(Engine::SetParameter(1u, 1.0f));
  EXPECT_FALSE(Engine::SetParameter(2u, 1.0f));
  EXPECT_TRUE(Engine::SetBusVolume(1u, 1.0f));
  EXPECT_FALSE(Engine::SetBusVolume(2u, 1.0f));
  const RtpcPoint point{};
  // Parameter 2 would need a second parameter entry, so the binding is refused before it takes the
  // only binding slot.
  EXPECT_FALSE(Engine::AddRtpcBinding(5, 2, RtpcTarget::Volume, &point, 1));  // new parameter, table full
  // A null point array and a zero point count are each refused.
  EXPECT_FALSE(Engine::AddRtpcBinding(5, 1, RtpcTarget::Volume, nullptr, 1));
  EXPECT_FALSE(Engine::AddRtpcBinding(5, 1, RtpcTarget::Volume, &point, 0));
  EXPECT_TRUE(Engine::AddRtpcBinding(5, 1, RtpcTarget::Volume, &point, 1));
  EXPECT_FALSE(Engine::AddRtpcBinding(5, 1, RtpcTarget::Volume, &point, 1));  // bindings full
  // Full tables are reported through return values only, never through the dropped-command
  // counter.
  EXPECT_EQ(Engine::DroppedCommandCount(), 0u);
}

TEST_F(ApiTest, BindingKeepsEightPointsSortedStably) {
  ASSERT_TRUE(Init());
  const RtpcPoint points[10] = {{9, 0}, {3, 1}, {3, 2}, {1, 3}, {7, 4}, {0, 5}, {3, 6}, {5, 7}, {-1, 8}, {-2, 9}};
  // Only the first eight of the ten points are kept, so (-1, 8) and (-2, 9) never appear. Sorting
  // by x keeps equal x in their given order: the three points at x = 3 stay y = 1, 2, 6.
  ASSERT_TRUE(Engine::AddRtpcBinding(1, 2, RtpcTarget::Pitch, points, 10));
  const Sonorquill::EngineState* s = Sonorquill::testing::State();
  const auto& b = s->rtpcBindings[0];
  EXPECT_EQ(b.pointCount, 8u);
  // Pitch is stored as target 1.
  EXPECT_EQ(b.target, 1u);
  const float xs[8] = {0, 1, 3, 3, 3, 5, 7, 9};
  const float ys[8] = {5, 3, 1, 2, 6, 7, 4, 0};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(b.points[i].x, xs[i]) << i;
    EXPECT_EQ(b.points[i].y, ys[i]) << i;
  }
}

// Input forward and up, then the expected right, unit forward and unit up. Right is forward × up:
// (0, 0, -1) × (0, 1, 0) = (1, 0, 0).
struct ListenerCase {
  Vec3 forward, up;
  Vec3 right, forwardUnit, upUnit;
};

TEST_F(ApiTest, ListenerIsNormalised) {
  const ListenerCase cases[] = {
      {{0, 0, -2}, {0, 3, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {{0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},     // forward parallel to up
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},    // no forward at all
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
  };
  ASSERT_TRUE(Init());
  const Sonorquill::EngineState* s = Sonorquill::testing::State();
  for (const auto& c : cases) {
    Engine::SetListener(Vec3{1, 2, 3}, c.forward, c.up);
    const Vec3 r = s->listenerRight.Load(), f = s->listenerForward.Load(), u = s->listenerUp.Load();
    EXPECT_NEAR(r.x, c.right.x, 1e-6);
    EXPECT_NEAR(r.y, c.right.y, 1e-6);
    EXPECT_NEAR(r.z, c.right.z, 1e-6);
    EXPECT_NEAR(f.x, c.forwardUnit.x, 1e-6);
    EXPECT_NEAR(f.y, c.forwardUnit.y, 1e-6);
    EXPECT_NEAR(f.z, c.forwardUnit.z, 1e-6);
    EXPECT_NEAR(u.x, c.upUnit.x, 1e-6);
    EXPECT_NEAR(u.y, c.upUnit.y, 1e-6);
    EXPECT_NEAR(u.z, c.upUnit.z, 1e-6);
    // The position is stored as given, not normalised.
    EXPECT_EQ(s->listenerPosition.Load().z, 3.0f);
  }
}

TEST_F(ApiTest, SmoothingGlidesTowardTheValue) {
  Sonorquill::EngineConfig config = DefaultConfig();
  config.smoothingMs = 10.0f;
  ASSERT_TRUE(Init(config));
  Engine::SetMasterVolume(0.0f);
  Render(480);  // d = 10 ms: k = 0.01 / (0.01 + 0.01) = 0.5
  EXPECT_FLOAT_EQ(Sonorquill::testing::State()->masterGain, 0.5f);
  Render(480);
  // Each 480-frame block closes half of the remaining gap, so the gain goes 1.0, then 0.5, then
  // 0.25.
  EXPECT_FLOAT_EQ(Sonorquill::testing::State()->masterGain, 0.25f);
}

}  // namespace
}  // namespace sqtest

namespace sqtest {
namespace {

// Two voices (a handle table of four entries): handles 1, 5 and 9 share an
// entry. Lookups must find each live one and none of the stale ones, through
// stops in any order and voices stolen from under their handles.
TEST_F(ApiTest, HandleLookupKeepsApartHandlesThatShareAnEntry) {
  Sonorquill::EngineConfig config = DefaultConfig();
  config.maxVoices = 2;
  ASSERT_TRUE(Init(config));
  TestBank bank;
  TestEvent hum{"hum", Constant(64, 0.1f, 0.1f)};
  hum.looping = true;
  bank.events.push_back(hum);
  ASSERT_NE(Load(bank, "collide.sqb"), 0u);
  const auto h1 = Engine::PostEventHandle("hum");
  // Handles 2 to 4 are posted and stopped before any block runs. They use up handle numbers
  // without staying live, so the next post gets 5.
  for (int i = 2; i <= 4; ++i) Engine::StopVoice(Engine::PostEventHandle("hum"), 0.0f);
  const auto h5 = Engine::PostEventHandle("hum");
  Render(16);
  ASSERT_EQ(h5, 5u);
  const struct {
    std::uint64_t handle;
    bool active;
  } before[] = {{h1, true}, {2, false}, {4, false}, {h5, true}, {9, false}};
  for (const auto& row : before) EXPECT_EQ(Engine::IsVoiceActive(row.handle), row.active) << row.handle;
  // Stopping the first leaves the second findable (and the other way round
  // is the entry's plain case).
  Engine::StopVoice(h1, 0.0f);
  Render(16);
  EXPECT_FALSE(Engine::IsVoiceActive(h1));
  EXPECT_TRUE(Engine::IsVoiceActive(h5));
  EXPECT_TRUE(Engine::SetVoicePosition(h5, Vec3{3.0f, 0.0f, 0.0f}));
  Render(16);
  // Only h5 was positioned and the other slot keeps x = 0, so the sum is 3 whichever slot h5
  // holds.
  EXPECT_EQ(Sonorquill::testing::State()->voices[0].location.x + Sonorquill::testing::State()->voices[1].location.x,
            3.0f);
  // A third and fourth post steal both voices: handles 6 and 7 take over.
  const auto h6 = Engine::PostEventHandle("hum");
  const auto h7 = Engine::PostEventHandle("hum");
  Render(16);
  EXPECT_FALSE(Engine::IsVoiceActive(h5));
  EXPECT_TRUE(Engine::IsVoiceActive(h6));
  EXPECT_TRUE(Engine::IsVoiceActive(h7));
  Engine::StopAll(0.0f);
  Render(16);
  for (std::uint64_t h = 1; h <= 9; ++h) EXPECT_FALSE(Engine::IsVoiceActive(h)) << h;
  // After StopAll every entry of the four-entry handle index is cleared back to 0.
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Sonorquill::testing::State()->handleIndex[i].load(), 0u) << i;
}

// The sound index follows loads, unloads and registrations: every active
// sound is found by its id, no unloaded one is.
TEST_F(ApiTest, SoundLookupFollowsLoadsAndUnloads) {
  Sonorquill::EngineConfig config = DefaultConfig();
  // Four banks of ten events fill all 40 sound records exactly.
  config.maxSounds = 40;
  ASSERT_TRUE(Init(config));
  std::vector<std::uint32_t> handles;
  for (int b = 0; b < 4; ++b) {
    TestBank bank;
    for (int e = 0; e < 10; ++e) bank.events.push_back({"b" + std::to_string(b) + "e" + std::to_string(e), Constant(4, 0, 0)});
    handles.push_back(Load(bank, "index" + std::to_string(b) + ".sqb"));
    ASSERT_NE(handles.back(), 0u);
  }
  // Unloading banks 1 and 2 frees 20 records. The second load of bank 2's names then reuses ten of
  // them.
  Engine::UnloadBank(handles[1]);
  Engine::UnloadBank(handles[2]);
  TestBank again;
  for (int e = 0; e < 10; ++e) again.events.push_back({"b2e" + std::to_string(e), Constant(4, 0, 0)});
  ASSERT_NE(Load(again, "index2again.sqb"), 0u);
  const Sonorquill::EngineState& s = *Sonorquill::testing::State();
  for (int b = 0; b < 4; ++b) {
    for (int e = 0; e < 10; ++e) {
      const std::uint32_t id = Id("b" + std::to_string(b) + "e" + std::to_string(e));
      const Sonorquill::SoundRecord* sound = Sonorquill::FindActiveSound(s, id);
      // Bank 1's ids must be gone, while bank 2's ids resolve again to the records of the new
      // load.
      if (b == 1) {
        EXPECT_EQ(sound, nullptr) << b << e;
      } else {
        ASSERT_NE(sound, nullptr) << b << e;
        EXPECT_EQ(sound->id, id);
      }
    }
  }
}

}  // namespace
}  // namespace sqtest
