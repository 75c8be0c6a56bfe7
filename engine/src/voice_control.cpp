// Starting and stopping voices: command execution, state and variation
// resolution, voice stealing, stream slot hand-over. Mixer thread only.
#include <cstring>

#include "engine_state.h"

namespace Sonorquill {
namespace {

// Xorshift step with shifts 13, 17 and 5. It updates rngState in place and returns the new value;
// only the mixer thread calls it, so the state needs no synchronisation.
SQ_AUDIO_THREAD std::uint32_t NextRandom(EngineState& state) {
  std::uint32_t x = state.rngState;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  state.rngState = x;
  return x;
}

// Stops with a fade, or at once when fadeMs <= 0. A later fade replaces the
// step of one already running; fadeGain continues from where it is.
SQ_AUDIO_THREAD void StopVoiceFaded(EngineState& state, Voice& voice, float fadeMs) {
  // Any zero or negative fade stops the voice at once, releasing its stream slot and handle entry.
  if (fadeMs <= 0.0f) {
    StopVoiceNow(voice);
    return;
  }
  // The step is the fade's length in samples, inverted. For example, 10 ms at 48000 Hz gives 1 /
  // (0.01 * 48000) = 1/480, so a gain of 1 takes 480 steps to reach 0.
  voice.fadeStep = 1.0f / (fadeMs * 0.001f * static_cast<float>(state.config.sampleRate));
}

// Returns the first inactive voice found. If every voice is active, it ranks all of them and
// steals the weakest, or returns null when stealing is not allowed.
SQ_AUDIO_THREAD Voice* ChooseVoice(EngineState& state, std::uint8_t newPriority) {
  Voice* victim = nullptr;
  for (std::uint32_t i = 0; i < state.config.maxVoices; ++i) {
    Voice& voice = state.voices[i];
    if (!voice.active.Load()) {
      return &voice;
    }
    // The first active voice seeds the comparison; every later active voice must beat it on the
    // first rule where the two differ.
    if (victim == nullptr) {
      victim = &voice;
      continue;
    }
    // Virtual before audible; then lowest priority; then oldest.
    if (voice.isVirtual != victim->isVirtual) {
      if (voice.isVirtual) victim = &voice;
      continue;
    }
    if (voice.priority != victim->priority) {
      if (voice.priority < victim->priority) victim = &voice;
      continue;
    }
    // A lower sequence means an older voice, because StartVoice numbers each voice from an
    // increasing counter.
    if (voice.sequence < victim->sequence) victim = &voice;
  }
  // This only happens when maxVoices is 0.
  if (victim == nullptr) {
    return nullptr;
  }
  // An audible victim is stolen only when the new sound's priority is at least its own, so equal
  // priority takes over the oldest voice. A virtual victim is always taken.
  if (!victim->isVirtual && newPriority < victim->priority) {
    return nullptr;
  }
  // The victim is stopped without a fade, so the caller gets a voice that is already free.
  StopVoiceNow(*victim);
  return victim;
}

}  // namespace

SQ_AUDIO_THREAD void StopVoiceNow(Voice& voice) {
  if (voice.streamSlot != nullptr) {
    // The streaming thread's next pass sees Release, clears the slot's sound and makes it idle.
    // Until then StartVoice will not choose this slot.
    voice.streamSlot->state.store(kStreamRelease, std::memory_order_seq_cst);
    voice.streamSlot = nullptr;
  }
  if (voice.handleEntry != nullptr) {
    // One voice fewer behind this entry; its index part may go stale, which
    // lookups check.
    const std::uint64_t entry = voice.handleEntry->load(std::memory_order_relaxed);
    // The entry packs a voice count in its high 32 bits and an index in its low 32 bits. For
    // example, 0x0000000200000007 becomes 0x0000000100000007; a count of 1 clears the entry to 0.
    const std::uint64_t count = (entry >> 32) - 1;
    voice.handleEntry->store(count == 0 ? 0 : (count << 32) | (entry & 0xffffffffu), std::memory_order_relaxed);
    voice.handleEntry = nullptr;
  }
  voice.handle = 0;
  // Last touch of the sound: a reload frees old data once no voice plays it.
  const bool wasActive = voice.active.Load() != 0;
  voice.active = 0;
  // Checking wasActive means that a second stop of the same voice does not decrement playing
  // again.
  if (wasActive && voice.sound != nullptr) voice.sound->playing.fetch_sub(1, std::memory_order_release);
}

SQ_AUDIO_THREAD void StartVoice(EngineState& state, const Command& command) {
  std::uint32_t id = command.eventId;

  // Resolution runs in two stages: a state group with this id maps it to the event for the group's
  // current value, falling back to events[0]. That result can then be a variation group's id.
  StateGroupTable& states = *state.stateGroups.load(std::memory_order_acquire);
  const std::uint32_t groupCount = states.count.load(std::memory_order_acquire);
  for (std::uint32_t g = 0; g < groupCount; ++g) {
    StateGroup& group = states.groups[g];
    if (group.id != id || group.valueCount == 0) continue;
    group.appliedValue = group.Current();
    std::uint32_t event = group.events[0];
    for (std::uint32_t v = 0; v < group.valueCount && v < 8; ++v) {
      if (group.values[v] == group.appliedValue) {
        event = group.events[v];
        break;
      }
    }
    id = event;
    break;
  }

  const std::uint32_t variationCount = state.variationGroupCount.load(std::memory_order_acquire);
  for (std::uint32_t g = 0; g < variationCount; ++g) {
    VariationGroup& group = state.variationGroups[g];
    if (group.id != id || group.count == 0) continue;
    const std::uint32_t count = group.count > 8 ? 8 : group.count;
    std::uint32_t index;
    // Mode 1 steps round robin. Any other mode picks at random, then moves one member on if the
    // pick repeats the last one. For example, with count 3 and a random value of 7, the index is
    // 1, or 2 if member 1 was last.
    if (group.mode == 1) {
      index = group.roundRobin % count;
      group.roundRobin += 1;
    } else {
      index = NextRandom(state) % count;
      if (count > 1 && group.members[index] == group.lastMember) {
        index = (index + 1) % count;
      }
    }
    id = group.members[index];
    group.lastMember = id;
    break;
  }

  SoundRecord* sound = FindActiveSound(state, id);
  if (sound == nullptr) {
    state.droppedCommands.fetch_add(1);
    return;
  }
  Voice* voice = ChooseVoice(state, sound->priority);
  if (voice == nullptr) {
    state.droppedCommands.fetch_add(1);
    return;
  }
  StreamSlot* slot = nullptr;
  if (sound->streamed) {
    for (std::uint32_t i = 0; i < state.config.maxStreams; ++i) {
      if (state.streamSlots[i].state.load(std::memory_order_acquire) == kStreamIdle) {
        slot = &state.streamSlots[i];
        break;
      }
    }
    if (slot == nullptr) {
      state.droppedCommands.fetch_add(1);
      return;
    }
    // The sound is stored before the seq_cst state store, so the streaming thread's acquire load
    // of FillRequested also sees the sound.
    slot->sound = sound;
    slot->state.store(kStreamFillRequested, std::memory_order_seq_cst);
  }
  voice->sound = sound;
  voice->streamSlot = slot;
  voice->postedId = command.eventId;
  voice->priority = sound->priority;
  voice->sequence = ++state.voiceSequence;
  voice->isVirtual = 0;
  voice->fadeGain = 1.0f;
  voice->fadeStep = 0.0f;
  voice->stateGain = 1.0f;
  voice->stateStep = 0.0f;
  voice->position = 0.0;
  voice->volume = 1.0f;
  voice->is3D = command.hasPosition;
  voice->location = command.position;
  std::memset(&voice->binaural, 0, sizeof(voice->binaural));
  voice->bindings = VoiceBindings{};
  voice->handle = command.handle;
  IndexVoiceHandle(state, *voice);
  // This increment pairs with the decrement in StopVoiceNow. active is set last, after every field
  // is written.
  sound->playing.fetch_add(1, std::memory_order_relaxed);
  voice->active = 1;
}

SQ_AUDIO_THREAD void ExecuteCommand(EngineState& state, const Command& command) {
  switch (command.type) {
    case kCommandPlay:
      StartVoice(state, command);
      break;
    case kCommandStopEvent:
      for (std::uint32_t i = 0; i < state.config.maxVoices; ++i) {
        Voice& voice = state.voices[i];
        if (voice.active.Load() &&
            (voice.postedId == command.eventId || (voice.sound != nullptr && voice.sound->id == command.eventId))) {
          StopVoiceFaded(state, voice, command.fadeMs);
        }
      }
      break;
    case kCommandStopAll:
      for (std::uint32_t i = 0; i < state.config.maxVoices; ++i) {
        if (state.voices[i].active.Load()) StopVoiceFaded(state, state.voices[i], command.fadeMs);
      }
      break;
    case kCommandStopVoice:
    case kCommandSetPosition:
      // A handle that matches no voice is ignored. SetPosition makes the voice 3D even if it was
      // posted without a position.
      if (Voice* voice = FindVoiceByHandle(state, command.handle)) {
        if (command.type == kCommandStopVoice) {
          StopVoiceFaded(state, *voice, command.fadeMs);
        } else {
          voice->is3D = 1;
          voice->location = command.position;
        }
      }
      break;
    default:
      break;
  }
}

}  // namespace Sonorquill
