// Mixing throughput of the engine against OpenAL Soft on the same workload:
// N in-memory voices at slightly different pitches, 1,024-frame blocks,
// 48 kHz, rendered without a device (the engine's test entry, OpenAL Soft's
// loopback device with the linear resampler). Rows: 2D, 3D panned, 3D
// binaural (OpenAL Soft: HRTF on). Figures are voice-seconds mixed per
// CPU-second ("voice_s_per_cpu_s"), medians of 5 repetitions.
// Run pinned for stable figures: taskset -c 1 ./engine_mix_bench
//
// Also: the cost of a streamed voice (PCM and QOA, mixer plus streaming
// pass, which decodes the QOA frames of several voices side by side), the 2D case with 1,024 distinct sounds (every voice its own sound,
// 96 MB of samples: nothing stays in cache, where the 16 shared sounds above
// always do), and the engine's memory for the default configuration.
// Per voice-frame: ns = 1e9 / (voice_s_per_cpu_s x 48000).
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/src/engine_state.h"
#include "engine/src/engine_testing.h"
#include "tests/engine/test_bank_writer.h"

namespace {

using Sonorquill::Engine;

// Sample rate used for every bank, every OpenAL buffer and every counter.
constexpr std::uint32_t kRate = 48000;
// Frames rendered per timed iteration. At 48 kHz one block is about 21.3 ms of audio.
constexpr std::uint32_t kBlock = 1024;
constexpr int kSounds = 16;
constexpr int kSoundFrames = kRate;  // one second each

// Names a benchmark row. k3D and kBinaural both post positioned voices; only kBinaural turns on
// the engine's binaural option or OpenAL Soft's HRTF.
enum Mode { k2D = 0, k3D = 1, kBinaural = 2 };

// 16 pitches between 0.98 and 1.0175.
float Pitch(int voice) { return 0.98f + 0.0025f * static_cast<float>(voice % kSounds); }

// Places voice i on a ring of radius 5 in the x-z plane, 0.61 rad further round per voice, with a
// small height between -0.5 and 0.5. Voice 0 sits at (5, 0, 0).
Sonorquill::Vec3 Where(int voice) {
  const float angle = 0.61f * static_cast<float>(voice);
  return Sonorquill::Vec3{5.0f * std::cos(angle), 0.5f * std::sin(3.0f * angle), 5.0f * std::sin(angle)};
}

// Deterministic xorshift noise, one second long, seeded per sound so the sounds differ. Each value
// is the low 16 bits mapped to [-1, 1) and scaled to [-0.1, 0.1). Stereo doubles the length to
// 96,000 floats.
std::vector<float> Noise(int seed, bool stereo) {
  std::vector<float> s(static_cast<std::size_t>(kSoundFrames) * (stereo ? 2 : 1));
  std::uint32_t x = 0x12345u + static_cast<std::uint32_t>(seed) * 7919u;
  for (auto& v : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = (static_cast<float>(x & 0xffff) / 32768.0f - 1.0f) * 0.1f;
  }
  return s;
}

// --------------------------------------------------------------- the engine

std::string g_bankPath;
std::string g_distinctBankPath;
constexpr int kDistinctSounds = 1024;
// The 1,024 sounds together hold about 98 million bytes of samples.
constexpr int kDistinctFrames = 12000;  // 0.25 s, 96 KB each

// Each of the 16 noise signals goes into the bank three times: in memory as "s<k>", streamed PCM
// as "pcm<k>" and streamed QOA as "qoa<k>". All of them loop, so no voice ends during a run. The
// benchmarks choose among them by name prefix.
void WriteBenchBank() {
  sqtest::TestBank bank;
  for (int k = 0; k < kSounds; ++k) {
    sqtest::TestEvent e{"s" + std::to_string(k), Noise(k, true)};
    e.looping = true;
    bank.events.push_back(e);
    sqtest::TestEvent streamed{"pcm" + std::to_string(k), Noise(k, true)};
    streamed.streamed = true;
    streamed.looping = true;
    bank.events.push_back(streamed);
    sqtest::TestEvent packed{"qoa" + std::to_string(k), Noise(k, true)};
    packed.streamed = true;
    packed.looping = true;
    packed.qoa = true;
    bank.events.push_back(packed);
  }
  g_bankPath = sqtest::TempPath("mix_bench.sqb");
  bank.Write(g_bankPath);
}

void WriteDistinctBank() {
  sqtest::TestBank bank;
  for (int k = 0; k < kDistinctSounds; ++k) {
    std::vector<float> samples = Noise(k, true);
    // Cuts the one-second noise down to kDistinctFrames stereo frames (2 × 12,000 floats).
    samples.resize(2 * kDistinctFrames);
    sqtest::TestEvent e{"d" + std::to_string(k), std::move(samples)};
    e.looping = true;
    bank.events.push_back(std::move(e));
  }
  g_distinctBankPath = sqtest::TempPath("mix_bench_distinct.sqb");
  bank.Write(g_distinctBankPath);
}

// 2D voices, each playing a sound of its own at the 16 pitches.
void BM_EngineDistinct(benchmark::State& state) {
  // This benchmark is only registered with 1,024 voices, so k % kDistinctSounds gives every voice
  // a sound of its own.
  const int voices = static_cast<int>(state.range(0));
  Sonorquill::testing::SetManualMode(true);
  Sonorquill::EngineConfig config;
  config.maxVoices = static_cast<std::uint32_t>(voices);
  config.maxSounds = kDistinctSounds;
  config.commandQueueSize = static_cast<std::uint32_t>(2 * voices);
  // One pitch binding is added per voice, which equals the sound count at 1,024 voices.
  config.maxRtpcBindings = kDistinctSounds;
  config.smoothingMs = 0.0f;
  Engine::Initialize(config);
  // A return of 0 from LoadBank is taken as failure. The run is marked as an error and the engine
  // is shut down before returning.
  if (Engine::LoadBank(g_distinctBankPath.c_str()) == 0) {
    state.SkipWithError("bank did not load");
    Engine::Shutdown();
    return;
  }
  for (int k = 0; k < voices; ++k) {
    // A one-point curve whose value is Pitch(k), bound to a parameter id that nothing in this file
    // sets. The pitches cycle through 16 values while the sounds stay distinct.
    const Sonorquill::RtpcPoint pitch{0.0f, Pitch(k)};
    const std::uint32_t id = sqtest::Id("d" + std::to_string(k % kDistinctSounds));
    Engine::AddRtpcBinding(id, sqtest::Id("unused"), Sonorquill::RtpcTarget::Pitch, &pitch, 1);
    Engine::PostEvent(id);
  }
  std::vector<float> out(2 * kBlock);
  // One block is rendered after all the posts and before the timed loop, so work in that first
  // block is not measured.
  Sonorquill::testing::RenderBlock(out.data(), kBlock);
  for (auto _ : state) {
    Sonorquill::testing::RenderBlock(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  // Checked after timing: if fewer voices are active than were posted, the figure does not
  // describe the requested count, so the run is flagged.
  if (Engine::ActiveVoiceCount() != static_cast<std::uint32_t>(voices)) state.SkipWithError("voices missing");
  // Voice-seconds mixed equal voices × 1024/48000 s × iterations. At 1,024 voices each block adds
  // about 21.8 voice-seconds, and kIsRate divides the total by the run's time.
  state.counters["voice_s_per_cpu_s"] = benchmark::Counter(
      static_cast<double>(voices) * kBlock / kRate * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  // Every benchmark initialises its own engine, so each one shuts the engine down before it
  // returns.
  Engine::Shutdown();
}

// Each of the 16 sounds has its own pitch curve, so voices run at 16
// slightly different pitches (as OpenAL Soft's sources below).
void StartEngine(int voices, Mode mode) {
  // Manual mode is paired with testing::RenderBlock calls that drive mixing from this thread
  // instead of a device.
  Sonorquill::testing::SetManualMode(true);
  Sonorquill::EngineConfig config;
  config.maxVoices = static_cast<std::uint32_t>(voices);
  config.commandQueueSize = static_cast<std::uint32_t>(2 * voices);  // every post fits
  // One binding per shared sound, matching the 16 AddRtpcBinding calls in BM_Engine.
  config.maxRtpcBindings = kSounds;
  config.maxParameters = 4;
  // Binaural processing is switched on only for the binaural row. The 3D row uses the same posts
  // without it.
  config.binaural = mode == kBinaural;
  config.smoothingMs = 0.0f;
  Engine::Initialize(config);
  Engine::LoadBank(g_bankPath.c_str());
}

void BM_Engine(benchmark::State& state, Mode mode) {
  const int voices = static_cast<int>(state.range(0));
  StartEngine(voices, mode);
  // Bindings belong to sound ids, so every voice playing sound k shares its pitch. That gives 16
  // pitch groups, as on the OpenAL side.
  for (int k = 0; k < kSounds; ++k) {
    const Sonorquill::RtpcPoint pitch{0.0f, Pitch(k)};
    Engine::AddRtpcBinding(sqtest::Id("s" + std::to_string(k)), sqtest::Id("unused"), Sonorquill::RtpcTarget::Pitch,
                           &pitch, 1);
  }
  for (int i = 0; i < voices; ++i) {
    // Voices cycle through the 16 sounds. With 256 voices, each sound is played by 16 voices.
    const std::uint32_t id = sqtest::Id("s" + std::to_string(i % kSounds));
    // 2D voices use PostEvent. 3D and binaural voices use PostEvent3D at the position Where(i).
    if (mode == k2D) {
      Engine::PostEvent(id);
    } else {
      Engine::PostEvent3D(id, Where(i));
    }
  }
  std::vector<float> out(2 * kBlock);
  Sonorquill::testing::RenderBlock(out.data(), kBlock);
  for (auto _ : state) {
    Sonorquill::testing::RenderBlock(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  // Also requires that no voice went virtual, so every posted voice was actually mixed.
  if (Engine::ActiveVoiceCount() != static_cast<std::uint32_t>(voices) || Engine::DebugVirtualVoiceCount() != 0) {
    state.SkipWithError("not every voice was audible");
  }
  state.counters["voice_s_per_cpu_s"] = benchmark::Counter(
      static_cast<double>(voices) * kBlock / kRate * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  Engine::Shutdown();
}

// Streamed voices: the mixer's share plus one streaming pass per block.
void BM_EngineStreamed(benchmark::State& state, const char* prefix) {
  const int voices = static_cast<int>(state.range(0));
  Sonorquill::testing::SetManualMode(true);
  Sonorquill::EngineConfig config;
  config.maxVoices = static_cast<std::uint32_t>(voices);
  // One stream slot per voice, so every streamed voice can get a slot.
  config.maxStreams = static_cast<std::uint32_t>(voices);
  config.commandQueueSize = static_cast<std::uint32_t>(2 * voices);
  Engine::Initialize(config);
  Engine::LoadBank(g_bankPath.c_str());
  // The prefix, "pcm" or "qoa", chooses the streamed copies written by WriteBenchBank.
  for (int i = 0; i < voices; ++i) Engine::PostEvent(sqtest::Id(prefix + std::to_string(i % kSounds)));
  std::vector<float> out(2 * kBlock);
  // One render and one stream pass before timing, so the timed loop starts with streams already
  // running.
  Sonorquill::testing::RenderBlock(out.data(), kBlock);
  Sonorquill::testing::RunStreamPass();
  for (auto _ : state) {
    // Each timed iteration runs a stream pass and then a render. The figure therefore includes the
    // decoding and the mixing.
    Sonorquill::testing::RunStreamPass();
    Sonorquill::testing::RenderBlock(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  // Any underrun means a streamed voice ran short of data, which would make the figure wrong, so
  // the run is flagged.
  if (Engine::DebugStreamUnderrunCount() != 0) state.SkipWithError("underruns");
  state.counters["voice_s_per_cpu_s"] = benchmark::Counter(
      static_cast<double>(voices) * kBlock / kRate * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  Engine::Shutdown();
}

// ------------------------------------------------------------- OpenAL Soft

struct OpenAl {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  std::vector<ALuint> buffers;
  std::vector<ALuint> sources;
  // Set from the device's answer to the query in StartOpenAl, not from the request.
  bool hrtf = false;
};

// Sets up a loopback device, which renders only when alcRenderSamplesSOFT is called, so no audio
// hardware is involved. Returns false if the device or context cannot be made, or if an AL error
// is pending at the end.
bool StartOpenAl(OpenAl& al, int voices, Mode mode) {
  al.device = alcLoopbackOpenDeviceSOFT(nullptr);
  if (al.device == nullptr) return false;
  // Stereo float output at kRate. HRTF is requested only for the binaural row, the mono and stereo
  // source limits are both raised to the voice count, and the output limiter is off. The list ends
  // with 0.
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT,
                               ALC_FORMAT_TYPE_SOFT,     ALC_FLOAT_SOFT,
                               ALC_FREQUENCY,            static_cast<ALCint>(kRate),
                               ALC_HRTF_SOFT,            mode == kBinaural ? ALC_TRUE : ALC_FALSE,
                               ALC_MONO_SOURCES,         voices,
                               ALC_STEREO_SOURCES,       voices,
                               ALC_OUTPUT_LIMITER_SOFT,  ALC_FALSE,
                               0};
  al.context = alcCreateContext(al.device, attributes);
  if (al.context == nullptr) return false;
  alcMakeContextCurrent(al.context);
  ALCint hrtf = 0;
  // HRTF can be refused even when requested, so the device is asked whether it is actually on.
  alcGetIntegerv(al.device, ALC_HRTF_SOFT, 1, &hrtf);
  al.hrtf = hrtf == ALC_TRUE;
  ALint linear = 0;
  ALint resamplers = 0;
  alGetIntegerv(AL_NUM_RESAMPLERS_SOFT, &resamplers);
  // Picks the resampler whose name contains "Linear"; the last match wins. If none matches, index
  // 0 stays.
  for (ALint i = 0; i < resamplers; ++i) {
    const char* name = alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, i);
    if (name != nullptr && std::strstr(name, "Linear") != nullptr) linear = i;
  }
  // 2D: stereo buffers played as they are; 3D: mono buffers, positioned
  // (OpenAL Soft spatialises mono sources only).
  const bool stereo = mode == k2D;
  al.buffers.resize(kSounds);
  alGenBuffers(kSounds, al.buffers.data());
  for (int k = 0; k < kSounds; ++k) {
    const auto samples = Noise(k, stereo);
    alBufferData(al.buffers[k], stereo ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_MONO_FLOAT32, samples.data(),
                 static_cast<ALsizei>(samples.size() * sizeof(float)), kRate);
  }
  al.sources.resize(static_cast<std::size_t>(voices));
  alGenSources(voices, al.sources.data());
  for (int i = 0; i < voices; ++i) {
    const ALuint source = al.sources[i];
    // Sources share the 16 buffers as i % kSounds, like the engine's voices share 16 sounds.
    alSourcei(source, AL_BUFFER, static_cast<ALint>(al.buffers[i % kSounds]));
    alSourcei(source, AL_LOOPING, AL_TRUE);
    alSourcef(source, AL_PITCH, Pitch(i));
    alSourcei(source, AL_SOURCE_RESAMPLER_SOFT, linear);
    if (mode == k2D) {
      // A listener-relative source at the origin sits on the listener, so the 2D row is not panned
      // or attenuated by distance.
      alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
      alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    } else {
      const auto p = Where(i);
      alSource3f(source, AL_POSITION, p.x, p.y, p.z);
      // With the linear clamped model, the default rolloff of 1, and voices about 5 units away,
      // the gain is about 1 - 4/99 ≈ 0.96.
      alSourcef(source, AL_REFERENCE_DISTANCE, 1.0f);
      alSourcef(source, AL_MAX_DISTANCE, 100.0f);
    }
    alSourcePlay(source);
  }
  // Set once for the whole context, after the sources are made.
  alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
  return alGetError() == AL_NO_ERROR;
}

// Deletes only what was created and checks each handle. It also serves a half-started OpenAl after
// StartOpenAl fails.
void StopOpenAl(OpenAl& al) {
  if (!al.sources.empty()) alDeleteSources(static_cast<ALsizei>(al.sources.size()), al.sources.data());
  if (!al.buffers.empty()) alDeleteBuffers(static_cast<ALsizei>(al.buffers.size()), al.buffers.data());
  // The context is made non-current before it is destroyed.
  alcMakeContextCurrent(nullptr);
  if (al.context != nullptr) alcDestroyContext(al.context);
  if (al.device != nullptr) alcCloseDevice(al.device);
}

void BM_OpenAl(benchmark::State& state, Mode mode) {
  const int voices = static_cast<int>(state.range(0));
  OpenAl al;
  if (!StartOpenAl(al, voices, mode)) {
    state.SkipWithError("OpenAL Soft loopback device unavailable");
    StopOpenAl(al);
    return;
  }
  // Without HRTF the Hrtf row still runs, but it is labelled so its figure is not read as a
  // binaural one.
  if (mode == kBinaural && !al.hrtf) state.SetLabel("HRTF not enabled");
  std::vector<float> out(2 * kBlock);
  // A warm-up render outside the timed loop, as on the engine side.
  alcRenderSamplesSOFT(al.device, out.data(), kBlock);
  for (auto _ : state) {
    alcRenderSamplesSOFT(al.device, out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  ALint playing = 0;
  // Checks the last source generated. A stopped source would mean fewer voices were mixed than the
  // counter assumes.
  alGetSourcei(al.sources.back(), AL_SOURCE_STATE, &playing);
  if (playing != AL_PLAYING) state.SkipWithError("sources stopped");
  state.counters["voice_s_per_cpu_s"] = benchmark::Counter(
      static_cast<double>(voices) * kBlock / kRate * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  StopOpenAl(al);
}

void Rows(benchmark::internal::Benchmark* b) {
  // Voice counts of 32, 256 and 1,024. Five repetitions each, with only the aggregate statistics
  // reported.
  b->Arg(32)->Arg(256)->Arg(1024)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

// Engine and OpenAL Soft rows are registered in pairs per mode, so each pair prints next to each
// other.
BENCHMARK_CAPTURE(BM_Engine, 2D, k2D)->Apply(Rows);
BENCHMARK_CAPTURE(BM_OpenAl, 2D, k2D)->Apply(Rows);
BENCHMARK(BM_EngineDistinct)->Arg(1024)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Engine, 3D, k3D)->Apply(Rows);
BENCHMARK_CAPTURE(BM_OpenAl, 3D, k3D)->Apply(Rows);
BENCHMARK_CAPTURE(BM_Engine, Binaural, kBinaural)->Apply(Rows);
BENCHMARK_CAPTURE(BM_OpenAl, Hrtf, kBinaural)->Apply(Rows);
// Streamed rows use only 8 and 32 voices.
BENCHMARK_CAPTURE(BM_EngineStreamed, Pcm, "pcm")
    ->Arg(8)->Arg(32)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EngineStreamed, Qoa, "qoa")
    ->Arg(8)->Arg(32)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// Bytes Initialize allocates for a configuration (pools, rings, buffers).
std::size_t EngineMemory(const Sonorquill::EngineConfig& c) {
  using namespace Sonorquill;
  const std::size_t streams = c.maxStreams;
  // Sums per-item sizes times the configured counts, plus fixed-capacity parts. Stream rings add
  // streams × streamBufferFrames × 2 floats. Lookup tables add 4 bytes per sound entry and 8 per
  // voice entry.
  return sizeof(EngineState) + c.maxSounds * sizeof(SoundRecord) + c.maxVoices * sizeof(Voice) +
         c.commandQueueSize * sizeof(Command) + c.maxParameters * sizeof(Parameter) +
         c.maxRtpcBindings * sizeof(RtpcBinding) + kVariationGroupCapacity * sizeof(VariationGroup) +
         c.maxBuses * sizeof(Bus) + c.maxDuckRules * sizeof(DuckRule) + c.maxStateGroups * sizeof(StateGroup) +
         c.maxBanks * sizeof(BankSlot) + streams * sizeof(StreamSlot) +
         streams * c.streamBufferFrames * 2 * sizeof(float) +
         streams * (kQoaFrameBufferBytes + kQoaDecodeBufferBytes) + kPostedEventRingSize * 4 +
         kMixScratchFloats * sizeof(float) + LookupTableSize(c.maxSounds) * 4 + LookupTableSize(c.maxVoices) * 8;
}

}  // namespace

int main(int argc, char** argv) {
  // Both banks are written before benchmark::Initialize, so every registered run finds them. They
  // are removed after all runs.
  WriteBenchBank();
  WriteDistinctBank();
  const Sonorquill::EngineConfig defaults;
  const std::size_t total = EngineMemory(defaults);
  // The stream rings alone take maxStreams × streamBufferFrames × 8 bytes, two floats per frame.
  // This is the same term as in EngineMemory, printed apart from the rest.
  const std::size_t rings = static_cast<std::size_t>(defaults.maxStreams) * defaults.streamBufferFrames * 8;
  std::printf("engine memory, default configuration: %zu bytes (%.2f MiB; stream rings %.2f MiB, the rest %.1f KiB)\n",
              total, static_cast<double>(total) / 1048576.0, static_cast<double>(rings) / 1048576.0,
              static_cast<double>(total - rings) / 1024.0);
  // Prints the mix kernel that SelectMixLinear returns on this machine, the QOA batch size and the
  // decoder kernel name, so figures can be matched to the code paths that ran.
  std::printf("mix kernel: %s; streamed QOA frames decoded %u at a time by: %s\n",
              Sonorquill::MixLinearName(Sonorquill::SelectMixLinear()), Sonorquill::qoa::kStereoBatch,
              Sonorquill::qoa::DecoderKernelName());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(g_bankPath.c_str());
  std::remove(g_distinctBankPath.c_str());
  return 0;
}
