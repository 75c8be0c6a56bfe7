// Initialize and Shutdown: every pool is allocated once, in a fixed order,
// and released on every failure path.
#include <cmath>
#include <cstring>
#include <new>

#include "allocation.h"
#include "audio_device.h"
#include "binaural.h"
#include "cpu/cpu_features.h"
#include "engine_state.h"

namespace Sonorquill {

// Null until Initialize has finished everything, and cleared first in Shutdown.
std::atomic<EngineState*> g_engine{nullptr};

namespace {

// Zero becomes 1, so every pool has at least one record.
std::uint32_t AtLeastOne(std::uint32_t value) { return value == 0 ? 1 : value; }

// The 64-bit accumulator lets the loop step past 2^31 without wrapping to 0 and looping forever.
// Examples: (1000, 2) gives 1024, (0, 2) gives 2, and (3e9, 2) reaches 2^32 and saturates to 2^31.
std::uint32_t NextPowerOfTwo(std::uint32_t value, std::uint32_t minimum) {
  std::uint64_t result = 1;
  while (result < value || result < minimum) {
    result <<= 1;
  }
  // Absurd requests saturate at the largest u32 power of two.
  return result > 0x80000000u ? 0x80000000u : static_cast<std::uint32_t>(result);
}

EngineConfig Normalise(EngineConfig config) {
  // Rate 0 would leave the mixer dividing by zero and no bank loadable.
  if (config.sampleRate == 0) config.sampleRate = 48000;
  config.maxVoices = AtLeastOne(config.maxVoices);
  config.maxSounds = AtLeastOne(config.maxSounds);
  // A power of two, so commandMask = size - 1 both indexes the ring and makes w - r > mask the
  // full test. The minimum is 2.
  config.commandQueueSize = NextPowerOfTwo(config.commandQueueSize, 2);
  config.maxParameters = AtLeastOne(config.maxParameters);
  config.maxRtpcBindings = AtLeastOne(config.maxRtpcBindings);
  config.maxBuses = AtLeastOne(config.maxBuses);
  config.maxDuckRules = AtLeastOne(config.maxDuckRules);
  config.maxStateGroups = AtLeastOne(config.maxStateGroups);
  config.maxBanks = AtLeastOne(config.maxBanks);
  config.maxStreams = AtLeastOne(config.maxStreams);
  // A ring must hold two PCM fill chunks: the streaming thread tops it up
  // whenever one chunk is free, so at least one chunk is always buffered.
  config.streamBufferFrames = NextPowerOfTwo(config.streamBufferFrames, kMinStreamRingFrames);
  return config;
}

// Values that no normalisation can make sound: a NaN glide time or distance
// would turn every gain into NaN for good, and a device rate far outside what
// devices offer fails in the device layer in ways that hang later calls.
bool ConfigIsUsable(const EngineConfig& config) {
  // Rate 0 passes here because Normalise turns it into 48000.
  const bool rateOk =
      config.sampleRate == 0 || (config.sampleRate >= kMinSampleRate && config.sampleRate <= kMaxSampleRate);
  // Refuses NaN, infinities and negative values.
  const auto nonNegative = [](float value) { return std::isfinite(value) && value >= 0.0f; };
  return rateOk && nonNegative(config.smoothingMs) && nonNegative(config.minDistance) &&
         nonNegative(config.maxDistance);
}

// Frees whatever Initialize got to, in the reverse order of allocation.
void FreeState(EngineState* state) {
  if (state == nullptr) {
    return;
  }
  // Per-record fields are read only when their array exists. Zeroed memory leaves every pool not
  // yet allocated null. Records whose samples they do not own are skipped.
  if (state->sounds != nullptr) {
    for (std::uint32_t i = 0; i < state->config.maxSounds; ++i) {
      if (state->sounds[i].ownsSamples) {
        detail::TrackedFree(state->sounds[i].samples);
      }
    }
  }
  if (state->banks != nullptr) {
    for (std::uint32_t i = 0; i < state->config.maxBanks; ++i) {
      if (state->banks[i].file != nullptr) {
        std::fclose(state->banks[i].file);
      }
      detail::TrackedFree(state->banks[i].memory);
    }
  }
  if (state->streamSlots != nullptr) {
    for (std::uint32_t i = 0; i < state->config.maxStreams; ++i) {
      detail::TrackedFree(state->streamSlots[i].frameBuffer);
      detail::TrackedFree(state->streamSlots[i].decodeBuffer);
    }
  }
  detail::TrackedFree(state->handleIndex);
  detail::TrackedFree(state->soundIndex);
  detail::TrackedFree(state->mixScratch);
  detail::TrackedFree(state->streamRing);
  detail::TrackedFree(state->streamSlots);
  detail::TrackedFree(state->banks);
  detail::TrackedFree(state->postedEvents);
  detail::TrackedFree(state->stateTables[0].groups);
  detail::TrackedFree(state->stateTables[1].groups);
  detail::TrackedFree(state->duckRules);
  detail::TrackedFree(state->buses);
  detail::TrackedFree(state->variationGroups);
  detail::TrackedFree(state->rtpcBindings);
  detail::TrackedFree(state->parameters);
  detail::TrackedFree(state->commands);
  detail::TrackedFree(state->voices);
  detail::TrackedFree(state->sounds);
  // The state was built with placement new, so its destructor runs explicitly before the raw block
  // is freed.
  state->~EngineState();
  detail::TrackedFree(state);
}

// Each failure returns at once. The pools after it stay null, which FreeState relies on.
bool AllocatePools(EngineState& s) {
  const EngineConfig& c = s.config;
  s.sounds = AllocateRecords<SoundRecord>(c.maxSounds);
  if (s.sounds == nullptr) return false;
  s.voices = AllocateRecords<Voice>(c.maxVoices);
  if (s.voices == nullptr) return false;
  s.commands = AllocateRecords<Command>(c.commandQueueSize);
  if (s.commands == nullptr) return false;
  s.parameters = AllocateRecords<Parameter>(c.maxParameters);
  if (s.parameters == nullptr) return false;
  s.rtpcBindings = AllocateRecords<RtpcBinding>(c.maxRtpcBindings);
  if (s.rtpcBindings == nullptr) return false;
  s.variationGroups = AllocateRecords<VariationGroup>(kVariationGroupCapacity);
  if (s.variationGroups == nullptr) return false;
  s.buses = AllocateRecords<Bus>(c.maxBuses);
  if (s.buses == nullptr) return false;
  s.duckRules = AllocateRecords<DuckRule>(c.maxDuckRules);
  if (s.duckRules == nullptr) return false;
  s.stateTables[0].groups = AllocateRecords<StateGroup>(c.maxStateGroups);
  if (s.stateTables[0].groups == nullptr) return false;
  // Table 0 becomes live as soon as its records exist.
  s.stateGroups.store(&s.stateTables[0], std::memory_order_relaxed);
  s.banks = AllocateRecords<BankSlot>(c.maxBanks);
  if (s.banks == nullptr) return false;
  s.streamSlots = AllocateRecords<StreamSlot>(c.maxStreams);
  if (s.streamSlots == nullptr) return false;
  // One block serves every stream ring: maxStreams × frames × 2 (stereo) floats. Example: 4
  // streams × 16384 frames gives 131072 floats. The size_t cast keeps the product from overflowing
  // u32.
  s.streamRing = AllocateRecords<float>(static_cast<std::size_t>(c.maxStreams) * c.streamBufferFrames * 2);
  if (s.streamRing == nullptr) return false;
  s.mixScratch = AllocateRecords<float>(kMixScratchFloats);
  if (s.mixScratch == nullptr) return false;
  // LookupTableSize returns a power of two, so size - 1 is the index mask.
  s.soundIndexMask = LookupTableSize(c.maxSounds) - 1;
  s.soundIndex = AllocateRecords<std::atomic<std::uint32_t>>(std::size_t{s.soundIndexMask} + 1);
  if (s.soundIndex == nullptr) return false;
  s.handleIndexMask = LookupTableSize(c.maxVoices) - 1;
  s.handleIndex = AllocateRecords<std::atomic<std::uint64_t>>(std::size_t{s.handleIndexMask} + 1);
  return s.handleIndex != nullptr;
}

// Sets the defaults that zero does not give: unity gains and volumes, priority 50, curve points
// (0, 1), duck timings, and a 500 ms state fade. Only table 0's groups get the fade.
void InitialiseRecords(EngineState& s) {
  const EngineConfig& c = s.config;
  for (std::uint32_t i = 0; i < c.maxSounds; ++i) s.sounds[i].priority = 50;
  for (std::uint32_t i = 0; i < c.maxVoices; ++i) {
    Voice& v = s.voices[i];
    v.fadeGain = 1.0f;
    v.stateGain = 1.0f;
    v.volume = 1.0f;
    v.priority = 50;
  }
  for (std::uint32_t i = 0; i < c.maxRtpcBindings; ++i) {
    for (RtpcPoint& point : s.rtpcBindings[i].points) point = RtpcPoint{0.0f, 1.0f};
  }
  for (std::uint32_t i = 0; i < c.maxBuses; ++i) {
    s.buses[i].volume = 1.0f;
    s.buses[i].gain = 1.0f;
  }
  for (std::uint32_t i = 0; i < c.maxDuckRules; ++i) {
    DuckRule& rule = s.duckRules[i];
    rule.gain = 1.0f;
    rule.attackMs = 100.0f;
    rule.releaseMs = 400.0f;
    rule.envelope = 1.0f;
  }
  for (std::uint32_t i = 0; i < c.maxStateGroups; ++i) s.stateTables[0].groups[i].fadeMs = 500.0f;
}

bool AllocateStreamBuffers(EngineState& s) {
  for (std::uint32_t i = 0; i < s.config.maxStreams; ++i) {
    StreamSlot& slot = s.streamSlots[i];
    // Slot i starts i × frames × 2 floats into the shared block. Example: slot 2 at 16384 frames
    // starts at float 65536.
    slot.ring = s.streamRing + static_cast<std::size_t>(i) * s.config.streamBufferFrames * 2;
    slot.ringFrames = s.config.streamBufferFrames;
    slot.frameBuffer = static_cast<std::uint8_t*>(detail::TrackedMalloc(kQoaFrameBufferBytes));
    slot.decodeBuffer = static_cast<std::int16_t*>(detail::TrackedMalloc(kQoaDecodeBufferBytes));
    // Buffers already allocated in earlier slots are released by FreeState's slot loop.
    if (slot.frameBuffer == nullptr || slot.decodeBuffer == nullptr) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool Engine::Initialize(const EngineConfig& config) {
  // A second Initialize while running is refused.
  if (g_engine.load() != nullptr || !ConfigIsUsable(config)) {
    return false;
  }
  void* memory = detail::TrackedMalloc(sizeof(EngineState));
  if (memory == nullptr) {
    return false;
  }
  // The memory is zeroed first, so every member the constructor leaves alone starts as zero or
  // null.
  std::memset(memory, 0, sizeof(EngineState));
  auto* state = new (memory) EngineState();  // mutex and threads constructed; the rest stays zero
  state->masterVolume = 1.0f;
  state->masterGain = 1.0f;
  state->rngState = 0x9e3779b9u;
  // Starting at 1 keeps handle 0 free as the failure value.
  state->nextHandle.store(1);
  state->listenerPosition.Store(Vec3{0.0f, 0.0f, 0.0f});
  state->listenerRight.Store(Vec3{1.0f, 0.0f, 0.0f});
  state->listenerForward.Store(Vec3{0.0f, 0.0f, -1.0f});
  state->listenerUp.Store(Vec3{0.0f, 1.0f, 0.0f});
  state->config = Normalise(config);
  state->binaural.store(config.binaural);
  // Uses the normalised size. Example: 256 gives mask 255.
  state->commandMask = state->config.commandQueueSize - 1;
  state->mixLinear = SelectMixLinear();
  state->addScaledStereo = SelectAddScaledStereo();
  state->binauralRun = SelectBinauralRun();
  // Grouped binaural kernels exist for AVX2 and AVX-512 only.
  state->binauralGroupSize = cpu::HasAvx512() ? 8 : cpu::HasAvx2() ? 4 : 0;

  if (!AllocatePools(*state)) {
    FreeState(state);
    return false;
  }
  InitialiseRecords(*state);
  if (!AllocateStreamBuffers(*state)) {
    FreeState(state);
    return false;
  }
  state->postedEvents = AllocateRecords<std::uint32_t>(kPostedEventRingSize);
  if (state->postedEvents == nullptr) {
    FreeState(state);
    return false;
  }

  state->startTime = std::chrono::steady_clock::now();
  // Set before the thread starts, so its loop sees true from its first check.
  state->streamRunning.store(true, std::memory_order_release);
  if (!hal::IsManualDevice()) {
    // The thread's control block is allocated outside TrackedMalloc, so it is counted by hand for
    // DebugAllocationCount.
    detail::CountAllocation();  // the thread's own control block
    state->streamThread = std::thread(StreamThreadMain, state);
  }

  hal::AudioDeviceConfig device;
  device.sampleRate = state->config.sampleRate;
  device.channels = 2;
  device.callback = Mix;
  device.user = state;
  bool deviceOk = hal::AudioDeviceInit(device);
  // A device that initialises but does not start is uninitialised again before the shared failure
  // path.
  if (deviceOk && !hal::AudioDeviceStart()) {
    hal::AudioDeviceUninit();
    deviceOk = false;
  }
  // The stream thread reads the state, so it is stopped and joined before the state is freed.
  if (!deviceOk) {
    state->streamRunning.store(false, std::memory_order_release);
    if (state->streamThread.joinable()) {
      state->streamThread.join();
    }
    FreeState(state);
    return false;
  }
  StartBankWatch(*state);  // off unless asked for; without it the engine runs as usual
  // Published last: API calls see null until the device and threads are running.
  g_engine.store(state);
  return true;
}

void Engine::Shutdown() {
  EngineState* state = g_engine.load();
  if (state == nullptr) {
    return;
  }
  // Teardown order: the profiler thread is joined first. The bank watcher stops while the device
  // still runs. The global is cleared so API calls return defaults. The device is stopped so Mix
  // no longer runs. The stream thread is joined. Only then are the watcher and the state freed.
  state->profilerRunning.store(false, std::memory_order_release);
  if (state->profilerThread.joinable()) {
    state->profilerThread.join();
  }
  StopBankWatch(*state);
  g_engine.store(nullptr);
  hal::AudioDeviceStop();
  hal::AudioDeviceUninit();
  state->streamRunning.store(false, std::memory_order_release);
  if (state->streamThread.joinable()) {
    state->streamThread.join();
  }
  FreeBankWatch(*state);
  FreeState(state);
}

// Does nothing; the mixer takes commands at the start of each block.
void Engine::Update() {}

std::uint64_t Engine::DebugAllocationCount() { return detail::AllocationCount(); }

}  // namespace Sonorquill
