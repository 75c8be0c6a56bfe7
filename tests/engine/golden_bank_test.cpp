// One version-8 bank written byte by byte here, with every offset a literal
// worked out by hand, then read by the engine's loader and by the editor's
// reader. Neither the project's bank writers nor its format records are used,
// so an offset mistake shared by writer and readers cannot pass.
//
// Layout (3 events, every section present, no padding between sections):
//     0  header (88)            184  name table (wind step hum gust)
//    88  event table (3 x 32)   223  RTPC section   322 variation section
//   378  bus section            403  duck section   451 loop-point section
//   475  state section          594  zero padding   608 sample data
//   608  wind  PCM, streamed, 4 frames (32 bytes)
//   640  step  PCM, looping, priority 10, 4 frames (32 bytes)
//   672  hum   QOA, 20 frames (64 bytes)            736 end of file
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(SQ_WITH_BANK_READER)
#include "bank/game_bank.h"
#endif
#include "engine/src/engine_state.h"
#include "engine_fixture.h"

namespace {

using Sonorquill::HashEvent;

// Identifiers, worked out by hand from FNV-1a; the event table is sorted by them.
constexpr std::uint32_t kWind = 0x1414f107u;
constexpr std::uint32_t kStep = 0xc7441a0fu;
constexpr std::uint32_t kHum = 0xeb8d6ff1u;
constexpr std::uint32_t kGust = 0x50dc5f0eu;
constexpr std::uint32_t kSpeed = 0x7b80c780u;
constexpr std::uint32_t kSfx = 0xd01ec7fcu;
constexpr std::uint32_t kMusic = 0x9f9c4fd4u;
constexpr std::uint32_t kMood = 0xfb84bdfeu;
constexpr std::uint32_t kCalm = 0xb2f18316u;
constexpr std::uint32_t kTense = 0xc1751b00u;

// The step sound's four frames and the wind's.
constexpr float kStepSamples[8] = {0.5f, -0.5f, 0.25f, -0.25f, 0.125f, -0.125f, 1.0f, -1.0f};
constexpr float kWindSamples[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};

class Bytes {
 public:
  void U8(std::uint8_t v) { data_.push_back(v); }
  void U16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void F32(float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(v);
  }
  void Raw(std::initializer_list<std::uint8_t> bytes) { data_.insert(data_.end(), bytes); }
  void Name(std::uint32_t id, const char* text) {
    U32(id);
    U16(static_cast<std::uint16_t>(std::strlen(text)));
    for (const char* c = text; *c != '\0'; ++c) U8(static_cast<std::uint8_t>(*c));
  }
  void Zeros(std::size_t n) { data_.insert(data_.end(), n, 0); }
  std::size_t size() const { return data_.size(); }
  const std::vector<std::uint8_t>& data() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

std::vector<std::uint8_t> GoldenBank() {
  Bytes b;
  // Header.
  b.Raw({'S', 'Q', 'B', '0'});
  b.U32(8);        // version
  b.U32(48000);    // sample rate
  b.U32(2);        // channels
  b.U32(3);        // events
  b.U32(0);        // reserved
  b.U64(184);      // name table
  b.U64(608);      // sample data
  b.U64(223);      // RTPC
  b.U64(322);      // variation
  b.U64(378);      // bus
  b.U64(403);      // duck
  b.U64(451);      // loop points
  b.U64(475);      // state
  EXPECT_EQ(b.size(), 88u);
  // Event table: id, flags, data offset, frames, gain dB, codec.
  b.U32(kWind), b.U32(0x0002), b.U64(608), b.U64(4), b.F32(0.0f), b.U32(0);
  b.U32(kStep), b.U32(0x0B01), b.U64(640), b.U64(4), b.F32(-3.0f), b.U32(0);
  b.U32(kHum), b.U32(0x0000), b.U64(672), b.U64(20), b.F32(0.0f), b.U32(1);
  EXPECT_EQ(b.size(), 184u);
  // Names: events in table order, then the variation group.
  b.Name(kWind, "wind"), b.Name(kStep, "step"), b.Name(kHum, "hum"), b.Name(kGust, "gust");
  EXPECT_EQ(b.size(), 223u);
  // RTPC: one volume curve of step on speed, points given out of order.
  b.U32(1), b.U32(1);
  b.U32(kStep), b.U32(kSpeed), b.U32(0), b.U32(2);
  b.F32(1.0f), b.F32(0.5f), b.F32(0.0f), b.F32(1.0f);
  b.Zeros(48);
  b.Name(kSpeed, "speed");
  EXPECT_EQ(b.size(), 322u);
  // Variation: gust, round-robin over wind and step.
  b.U32(1), b.U32(0);
  b.U32(kGust), b.U32(1), b.U32(2), b.U32(0), b.U32(kWind), b.U32(kStep);
  b.Zeros(24);
  EXPECT_EQ(b.size(), 378u);
  // Bus: step on sfx.
  b.U32(1), b.U32(1);
  b.U32(kStep), b.U32(kSfx);
  b.Name(kSfx, "sfx");
  EXPECT_EQ(b.size(), 403u);
  // Duck: sfx ducks music to 0.25 (attack 20 ms, release 300 ms).
  b.U32(1), b.U32(2);
  b.U32(kSfx), b.U32(kMusic), b.F32(0.25f), b.F32(20.0f), b.F32(300.0f);
  b.Name(kMusic, "music"), b.Name(kSfx, "sfx");
  EXPECT_EQ(b.size(), 451u);
  // Loop points: step loops back to frame 1.
  b.U32(1), b.U32(0);
  b.U32(kStep), b.U32(0), b.U64(1);
  EXPECT_EQ(b.size(), 475u);
  // State: mood, calm plays step, tense plays hum; starts calm, 250 ms fade.
  b.U32(1), b.U32(3);
  b.U32(kMood), b.U32(kCalm), b.F32(250.0f), b.U32(2);
  b.U32(kCalm), b.U32(kTense), b.Zeros(24);
  b.U32(kStep), b.U32(kHum), b.Zeros(24);
  b.Name(kCalm, "calm"), b.Name(kTense, "tense"), b.Name(kMood, "mood");
  EXPECT_EQ(b.size(), 594u);
  b.Zeros(14);
  EXPECT_EQ(b.size(), 608u);
  for (float f : kWindSamples) b.F32(f);
  for (float f : kStepSamples) b.F32(f);
  EXPECT_EQ(b.size(), 672u);
  // QOA: file header, one frame of 20 samples per channel. Zero predictors;
  // scalefactor 0; every left residual code 2 (+3), every right code 0 (+1).
  b.Raw({'q', 'o', 'a', 'f', 0, 0, 0, 20});
  b.Raw({2, 0x00, 0xBB, 0x80, 0, 20, 0, 56});
  b.Zeros(32);
  b.Raw({0x04, 0x92, 0x49, 0x24, 0x92, 0x49, 0x24, 0x92});
  b.Zeros(8);
  EXPECT_EQ(b.size(), 736u);
  return b.data();
}

class GoldenBankTest : public sqtest::ManualEngineTest {
 protected:
  std::string WriteGolden() {
    const std::string path = sqtest::TempPath("golden.sqb");
    const std::vector<std::uint8_t> bytes = GoldenBank();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    paths_.push_back(path);
    return path;
  }
};

TEST_F(GoldenBankTest, HashesAreTheNamesOfTheLayout) {
  const std::pair<std::uint32_t, const char*> table[] = {
      {kWind, "wind"}, {kStep, "step"}, {kHum, "hum"},     {kGust, "gust"}, {kSpeed, "speed"},
      {kSfx, "sfx"},   {kMusic, "music"}, {kMood, "mood"}, {kCalm, "calm"}, {kTense, "tense"}};
  for (const auto& [id, name] : table) EXPECT_EQ(HashEvent(name), id) << name;
}

TEST_F(GoldenBankTest, EngineLoaderReadsEveryField) {
  ASSERT_TRUE(Init());
  ASSERT_EQ(Sonorquill::Engine::LoadBank(WriteGolden().c_str()), 1u);
  Sonorquill::EngineState& s = *Sonorquill::testing::State();

  const Sonorquill::SoundRecord* wind = Sonorquill::FindActiveSound(s, kWind);
  const Sonorquill::SoundRecord* step = Sonorquill::FindActiveSound(s, kStep);
  const Sonorquill::SoundRecord* hum = Sonorquill::FindActiveSound(s, kHum);
  ASSERT_NE(wind, nullptr);
  ASSERT_NE(step, nullptr);
  ASSERT_NE(hum, nullptr);
  EXPECT_STREQ(wind->name, "wind");
  EXPECT_TRUE(wind->streamed);
  EXPECT_EQ(wind->samples, nullptr);
  EXPECT_EQ(wind->fileOffset, 608u);
  EXPECT_EQ(wind->priority, 50);
  EXPECT_STREQ(step->name, "step");
  EXPECT_TRUE(step->looping);
  EXPECT_EQ(step->priority, 10);
  EXPECT_EQ(step->bus, kSfx);
  EXPECT_EQ(step->loopStart, 1u);
  EXPECT_EQ(step->frames, 4u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(step->samples[i], kStepSamples[i]) << i;
  EXPECT_EQ(hum->frames, 20u);
  EXPECT_EQ(hum->codec, 1u);
  for (int f = 0; f < 20; ++f) {
    EXPECT_EQ(hum->samples[2 * f], 3.0f / 32768.0f) << f;
    EXPECT_EQ(hum->samples[2 * f + 1], 1.0f / 32768.0f) << f;
  }

  ASSERT_EQ(s.parameterCount.load(), 1u);
  EXPECT_EQ(s.parameters[0].id, kSpeed);
  EXPECT_STREQ(s.parameters[0].name, "speed");
  ASSERT_EQ(s.rtpcBindingCount.load(), 1u);
  const Sonorquill::RtpcBinding& binding = s.rtpcBindings[0];
  EXPECT_EQ(binding.ownerEvent, kStep);
  EXPECT_EQ(binding.pointCount, 2u);
  EXPECT_EQ(binding.points[0].x, 0.0f);  // sorted on load
  EXPECT_EQ(binding.points[1].y, 0.5f);
  EXPECT_EQ(binding.ownerBank, 1u);

  ASSERT_EQ(s.variationGroupCount.load(), 1u);
  EXPECT_EQ(s.variationGroups[0].id, kGust);
  EXPECT_EQ(s.variationGroups[0].mode, 1u);
  EXPECT_EQ(s.variationGroups[0].members[1], kStep);

  // sfx from the bus section, music from the duck section.
  ASSERT_EQ(s.busCount.load(), 2u);
  EXPECT_EQ(s.buses[0].id, kSfx);
  EXPECT_STREQ(s.buses[0].name, "sfx");
  EXPECT_EQ(s.buses[1].id, kMusic);
  EXPECT_STREQ(s.buses[1].name, "music");
  ASSERT_EQ(s.duckRuleCount.load(), 1u);
  EXPECT_EQ(s.duckRules[0].sourceBus, kSfx);
  EXPECT_EQ(s.duckRules[0].targetBus, kMusic);
  EXPECT_EQ(s.duckRules[0].gain, 0.25f);
  EXPECT_EQ(s.duckRules[0].attackMs, 20.0f);
  EXPECT_EQ(s.duckRules[0].releaseMs, 300.0f);

  ASSERT_EQ(s.stateGroups.load()->count.load(), 1u);
  const Sonorquill::StateGroup& mood = s.stateGroups.load()->groups[0];
  EXPECT_EQ(mood.id, kMood);
  EXPECT_EQ(mood.valueCount, 2u);
  EXPECT_EQ(mood.fadeMs, 250.0f);
  EXPECT_EQ(Sonorquill::Engine::GetState(kMood), kCalm);
  EXPECT_EQ(mood.events[1], kHum);

  // The group plays calm's event, step, at its curve's value for speed 0
  // (1.0): its four frames, then frames 1..3 again from the loop point.
  ASSERT_TRUE(Sonorquill::Engine::PostEvent(kMood));
  const std::vector<float> out = Render(7);
  const int frames[7] = {0, 1, 2, 3, 1, 2, 3};
  for (int t = 0; t < 7; ++t) {
    EXPECT_FLOAT_EQ(out[2 * t], kStepSamples[2 * frames[t]]) << t;
    EXPECT_FLOAT_EQ(out[2 * t + 1], kStepSamples[2 * frames[t] + 1]) << t;
  }
  // The streamed event reads its frames from offset 608 of the file.
  Sonorquill::Engine::StopEvent(kMood, 0.0f);
  ASSERT_TRUE(Sonorquill::Engine::PostEvent(kWind));
  Render(1);  // stops step, starts wind silent: its slot asks for a fill
  Sonorquill::testing::RunStreamPass();
  const std::vector<float> streamed = Render(4);
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(streamed[i], kWindSamples[i]) << i;
}

#if defined(SQ_WITH_BANK_READER)
TEST_F(GoldenBankTest, EditorReaderReadsEveryField) {
  sqed::GameBank bank;
  ASSERT_TRUE(sqed::ReadGameBank(WriteGolden(), bank));
  EXPECT_EQ(bank.version, 8u);
  EXPECT_EQ(bank.sampleRate, 48000u);
  EXPECT_EQ(bank.channels, 2u);
  // Table order, then the variation group, then the state group.
  ASSERT_EQ(bank.events.size(), 5u);
  const struct {
    std::uint32_t id;
    const char* name;
    std::uint64_t frames;
    std::uint32_t flags, codec;
    std::uint64_t offset, loopStart;
    bool member;
  } expected[] = {
      {kWind, "wind", 4, 0x0002, 0, 608, 0, true},   {kStep, "step", 4, 0x0B01, 0, 640, 1, true},
      {kHum, "hum", 20, 0x0000, 1, 672, 0, true},     {kGust, "gust", 4, 0, 0, 0, 0, false},
      {kMood, "mood", 4, 0, 0, 0, 0, false},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const sqed::GameBankEvent& e = bank.events[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(e.id, expected[i].id);
    EXPECT_EQ(e.name, expected[i].name);
    EXPECT_EQ(e.frames, expected[i].frames);
    EXPECT_EQ(e.flags, expected[i].flags);
    EXPECT_EQ(e.codec, expected[i].codec);
    EXPECT_EQ(e.dataOffset, expected[i].offset);
    EXPECT_EQ(e.loopStart, expected[i].loopStart);
    EXPECT_EQ(e.isMember, expected[i].member);
  }
  EXPECT_EQ(bank.events[3].firstMember, kWind);
  EXPECT_EQ(bank.events[3].mode, 1u);
  EXPECT_EQ(bank.events[4].firstMember, kStep);

  ASSERT_EQ(bank.rtpc.size(), 1u);
  EXPECT_EQ(bank.rtpc[0].id, kStep);
  EXPECT_EQ(bank.rtpc[0].param, "speed");
  ASSERT_EQ(bank.rtpc[0].points.size(), 2u);
  EXPECT_EQ(bank.rtpc[0].points[0], std::make_pair(1.0f, 0.5f));  // file order
  EXPECT_EQ(bank.busByEvent.at(kStep), "sfx");
  ASSERT_EQ(bank.duckRules.size(), 1u);
  EXPECT_EQ(bank.duckRules[0].source, "sfx");
  EXPECT_EQ(bank.duckRules[0].target, "music");
  EXPECT_NEAR(bank.duckRules[0].db, -12.0412f, 1e-3f);
  EXPECT_EQ(bank.duckRules[0].releaseMs, 300.0f);
  EXPECT_EQ(bank.stateByEvent.at(kStep), std::make_pair(std::string("mood"), std::string("calm")));
  EXPECT_EQ(bank.stateByEvent.at(kHum), std::make_pair(std::string("mood"), std::string("tense")));

  std::vector<float> pcm;
  ASSERT_TRUE(sqed::ExtractBankEventPcm(bank, bank.events[1], pcm));
  ASSERT_EQ(pcm.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pcm[i], kStepSamples[i]) << i;
  ASSERT_TRUE(sqed::ExtractBankEventPcm(bank, bank.events[2], pcm));
  ASSERT_EQ(pcm.size(), 40u);
  EXPECT_NEAR(pcm[0], 3.0f / 32768.0f, 1e-7f);
  EXPECT_NEAR(pcm[39], 1.0f / 32768.0f, 1e-7f);
}

#endif  // SQ_WITH_BANK_READER

}  // namespace
