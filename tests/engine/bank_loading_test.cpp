// LoadBank / UnloadBank / RegisterSound: validation, capacity, publication.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "engine/src/engine_state.h"
#include "engine_fixture.h"
#include "tests/fifo_unblocker.h"

namespace sqtest {
namespace {

using Sonorquill::Engine;
using Sonorquill::ReadLe32;
using Sonorquill::ReadLe64;
using Sonorquill::WriteLe32;
using Sonorquill::WriteLe64;
using Sonorquill::WriteLeF32;

// The fixture adds nothing of its own to ManualEngineTest.
class BankLoadingTest : public ManualEngineTest {};

// Everything a bank can add, so every section is present (version 8).
TestBank FullBank() {
  // Seven events: music loops from frame 1000 with priority 80, packed is QOA-coded, river is
  // streamed, steps__v0/v1 are the variation members, and calm/storm are the state group's
  // targets. This covers every section of the bank.
  TestBank bank;
  TestEvent music{"music", Ramp(3000)};
  music.looping = true;
  music.bus = "music_bus";
  music.loopStart = 1000;
  music.priority = 80;
  TestEvent packed{"packed", Ramp(6000)};
  packed.qoa = true;
  TestEvent streamed{"river", Ramp(9000)};
  streamed.streamed = true;
  bank.events = {music, packed, streamed, {"steps__v0", Ramp(100)}, {"steps__v1", Ramp(100)},
                 {"calm", Ramp(200)},      {"storm", Ramp(200)}};
  bank.bindings.push_back({"music", "intensity", 0, {{0.0f, 0.0f}, {1.0f, 1.0f}}});
  bank.variations.push_back({"steps", 1, {"steps__v0", "steps__v1"}});
  bank.ducks.push_back({"dialog", "music_bus", 0.3f, 50.0f, 300.0f});
  bank.states.push_back({"weather", {{"fine", "calm"}, {"bad", "storm"}}, "fine", 250.0f});
  return bank;
}

// Compared byte for byte. All eight members are uint32, so the struct has no padding, and Snapshot
// zero-initialises it with t{}.
struct TableSnapshot {
  std::uint32_t activeSounds, parameters, bindings, buses, ducks, states, variations, banksInUse;
  bool operator==(const TableSnapshot& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

// Scans every sound and bank slot up to the configured capacity and reads each table's published
// count. Two equal snapshots therefore mean a failed load added or removed nothing.
TableSnapshot Snapshot() {
  const Sonorquill::EngineState* s = Sonorquill::testing::State();
  TableSnapshot t{};
  for (std::uint32_t i = 0; i < s->config.maxSounds; ++i) t.activeSounds += s->sounds[i].active.load();
  for (std::uint32_t i = 0; i < s->config.maxBanks; ++i) t.banksInUse += s->banks[i].inUse;
  t.parameters = s->parameterCount.load();
  t.bindings = s->rtpcBindingCount.load();
  t.buses = s->busCount.load();
  t.ducks = s->duckRuleCount.load();
  t.states = s->stateGroups.load()->count.load();
  t.variations = s->variationGroupCount.load();
  return t;
}

// Linear search over the active slots only; returns null when no active sound has that id.
const Sonorquill::SoundRecord* FindSound(std::uint32_t id) {
  const Sonorquill::EngineState* s = Sonorquill::testing::State();
  for (std::uint32_t i = 0; i < s->config.maxSounds; ++i) {
    if (s->sounds[i].active.load() && s->sounds[i].id == id) return &s->sounds[i];
  }
  return nullptr;
}

TEST_F(BankLoadingTest, PublishesEveryRecordOfTheBank) {
  ASSERT_TRUE(Init());
  const auto handle = Load(FullBank(), "full.sqb");
  ASSERT_EQ(handle, 1u);
  const Sonorquill::SoundRecord* music = FindSound(Id("music"));
  ASSERT_NE(music, nullptr);
  EXPECT_STREQ(music->name, "music");
  EXPECT_EQ(music->frames, 3000u);
  EXPECT_EQ(music->looping, 1);
  EXPECT_EQ(music->loopStart, 1000u);
  EXPECT_EQ(music->priority, 80);
  EXPECT_EQ(music->bus, Id("music_bus"));
  EXPECT_EQ(music->bank, handle);
  ASSERT_NE(music->samples, nullptr);
  const auto ramp = Ramp(3000);
  EXPECT_EQ(std::memcmp(music->samples, ramp.data(), ramp.size() * 4), 0);
  // Sample data must start on a 16-byte boundary.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(music->samples) % 16, 0u);

  const Sonorquill::SoundRecord* packed = FindSound(Id("packed"));
  ASSERT_NE(packed, nullptr);
  // An event that gives no priority gets 50.
  EXPECT_EQ(packed->priority, 50);  // not given
  // QOA is lossy, so the loaded samples are compared with the ramp after an encode/decode round
  // trip at 48 kHz, not with the ramp itself.
  const auto decoded = QoaRoundTrip(Ramp(6000), 48000);
  EXPECT_EQ(std::memcmp(packed->samples, decoded.data(), decoded.size() * 4), 0);

  const Sonorquill::SoundRecord* river = FindSound(Id("river"));
  ASSERT_NE(river, nullptr);
  // A streamed event keeps no samples in memory; the bank's file stays open so they can be read
  // later.
  EXPECT_EQ(river->samples, nullptr);
  EXPECT_EQ(river->streamed, 1);

  const Sonorquill::EngineState* s = Sonorquill::testing::State();
  EXPECT_NE(s->banks[0].file, nullptr);  // kept for streaming
  EXPECT_EQ(s->parameterCount.load(), 1u);
  EXPECT_STREQ(s->parameters[0].name, "intensity");
  EXPECT_EQ(s->rtpcBindingCount.load(), 1u);
  EXPECT_EQ(s->rtpcBindings[0].ownerBank, handle);
  EXPECT_EQ(s->busCount.load(), 2u);
  EXPECT_EQ(s->duckRuleCount.load(), 1u);
  EXPECT_FLOAT_EQ(s->duckRules[0].gain, 0.3f);
  EXPECT_EQ(s->stateGroups.load()->count.load(), 1u);
  EXPECT_EQ(s->stateGroups.load()->groups[0].appliedValue, Id("fine"));
  EXPECT_FLOAT_EQ(s->stateGroups.load()->groups[0].fadeMs, 250.0f);
  EXPECT_EQ(s->variationGroupCount.load(), 1u);
  EXPECT_EQ(s->variationGroups[0].mode, 1u);
}

TEST_F(BankLoadingTest, SameBankTwiceFailsAndKeepsTheFirst) {
  ASSERT_TRUE(Init());
  const std::string path = WriteBank(FullBank(), "twice.sqb");
  ASSERT_EQ(Engine::LoadBank(path.c_str()), 1u);
  const TableSnapshot before = Snapshot();
  // A second load of the same path returns 0 and leaves every table as it was.
  EXPECT_EQ(Engine::LoadBank(path.c_str()), 0u);
  EXPECT_TRUE(Snapshot() == before);
}

TEST_F(BankLoadingTest, CapacityIsCheckedBeforeAnythingChanges) {
  struct Case {
    const char* what;
    std::function<void(Sonorquill::EngineConfig&)> shrink;
  };
  // Each case lowers one limit so that, once a slot is taken below, the full bank no longer fits.
  // For example, with maxSounds 6 and the one sound of the small bank already loaded, only 5 slots
  // remain for the bank's 7 events.
  const Case cases[] = {
      {"sounds", [](Sonorquill::EngineConfig& c) { c.maxSounds = 6; }},
      {"parameters", [](Sonorquill::EngineConfig& c) { c.maxParameters = 1; }},
      {"bindings", [](Sonorquill::EngineConfig& c) { c.maxRtpcBindings = 1; }},
      {"buses", [](Sonorquill::EngineConfig& c) { c.maxBuses = 2; }},
      {"duck rules", [](Sonorquill::EngineConfig& c) { c.maxDuckRules = 1; }},
      {"state groups", [](Sonorquill::EngineConfig& c) { c.maxStateGroups = 1; }},
  };
  for (const auto& c : cases) {
    Sonorquill::EngineConfig config = DefaultConfig();
    c.shrink(config);
    ASSERT_TRUE(Init(config));
    // Take one slot of the resource first, so the full bank no longer fits.
    Engine::SetParameter(Id("other"), 1.0f);
    const Sonorquill::RtpcPoint point{};
    Engine::AddRtpcBinding(1, Id("other"), Sonorquill::RtpcTarget::Volume, &point, 1);
    Engine::SetBusVolume(Id("other_bus"), 1.0f);
    TestBank small;
    small.events.push_back({"x", Ramp(10)});
    TestBank ducking;
    ducking.events.push_back({"y", Ramp(10)});
    ducking.ducks.push_back({"a", "b", 0.5f, 10.0f, 10.0f});
    ducking.states.push_back({"g", {{"v", "y"}}, "v", 10.0f});
    // The duck-rule and state-group limits can only be filled by a bank that holds a duck rule and
    // a state group.
    if (std::string(c.what) == "duck rules" || std::string(c.what) == "state groups") {
      ASSERT_NE(Load(ducking, std::string("pre_") + c.what), 0u) << c.what;
    } else {
      ASSERT_NE(Load(small, std::string("pre_") + c.what), 0u) << c.what;
    }
    const TableSnapshot before = Snapshot();
    EXPECT_EQ(Load(FullBank(), std::string("cap_") + c.what), 0u) << c.what;
    EXPECT_TRUE(Snapshot() == before) << c.what;
    // The engine is shut down so that the next case's Init can apply its own config.
    Engine::Shutdown();
  }
}

TEST_F(BankLoadingTest, UnloadRemovesWhatTheBankAddedAndReusesTheHandle) {
  ASSERT_TRUE(Init());
  TestBank other;
  // The constant 0.5 loop in the other bank shows whether unloading the full bank leaves that bank
  // playing.
  TestEvent hum{"hum", Constant(4096, 0.5f, 0.5f)};
  hum.looping = true;
  other.events.push_back(hum);
  ASSERT_EQ(Load(other, "other.sqb"), 1u);
  const auto full = Load(FullBank(), "full2.sqb");
  ASSERT_EQ(full, 2u);
  const auto humVoice = Engine::PostEventHandle("hum");
  const auto musicVoice = Engine::PostEventHandle("music");
  // The voices are rendered once so they are really running before the unload.
  Render(64);
  ASSERT_TRUE(Engine::IsVoiceActive(musicVoice));
  Engine::UnloadBank(full);
  EXPECT_FALSE(Engine::IsVoiceActive(musicVoice));
  EXPECT_TRUE(Engine::IsVoiceActive(humVoice));
  const Sonorquill::EngineState* s = Sonorquill::testing::State();
  EXPECT_EQ(s->duckRuleCount.load(), 0u);
  EXPECT_EQ(s->rtpcBindingCount.load(), 0u);
  EXPECT_EQ(s->stateGroups.load()->count.load(), 0u);
  EXPECT_EQ(s->variationGroupCount.load(), 0u);
  EXPECT_EQ(s->busCount.load(), 2u);        // buses stay registered
  EXPECT_EQ(s->parameterCount.load(), 1u);  // and parameters
  EXPECT_EQ(FindSound(Id("music")), nullptr);
  // The first output sample is hum's 0.5 alone, so the unloaded music adds nothing.
  EXPECT_FLOAT_EQ(Render(64)[0], 0.5f);
  // Handle 2, freed by the unload, is given out again.
  EXPECT_EQ(Load(FullBank(), "full3.sqb"), 2u);
  // Handle 0 and an unused handle are accepted and do nothing.
  Engine::UnloadBank(0);
  Engine::UnloadBank(99);
  Engine::UnloadAllBanks();
  EXPECT_EQ(Snapshot().activeSounds, 0u);
  EXPECT_EQ(Snapshot().banksInUse, 0u);
}

// One corruption of a valid bank per case; each must be refused with the
// engine left exactly as before.
struct Corruption {
  const char* what;
  std::function<void(std::vector<std::uint8_t>&)> apply;
};

// Reads a 64-bit little-endian value; at header bytes 40, 48, 56, 64, 72 and 80 these are the
// offsets of the binding, variation, bus, duck, loop and state sections.
std::uint64_t Word(const std::vector<std::uint8_t>& b, std::size_t at) { return ReadLe64(b.data() + at); }
// Event records are 32 bytes long and start at byte 88, so event 2 is at 152. The cases below use
// +0 for the id, +8 for the data offset, +16 for the frame count and +28 for the codec.
std::size_t EventAt(int i) { return 88 + 32 * static_cast<std::size_t>(i); }

TEST_F(BankLoadingTest, MalformedBanksAreRefusedWithoutChange) {
  const std::vector<std::uint8_t> good = FullBank().Build();
  const Corruption cases[] = {
      {"magic", [](auto& b) { b[0] = 'X'; }},
      {"version 0", [](auto& b) { WriteLe32(b.data() + 4, 0); }},
      {"version 9", [](auto& b) { WriteLe32(b.data() + 4, 9); }},
      {"rate", [](auto& b) { WriteLe32(b.data() + 8, 44100); }},
      {"channels", [](auto& b) { WriteLe32(b.data() + 12, 1); }},
      {"no events", [](auto& b) { WriteLe32(b.data() + 16, 0); }},
      {"too many events", [](auto& b) { WriteLe32(b.data() + 16, 100000); }},
      {"truncated header", [](auto& b) { b.resize(30); }},
      {"codec", [](auto& b) { WriteLe32(b.data() + EventAt(0) + 28, 2); }},
      {"zero frames", [](auto& b) { WriteLe64(b.data() + EventAt(0) + 16, 0); }},
      {"unaligned data", [](auto& b) { WriteLe64(b.data() + EventAt(0) + 8, Word(b, EventAt(0) + 8) + 2); }},
      {"data past end", [](auto& b) { WriteLe64(b.data() + EventAt(0) + 16, 1u << 30); }},
      {"offset past end", [](auto& b) { WriteLe64(b.data() + EventAt(0) + 8, b.size() + 16); }},
      {"duplicate id", [](auto& b) { std::memcpy(b.data() + EventAt(1), b.data() + EventAt(0), 4); }},
      {"rtpc count 0", [](auto& b) { WriteLe32(b.data() + Word(b, 40), 0); }},
      {"rtpc count 1025", [](auto& b) { WriteLe32(b.data() + Word(b, 40), 1025); }},
      {"rtpc target", [](auto& b) { WriteLe32(b.data() + Word(b, 40) + 8 + 8, 2); }},
      {"rtpc points 9", [](auto& b) { WriteLe32(b.data() + Word(b, 40) + 8 + 12, 9); }},
      {"rtpc point not finite", [](auto& b) { WriteLeF32(b.data() + Word(b, 40) + 8 + 20, NAN); }},
      {"rtpc past end", [](auto& b) { WriteLe64(b.data() + 40, b.size() - 4); }},
      {"variation members 1", [](auto& b) { WriteLe32(b.data() + Word(b, 48) + 8 + 8, 1); }},
      {"variation mode", [](auto& b) { WriteLe32(b.data() + Word(b, 48) + 8 + 4, 2); }},
      {"variation member unknown", [](auto& b) { WriteLe32(b.data() + Word(b, 48) + 8 + 16, 12345); }},
      {"bus count 0", [](auto& b) { WriteLe32(b.data() + Word(b, 56), 0); }},
      {"bus count above events", [](auto& b) { WriteLe32(b.data() + Word(b, 56), 8); }},
      {"duck count 0", [](auto& b) { WriteLe32(b.data() + Word(b, 64), 0); }},
      {"duck source 0", [](auto& b) { WriteLe32(b.data() + Word(b, 64) + 8, 0); }},
      {"duck gain", [](auto& b) { WriteLeF32(b.data() + Word(b, 64) + 8 + 8, 1.5f); }},
      {"loop start", [](auto& b) { WriteLe64(b.data() + Word(b, 72) + 8 + 8, 3000); }},
      {"loop event", [](auto& b) { WriteLe32(b.data() + Word(b, 72) + 8, 777); }},
      {"loop count 0", [](auto& b) { WriteLe32(b.data() + Word(b, 72), 0); }},
      {"state values 0", [](auto& b) { WriteLe32(b.data() + Word(b, 80) + 8 + 12, 0); }},
      {"state values 9", [](auto& b) { WriteLe32(b.data() + Word(b, 80) + 8 + 12, 9); }},
      {"state member unknown", [](auto& b) { WriteLe32(b.data() + Word(b, 80) + 8 + 48, 4242); }},
      {"state group is an event", [](auto& b) { WriteLe32(b.data() + Word(b, 80) + 8, Id("music")); }},
      {"state count 0", [](auto& b) { WriteLe32(b.data() + Word(b, 80), 0); }},
      {"qoa stream", [](auto& b) {
         // Overwrites the first 16 bytes of data of each event whose codec field reads 1 with a
         // filler byte.
         for (int i = 0; i < 7; ++i) {
           const std::uint8_t* e = b.data() + EventAt(i);
           if (ReadLe32(e + 28) == 1) std::memset(b.data() + ReadLe64(e + 8), 0x5a, 16);
         }
       }},
  };
  ASSERT_TRUE(Init());
  TestBank keeper;
  TestEvent hum{"hum", Constant(4096, 0.5f, 0.5f)};
  hum.looping = true;
  keeper.events.push_back(hum);
  ASSERT_NE(Load(keeper, "keeper.sqb"), 0u);
  Engine::PostEvent("hum");
  Render(64);
  // The uncorrupted bank loads, so each refusal below comes from its corruption alone.
  ASSERT_NE(Load(FullBank(), "sanity.sqb"), 0u);  // the uncorrupted bank loads
  // The bank is unloaded before the snapshot, so the parameters and buses it leaves behind are
  // already part of the state each bad load must match.
  Engine::UnloadBank(2);                           // (its parameters and buses stay)
  const TableSnapshot before = Snapshot();
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    c.apply(bytes);
    // The same path is rewritten for every case.
    const std::string path = TempPath("bad.sqb");
    paths_.push_back(path);
    ASSERT_TRUE(TestBank::WriteBytes(path, bytes));
    EXPECT_EQ(Engine::LoadBank(path.c_str()), 0u) << c.what;
    EXPECT_TRUE(Snapshot() == before) << c.what;
    // The other bank's 0.5 loop is still the output after each refused load.
    EXPECT_FLOAT_EQ(Render(64)[0], 0.5f) << c.what;  // the other bank keeps playing
  }
}

// A streamed event is refused in a version 1 bank but accepted in version 2.
TEST_F(BankLoadingTest, Version1WithAStreamedEventIsRefused) {
  ASSERT_TRUE(Init());
  TestBank bank;
  TestEvent river{"river", Ramp(100)};
  river.streamed = true;
  bank.events.push_back(river);
  bank.forceVersion = 1;
  EXPECT_EQ(Load(bank, "v1.sqb"), 0u);
  bank.forceVersion = 2;
  EXPECT_NE(Load(bank, "v2.sqb"), 0u);
}

// A 16-bit mono WAV file at `rate`.
std::string WriteWav(const std::string& path, const std::vector<std::int16_t>& samples, std::uint32_t rate) {
  // The header is the canonical 44 bytes: format 1, one channel, byte rate rate*2, block align 2,
  // 16 bits. For 4800 samples the file is 9644 bytes, the RIFF size is 9636 and the data size is
  // 9600.
  std::vector<std::uint8_t> b(44 + samples.size() * 2);
  std::memcpy(b.data(), "RIFF", 4);
  WriteLe32(b.data() + 4, static_cast<std::uint32_t>(b.size() - 8));
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  WriteLe32(b.data() + 16, 16);
  Sonorquill::WriteLe16(b.data() + 20, 1);
  Sonorquill::WriteLe16(b.data() + 22, 1);
  WriteLe32(b.data() + 24, rate);
  WriteLe32(b.data() + 28, rate * 2);
  Sonorquill::WriteLe16(b.data() + 32, 2);
  Sonorquill::WriteLe16(b.data() + 34, 16);
  std::memcpy(b.data() + 36, "data", 4);
  WriteLe32(b.data() + 40, static_cast<std::uint32_t>(samples.size() * 2));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The cast to uint16 keeps the two's-complement bits of negative samples.
    Sonorquill::WriteLe16(b.data() + 44 + 2 * i, static_cast<std::uint16_t>(samples[i]));
  }
  TestBank::WriteBytes(path, b);
  return path;
}

TEST_F(BankLoadingTest, RegisterSound) {
#if defined(SQ_ENGINE_NO_SDL)
  GTEST_SKIP() << "this build has no WAV decoder";
#endif
  ASSERT_TRUE(Init());
  const std::string wav = TempPath("tone.wav");
  const std::string empty = TempPath("empty.wav");
  paths_.push_back(wav);
  paths_.push_back(empty);
  // 16384/32768 = 0.5, which the mono sound produces on both output channels below.
  WriteWav(wav, std::vector<std::int16_t>(4800, 16384), 48000);
  WriteWav(empty, {}, 48000);
  const auto before = Engine::DebugAllocationCount();
  // An empty file, a missing file and a null name each fail, and no sound slot is taken.
  EXPECT_FALSE(Engine::RegisterSound("nothing", empty.c_str(), false));
  EXPECT_FALSE(Engine::RegisterSound("nothing", "/no/such/file.wav", false));
  EXPECT_FALSE(Engine::RegisterSound(nullptr, wav.c_str(), false));
  EXPECT_EQ(Snapshot().activeSounds, 0u);
  (void)before;

  ASSERT_TRUE(Engine::RegisterSound("tone", wav.c_str(), true));
  // A second registration under the same name is refused.
  EXPECT_FALSE(Engine::RegisterSound("tone", wav.c_str(), true));
  const Sonorquill::SoundRecord* tone = FindSound(Id("tone"));
  ASSERT_NE(tone, nullptr);
  EXPECT_EQ(tone->frames, 4800u);
  // Owning its samples and having bank 0 mark a registered sound rather than a bank event.
  EXPECT_EQ(tone->ownsSamples, 1);
  EXPECT_EQ(tone->bank, 0u);
  Engine::PostEvent("tone");
  const auto out = Render(64);
  EXPECT_NEAR(out[0], 0.5f, 1e-4);
  EXPECT_NEAR(out[1], 0.5f, 1e-4);

  // A bank event of the same name is refused; the registered sound survives unloading.
  TestBank bank;
  bank.events.push_back({"tone", Ramp(10)});
  // A bank is refused when one of its events has the name of a registered sound.
  EXPECT_EQ(Load(bank, "tone.sqb"), 0u);
  bank.events[0].name = "tone2";
  ASSERT_EQ(Load(bank, "tone2.sqb"), 1u);
  // The reverse also holds: a name already used by a bank event cannot be registered.
  EXPECT_FALSE(Engine::RegisterSound("tone2", wav.c_str(), false));
  Engine::UnloadAllBanks();
  // UnloadAllBanks keeps registered sounds.
  EXPECT_NE(FindSound(Id("tone")), nullptr);
}

// A FIFO named like a bank fails the load at once instead of waiting for a
// writer; a folder fails too.
TEST_F(BankLoadingTest, OnlyRegularFilesLoadAndNothingBlocks) {
  ASSERT_TRUE(Init());
  FifoUnblocker fifo(TempPath("x.sqb"));
  ASSERT_TRUE(fifo.Ok());
  std::uint32_t handle = 99;
  // Loading a FIFO must return within 2 seconds instead of waiting for a writer.
  EXPECT_LT(FifoUnblocker::Seconds([&] { handle = Engine::LoadBank(fifo.Path().c_str()); }), 2.0);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(Engine::LoadBank("/tmp"), 0u);
  TestBank bank;
  bank.events.push_back({"fine", Ramp(10)});
  // Handle 1 is still free because neither refusal took a slot.
  EXPECT_EQ(Load(bank, "regular.sqb"), 1u);  // the slot the refusals left free
}

// A 32-bit float stereo WAV file (format 3) at `rate`.
std::string WriteFloatWav(const std::string& path, const std::vector<float>& stereo, std::uint32_t rate) {
  // Float WAV header: format 3, two channels, byte rate rate*8, block align 8, 32 bits. 480 frames
  // are 960 floats, giving 3840 data bytes.
  std::vector<std::uint8_t> b(44 + stereo.size() * 4);
  std::memcpy(b.data(), "RIFF", 4);
  WriteLe32(b.data() + 4, static_cast<std::uint32_t>(b.size() - 8));
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  WriteLe32(b.data() + 16, 16);
  Sonorquill::WriteLe16(b.data() + 20, 3);
  Sonorquill::WriteLe16(b.data() + 22, 2);
  WriteLe32(b.data() + 24, rate);
  WriteLe32(b.data() + 28, rate * 8);
  Sonorquill::WriteLe16(b.data() + 32, 8);
  Sonorquill::WriteLe16(b.data() + 34, 32);
  std::memcpy(b.data() + 36, "data", 4);
  WriteLe32(b.data() + 40, static_cast<std::uint32_t>(stereo.size() * 4));
  for (std::size_t i = 0; i < stereo.size(); ++i) WriteLeF32(b.data() + 44 + 4 * i, stereo[i]);
  TestBank::WriteBytes(path, b);
  return path;
}

// Absurd header rates are refused before any conversion; every rate that is
// accepted converts to the right length (SDL's converter, fed whole files at
// once, overran its buffers at large ratios).
TEST_F(BankLoadingTest, RegisterSoundRefusesAbsurdRatesAndConvertsTheRest) {
#if defined(SQ_ENGINE_NO_SDL)
  GTEST_SKIP() << "this build has no WAV decoder";
#endif
  struct Case {
    std::uint32_t rate;
    std::size_t samples;
    bool accepted;
  };
  // Rates 1, 2, 999 and above 768000 are refused; 1000, 44100 and 768000 are accepted at 0.1 s of
  // samples each, except 1000 Hz at 0.5 s.
  const Case cases[] = {{1, 4000, false},       {2, 4000, false},      {999, 4000, false},
                        {768001, 4000, false},  {2147483647u, 4000, false},
                        {1000, 500, true},      {44100, 4410, true},   {768000, 76800, true}};
  ASSERT_TRUE(Init());
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "rate" + std::to_string(n++);
    const std::string wav = TempPath(name + ".wav");
    paths_.push_back(wav);
    WriteWav(wav, std::vector<std::int16_t>(c.samples, 8192), c.rate);
    EXPECT_EQ(Engine::RegisterSound(name.c_str(), wav.c_str(), false), c.accepted) << c.rate;
    const Sonorquill::SoundRecord* sound = FindSound(Id(name));
    if (!c.accepted) {
      EXPECT_EQ(sound, nullptr) << c.rate;
      continue;
    }
    ASSERT_NE(sound, nullptr) << c.rate;
    // 0.1 s (0.5 s at 1 kHz) at the engine's 48 kHz, within the resampler's edges.
    const double expected = 48000.0 * static_cast<double>(c.samples) / c.rate;
    EXPECT_NEAR(static_cast<double>(sound->frames), expected, 64.0) << c.rate;
    // The middle of a constant signal stays that constant.
    EXPECT_NEAR(sound->samples[sound->frames], 0.25f, 0.01f) << c.rate;
  }
}

// NaN and infinity in a float WAV become silence where they were.
// The flags ("rd wr ... hg") of the mapping that holds `address`, from
// /proc/self/smaps; empty when no mapping holds it.
std::string MappingFlags(const void* address) {
  std::FILE* smaps = std::fopen("/proc/self/smaps", "r");
  // Returns empty if smaps cannot be opened.
  if (smaps == nullptr) return "";
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  char line[512];
  bool inside = false;
  std::string flags;
  // Reading stops at the first VmFlags line found inside the matching mapping.
  while (flags.empty() && std::fgets(line, sizeof line, smaps) != nullptr) {
    unsigned long start = 0;
    unsigned long end = 0;
    // A mapping header line begins with a hex "start-end" range whose dash comes before the first
    // space. Field lines such as "Size: ..." fail this test, so only a new header changes
    // `inside`.
    if (std::sscanf(line, "%lx-%lx ", &start, &end) == 2 && std::strchr(line, '-') < std::strchr(line, ' ')) {
      inside = start <= at && at < end;
    } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
      // The text after "VmFlags:" keeps its leading space, so the caller can look for " hg".
      flags = line + 8;
    }
  }
  std::fclose(smaps);
  return flags;
}

// A bank's sample block of megabytes asks for huge pages, so that a thousand
// voices each reading their own sound do not outrun the TLB. (x86-64 only:
// the arm64 tests run under an emulator that keeps such advice to itself.)
TEST_F(BankLoadingTest, LargeSampleBlockAsksForHugePages) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "emulated";
#endif
  std::FILE* setting = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
  // Skipped when the kernel offers no transparent huge page setting.
  if (setting == nullptr) GTEST_SKIP() << "this kernel has no huge pages on request";
  std::fclose(setting);
  // On by default; a game that finds them costly turns the hint off.
  for (const bool hugePages : {true, false}) {
    Sonorquill::EngineConfig config = DefaultConfig();
    config.hugePages = hugePages;
    ASSERT_TRUE(Init(config));
    TestBank probe;
    // 700000 frames of two 4-byte channels come to 5.6 MB, so the block holds at least one whole 2
    // MiB page.
    probe.events.push_back(TestEvent{"big", Constant(700000, 0.25f, -0.25f)});  // 5.6 MB
    const auto probeHandle = Load(probe, hugePages ? "huge_pages.sqb" : "no_huge_pages.sqb");
    ASSERT_NE(probeHandle, 0u);
    const void* block = Sonorquill::testing::State()->banks[probeHandle - 1].memory;
    ASSERT_NE(block, nullptr);
    constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
    // The block start is rounded up to the next 2 MiB boundary: a block at 0x7f0000100000 is
    // checked at 0x7f0000200000, which lies inside the block.
    const auto firstWhole = (reinterpret_cast<std::uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    // The " hg" flag must appear when the hint is on and be missing when it is off.
    EXPECT_EQ(MappingFlags(reinterpret_cast<const void*>(firstWhole)).find(" hg") != std::string::npos, hugePages);
    // Nothing changes for the sound itself.
    Engine::PostEventHandle("big");
    const auto out = Render(256);
    const auto first = std::find_if(out.begin(), out.end(), [](float x) { return x != 0.0f; });
    // At least two samples must follow the first non-silent one so that both channels can be read.
    ASSERT_LT(first + 1, out.end());
    EXPECT_EQ(first[0], 0.25f);
    EXPECT_EQ(first[1], -0.25f);
    if (!hugePages) break;
    // The engine is shut down before the second pass re-initialises it with the hint off.
    Engine::Shutdown();
  }
}

TEST_F(BankLoadingTest, RegisterSoundZeroesNonFiniteSamples) {
#if defined(SQ_ENGINE_NO_SDL)
  GTEST_SKIP() << "this build has no WAV decoder";
#endif
  ASSERT_TRUE(Init());
  std::vector<float> stereo(2 * 480, 0.25f);
  // Indices 200 and 201 are both channels of frame 100; 501 is the right channel of frame 250.
  stereo[200] = std::nanf("");
  stereo[201] = INFINITY;
  stereo[501] = -INFINITY;
  const std::string wav = WriteFloatWav(TempPath("nan.wav"), stereo, 48000);
  paths_.push_back(wav);
  ASSERT_TRUE(Engine::RegisterSound("nan", wav.c_str(), false));
  const Sonorquill::SoundRecord* sound = FindSound(Id("nan"));
  ASSERT_NE(sound, nullptr);
  ASSERT_EQ(sound->frames, 480u);
  for (std::size_t i = 0; i < stereo.size(); ++i) {
    const bool poisoned = i == 200 || i == 201 || i == 501;
    // Only the three poisoned samples become 0; every other one keeps its 0.25.
    EXPECT_EQ(sound->samples[i], poisoned ? 0.0f : 0.25f) << i;
  }
}

}  // namespace
}  // namespace sqtest
