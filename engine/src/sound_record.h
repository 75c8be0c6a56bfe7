// Filling a sound record: bank loads, reloads and registered sounds all
// write a free record through FillSound, so no field is forgotten by one of
// them. The record stays inactive; the caller makes it live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine_state.h"
#include "stable_names.h"

namespace Sonorquill {

struct SoundFields {
  std::uint32_t id = 0;
  float* samples = nullptr;  // null for a streamed sound
  std::uint64_t frames = 0;
  bool looping = false;
  bool ownsSamples = false;  // freed with the record (registered sounds)
  bool streamed = false;
  std::uint32_t bank = 0;  // owning bank handle, 0 for registered sounds
  std::uint64_t fileOffset = 0;
  std::uint32_t codec = 0;
  std::uint32_t bus = 0;
  std::uint64_t loopStart = 0;
  std::uint8_t priority = 50;
  std::FILE* file = nullptr;  // streamed sounds: the load's file
  std::uint32_t generation = 0;
  const char* name = nullptr;  // not terminated; null for none
  std::size_t nameLength = 0;
};

// Name changes must be open (BeginNameChange): the profiler may be copying
// the record's old identity.
inline void FillSound(SoundRecord& record, const SoundFields& f) {
  StoreWord(record.id, f.id);
  record.samples = f.samples;
  record.frames = f.frames;
  record.looping = f.looping ? 1 : 0;
  record.ownsSamples = f.ownsSamples ? 1 : 0;
  record.streamed = f.streamed ? 1 : 0;
  record.bank = f.bank;
  record.fileOffset = f.fileOffset;
  record.codec = f.codec;
  record.bus = f.bus;
  record.loopStart = f.loopStart;
  record.priority = f.priority;
  record.file = f.file;
  record.generation = f.generation;
  CopyName(record.name, f.name, f.nameLength);
}

}  // namespace Sonorquill
