// Exact mixer behaviours, one block at a time.
#include <cmath>

#include "engine/src/engine_state.h"
#include "engine_fixture.h"

namespace sqtest {
namespace {

using Sonorquill::Engine;
using Sonorquill::RtpcPoint;
using Sonorquill::RtpcTarget;
using Sonorquill::Vec3;

// Adds nothing to ManualEngineTest; it gives these tests their own suite name, and each test
// builds its own bank, loads it and drives the engine a block at a time through Render.
class MixerTest : public ManualEngineTest {};

TEST_F(MixerTest, PitchTwoEndsThousandFrameSoundAfterFiveHundredFrames) {
  ASSERT_TRUE(Init());
  TestBank bank;
  bank.events.push_back({"tone", Constant(1000, 0.5f, 0.25f)});
  ASSERT_NE(Load(bank, "pitch.sqb"), 0u);
  // Both points carry 2, so the pitch is 2 whatever the parameter holds: the voice reads two
  // source frames per output frame, and the 1000-frame sound runs out after 1000 / 2 = 500 output
  // frames.
  const RtpcPoint points[] = {{0.0f, 2.0f}, {1.0f, 2.0f}};
  ASSERT_TRUE(Engine::AddRtpcBinding(Id("tone"), Id("speed"), RtpcTarget::Pitch, points, 2));
  const auto handle = Engine::PostEventHandle("tone");
  const auto out = Render(512);
  for (int t = 0; t < 500; ++t) ASSERT_FLOAT_EQ(out[2 * t], 0.5f) << t;
  // The sound does not loop, so the frames after its end must be exact silence, and the voice must
  // have ended by the close of this block.
  for (int t = 500; t < 512; ++t) ASSERT_EQ(out[2 * t], 0.0f) << t;
  EXPECT_FALSE(Engine::IsVoiceActive(handle));
  EXPECT_EQ(Engine::ActiveVoiceCount(), 0u);
}

TEST_F(MixerTest, PitchCurveAtZeroStillAdvances) {
  ASSERT_TRUE(Init());
  TestBank bank;
  bank.events.push_back({"tone", Ramp(1000)});
  ASSERT_NE(Load(bank, "slow.sqb"), 0u);
  // A single point at value 0 would freeze the voice; the position checked below shows the mixer
  // still moves it forward.
  const RtpcPoint points[] = {{0.0f, 0.0f}};
  ASSERT_TRUE(Engine::AddRtpcBinding(Id("tone"), Id("speed"), RtpcTarget::Pitch, points, 1));
  ASSERT_TRUE(Engine::PostEvent("tone"));
  // At 0.01 frames per output frame, 1000 output frames move the voice 1000 x 0.01 = 10 frames
  // into the ramp.
  Render(1000);
  const Sonorquill::EngineState* s = Sonorquill::testing::State();
  EXPECT_NEAR(s->voices[0].position, 10.0, 1e-5);  // 0.01 frames per output frame
}

TEST_F(MixerTest, NonFinitePitchStaysInsideTheSound) {
  ASSERT_TRUE(Init());
  TestBank bank;
  TestEvent event{"tone", Constant(100, 0.5f, 0.5f)};
  event.looping = true;
  bank.events.push_back(event);
  ASSERT_NE(Load(bank, "nan.sqb"), 0u);
  const RtpcPoint points[] = {{0.0f, NAN}, {1.0f, INFINITY}};
  // The public call refuses such points; the mixer must cope all the same.
  ASSERT_TRUE(Sonorquill::AddBinding(*Sonorquill::testing::State(), Id("tone"), Id("speed"), 1u, points, 2, 0));
  // Parameter 0 lands on the NaN point and 1 on the infinite one; in both cases the first output
  // frame must still read the sound's constant 0.5 on the left.
  for (float value : {0.0f, 1.0f}) {
    Engine::SetParameter(Id("speed"), value);
    Engine::PostEvent("tone");
    const auto out = Render(64);
    EXPECT_FLOAT_EQ(out[0], 0.5f) << value;
    // Stops with no fade and renders a short block so the next pass starts from an empty voice
    // pool.
    Engine::StopAll(0.0f);
    Render(16);
  }
}

TEST_F(MixerTest, LoopInterpolatesFromLastFrameToLoopStart) {
  ASSERT_TRUE(Init());
  TestBank bank;
  std::vector<float> samples(2000);
  // Left climbs 0, 0.001, 0.002 and so on and right mirrors it negated, so each output sample
  // shows exactly which position was read.
  for (int i = 0; i < 1000; ++i) {
    samples[2 * i] = static_cast<float>(i) / 1000.0f;
    samples[2 * i + 1] = -static_cast<float>(i) / 1000.0f;
  }
  TestEvent event{"loop", samples};
  event.looping = true;
  event.loopStart = 100;
  bank.events.push_back(event);
  ASSERT_NE(Load(bank, "loop.sqb"), 0u);
  const RtpcPoint half[] = {{0.0f, 0.5f}};
  ASSERT_TRUE(Engine::AddRtpcBinding(Id("loop"), Id("speed"), RtpcTarget::Pitch, half, 1));
  ASSERT_TRUE(Engine::PostEvent("loop"));
  // At half speed output frame t reads position t / 2, so frames 1998 to 2001 read 999, 999.5,
  // 1000 and 100.5; the loop from 100 to 1000 is 900 frames, so 1000 wraps to 100, and 100.5 on
  // the right gives -(0.100 + 0.101) / 2 = -0.1005.
  const auto out = Render(2100);
  EXPECT_NEAR(out[2 * 1998], 0.999f, 1e-6);                   // frame 999
  EXPECT_NEAR(out[2 * 1999], (0.999f + 0.100f) / 2, 1e-6);    // 999.5: between 999 and 100
  EXPECT_NEAR(out[2 * 2000], 0.100f, 1e-6);                   // wrapped to the loop start
  EXPECT_NEAR(out[2 * 2001 + 1], -0.1005f, 1e-6);
}

TEST_F(MixerTest, LoopLongerJumpThanLoopStaysInside) {
  // A pitch above the loop's length must wrap more than once, never read past the end.
  ASSERT_TRUE(Init());
  TestBank bank;
  TestEvent event{"short", Constant(10, 0.25f, 0.25f)};
  event.looping = true;
  // With 10 frames and a loop start of 9 the loop is a single frame, frame 9.
  event.loopStart = 9;
  bank.events.push_back(event);
  ASSERT_NE(Load(bank, "short.sqb"), 0u);
  // A step of 3 frames is three times the one-frame loop, so every step has to wrap several times
  // back onto frame 9.
  const RtpcPoint fast[] = {{0.0f, 3.0f}};
  ASSERT_TRUE(Engine::AddRtpcBinding(Id("short"), Id("speed"), RtpcTarget::Pitch, fast, 1));
  ASSERT_TRUE(Engine::PostEvent("short"));
  const auto out = Render(64);
  // Every frame of the sound is 0.25 on the left, so any output frame that differs read a position
  // outside the sound.
  for (int t = 0; t < 64; ++t) ASSERT_FLOAT_EQ(out[2 * t], 0.25f) << t;
}

struct DistanceCase {
  Vec3 position;
  float expectedEach;  // left and right output for a constant 1.0 source
  // True when the engine counts the voice as virtual rather than audible.
  bool isVirtual;
};

TEST_F(MixerTest, DistanceAttenuationAndPanning) {
  // cos(pi / 4), about 0.7071, is the level each channel gets for a source panned dead centre.
  const float centre = std::cos(3.14159265f / 4.0f);
  const DistanceCase cases[] = {
      {{0.0f, 0.0f, 0.0f}, centre, false},        // at the listener: centre pan
      {{0.0f, 0.0f, -0.5f}, centre, false},       // inside minDistance: full
      {{0.0f, 0.0f, -6.0f}, 0.5f * centre, false},  // halfway from 1 to 11
      {{0.0f, 0.0f, -11.0f}, 0.0f, true},
      {{0.0f, 0.0f, 20.0f}, 0.0f, true},
  };
  // A fresh engine and bank for every case, so no voice or virtual count carries over from the
  // case before.
  for (const auto& c : cases) {
    Sonorquill::EngineConfig config = DefaultConfig();
    config.minDistance = 1.0f;
    config.maxDistance = 11.0f;
    ASSERT_TRUE(Init(config));
    TestBank bank;
    TestEvent event{"hum", Constant(4096, 1.0f, 1.0f)};
    event.looping = true;
    bank.events.push_back(event);
    ASSERT_NE(Load(bank, "hum.sqb"), 0u);
    ASSERT_TRUE(Engine::PostEvent3D(Id("hum"), c.position));
    const auto out = Render(256);
    // The expected values fit a gain falling linearly from 1 at minDistance to 0 at maxDistance:
    // at 6 that is (6 - 1) / (11 - 1) = 0.5, times 0.7071 gives about 0.354.
    EXPECT_NEAR(out[0], c.expectedEach, 1e-5) << c.position.z;
    EXPECT_NEAR(out[1], c.expectedEach, 1e-5) << c.position.z;
    EXPECT_EQ(Engine::DebugVirtualVoiceCount(), c.isVirtual ? 1u : 0u);
    // A voice at or past maxDistance falls silent and turns virtual, yet it still counts as an
    // active voice.
    EXPECT_EQ(Engine::ActiveVoiceCount(), 1u);
    Engine::Shutdown();
  }
}

// A source straight to the right must put its whole level in the right channel and none in the
// left.
TEST_F(MixerTest, SourceOnTheRightPansRight) {
  ASSERT_TRUE(Init());
  TestBank bank;
  bank.events.push_back({"hum", Constant(4096, 1.0f, 1.0f)});
  ASSERT_NE(Load(bank, "right.sqb"), 0u);
  ASSERT_TRUE(Engine::PostEvent3D(Id("hum"), Vec3{0.5f, 0.0f, 0.0f}));
  const auto out = Render(64);
  EXPECT_NEAR(out[0], 0.0f, 1e-6);
  EXPECT_NEAR(out[1], 1.0f, 1e-6);
}

// Posts the group `count` times and returns which member played each time
// (members are told apart by their constant left level 0.1, 0.2, 0.3).
std::vector<int> PlayGroup(MixerTest& test, int count) {
  std::vector<int> played;
  for (int i = 0; i < count; ++i) {
    // Each post starts from silence, so the only voice in the block is the member just chosen.
    Engine::StopAll(0.0f);
    Engine::PostEvent("steps");
    std::vector<float> out(32);
    Sonorquill::testing::RenderBlock(out.data(), 16);
    // Rounding level x 10 maps 0.1, 0.2 and 0.3 to 1, 2 and 3 even when float error leaves them
    // slightly off, and subtracting 1 gives the member index.
    played.push_back(static_cast<int>(std::lround(out[0] * 10.0f)) - 1);
  }
  return played;
}

TEST_F(MixerTest, VariationGroups) {
  for (std::uint32_t mode : {0u, 1u}) {
    ASSERT_TRUE(Init());
    TestBank bank;
    for (int m = 0; m < 3; ++m) {
      bank.events.push_back({"steps__v" + std::to_string(m), Constant(1000, 0.1f * (m + 1), 0.0f)});
    }
    // Mode 0 must never pick the same member twice in a row; mode 1 must cycle through the members
    // in their listed order.
    bank.variations.push_back({"steps", mode, {"steps__v0", "steps__v1", "steps__v2"}});
    ASSERT_NE(Load(bank, "steps.sqb"), 0u);
    const auto played = PlayGroup(*this, 300);
    std::vector<int> seen(3, 0);
    for (std::size_t i = 0; i < played.size(); ++i) {
      ASSERT_GE(played[i], 0);
      ASSERT_LT(played[i], 3);
      ++seen[played[i]];
      if (mode == 1) {
        ASSERT_EQ(played[i], static_cast<int>(i % 3)) << "round-robin at " << i;
      } else if (i > 0) {
        ASSERT_NE(played[i], played[i - 1]) << "random repeated at " << i;
      }
    }
    // 300 posts over three members: round-robin gives exactly 100 each, and more than 50 each
    // shows the random mode is not stuck on one or two.
    for (int m = 0; m < 3; ++m) EXPECT_GT(seen[m], 50) << "member " << m << " mode " << mode;
    Engine::Shutdown();
  }
}

TEST_F(MixerTest, StealingFollowsPriorityThenAge) {
  Sonorquill::EngineConfig config = DefaultConfig();
  // Four slots, filled by the four voices posted next, so every later post must either steal a
  // voice or be refused.
  config.maxVoices = 4;
  ASSERT_TRUE(Init(config));
  TestBank bank;
  const std::pair<const char*, int> events[] = {{"p10", 10}, {"p50a", 50}, {"p50b", 50},
                                                {"p50c", 50}, {"n50", 50}, {"p5", 5}};
  for (const auto& e : events) {
    TestEvent event{e.first, Constant(2048, 0.1f, 0.1f)};
    event.looping = true;
    event.priority = e.second;
    bank.events.push_back(event);
  }
  ASSERT_NE(Load(bank, "steal.sqb"), 0u);
  const auto h10 = Engine::PostEventHandle("p10");
  const auto h50 = Engine::PostEventHandle("p50a");
  const auto hOlder = Engine::PostEventHandle("p50b");
  const auto hNewer = Engine::PostEventHandle("p50c");
  Render(64);
  ASSERT_EQ(Engine::ActiveVoiceCount(), 4u);
  const auto hNew = Engine::PostEventHandle("n50");
  Render(64);
  // The new priority-50 voice takes the slot of the lowest priority voice, p10.
  EXPECT_FALSE(Engine::IsVoiceActive(h10));
  EXPECT_TRUE(Engine::IsVoiceActive(h50));
  EXPECT_TRUE(Engine::IsVoiceActive(hOlder));
  EXPECT_TRUE(Engine::IsVoiceActive(hNewer));
  EXPECT_TRUE(Engine::IsVoiceActive(hNew));
  const auto dropped = Engine::DroppedCommandCount();
  const auto h5 = Engine::PostEventHandle("p5");
  Render(64);
  EXPECT_FALSE(Engine::IsVoiceActive(h5));
  // Priority 5 is below every playing voice, so nothing is stolen: the post is dropped, counted
  // once, and four voices remain.
  EXPECT_EQ(Engine::DroppedCommandCount(), dropped + 1);
  EXPECT_EQ(Engine::ActiveVoiceCount(), 4u);
  // Among equal priorities the oldest goes first.
  Engine::PostEventHandle("n50");
  Render(64);
  // p50a was the first of the priority-50 voices posted, so it is the oldest and the one stolen.
  EXPECT_FALSE(Engine::IsVoiceActive(h50));
  EXPECT_TRUE(Engine::IsVoiceActive(hOlder));
}

TEST_F(MixerTest, DuckReachesItsGainAfterAttackTime) {
  struct Case {
    float gain;
    float expectedAfter100ms;
  };
  for (const Case c : {Case{0.5f, 0.5f}, Case{1.0f, 1.0f}}) {
    ASSERT_TRUE(Init());
    TestBank bank;
    TestEvent music{"music", Constant(48000, 1.0f, 0.0f)};
    music.looping = true;
    music.bus = "music";
    TestEvent voice{"line", Constant(48000, 0.0f, 1.0f)};
    voice.looping = true;
    voice.bus = "dialog";
    bank.events = {music, voice};
    // The dialog bus ducks the music bus to gain c.gain with a 100 ms attack and a 400 ms release.
    bank.ducks.push_back({"dialog", "music", c.gain, 100.0f, 400.0f});
    ASSERT_NE(Load(bank, "duck.sqb"), 0u);
    Engine::PostEvent("music");
    Engine::PostEvent("line");
    Render(480);  // voices start in this block; the envelope sees them from the next
    std::vector<float> levels;
    // Each block of 480 frames is 10 ms, so levels[k] shows the envelope after k + 1 blocks of
    // attack.
    for (int block = 0; block < 12; ++block) levels.push_back(Render(480)[0]);
    // At 90 ms a linear attack has gone 90 % of the way: 1 - 0.9 x (1 - 0.5) = 0.55; a gain of 1
    // leaves the music untouched.
    EXPECT_NEAR(levels[8], c.gain == 1.0f ? 1.0f : 0.55f, 1e-4);  // 90 ms
    EXPECT_NEAR(levels[9], c.expectedAfter100ms, 1e-4);           // 100 ms
    EXPECT_NEAR(levels[11], c.expectedAfter100ms, 1e-4);          // holds
    // Release: the source stops, the envelope returns toward 1 over 400 ms.
    Engine::StopEvent("line", 0.0f);
    Render(480);
    float last = 0.0f;
    // Forty more blocks cover the 400 ms release, so the music must be back at full level.
    for (int block = 0; block < 40; ++block) last = Render(480)[0];
    EXPECT_NEAR(last, 1.0f, 1e-4);
    Engine::Shutdown();
  }
}

TEST_F(MixerTest, StateChangeCrossfades) {
  ASSERT_TRUE(Init());
  TestBank bank;
  TestEvent sun{"sun", Constant(48000, 1.0f, 0.0f)};
  sun.looping = true;
  TestEvent rain{"rain", Constant(48000, 0.0f, 1.0f)};
  rain.looping = true;
  bank.events = {sun, rain};
  // The group starts in "sunny" and crossfades over 100 ms when its state changes.
  bank.states.push_back({"weather", {{"sunny", "sun"}, {"rainy", "rain"}}, "sunny", 100.0f});
  ASSERT_NE(Load(bank, "weather.sqb"), 0u);
  EXPECT_EQ(Engine::GetState(Id("weather")), Id("sunny"));
  // Posting the group's own id starts the sound of its current state, so only sun plays and only
  // on the left.
  const auto handle = Engine::PostEvent3DHandle(Id("weather"), Vec3{0.0f, 0.0f, 0.0f});
  auto out = Render(480);
  EXPECT_GT(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  ASSERT_TRUE(Engine::SetState("weather", "rainy"));
  // At 48 kHz 2400 frames are 50 ms, so the last frame of this block is halfway through the
  // crossfade.
  out = Render(2400);  // 50 ms of the 100 ms crossfade
  const float centre = std::cos(3.14159265f / 4.0f);
  EXPECT_NEAR(out[0], centre * 1.0f, 1e-3);       // old voice starts at full
  EXPECT_NEAR(out[1], 0.0f, 1e-3);                // new voice starts silent
  // The new voice has no position, so it is not panned: half of rain's full 1.0 on the right,
  // while the old sun voice sits at half of the centred level.
  EXPECT_NEAR(out[2 * 2399 + 1], 0.5f, 1e-3);     // halfway
  EXPECT_NEAR(out[2 * 2399], centre * 0.5f, 1e-3);
  out = Render(2400);
  EXPECT_NEAR(out[2 * 2399 + 1], 1.0f, 1e-3);
  EXPECT_NEAR(out[2 * 2399], 0.0f, 1e-3);
  // One more short block lets the faded sun voice end, leaving only the rain voice.
  Render(16);
  EXPECT_FALSE(Engine::IsVoiceActive(handle));
  EXPECT_EQ(Engine::ActiveVoiceCount(), 1u);
  const Sonorquill::EngineState* s = Sonorquill::testing::State();
  for (std::uint32_t i = 0; i < s->config.maxVoices; ++i) {
    if (!s->voices[i].active.Load()) continue;
    EXPECT_EQ(s->voices[i].handle.Load(), 0u);  // the new voice has no handle
    EXPECT_EQ(s->voices[i].is3D, 0);            // and no position
    EXPECT_EQ(s->voices[i].sound->id, Id("rain"));
  }
}

struct CurveCase {
  float parameter;
  float expected;
};

TEST_F(MixerTest, VolumeCurveEvaluation) {
  const CurveCase cases[] = {
      {-5.0f, 0.2f},   // below the first point
      {0.0f, 0.2f},    // on it
      {5.0f, 0.6f},    // between 0 and 10
      {10.0f, 1.0f},   // equal x: the first point with v <= x wins
      {12.0f, 0.42f},  // between (10, 0.3) and (20, 0.9)
      {50.0f, 0.9f},   // above every point
  };
  ASSERT_TRUE(Init());
  TestBank bank;
  TestEvent hum{"hum", Constant(4096, 1.0f, 1.0f)};
  hum.looping = true;
  bank.events.push_back(hum);
  ASSERT_NE(Load(bank, "curve.sqb"), 0u);
  // Points arrive out of order; the expected values match them taken in rising x, with the two x =
  // 10 points kept in their given order.
  const RtpcPoint points[] = {{20.0f, 0.9f}, {0.0f, 0.2f}, {10.0f, 1.0f}, {10.0f, 0.3f}};
  ASSERT_TRUE(Engine::AddRtpcBinding(Id("hum"), Id("rpm"), RtpcTarget::Volume, points, 4));
  Engine::PostEvent("hum");
  for (const auto& c : cases) {
    Engine::SetParameter(Id("rpm"), c.parameter);
    // The voice is not 3D, so the first output sample is the curve's volume itself; each new
    // parameter value already shows in the next block.
    EXPECT_NEAR(Render(32)[0], c.expected, 1e-5) << c.parameter;
  }
}

// A playing voice follows the curve table as it changes: a curve added while
// it plays applies from the next block, a bank's curves leave with the bank
// (the table closes up behind them), and beyond the few curves a voice keeps
// in its list every curve still applies.
TEST_F(MixerTest, CurvesFollowTheTableWhileTheVoicePlays) {
  ASSERT_TRUE(Init());
  TestBank first;
  TestEvent hum{"hum", Constant(4096, 1.0f, 1.0f)};
  hum.looping = true;
  first.events.push_back(hum);
  ASSERT_NE(Load(first, "curves_first.sqb"), 0u);
  TestBank second;
  second.events.push_back(TestEvent{"other", Constant(64, 0.5f, 0.5f)});
  // This binding lives in the second bank, so it applies to hum, which the first bank loaded, and
  // leaves when the second bank is unloaded.
  second.bindings.push_back(TestBinding{"hum", "rpm", 0, {{0.0f, 0.5f}}});
  const std::uint32_t secondHandle = Load(second, "curves_second.sqb");
  ASSERT_NE(secondHandle, 0u);
  Engine::PostEvent("hum");
  EXPECT_FLOAT_EQ(Render(32)[0], 0.5f);  // the second bank's curve
  const RtpcPoint fourFifths[] = {{0.0f, 0.8f}};
  ASSERT_TRUE(Engine::AddRtpcBinding(Id("hum"), Id("rpm"), RtpcTarget::Volume, fourFifths, 1));
  // Curves on the same target multiply: 0.5 x 0.8 = 0.4.
  EXPECT_FLOAT_EQ(Render(32)[0], 0.4f);
  Engine::UnloadBank(secondHandle);
  EXPECT_FLOAT_EQ(Render(32)[0], 0.8f);  // its curve gone, the added one moved down the table
  const RtpcPoint half[] = {{0.0f, 0.5f}};
  float expected = 0.8f;
  for (int k = 0; k < 6; ++k) {
    ASSERT_TRUE(Engine::AddRtpcBinding(Id("hum"), Id("rpm"), RtpcTarget::Volume, half, 1));
    // Each curve for an unrelated event lands between hum's curves in the table, so hum's curves
    // are never next to each other.
    ASSERT_TRUE(Engine::AddRtpcBinding(Id("nobody"), Id("rpm"), RtpcTarget::Volume, half, 1));
    expected *= 0.5f;
    // After six rounds hum has seven curves, 0.8 and six halves, giving 0.8 / 64 = 0.0125.
    EXPECT_FLOAT_EQ(Render(32)[0], expected) << k + 2 << " curves";
  }
}

TEST_F(MixerTest, StopWithFadeRampsDownThenEnds) {
  ASSERT_TRUE(Init());
  TestBank bank;
  TestEvent hum{"hum", Constant(48000, 1.0f, 1.0f)};
  hum.looping = true;
  bank.events.push_back(hum);
  ASSERT_NE(Load(bank, "fade.sqb"), 0u);
  const auto handle = Engine::PostEventHandle("hum");
  Render(64);
  Engine::StopVoice(handle, 10.0f);  // 480 frames
  const auto out = Render(512);
  EXPECT_NEAR(out[0], 1.0f, 1e-6);
  // The fade is linear over 480 frames, so frame 240 is at half level; frame 500 is after its end
  // and must be exact silence.
  EXPECT_NEAR(out[2 * 240], 0.5f, 1e-3);
  EXPECT_EQ(out[2 * 500], 0.0f);
  EXPECT_FALSE(Engine::IsVoiceActive(handle));
}

TEST_F(MixerTest, MasterVolumeAndPeaks) {
  ASSERT_TRUE(Init());
  TestBank bank;
  TestEvent hum{"hum", Constant(4096, 0.8f, -0.4f)};
  hum.looping = true;
  bank.events.push_back(hum);
  ASSERT_NE(Load(bank, "master.sqb"), 0u);
  Engine::PostEvent("hum");
  // Master volume applies to this block's output: 0.8 and -0.4 become 0.4 and -0.2.
  Engine::SetMasterVolume(0.5f);
  const auto out = Render(64);
  EXPECT_FLOAT_EQ(out[0], 0.4f);
  float left = 0.0f, right = 0.0f;
  Engine::DebugChannelPeaks(left, right);
  EXPECT_FLOAT_EQ(left, 0.4f);
  // Peaks are absolute, so -0.2 on the right meters as 0.2, and the master peak is the larger of
  // the two channels.
  EXPECT_FLOAT_EQ(right, 0.2f);
  EXPECT_FLOAT_EQ(Engine::DebugMasterPeak(), 0.4f);
}

// A NaN in the output shows on the meters (the plain max read it as 0).
// Loading turns NaN in a bank's samples into silence, so the NaN is put into
// the loaded sound itself, as damage in memory would.
TEST_F(MixerTest, PeaksShowANaNInEitherChannel) {
  struct Case {
    const char* what;
    float left, right;
    bool nanLeft, nanRight;
  };
  const Case cases[] = {{"left", NAN, 0.3f, true, false}, {"right", 0.3f, NAN, false, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(Init()) << c.what;
    TestBank bank;
    TestEvent hum{"hum", Constant(4096, 0.5f, 0.5f)};
    hum.looping = true;
    bank.events.push_back(hum);
    TestEvent bad{"bad", Constant(4096, 0.3f, 0.3f)};
    bad.looping = true;
    bank.events.push_back(bad);
    ASSERT_NE(Load(bank, std::string("nan_") + c.what + ".sqb"), 0u);
    Sonorquill::EngineState* s = Sonorquill::testing::State();
    float* samples = nullptr;
    for (std::uint32_t i = 0; i < s->config.maxSounds; ++i)
      if (s->sounds[i].active.load() && s->sounds[i].id == Id("bad")) samples = s->sounds[i].samples;
    ASSERT_NE(samples, nullptr) << c.what;
    for (std::size_t f = 0; f < 4096; ++f) {
      samples[2 * f] = c.left;
      samples[2 * f + 1] = c.right;
    }
    Engine::PostEvent("hum");
    Engine::PostEvent("bad");
    // hum adds 0.5 to both channels, so the NaN from bad must still reach the meters through the
    // sum.
    Render(64);
    float left = 0.0f, right = 0.0f;
    Engine::DebugChannelPeaks(left, right);
    EXPECT_EQ(std::isnan(left), c.nanLeft) << c.what;
    EXPECT_EQ(std::isnan(right), c.nanRight) << c.what;
    // The master peak shows NaN whichever channel carries it.
    EXPECT_TRUE(std::isnan(Engine::DebugMasterPeak())) << c.what;
    Engine::Shutdown();
  }
}

TEST_F(MixerTest, BinauralFavoursTheNearEar) {
  Sonorquill::EngineConfig config = DefaultConfig();
  config.binaural = true;
  ASSERT_TRUE(Init(config));
  TestBank bank;
  std::vector<float> click(4096 * 2, 0.0f);
  // A one-frame click on both channels; everything after frame 0 in the output is the binaural
  // filter's response.
  click[0] = click[1] = 1.0f;
  bank.events.push_back({"click", click});
  ASSERT_NE(Load(bank, "click.sqb"), 0u);
  ASSERT_TRUE(Engine::GetBinaural());
  Engine::PostEvent3D(Id("click"), Vec3{0.5f, 0.0f, 0.0f});  // straight right, inside minDistance
  const auto out = Render(256);
  // Energy is the sum of squares over the whole block, so the delayed and filtered far-ear signal
  // is counted too.
  float energyLeft = 0.0f, energyRight = 0.0f;
  for (int t = 0; t < 256; ++t) {
    energyLeft += out[2 * t] * out[2 * t];
    energyRight += out[2 * t + 1] * out[2 * t + 1];
  }
  EXPECT_GT(energyLeft, 0.0f);
  // The far ear still gets some sound, but the near right ear gets more than four times its
  // energy.
  EXPECT_GT(energyRight, energyLeft * 4.0f);
  EXPECT_EQ(Engine::ActiveVoiceCount(), 1u);
}

}  // namespace
}  // namespace sqtest
