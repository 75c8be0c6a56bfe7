// Lookups the engine makes per call at a large configuration: 4,096 voices
// playing and 4,096 sounds loaded.
//   voice handle -> voice: IsVoiceActive (control thread) and the mixer's
//     execution of a set-position command (StopVoice takes the same path);
//   event id -> sound: what StartVoice and the profiler do for every post.
// Half of the handles asked for are stale (their voices ended), as in a game
// that polls handles it kept. Figures are nanoseconds per lookup.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/src/engine_state.h"
#include "engine/src/engine_testing.h"
#include "tests/engine/test_bank_writer.h"

namespace {

using Sonorquill::Engine;

constexpr std::uint32_t kVoices = 4096;
constexpr std::uint32_t kSounds = 4096;

std::string g_bankPath;
std::vector<std::uint64_t> g_handles;  // live and stale, interleaved

void WriteBank() {
  sqtest::TestBank bank;
  for (std::uint32_t k = 0; k < kSounds; ++k) {
    sqtest::TestEvent e{"sound" + std::to_string(k), sqtest::Constant(64, 0.01f, 0.01f)};
    e.looping = true;
    bank.events.push_back(e);
  }
  g_bankPath = sqtest::TempPath("lookup_bench.sqb");
  bank.Write(g_bankPath);
}

// 4,096 voices playing; as many handles of voices that have ended.
void Start() {
  Sonorquill::testing::SetManualMode(true);
  Sonorquill::EngineConfig config;
  config.maxVoices = kVoices;
  config.maxSounds = kSounds;
  config.commandQueueSize = 4 * kVoices;
  Engine::Initialize(config);
  Engine::LoadBank(g_bankPath.c_str());
  std::vector<float> out(2 * 64);
  g_handles.clear();
  for (std::uint32_t i = 0; i < kVoices; ++i) {
    const std::uint64_t stale = Engine::PostEventHandle(sqtest::Id("sound" + std::to_string(i)));
    Engine::StopVoice(stale, 0.0f);
    g_handles.push_back(stale);
    g_handles.push_back(Engine::PostEventHandle(sqtest::Id("sound" + std::to_string(i))));
  }
  Sonorquill::testing::RenderBlock(out.data(), 64);
  // Shuffled so no lookup gets a cache-friendly order.
  std::uint32_t x = 0x9e3779b9u;
  for (std::size_t i = g_handles.size() - 1; i > 0; --i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    std::swap(g_handles[i], g_handles[x % (i + 1)]);
  }
}

void BM_IsVoiceActive(benchmark::State& state) {
  Start();
  std::size_t i = 0;
  std::uint32_t live = 0;
  for (auto _ : state) {
    live += Engine::IsVoiceActive(g_handles[i]) ? 1 : 0;
    i = (i + 1) % g_handles.size();
  }
  benchmark::DoNotOptimize(live);
  if (Engine::ActiveVoiceCount() != kVoices) state.SkipWithError("not every voice plays");
  Engine::Shutdown();
}

void BM_SetPositionCommand(benchmark::State& state) {
  Start();
  Sonorquill::EngineState& s = *Sonorquill::testing::State();
  Sonorquill::Command command{};
  command.type = Sonorquill::kCommandSetPosition;
  command.hasPosition = 1;
  std::size_t i = 0;
  for (auto _ : state) {
    command.handle = g_handles[i];
    Sonorquill::ExecuteCommand(s, command);
    i = (i + 1) % g_handles.size();
  }
  Engine::Shutdown();
}

void BM_FindSoundById(benchmark::State& state) {
  Start();
  const Sonorquill::EngineState& s = *Sonorquill::testing::State();
  std::vector<std::uint32_t> ids;
  for (std::uint32_t k = 0; k < kSounds; ++k) ids.push_back(sqtest::Id("sound" + std::to_string((k * 2654435761u) % kSounds)));
  std::size_t i = 0;
  const Sonorquill::SoundRecord* found = nullptr;
  for (auto _ : state) {
    found = Sonorquill::FindActiveSound(s, ids[i]);
    benchmark::DoNotOptimize(found);
    i = (i + 1) % ids.size();
  }
  Engine::Shutdown();
}

BENCHMARK(BM_IsVoiceActive)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SetPositionCommand)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FindSoundById)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  WriteBank();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(g_bankPath.c_str());
  return 0;
}
