// libFuzzer target for Engine::LoadBank: any file must either load (and then
// play and unload cleanly) or be refused with the engine exactly as before.
#include <sonorquill/sonorquill.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/src/engine_state.h"
#include "engine/src/engine_testing.h"

namespace {

using Sonorquill::Engine;

struct Tables {
  std::uint32_t sounds, parameters, bindings, buses, ducks, states, variations, banks, voices;
};

Tables Capture() {
  const Sonorquill::EngineState* s = Sonorquill::testing::State();
  Tables t{};
  for (std::uint32_t i = 0; i < s->config.maxSounds; ++i) t.sounds += s->sounds[i].active.load();
  for (std::uint32_t i = 0; i < s->config.maxBanks; ++i) t.banks += s->banks[i].inUse;
  for (std::uint32_t i = 0; i < s->config.maxVoices; ++i) t.voices += s->voices[i].active.Load();
  t.parameters = s->parameterCount.load();
  t.bindings = s->rtpcBindingCount.load();
  t.buses = s->busCount.load();
  t.ducks = s->duckRuleCount.load();
  t.states = s->stateGroups.load()->count.load();
  t.variations = s->variationGroupCount.load();
  return t;
}

// One looping voice of an in-memory sound that must keep playing throughout.
void StartEngine() {
  Sonorquill::testing::SetManualMode(true);
  Sonorquill::EngineConfig config;
  config.maxVoices = 8;
  config.maxSounds = 64;
  config.maxStreams = 2;
  if (!Engine::Initialize(config)) std::abort();
  const std::string path = "/tmp/sq_fuzz_keeper_" + std::to_string(::getpid()) + ".wav";
  // 16-bit mono WAV, 480 frames of a constant.
  std::uint8_t wav[44 + 960] = {};
  auto le32 = [&](int at, std::uint32_t v) { std::memcpy(wav + at, &v, 4); };
  auto le16 = [&](int at, std::uint16_t v) { std::memcpy(wav + at, &v, 2); };
  std::memcpy(wav, "RIFF", 4);
  le32(4, sizeof wav - 8);
  std::memcpy(wav + 8, "WAVEfmt ", 8);
  le32(16, 16);
  le16(20, 1);
  le16(22, 1);
  le32(24, 48000);
  le32(28, 96000);
  le16(32, 2);
  le16(34, 16);
  std::memcpy(wav + 36, "data", 4);
  le32(40, 960);
  for (int i = 0; i < 480; ++i) le16(44 + 2 * i, 8192);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(wav, 1, sizeof wav, f);
  std::fclose(f);
  if (!Engine::RegisterSound("keeper", path.c_str(), true)) std::abort();
  std::remove(path.c_str());
  Engine::PostEvent("keeper");
  float block[2 * 64];
  Sonorquill::testing::RenderBlock(block, 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool started = false;
  static const std::string path = "/dev/shm/sq_fuzz_bank_" + std::to_string(::getpid()) + ".sqb";
  if (!started) {
    StartEngine();
    started = true;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  const Tables before = Capture();
  const std::uint32_t handle = Engine::LoadBank(path.c_str());
  float block[2 * 256];
  if (handle == 0) {
    const Tables after = Capture();
    if (std::memcmp(&before, &after, sizeof before) != 0) std::abort();  // a refused bank changed the engine
  } else {
    // A bank that loads must also play: post every event and group it names.
    // At most 6 posts, so the 8 voices never need to steal the keeper.
    const Sonorquill::EngineState* s = Sonorquill::testing::State();
    int posts = 0;
    for (std::uint32_t i = 0; i < s->config.maxSounds && posts < 4; ++i) {
      if (s->sounds[i].active.load() && s->sounds[i].bank == handle) {
        Engine::PostEvent3D(s->sounds[i].id, {1, 0, 2});
        ++posts;
      }
    }
    if (s->stateGroups.load()->count.load() > 0) Engine::PostEvent(s->stateGroups.load()->groups[0].id);
    if (s->variationGroupCount.load() > 0) Engine::PostEvent(s->variationGroups[0].id);
    Sonorquill::testing::RunStreamPass();
    Sonorquill::testing::RenderBlock(block, 256);
    Sonorquill::testing::RunStreamPass();
    Sonorquill::testing::RenderBlock(block, 256);
    Engine::UnloadBank(handle);
    Sonorquill::testing::RunStreamPass();
  }
  Sonorquill::testing::RenderBlock(block, 64);
  if (!Engine::IsVoiceActive(1) || block[0] < 0.2f) std::abort();  // the keeper voice was disturbed
  return 0;
}
