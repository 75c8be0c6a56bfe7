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
  EXPECT_EQ(Sonorquill::testing::State()->nextHandle.load(), 6u);
  // The mixer drains the ring; the unknown event is counted as it runs.
  Render(16);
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
  EXPECT_FALSE(Engine::IsVoiceActive(third));
  Render(16);
  EXPECT_TRUE(Engine::IsVoiceActive(third));
  EXPECT_EQ(Engine::ActiveVoiceCount(), 3u);
  Engine::StopVoice(0, 0.0f);     // ignored
  Engine::StopVoice(999, 0.0f);   // stale: nothing
  EXPECT_FALSE(Engine::SetVoicePosition(0, Vec3{}));
  Render(16);
  EXPECT_EQ(Engine::ActiveVoiceCount(), 3u);
  Engine::StopVoice(third, 0.0f);
  Render(16);
  EXPECT_FALSE(Engine::IsVoiceActive(third));
  EXPECT_EQ(Engine::ActiveVoiceCount(), 2u);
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
  EXPECT_FLOAT_EQ(Render(16)[0], 1.0f);
  ASSERT_TRUE(Engine::SetVoicePosition(handle, Vec3{-3.0f, 0.0f, 0.0f}));
  const auto out = Render(16);
  EXPECT_GT(out[0], 0.0f);
  EXPECT_NEAR(out[1], 0.0f, 1e-6);  // fully left
}

TEST_F(ApiTest, StatesBusesAndParameters) {
  ASSERT_TRUE(Init());
  EXPECT_FALSE(Engine::SetState("nothing", "here"));
  EXPECT_FALSE(Engine::SetState(nullptr, "x"));
  EXPECT_EQ(Engine::GetState(Id("nothing")), 0u);

  EXPECT_EQ(Engine::GetBusVolume(Id("sfx")), 1.0f);
  EXPECT_TRUE(Engine::SetBusVolume("sfx", 0.25f));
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
  EXPECT_TRUE(Engine::SetParameter("a_parameter_name_longer_than_23", 1.0f));
  EXPECT_STREQ(s->parameters[1].name, "a_parameter_name_longer");
}

TEST_F(ApiTest, TablesReportFullWithoutCounting) {
  Sonorquill::EngineConfig config = DefaultConfig();
  config.maxParameters = 1;
  config.maxBuses = 1;
  config.maxRtpcBindings = 1;
  ASSERT_TRUE(Init(config));
  EXPECT_TRUE(Engine::SetParameter(1u, 1.0f));
  EXPECT_FALSE(Engine::SetParameter(2u, 1.0f));
  EXPECT_TRUE(Engine::SetBusVolume(1u, 1.0f));
  EXPECT_FALSE(Engine::SetBusVolume(2u, 1.0f));
  const RtpcPoint point{};
  EXPECT_FALSE(Engine::AddRtpcBinding(5, 2, RtpcTarget::Volume, &point, 1));  // new parameter, table full
  EXPECT_FALSE(Engine::AddRtpcBinding(5, 1, RtpcTarget::Volume, nullptr, 1));
  EXPECT_FALSE(Engine::AddRtpcBinding(5, 1, RtpcTarget::Volume, &point, 0));
  EXPECT_TRUE(Engine::AddRtpcBinding(5, 1, RtpcTarget::Volume, &point, 1));
  EXPECT_FALSE(Engine::AddRtpcBinding(5, 1, RtpcTarget::Volume, &point, 1));  // bindings full
  EXPECT_EQ(Engine::DroppedCommandCount(), 0u);
}

TEST_F(ApiTest, BindingKeepsEightPointsSortedStably) {
  ASSERT_TRUE(Init());
  const RtpcPoint points[10] = {{9, 0}, {3, 1}, {3, 2}, {1, 3}, {7, 4}, {0, 5}, {3, 6}, {5, 7}, {-1, 8}, {-2, 9}};
  ASSERT_TRUE(Engine::AddRtpcBinding(1, 2, RtpcTarget::Pitch, points, 10));
  const Sonorquill::EngineState* s = Sonorquill::testing::State();
  const auto& b = s->rtpcBindings[0];
  EXPECT_EQ(b.pointCount, 8u);
  EXPECT_EQ(b.target, 1u);
  const float xs[8] = {0, 1, 3, 3, 3, 5, 7, 9};
  const float ys[8] = {5, 3, 1, 2, 6, 7, 4, 0};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(b.points[i].x, xs[i]) << i;
    EXPECT_EQ(b.points[i].y, ys[i]) << i;
  }
}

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
  EXPECT_FLOAT_EQ(Sonorquill::testing::State()->masterGain, 0.25f);
}

}  // namespace
}  // namespace sqtest
