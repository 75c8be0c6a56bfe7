// Hostile numbers at the engine's public calls: NaN and infinities are
// refused, huge values clamped, and the output stays finite and comes back to
// its level once a valid value follows.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "engine/src/binaural.h"
#include "engine/src/engine_state.h"
#include "engine_fixture.h"

namespace sqtest {
namespace {

using Sonorquill::Engine;
using Sonorquill::EngineConfig;
using Sonorquill::RtpcPoint;
using Sonorquill::RtpcTarget;
using Sonorquill::Vec3;

// NaN and the two infinities are the values every setter and command must refuse, while the two
// huge finite values must be accepted and clamped.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kHostile[] = {kNaN, kInf, -kInf, 3.0e38f, -3.0e38f};
constexpr std::uint32_t kBlock = 256;
// With no other placement the centred voice gets the same pan gain in both channels, so the left
// and right outputs match.
const Vec3 kFront{0.0f, 0.0f, -0.5f};  // inside minDistance, straight ahead
// This is the per-channel gain of a centred voice, cos(pi/4), about 0.7071: a 0.5 tone at level 1
// renders as about 0.3536 in each channel.
const float kCentreGain = std::cos(3.14159265358979f / 4.0f);

class EngineInputTest : public ManualEngineTest {
 protected:
  // A 5 ms smoothing time makes every change glide over several blocks, unlike the fixture's
  // instant default, so a bad value that got through would show up as a ramp.
  static EngineConfig GlideConfig(bool binaural = false) {
    EngineConfig config;
    config.smoothingMs = 5.0f;
    config.binaural = binaural;
    return config;
  }
  // A looping constant 0.5 voice in front of the listener, on bus "sfx",
  // whose volume follows the parameter "level" (0 -> 0, 1 -> 1).
  std::uint64_t StartTone(bool binaural = false) {
    // Returns 0 on any failure, so callers can assert the handle without telling the failures
    // apart.
    if (!Init(GlideConfig(binaural))) return 0;
    TestBank bank;
    TestEvent tone{"tone", Constant(4096, 0.5f, 0.5f)};
    tone.looping = true;
    tone.bus = "sfx";
    bank.events.push_back(tone);
    bank.bindings.push_back({"tone", "level", 0, {{0.0f, 0.0f}, {1.0f, 1.0f}}});
    if (Load(bank, "input.sqb") == 0) return 0;
    // The binding maps 0 to 0, so without this call the tone would start silent.
    Engine::SetParameter("level", 1.0f);
    return Engine::PostEvent3DHandle(Id("tone"), kFront);
  }
  // Renders `ms` in small blocks (the glide steps once per block); false as
  // soon as a sample is not finite or louder than `limit`. `last` gets the
  // last block's first left sample.
  bool RenderFor(float ms, float limit, float& last) {
    // Rounds down and adds one block, assuming 48 frames per millisecond: 100 ms gives 4800 / 256
    // = 18.75, so 18 + 1 = 19 blocks (4864 frames); 20 ms gives 3 + 1 = 4 blocks.
    const auto blocks = static_cast<int>(ms * 48.0f / kBlock) + 1;
    for (int b = 0; b < blocks; ++b) {
      const auto out = Render(kBlock);
      for (float sample : out) {
        if (!std::isfinite(sample) || std::fabs(sample) > limit) return false;
      }
      // Overwritten on each block, so after the loop it holds the last block's first left sample,
      // the value the callers compare with the settled level.
      last = out[0];
    }
    return true;
  }
};

struct SetterCase {
  const char* name;
  std::function<bool(std::uint64_t voice, float value)> set;
  float valid;
  // The bound each render is checked against after this setter is given a huge value; it is a
  // ceiling only, because the exact clamped level is not checked.
  float loudest;  // what a clamped huge value may give at most
};

TEST_F(EngineInputTest, SettersRefuseNonFiniteValuesAndComeBackFromHugeOnes) {
  // The steady output expected from every setter once its valid value is back in place.
  const float level = 0.5f * kCentreGain;
  const SetterCase cases[] = {
      {"master volume", [](std::uint64_t, float v) { return Engine::SetMasterVolume(v); }, 1.0f,
       level * Sonorquill::kMaxVolume},
      {"bus volume by id", [](std::uint64_t, float v) { return Engine::SetBusVolume(Id("sfx"), v); }, 1.0f,
       level * Sonorquill::kMaxVolume},
      {"bus volume by name", [](std::uint64_t, float v) { return Engine::SetBusVolume("sfx", v); }, 1.0f,
       level * Sonorquill::kMaxVolume},
      {"parameter by id", [](std::uint64_t, float v) { return Engine::SetParameter(Id("level"), v); }, 1.0f, level},
      {"parameter by name", [](std::uint64_t, float v) { return Engine::SetParameter("level", v); }, 1.0f, level},
      {"listener position", [](std::uint64_t, float v) { return Engine::SetListener(Vec3{v, 0.0f, 0.0f}); }, 0.0f,
       level},
      {"listener forward",
       [](std::uint64_t, float v) {
         // A hostile y component tilts the forward vector, so the centred voice may swing to one
         // side; the loudest bound for this case is the tone's full 0.5 rather than the centred
         // level.
         return Engine::SetListener(Vec3{}, Vec3{0.0f, v, -1.0f}, Vec3{0.0f, 1.0f, 0.0f});
       },
       0.0f, 0.5f},
      {"listener up",
       [](std::uint64_t, float v) {
         return Engine::SetListener(Vec3{}, Vec3{0.0f, 0.0f, -1.0f}, Vec3{v, 1.0f, 0.0f});
       },
       0.0f, 0.5f},
      {"voice position",
       [](std::uint64_t voice, float v) {
         // With v equal to 0 this is the original front position; any other v moves the voice
         // along y while it stays half a unit ahead.
         return Engine::SetVoicePosition(voice, v == 0.0f ? kFront : Vec3{0.0f, v, -0.5f});
       },
       0.0f, level},
  };
  for (const SetterCase& c : cases) {
    for (float hostile : kHostile) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(hostile));
      // Each pairing of setter and hostile value gets a new engine (shut down at the end of the
      // loop), so no glide or clamped state carries over into the next pairing.
      const std::uint64_t voice = StartTone();
      ASSERT_NE(voice, 0u);
      float last = 0.0f;
      // 100 ms lets the 5 ms glide from silence reach the level, and the 1.001 factor flags any
      // overshoot.
      ASSERT_TRUE(RenderFor(100.0f, level * 1.001f, last));
      ASSERT_NEAR(last, level, 1e-5f);
      const bool accepted = c.set(voice, hostile);
      // Huge finite values are accepted, to be clamped; only non-finite values must return false.
      EXPECT_EQ(accepted, std::isfinite(hostile));
      if (!std::isfinite(hostile)) {
        // Refused: nothing changes, not even for one block.
        ASSERT_TRUE(RenderFor(20.0f, level * 1.001f, last));
        EXPECT_NEAR(last, level, 1e-5f);
      } else {
        // Only the limit and finiteness are checked here, since the clamped value's level depends
        // on the setter.
        ASSERT_TRUE(RenderFor(100.0f, c.loudest * 1.001f, last));
      }
      EXPECT_TRUE(c.set(voice, c.valid));
      // An exponential glide from a clamped extreme takes about ninety of
      // its time constants to come back within a millionth.
      ASSERT_TRUE(RenderFor(1000.0f, c.loudest * 1.001f, last));
      EXPECT_NEAR(last, level, 1e-5f);
      // No hostile value may stop or remove the voice.
      EXPECT_EQ(Engine::ActiveVoiceCount(), 1u);
      Engine::Shutdown();
    }
  }
}

TEST_F(EngineInputTest, VolumesAreClampedToTheStatedRange) {
  ASSERT_NE(StartTone(), 0u);
  const struct {
    float requested, kept;
  } cases[] = {{3.0e38f, Sonorquill::kMaxVolume}, {-2.0f, 0.0f}, {0.25f, 0.25f}, {16.5f, Sonorquill::kMaxVolume}};
  for (const auto& c : cases) {
    EXPECT_TRUE(Engine::SetMasterVolume(c.requested));
    // Exact equality: the getters return the clamped value itself, with no rounding.
    EXPECT_EQ(Engine::GetMasterVolume(), c.kept) << c.requested;
    EXPECT_TRUE(Engine::SetBusVolume("sfx", c.requested));
    EXPECT_EQ(Engine::GetBusVolume(Id("sfx")), c.kept) << c.requested;
  }
}

TEST_F(EngineInputTest, CommandsWithNonFiniteNumbersAreRefusedAndCounted) {
  const struct {
    const char* name;
    std::function<bool(std::uint64_t voice, float value)> command;
  } cases[] = {
      {"PostEvent3D x", [](std::uint64_t, float v) { return Engine::PostEvent3D("tone", Vec3{v, 0.0f, 0.0f}); }},
      {"PostEvent3DHandle z",
       [](std::uint64_t, float v) { return Engine::PostEvent3DHandle(Id("tone"), Vec3{0.0f, 0.0f, v}) != 0; }},
      {"StopEvent fade", [](std::uint64_t, float v) { return Engine::StopEvent("tone", v); }},
      {"StopAll fade", [](std::uint64_t, float v) { return Engine::StopAll(v); }},
      {"StopVoice fade", [](std::uint64_t voice, float v) { return Engine::StopVoice(voice, v); }},
  };
  const float level = 0.5f * kCentreGain;
  for (const auto& c : cases) {
    // Only non-finite values are used here; huge finite fades and positions are not refused by
    // these commands.
    for (float hostile : {kNaN, kInf, -kInf}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(hostile));
      const std::uint64_t voice = StartTone();
      ASSERT_NE(voice, 0u);
      float last = 0.0f;
      ASSERT_TRUE(RenderFor(100.0f, level * 1.001f, last));
      // The handle form reports failure as 0, so comparing with 0 turns it into a bool like the
      // other commands.
      EXPECT_FALSE(c.command(voice, hostile));
      // The count is exactly 1 because each case runs on a new engine and makes one refused call.
      EXPECT_EQ(Engine::DroppedCommandCount(), 1u);
      ASSERT_TRUE(RenderFor(50.0f, level * 1.001f, last));
      EXPECT_NEAR(last, level, 1e-5f);
      // A refused StopVoice, StopEvent or StopAll must leave the looping voice running.
      EXPECT_EQ(Engine::ActiveVoiceCount(), 1u);
      Engine::Shutdown();
    }
  }
}

TEST_F(EngineInputTest, NonFiniteAndHugePositionsLeaveEveryMixFinite) {
  for (bool binaural : {false, true}) {
    SCOPED_TRACE(binaural ? "binaural" : "panned");
    const std::uint64_t voice = StartTone(binaural);
    ASSERT_NE(voice, 0u);
    const Sonorquill::EngineState* s = Sonorquill::testing::State();
    // All four calls carry a non-finite component and must fail before reaching the mixer.
    EXPECT_FALSE(Engine::PostEvent3D("tone", Vec3{kInf, 0.0f, 0.0f}));
    EXPECT_FALSE(Engine::PostEvent3D("tone", Vec3{0.0f, kNaN, 0.0f}));
    EXPECT_FALSE(Engine::SetListener(Vec3{-kInf, 0.0f, 0.0f}));
    EXPECT_FALSE(Engine::SetVoicePosition(voice, Vec3{0.0f, 0.0f, kNaN}));
    // The refused SetListener left the listener at the origin.
    EXPECT_EQ(s->listenerPosition.Load().x, 0.0f);
    float last = 0.0f;
    ASSERT_TRUE(RenderFor(50.0f, 1.0f, last));
    // The original voice is still audible after the refusals.
    EXPECT_GT(std::fabs(last), 0.1f);
    // Finite but so far apart that the distance overflows: silent, not NaN.
    EXPECT_TRUE(Engine::SetListener(Vec3{-3.0e38f, 0.0f, 0.0f}, Vec3{3.0e38f, 0.0f, -3.0e38f},
                                    Vec3{0.0f, 3.0e38f, 0.0f}));
    // Finite coordinates are accepted even though the distances they produce overflow.
    EXPECT_TRUE(Engine::SetVoicePosition(voice, Vec3{3.0e38f, 3.0e38f, 0.0f}));
    EXPECT_TRUE(Engine::PostEvent3D("tone", Vec3{3.0e38f, -3.0e38f, 3.0e38f}));
    ASSERT_TRUE(RenderFor(50.0f, 1.0f, last));
    // The accepted PostEvent3D added a second voice, so both survive the overflowing geometry.
    EXPECT_EQ(Engine::ActiveVoiceCount(), 2u);
    EXPECT_TRUE(Engine::SetListener(Vec3{}));
    EXPECT_TRUE(Engine::SetVoicePosition(voice, kFront));
    ASSERT_TRUE(RenderFor(100.0f, 1.0f, last));
    // Once the listener and the voice are back in place, the first voice is audible again, so
    // nothing became stuck.
    EXPECT_GT(std::fabs(last), 0.1f);
    Engine::Shutdown();
  }
}

// The binaural parameters and every kernel stay inside their delay line when
// handed non-finite input directly (defence behind the API's refusal).
TEST_F(EngineInputTest, BinauralKernelsNeverIndexWithANonFiniteDelay) {
  const Vec3 right{1.0f, 0.0f, 0.0f}, up{0.0f, 1.0f, 0.0f}, forward{0.0f, 0.0f, -1.0f};
  const struct {
    Vec3 offset;
    float dist;
  } offsets[] = {{{kInf, 0.0f, 0.0f}, kInf},
                 {{kNaN, 0.0f, 0.0f}, kNaN},
                 {{0.0f, -kInf, 3.0f}, kInf},
                 {{3.0e38f, 3.0e38f, 0.0f}, kInf}};
  for (const auto& o : offsets) {
    // Calls the parameter computation directly with the given offset and distance, skipping the
    // API's finiteness checks.
    const auto p = Sonorquill::ComputeBinauralParams(o.offset, o.dist, right, up, forward, 1.0f, 1.0f, 48000.0f);
    for (float delay : {p.delayLeft, p.delayRight}) {
      // The check also fails for NaN, because every comparison with NaN is false.
      EXPECT_TRUE(delay >= 0.0f && delay <= 62.0f) << delay;
    }
    EXPECT_TRUE(std::isfinite(p.gainLeft) && std::isfinite(p.gainRight));
  }
  // A state or a target that is already poisoned.
  Sonorquill::BinauralParams poisoned =
      Sonorquill::ComputeBinauralParams(Vec3{1.0f, 0.0f, 0.0f}, 1.0f, right, up, forward, 1.0f, 1.0f, 48000.0f);
  poisoned.delayLeft = kNaN;
  poisoned.delayRight = -3.0e9f;
  // The kernel is given a pointer past kBinauralHistory samples, so reads behind the block through
  // a delay still land inside this vector.
  std::vector<float> line(Sonorquill::kBinauralHistory + kBlock, 0.25f);
  std::vector<float> out(2 * kBlock, 0.0f);
  // Both the scalar kernel and whichever kernel SelectBinauralRun returns for this machine must
  // survive the poisoned input.
  const Sonorquill::BinauralRunFn kernels[] = {Sonorquill::BinauralRunScalar, Sonorquill::SelectBinauralRun()};
  for (const Sonorquill::BinauralRunFn kernel : kernels) {
    Sonorquill::BinauralState state{};
    // The state passed in is poisoned too, so neither the current nor the target delay can be
    // trusted.
    state.delayLeft = 1.0e30f;
    state.delayRight = kNaN;
    kernel(state, poisoned, line.data() + Sonorquill::kBinauralHistory, kBlock, 1.0f, 1.0f, out.data());
    // Only finiteness is checked; the samples may take any finite value.
    for (float sample : out) ASSERT_TRUE(std::isfinite(sample));
  }
}

TEST_F(EngineInputTest, InitializeRefusesUnusableConfigurations) {
  const struct {
    const char* name;
    std::function<void(EngineConfig&)> spoil;
  } cases[] = {
      {"smoothingMs NaN", [](EngineConfig& c) { c.smoothingMs = kNaN; }},
      {"smoothingMs infinite", [](EngineConfig& c) { c.smoothingMs = kInf; }},
      {"smoothingMs negative", [](EngineConfig& c) { c.smoothingMs = -5.0f; }},
      {"sampleRate 1", [](EngineConfig& c) { c.sampleRate = 1; }},
      {"sampleRate below the least", [](EngineConfig& c) { c.sampleRate = Sonorquill::kMinSampleRate - 1; }},
      {"sampleRate above the most", [](EngineConfig& c) { c.sampleRate = Sonorquill::kMaxSampleRate + 1; }},
      {"sampleRate absurd", [](EngineConfig& c) { c.sampleRate = 4000000000u; }},
      {"minDistance NaN", [](EngineConfig& c) { c.minDistance = kNaN; }},
      {"maxDistance infinite", [](EngineConfig& c) { c.maxDistance = kInf; }},
  };
  // Every case changes one field of a working default config, so that field alone causes the
  // refusal.
  for (const auto& c : cases) {
    EngineConfig config = DefaultConfig();
    c.spoil(config);
    EXPECT_FALSE(Engine::Initialize(config)) << c.name;
    // A refused Initialize leaves no engine state behind.
    EXPECT_EQ(Sonorquill::testing::State(), nullptr) << c.name;
    // Shutdown after a failed Initialize must be harmless.
    Engine::Shutdown();
  }
  EngineConfig edge = DefaultConfig();
  edge.sampleRate = Sonorquill::kMaxSampleRate;
  // The upper bound itself is accepted, so the sample-rate range includes kMaxSampleRate.
  EXPECT_TRUE(Engine::Initialize(edge));
}

TEST_F(EngineInputTest, RuntimeCurvesRefuseWhatTheLoaderRefuses) {
  ASSERT_TRUE(Init());
  const Sonorquill::EngineState* s = Sonorquill::testing::State();
  // Each pair has one non-finite coordinate, in a different position in each row.
  const RtpcPoint bad[][2] = {{{0.0f, kNaN}, {1.0f, 1.0f}},
                              {{0.0f, 1.0f}, {kInf, 1.0f}},
                              {{-kInf, 0.0f}, {1.0f, 1.0f}},
                              {{0.0f, -kInf}, {1.0f, 1.0f}}};
  for (const auto& points : bad) {
    // The two ids are arbitrary; the curve is refused before they matter.
    EXPECT_FALSE(Engine::AddRtpcBinding(1u, 2u, RtpcTarget::Volume, points, 2));
  }
  // No refused curve may leave a partial binding behind.
  EXPECT_EQ(s->rtpcBindingCount.load(), 0u);
  // Only the points given count.
  const RtpcPoint good[] = {{0.0f, 0.5f}, {kNaN, kNaN}};
  // pointCount is 1, so the NaN point after it is never read.
  EXPECT_TRUE(Engine::AddRtpcBinding(1u, 2u, RtpcTarget::Volume, good, 1));
  EXPECT_EQ(s->rtpcBindingCount.load(), 1u);
}

}  // namespace
}  // namespace sqtest
