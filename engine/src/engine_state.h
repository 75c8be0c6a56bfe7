// The engine's one global state record and the records of its pools.
//
// Sections: [records] [state] [internal functions]
//
// Who calls whom:
//   game thread  -> Engine::* (engine_api.cpp, bank_loader.cpp, engine_lifecycle.cpp)
//   device thread -> Mix (mixer.cpp) -> StartVoice/StopVoiceNow (voice_control.cpp)
//   streaming thread -> StreamThreadMain -> StreamPass (streaming.cpp)
#pragma once

#include <sonorquill/sonorquill.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "allocation.h"
#include "codec/qoa.h"
#include "command_ring.h"
#include "mix_kernels.h"

// Functions reached by the mixer: they must not allocate, lock or call the
// system. The allocation-counter tests hold them to it.
#ifndef SQ_AUDIO_THREAD
#define SQ_AUDIO_THREAD
#endif

namespace Sonorquill {

// ---------------------------------------------------------------- [records]

// A word one thread writes and another reads without ordering (parameter
// values, bus volumes, listener, voice handles): the reader may see the new
// value one block late. Relaxed atomics compile to plain moves and keep the
// race checker honest.
template <typename T>
struct Relaxed {
  std::atomic<T> value;
  Relaxed() = default;
  Relaxed(const Relaxed& other) : value(other.Load()) {}
  Relaxed& operator=(const Relaxed& other) {
    Store(other.Load());
    return *this;
  }
  Relaxed& operator=(T v) {
    Store(v);
    return *this;
  }
  operator T() const { return Load(); }
  T Load() const { return value.load(std::memory_order_relaxed); }
  void Store(T v) { value.store(v, std::memory_order_relaxed); }
};

struct RelaxedVec3 {
  Relaxed<float> x, y, z;
  Vec3 Load() const { return Vec3{x.Load(), y.Load(), z.Load()}; }
  void Store(const Vec3& v) {
    x.Store(v.x);
    y.Store(v.y);
    z.Store(v.z);
  }
};

constexpr std::uint32_t kVariationGroupCapacity = 128;
constexpr std::uint32_t kPostedEventRingSize = 64;
constexpr std::uint32_t kNameCapacity = 24;  // 23 bytes and a terminator
constexpr std::uint32_t kMinStreamRingFrames = 16384;
constexpr std::uint32_t kPcmStreamChunkFrames = 8192;
constexpr std::uint32_t kStreamQoaFrameSamples = qoa::kFrameLen;
constexpr std::uint32_t kQoaFrameBufferBytes = static_cast<std::uint32_t>(qoa::FrameSize(2, qoa::kFrameLen));
constexpr std::uint32_t kQoaDecodeBufferBytes = qoa::kFrameLen * 2 * sizeof(std::int16_t);
// The stream slots' buffers are allocated at these sizes.
static_assert(kStreamQoaFrameSamples == 5120, "QOA stream frame is 5120 samples");
static_assert(kQoaFrameBufferBytes == 4136, "QOA stereo frame buffer is 4136 bytes");
static_assert(kQoaDecodeBufferBytes == 20480, "QOA decode buffer is 20480 bytes");
constexpr std::uint32_t kMixScratchFrames = 1024;  // the mixer's per-voice scratch, in frames
// Scratch layout: a stereo run, then nine mono slots (one for a single voice,
// eight for a group), each with 64 floats of delay-line history in front.
constexpr std::uint32_t kMonoSlotFloats = kMixScratchFrames + 64;
constexpr std::uint32_t kMixScratchFloats = 2 * kMixScratchFrames + 9 * kMonoSlotFloats;

struct SoundRecord {
  std::atomic<std::uint8_t> active;
  std::uint32_t id;
  float* samples;  // interleaved stereo; null for streamed sounds
  std::uint64_t frames;
  std::uint8_t looping;
  std::uint8_t ownsSamples;
  std::uint8_t streamed;
  std::uint32_t bank;  // owning bank handle, 0 for registered sounds
  std::uint64_t fileOffset;
  std::uint32_t codec;  // 0 PCM, 1 QOA
  std::uint32_t bus;
  std::uint64_t loopStart;
  std::uint8_t priority;
  char name[kNameCapacity];
  // Live bank updates: the file a streamed sound reads (its own load of the
  // bank, so a rebuilt file can replace the path under it), the load it came
  // from, voices playing it (mixer: +1 when one starts, -1 when it ends), and
  // whether a reload keeps the record out of the free ones (bank mutex).
  std::FILE* file;
  std::uint32_t generation;
  std::atomic<std::uint32_t> playing;
  std::uint8_t held;
};

enum StreamState : std::uint32_t {
  kStreamIdle = 0,
  kStreamFillRequested = 1,
  kStreamPlaying = 2,
  kStreamRelease = 3,
};

// Per-channel predictor carried from QOA frame to frame while streaming.
// Sized for the most channels a frame header can claim: a frame is decoded
// (and its predictor read from its header) before its channel count is
// judged, so a malformed header must not write past the array.
struct StreamQoaState {
  std::uint32_t channels;
  std::uint32_t sampleRate;
  std::uint64_t samples;
  qoa::Lms lms[qoa::kMaxChannels];
};

// One streamed voice's ring. Single producer (streaming thread: writes data,
// then stores writeCounter seq_cst), single consumer (mixer: reads data after
// an acquire load of writeCounter, then stores readCounter seq_cst).
struct StreamSlot {
  std::atomic<std::uint32_t> state;
  SoundRecord* sound;
  float* ring;
  std::uint32_t ringFrames;
  std::atomic<std::uint64_t> writeCounter;
  std::atomic<std::uint64_t> readCounter;
  std::uint64_t sourceFrame;
  std::atomic<std::uint8_t> finished;
  StreamQoaState qoa;
  std::uint64_t fileOffset;
  std::uint8_t* frameBuffer;    // kQoaFrameBufferBytes
  std::int16_t* decodeBuffer;   // kQoaDecodeBufferBytes
  std::uint32_t skip;
  // The frame waiting in the streaming pass's decode batch: its samples and
  // the leading ones it drops.
  std::uint32_t pendingFrames;
  std::uint32_t pendingSkip;
};

struct BinauralState {
  float ring[64];
  std::int32_t writeIndex;
  float delayLeft, delayRight;
  float lowLeft, lowRight;
  float biquadLeft[2], biquadRight[2];
};
static_assert(sizeof(BinauralState) == 73 * 4, "binaural state is 73 words");

// Indices (ascending) of the bindings a voice's curves come from, as of
// `seen` table entries and the table's `generation` (bumped whenever entries
// are removed). More than kVoiceBindings: the voice scans the table instead.
constexpr std::uint32_t kVoiceBindings = 4;
struct VoiceBindings {
  std::uint32_t seen;
  std::uint32_t generation;
  std::uint32_t count;  // kVoiceBindings + 1 when they did not fit
  std::uint32_t index[kVoiceBindings];
};

struct Voice {
  SoundRecord* sound;
  StreamSlot* streamSlot;
  std::uint32_t postedId;
  float fadeGain;
  float fadeStep;
  float stateGain;
  float stateStep;
  std::uint8_t priority;
  std::uint64_t sequence;
  std::uint8_t isVirtual;
  double position;
  float volume;
  Relaxed<std::uint8_t> active;  // mixer writes; IsVoiceActive reads
  std::uint8_t is3D;
  Vec3 location;
  BinauralState binaural;
  Relaxed<std::uint64_t> handle;
  // The voice's entry in the handle index while it carries a handle (mixer;
  // the unloading control thread while the device is stopped).
  std::atomic<std::uint64_t>* handleEntry;
  // Mixer only: the curve bindings owned by postedId, found by scanning the
  // table once (then only what was appended since) instead of every block.
  VoiceBindings bindings;
};

struct Parameter {
  std::uint32_t id;
  Relaxed<float> value;  // set by the game
  float smoothed;        // mixer only
  char name[kNameCapacity];
};

struct RtpcBinding {
  std::uint32_t ownerEvent;
  std::uint32_t parameterIndex;
  std::uint32_t target;
  std::uint32_t pointCount;
  std::uint32_t ownerBank;
  RtpcPoint points[8];
};

struct Bus {
  std::uint32_t id;
  Relaxed<float> volume;  // set by the game
  float gain;             // mixer only
  char name[kNameCapacity];
};

struct DuckRule {
  std::uint32_t sourceBus;
  std::uint32_t targetBus;
  float gain;
  float attackMs;
  float releaseMs;
  float envelope;
  std::uint32_t ownerBank;
};

// Marks a state value in a table a reload has replaced: the game's SetState
// sees it in its compare-exchange and writes again into the live table.
constexpr std::uint64_t kStateMoved = std::uint64_t{1} << 32;

struct StateGroup {
  std::uint32_t id;
  std::uint32_t valueCount;
  float fadeMs;
  std::uint32_t values[8];
  std::uint32_t events[8];
  // Set by the game (low 32 bits), and kStateMoved once replaced.
  Relaxed<std::uint64_t> currentValue;
  std::uint32_t appliedValue;           // mixer (and the loader before publishing)
  std::uint32_t ownerBank;
  std::uint32_t Current() const { return static_cast<std::uint32_t>(currentValue.Load()); }
};

// The state groups as the game's SetState/GetState find them without a lock.
// A reload publishes a rebuilt table in the mixer's swap; the one it replaced
// is rewritten for the next reload only once no game call is inside it.
struct StateGroupTable {
  StateGroup* groups;  // config.maxStateGroups records
  std::atomic<std::uint32_t> count;
  std::atomic<std::uint32_t> readers;  // game calls in this table
};

struct VariationGroup {
  std::uint32_t id;
  std::uint32_t mode;  // 0 random, 1 round-robin
  std::uint32_t count;
  std::uint32_t members[8];
  std::uint32_t ownerBank;
  std::uint32_t roundRobin;
  std::uint32_t lastMember;
};

// What identifies one version of a bank file on disk.
struct FileSignature {
  std::uint64_t size;
  std::int64_t modifiedNs;
  std::uint64_t inode;
  std::uint64_t device;
};

struct BankSlot {
  std::uint8_t inUse;
  void* memory;       // the bank's one sample block
  std::FILE* file;    // kept open only while the bank has streamed events
  // Live bank updates (bank mutex): the loaded path (only while watching),
  // the version loaded, the last version skipped as incomplete, and the load
  // the current sound records carry.
  char* path;
  FileSignature loaded;
  FileSignature skipped;
  std::uint32_t generation;
};

struct BankWatch;  // bank_watch.cpp

// A bank reload handed to the mixer: which bank, which load becomes live,
// and the sound index that holds it.
struct BankSwap {
  std::uint32_t bank;
  std::uint32_t generation;
  std::atomic<std::uint32_t>* soundIndex;
  // The tables as they read after the swap (the other banks' and the game's
  // records, then the rebuilt bank's), built in the spare copies.
  VariationGroup* variationGroups;
  std::uint32_t variationGroupCount;
  RtpcBinding* rtpcBindings;
  std::uint32_t rtpcBindingCount;
  DuckRule* duckRules;
  std::uint32_t duckRuleCount;
  StateGroupTable* stateTable;
};
enum BankSwapState : std::uint32_t { kSwapNone = 0, kSwapPosted = 1, kSwapTaken = 2, kSwapDone = 3 };

// ------------------------------------------------------------------ [state]

struct BinauralParams;  // binaural.h

struct EngineState {
  EngineConfig config;
  SoundRecord* sounds;
  Voice* voices;
  BankSlot* banks;
  StreamSlot* streamSlots;
  float* streamRing;
  std::thread streamThread;
  std::atomic<bool> streamRunning;
  std::mutex streamMutex;
  std::atomic<std::uint32_t> streamUnderruns;  // mixer writes, API reads (relaxed)
  Command* commands;
  std::uint32_t commandMask;
  std::atomic<std::uint32_t> commandWrite;  // producer: control thread
  std::atomic<std::uint32_t> commandRead;   // consumer: mixer
  Parameter* parameters;
  std::atomic<std::uint32_t> parameterCount;
  RtpcBinding* rtpcBindings;
  std::atomic<std::uint32_t> rtpcBindingCount;
  // Bumped when bindings are removed (unloading, device stopped): the
  // voices' binding lists are then found again.
  std::atomic<std::uint32_t> rtpcBindingGeneration;
  Bus* buses;
  std::atomic<std::uint32_t> busCount;
  DuckRule* duckRules;
  std::atomic<std::uint32_t> duckRuleCount;
  // The live state-group table: stateTables[0], or [1] after a reload (its
  // records allocated only when watching).
  std::atomic<StateGroupTable*> stateGroups;
  StateGroupTable stateTables[2];
  Relaxed<float> masterVolume;
  float masterGain;
  VariationGroup* variationGroups;
  std::atomic<std::uint32_t> variationGroupCount;
  std::uint32_t rngState;
  std::atomic<std::uint64_t> nextHandle;
  std::atomic<std::uint32_t> activeVoices;   // mixer writes, others read (relaxed)
  std::atomic<std::uint32_t> virtualVoices;
  std::uint64_t voiceSequence;
  std::atomic<std::uint32_t> droppedCommands;
  std::atomic<float> masterPeak;
  // Highest block peak since the profiler's previous datagram: the mixer
  // raises it, the profiler thread takes it and leaves zero (NaN sticks).
  std::atomic<float> profilerPeak;
  std::atomic<float> peakLeft;
  std::atomic<float> peakRight;
  RelaxedVec3 listenerPosition, listenerRight, listenerForward, listenerUp;
  std::atomic<bool> binaural;
  // Posted-event ring: producer the post calls (control thread), consumer
  // the profiler thread; counters free-running, release/acquire.
  std::uint32_t* postedEvents;
  std::atomic<std::uint32_t> postedWrite;
  std::atomic<std::uint32_t> postedRead;
  std::thread profilerThread;
  std::atomic<bool> profilerRunning;
  char profilerHost[64];
  std::uint16_t profilerPort;
  std::chrono::steady_clock::time_point startTime;
  // Odd while the control thread rewrites names or sound identifiers the
  // profiler copies (see stable_names.h).
  std::atomic<std::uint32_t> nameSequence;
  std::atomic<std::uint32_t> nameWriters;  // name changes in progress
  // Event id -> sound record: open addressing over sound indices + 1 (0
  // empty), at most half full. Entries are added by the control thread while
  // the mixer reads (release/acquire) and rebuilt only while the mixer is
  // stopped (UnloadBank). See lookups.cpp.
  std::atomic<std::atomic<std::uint32_t>*> soundIndex;
  std::uint32_t soundIndexMask;
  // Voice handle -> voice: entry (handle AND mask) holds the count of voices
  // carrying a handle that maps there (high 32 bits) and the index + 1 of the
  // last one (low 32). Written by the mixer, read by any thread (relaxed).
  std::atomic<std::uint64_t>* handleIndex;
  std::uint32_t handleIndexMask;
  MixLinearFn mixLinear;  // the interpolation kernel this CPU runs best
  AddScaledStereoFn addScaledStereo;  // the streamed voices' plain add, likewise
  // The single-voice binaural kernel (binaural.h keeps the type; a plain
  // pointer here keeps that header out of this one).
  void (*binauralRun)(BinauralState&, const BinauralParams&, const float*, std::uint32_t, float, float, float*);
  float* mixScratch;      // mixer only: kMixScratchFloats floats
  int binauralGroupSize;  // voices per binaural kernel call: 8 (AVX-512), 4 (AVX2), 0
  // Live bank updates. bankMutex serialises whatever claims sound records or
  // rewrites the sound index (LoadBank, UnloadBank, RegisterSound, the bank
  // watcher); the game's value and command calls never take it. A reload
  // reaches the mixer as one command in the swap mailbox (the command ring
  // has a single producer, the game's control thread): the watcher fills
  // bankSwap, posts it (release), the mixer takes it, swaps, marks it done.
  std::mutex bankMutex;
  // Serialises appends to the parameter, bus and binding tables: the game
  // adds to them (AddRtpcBinding, a first SetParameter or SetBusVolume) while
  // the watcher rebuilds a bank's bindings; the lookups never take it. Taken
  // after bankMutex where both are held.
  std::mutex tableMutex;
  std::uint32_t generationCounter;  // bank mutex
  BankSwap bankSwap;
  std::atomic<std::uint32_t> bankSwapState;
  BankWatch* watch;  // null unless config.watchBanks
};

// The one global: set last in Initialize, cleared first in Shutdown. The
// mixer never reads it; it gets the state as its device user pointer.
extern std::atomic<EngineState*> g_engine;

// --------------------------------------------------------- [internal functions]

// Mixer (device callback): renders `frames` stereo frames into `output`.
SQ_AUDIO_THREAD void Mix(void* user, float* output, std::uint32_t frames);
SQ_AUDIO_THREAD void StartVoice(EngineState& state, const Command& command);
// Ends a voice at once: releases its stream slot, clears its handle.
SQ_AUDIO_THREAD void StopVoiceNow(Voice& voice);
SQ_AUDIO_THREAD void ExecuteCommand(EngineState& state, const Command& command);

void StreamThreadMain(EngineState* state);
// One pass over every slot, mutex held inside: tops up each playing slot's
// ring, QOA frames of several slots decoded side by side.
void StreamPass(EngineState& state);

void ProfilerThreadMain(EngineState* state);

// Live bank updates (bank_watch.cpp). Start: after the device runs; Stop:
// before it stops (joins the watcher); Free: once the device has stopped.
bool StartBankWatch(EngineState& state);
void StopBankWatch(EngineState& state);
void FreeBankWatch(EngineState& state);
// Mixer, at the top of each block: executes a posted bank swap.
SQ_AUDIO_THREAD void ExecuteBankSwap(EngineState& state);
// UnloadBank (bank and stream mutexes held, device stopped): frees the loads
// of the bank that voices were still finishing.
void ReleaseRetiredLoads(EngineState& state, std::uint32_t bank);
// LoadBank: remembers the path and the version loaded when watching.
void NoteLoadedBank(EngineState& state, BankSlot& slot, const char* path, std::FILE* file);
// Appends the watcher's pending notices to a profiler datagram's event list
// (identifier 0, the text as the name); returns the new event count.
std::uint16_t AppendWatchNotices(EngineState& state, std::uint8_t* datagram, std::uint16_t events);
// A game call's hold on the live state-group table: a reload leaves a table
// it holds alone until the call returns.
class StateTableReader {
 public:
  explicit StateTableReader(EngineState& state);
  ~StateTableReader() { table_->readers.fetch_sub(1, std::memory_order_release); }
  StateTableReader(const StateTableReader&) = delete;
  StateTableReader& operator=(const StateTableReader&) = delete;
  StateGroupTable& operator*() const { return *table_; }
  StateGroupTable* operator->() const { return table_; }

 private:
  StateGroupTable* table_;
};

inline StateTableReader::StateTableReader(EngineState& state) {
  for (;;) {
    table_ = state.stateGroups.load(std::memory_order_seq_cst);
    table_->readers.fetch_add(1, std::memory_order_seq_cst);
    // Still live once announced: the reload sees the hold before it rewrites.
    if (state.stateGroups.load(std::memory_order_seq_cst) == table_) return;
    table_->readers.fetch_sub(1, std::memory_order_release);
  }
}

// Records a sound can be published into: inactive and not kept by a reload.
inline bool IsFreeSound(const SoundRecord& sound) {
  return sound.active.load(std::memory_order_acquire) == 0 && sound.held == 0;
}

// The active sound record with this id, or null (mixer and control thread;
// active sounds have unique ids). Through the sound index, no scan.
SQ_AUDIO_THREAD SoundRecord* FindActiveSound(const EngineState& state, std::uint32_t id);
// Adds a record that has just been made active to the sound index (control thread).
void IndexSound(EngineState& state, const SoundRecord& sound);
// The same into another table of the index's size (a reload's new index).
void IndexSoundInto(const EngineState& state, std::atomic<std::uint32_t>* table, const SoundRecord& sound);
// Rebuilds the sound index from the active records (control thread, mixer stopped).
void ReindexSounds(EngineState& state);
// The active voice carrying `handle` (not 0), or null. Any thread: from the
// control thread the answer may be one block old.
SQ_AUDIO_THREAD Voice* FindVoiceByHandle(const EngineState& state, std::uint64_t handle);
// Enters a voice that has just taken its handle (mixer).
SQ_AUDIO_THREAD void IndexVoiceHandle(EngineState& state, Voice& voice);
// Table sizes: powers of two, at least twice the entries they index.
std::uint32_t LookupTableSize(std::uint32_t entries);

// Tables shared by the API and the bank loader (control thread); the mixer
// also looks up buses.
int FindParameter(const EngineState& state, std::uint32_t id);
int FindOrAddParam(EngineState& state, std::uint32_t id, const char* name, float initialValue);
SQ_AUDIO_THREAD int FindBus(const EngineState& state, std::uint32_t id);
int FindOrAddBus(EngineState& state, std::uint32_t id, const char* name);
// The same with tableMutex already held.
int FindOrAddParamLocked(EngineState& state, std::uint32_t id, const char* name, float initialValue);
int FindOrAddBusLocked(EngineState& state, std::uint32_t id, const char* name);
// Writes one binding (points sorted by x, at most 8) into a table entry.
void FillBinding(RtpcBinding& binding, std::uint32_t owner, std::uint32_t parameter, std::uint32_t target,
                 const RtpcPoint* points, std::uint32_t count, std::uint32_t ownerBank);
bool AddBinding(EngineState& state, std::uint32_t owner, std::uint32_t parameterId, std::uint32_t target,
                const RtpcPoint* points, std::uint32_t count, std::uint32_t ownerBank);
// Writes a name with relaxed atomic byte stores, so the profiler may copy it
// at the same time (see stable_names.h).
void CopyName(char (&destination)[kNameCapacity], const char* source, std::size_t length);

// Zeroed, counted allocation of `count` records. Every pool record is
// trivially constructible (atomics of C++17 included), so zero bytes are a
// valid starting value.
template <typename T>
T* AllocateRecords(std::size_t count) {
  return static_cast<T*>(detail::TrackedCalloc(count, sizeof(T)));
}

}  // namespace Sonorquill
