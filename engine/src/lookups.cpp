// The two lookups made per call that would otherwise scan a whole pool: a
// sound by event id (every post) and a voice by handle (IsVoiceActive, stop
// and position commands). Both are fixed tables sized at Initialize.
#include "engine_state.h"

namespace Sonorquill {
namespace {

SQ_AUDIO_THREAD std::uint32_t SoundSlot(const EngineState& s, std::uint32_t id) {
  // Identifiers are hashes already; one multiply spreads their low bits.
  return (id * 0x9E3779B1u >> 7) & s.soundIndexMask;
}

constexpr std::uint64_t kCountUnit = std::uint64_t{1} << 32;

}  // namespace

std::uint32_t LookupTableSize(std::uint32_t entries) {
  std::uint64_t size = 2;
  while (size < 2 * std::uint64_t{entries}) size <<= 1;
  return static_cast<std::uint32_t>(size);
}

SQ_AUDIO_THREAD SoundRecord* FindActiveSound(const EngineState& s, std::uint32_t id) {
  // A bank reload switches the mixer to a freshly built index.
  const std::atomic<std::uint32_t>* index = s.soundIndex.load(std::memory_order_acquire);
  for (std::uint32_t slot = SoundSlot(s, id);; slot = (slot + 1) & s.soundIndexMask) {
    const std::uint32_t entry = index[slot].load(std::memory_order_acquire);
    if (entry == 0) return nullptr;
    SoundRecord& sound = s.sounds[entry - 1];
    if (sound.active.load(std::memory_order_acquire) != 0 && sound.id == id) return &sound;
  }
}

void IndexSoundInto(const EngineState& s, std::atomic<std::uint32_t>* table, const SoundRecord& sound) {
  const auto index = static_cast<std::uint32_t>(&sound - s.sounds);
  std::uint32_t slot = SoundSlot(s, sound.id);
  // At most maxSounds entries in a table of twice that: a free slot exists.
  while (table[slot].load(std::memory_order_relaxed) != 0) slot = (slot + 1) & s.soundIndexMask;
  table[slot].store(index + 1, std::memory_order_release);
}

void IndexSound(EngineState& s, const SoundRecord& sound) {
  IndexSoundInto(s, s.soundIndex.load(std::memory_order_acquire), sound);
}

void ReindexSounds(EngineState& s) {
  std::atomic<std::uint32_t>* table = s.soundIndex.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i <= s.soundIndexMask; ++i) table[i].store(0, std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < s.config.maxSounds; ++i) {
    if (s.sounds[i].active.load(std::memory_order_relaxed) != 0) IndexSound(s, s.sounds[i]);
  }
}

SQ_AUDIO_THREAD Voice* FindVoiceByHandle(const EngineState& s, std::uint64_t handle) {
  if (handle == 0) return nullptr;
  const std::uint64_t entry = s.handleIndex[handle & s.handleIndexMask].load(std::memory_order_relaxed);
  if (entry < kCountUnit) return nullptr;  // no voice's handle maps here
  const auto last = static_cast<std::uint32_t>(entry);
  if (last != 0 && last <= s.config.maxVoices) {
    Voice& voice = s.voices[last - 1];
    if (voice.active.Load() && voice.handle.Load() == handle) return &voice;
  }
  // Two live handles share the entry (one of them has outlived as many
  // posts as the table has entries): rare, so a scan is fine.
  for (std::uint32_t i = 0; i < s.config.maxVoices; ++i) {
    Voice& voice = s.voices[i];
    if (voice.active.Load() && voice.handle.Load() == handle) return &voice;
  }
  return nullptr;
}

SQ_AUDIO_THREAD void IndexVoiceHandle(EngineState& s, Voice& voice) {
  const std::uint64_t handle = voice.handle.Load();
  if (handle == 0) return;
  std::atomic<std::uint64_t>& entry = s.handleIndex[handle & s.handleIndexMask];
  const std::uint64_t count = entry.load(std::memory_order_relaxed) >> 32;
  const auto index = static_cast<std::uint64_t>(&voice - s.voices) + 1;
  entry.store(((count + 1) << 32) | index, std::memory_order_relaxed);
  voice.handleEntry = &entry;
}

}  // namespace Sonorquill
