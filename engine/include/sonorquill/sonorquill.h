// Sonorquill runtime engine: the whole interface a game uses.
//
// Threads: the game calls every function below from ONE control thread (the
// thread that called Initialize), unless a function says otherwise. Sound is
// mixed on the audio device's thread, streamed sounds are read on the engine's
// streaming thread, and the optional profiler sends on a thread of its own;
// none of them ever calls back into game code.
//
// Every function is safe before Initialize and after Shutdown: it then does
// nothing and returns false, 0, 1.0 (volume getters) or zero values.
//
// Numbers: every function that takes a float or a Vec3 refuses NaN and
// infinities: it returns false (0 for handles), changes nothing and, for
// commands, counts in DroppedCommandCount. Volumes are clamped to
// 0..kMaxVolume, parameter values to +-1e38.
//
// Self-contained: this header needs only the C++17 standard library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Sonorquill {

// Engine sizing. Copied by Initialize; zero capacities become 1, a zero
// sampleRate becomes 48000, the command ring and the stream rings are rounded
// up to powers of two. Initialize refuses (returns false) a sampleRate other
// than 0 outside kMinSampleRate..kMaxSampleRate, a negative or non-finite
// smoothingMs and a negative or non-finite minDistance or maxDistance.
struct EngineConfig {
  std::uint32_t maxVoices = 64;           // voice pool
  std::uint32_t maxSounds = 1024;         // events of all loaded banks + registered sounds
  std::uint32_t commandQueueSize = 256;   // command ring entries (power of two, >= 2)
  std::uint32_t sampleRate = 48000;       // device rate; banks must be built at this rate
  std::uint32_t maxParameters = 64;       // game parameters
  std::uint32_t maxRtpcBindings = 256;    // parameter curves
  float smoothingMs = 50.0f;              // glide of parameters, bus and master volume
  std::uint32_t maxBuses = 32;
  std::uint32_t maxDuckRules = 32;
  std::uint32_t maxStateGroups = 32;
  std::uint32_t maxBanks = 16;
  std::uint32_t maxStreams = 8;           // streamed voices playing at once
  std::uint32_t streamBufferFrames = 16384;  // per stream ring (power of two, >= 16384)
  float minDistance = 1.0f;               // 3D: full volume up to here
  float maxDistance = 100.0f;             // 3D: silent from here on
  bool binaural = false;                  // initial binaural switch for 3D voices
  // Development builds: every 250 ms the engine looks at the files of its
  // loaded banks and swaps a rebuilt one in under the same handle; voices
  // already playing finish on the old data. A file that is not a complete
  // bank is skipped until it changes again.
  bool watchBanks = false;
  // Ask the kernel for huge pages for each bank's sample block (Linux; a
  // hint only): a thousand voices each reading their own sound then do not
  // outrun the TLB. Off where the system's huge pages are costly to get.
  bool hugePages = true;
  // Engine messages (bank reloaded or skipped), called on an engine thread
  // (never the audio thread); null for none.
  void (*logCallback)(const char* message, void* user) = nullptr;
  void* logUser = nullptr;
};

constexpr std::uint32_t kMinSampleRate = 8000;
constexpr std::uint32_t kMaxSampleRate = 384000;
// Highest bus or master volume (+24 dB); larger requests are clamped to it,
// negative ones to 0.
constexpr float kMaxVolume = 16.0f;

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

// One point of a parameter curve: parameter value x maps to factor y.
struct RtpcPoint {
  float x = 0.0f;
  float y = 1.0f;
};

enum class RtpcTarget : std::uint32_t { Volume = 0, Pitch = 1 };

// 32-bit FNV-1a of a name's bytes: the identifier of events, buses,
// parameters, state groups and values. Any thread.
constexpr std::uint32_t HashEvent(const char* name) {
  std::uint32_t hash = 2166136261u;
  if (name == nullptr) {
    return hash;
  }
  for (; *name != '\0'; ++name) {
    hash ^= static_cast<std::uint8_t>(*name);
    hash *= 16777619u;
  }
  return hash;
}

constexpr float kDefaultStopFadeMs = 0.0f;

class Engine {
 public:
  // --- Lifecycle (control thread; no other call may run meanwhile) ---------
  // Allocates every pool, starts the streaming thread and opens the default
  // audio device. False if already initialised or on any failure, in which
  // case nothing stays allocated or running.
  static bool Initialize(const EngineConfig& config = EngineConfig());
  // Stops the profiler, the device and the streaming thread, frees
  // everything. Harmless when not initialised.
  static void Shutdown();
  // Nothing to do per frame; present so games can call it.
  static void Update();
  // Allocations made through the engine's counting allocator since process
  // start (engine pools, banks, the audio library's, the codec's). Any thread.
  static std::uint64_t DebugAllocationCount();

  // --- Banks (control thread; never concurrently with each other) ---------
  // Validates the whole file and the engine's free capacity first; on any
  // failure returns 0 and the engine is exactly as before. Does not stop
  // audio. Returns the bank handle (1..maxBanks): the index of the first free
  // bank slot plus one.
  // Handles are reused by design: a slot freed by UnloadBank goes to the next
  // LoadBank, which returns the same handle number. Drop a handle once you
  // have unloaded its bank; keeping it would later unload an unrelated bank.
  static std::uint32_t LoadBank(const char* path);
  // Stops the audio device for the duration (voices of other banks pause for
  // that gap), ends the bank's voices at once and removes everything the bank
  // added except parameters and buses. Unknown handles are ignored. After this
  // call `bankHandle` is free and will name the next bank loaded (see LoadBank).
  static void UnloadBank(std::uint32_t bankHandle);
  static void UnloadAllBanks();
  // Decodes a WAV file to the engine's rate and registers it as a sound named
  // `name`. False if the name is taken, the table is full or the file is
  // unreadable or empty. Does not stop audio.
  static bool RegisterSound(const char* name, const char* path, bool looping);

  // --- Commands (control thread: the single producer of the command ring) --
  // Queued for the mixer's next block; true means queued, not playing.
  // A refused command counts in DroppedCommandCount.
  static bool PostEvent(std::uint32_t eventId);
  static std::uint64_t PostEventHandle(std::uint32_t eventId);  // 0 on failure
  static bool PostEvent3D(std::uint32_t eventId, const Vec3& position);
  static std::uint64_t PostEvent3DHandle(std::uint32_t eventId, const Vec3& position);
  static bool StopEvent(std::uint32_t eventId, float fadeMs);
  static bool StopAll(float fadeMs);
  static bool StopVoice(std::uint64_t handle, float fadeMs);  // handle 0 is ignored (false)
  static bool SetVoicePosition(std::uint64_t handle, const Vec3& position);

  // By-name conveniences: hash the name and forward.
  static bool PostEvent(const char* name) { return PostEvent(HashEvent(name)); }
  static std::uint64_t PostEventHandle(const char* name) { return PostEventHandle(HashEvent(name)); }
  static bool PostEvent3D(const char* name, const Vec3& position) {
    return PostEvent3D(HashEvent(name), position);
  }
  static bool StopEvent(const char* name, float fadeMs = kDefaultStopFadeMs) {
    return StopEvent(HashEvent(name), fadeMs);
  }

  // --- Values (control thread; the mixer sees them at its next block) ------
  static bool SetParameter(std::uint32_t id, float value);   // adds unknown ones; false if full
  static bool SetParameter(const char* name, float value);  // also names an unnamed one
  static float GetParameter(std::uint32_t id);              // 0 if unknown
  // Binding owned by no bank: `eventId` is an event, variation or state
  // group identifier. At most 8 points are kept, sorted by x; false when
  // one of them is not finite (as a bank holding it is refused).
  static bool AddRtpcBinding(std::uint32_t eventId, std::uint32_t parameterId, RtpcTarget target,
                             const RtpcPoint* points, std::uint32_t count);
  static bool SetState(std::uint32_t groupId, std::uint32_t valueId);  // false if no such group
  static bool SetState(const char* group, const char* value);
  static std::uint32_t GetState(std::uint32_t groupId);                // 0 if unknown
  static bool SetBusVolume(std::uint32_t busId, float volume);  // adds unknown buses; false if full
  static bool SetBusVolume(const char* name, float volume);
  static float GetBusVolume(std::uint32_t busId);                // 1.0 if unknown
  static bool SetMasterVolume(float volume);
  static float GetMasterVolume();
  // forward and up need not be normalised; a degenerate pair falls back to
  // right = +x, forward = -z. False, and the listener unchanged, when any
  // component is not finite.
  static bool SetListener(const Vec3& position, const Vec3& forward, const Vec3& up);
  static bool SetListener(const Vec3& position) {
    return SetListener(position, Vec3{0.0f, 0.0f, -1.0f}, Vec3{0.0f, 1.0f, 0.0f});
  }
  static void SetBinaural(bool enabled);
  static bool GetBinaural();

  // --- Queries (control thread; statistics are those of the last block) ---
  static bool IsVoiceActive(std::uint64_t handle);
  static std::uint32_t ActiveVoiceCount();
  static std::uint32_t DroppedCommandCount();
  // Peak magnitudes of the last block's output; NaN when it held a NaN.
  static float DebugMasterPeak();
  static void DebugChannelPeaks(float& left, float& right);
  static std::uint32_t DebugVirtualVoiceCount();
  static std::uint32_t DebugStreamUnderrunCount();

  // --- Profiler (control thread) ------------------------------------------
  // Sends live statistics every 100 ms as UDP datagrams to `host` (dotted
  // IPv4 text; names are not resolved) and `port` (the editor listens on 9990).
  static bool StartProfiler(const char* host, unsigned short port);
  static void StopProfiler();
};

}  // namespace Sonorquill
