// RegisterSound: one WAV file decoded to the engine's format (f32 stereo at
// the device rate) and registered as a playable sound the engine owns.
#include <SDL.h>

#include <cstring>

#include "engine_state.h"
#include "stable_names.h"

namespace Sonorquill {
namespace {

// Decodes and converts the file; the result comes from TrackedMalloc.
float* DecodeWav(const char* path, std::uint32_t rate, std::uint64_t& frames) {
  frames = 0;
  SDL_AudioSpec spec;
  Uint8* data = nullptr;
  Uint32 length = 0;
  if (SDL_LoadWAV(path, &spec, &data, &length) == nullptr) return nullptr;
  SDL_AudioStream* stream = SDL_NewAudioStream(spec.format, spec.channels, spec.freq, AUDIO_F32SYS, 2,
                                               static_cast<int>(rate));
  float* samples = nullptr;
  if (stream != nullptr && SDL_AudioStreamPut(stream, data, static_cast<int>(length)) == 0 &&
      SDL_AudioStreamFlush(stream) == 0) {
    const int available = SDL_AudioStreamAvailable(stream);
    const std::uint64_t count = static_cast<std::uint64_t>(available) / 8;
    if (count > 0) {
      samples = static_cast<float*>(detail::TrackedMalloc(count * 8));
      const int got = samples != nullptr ? SDL_AudioStreamGet(stream, samples, static_cast<int>(count * 8)) : -1;
      if (got <= 0) {
        detail::TrackedFree(samples);
        samples = nullptr;
      } else {
        frames = static_cast<std::uint64_t>(got) / 8;
      }
    }
  }
  if (stream != nullptr) SDL_FreeAudioStream(stream);
  SDL_FreeWAV(data);
  return samples;
}

}  // namespace

bool Engine::RegisterSound(const char* name, const char* path, bool looping) {
  EngineState* state = g_engine.load();
  if (name == nullptr || path == nullptr || state == nullptr) return false;
  EngineState& s = *state;
  const std::uint32_t id = HashEvent(name);
  SoundRecord* record = nullptr;
  for (std::uint32_t i = 0; i < s.config.maxSounds; ++i) {
    SoundRecord& sound = s.sounds[i];
    if (sound.active.load() != 0) {
      if (sound.id == id) return false;
    } else if (record == nullptr) {
      record = &sound;
    }
  }
  if (record == nullptr) return false;
  std::uint64_t frames = 0;
  float* samples = DecodeWav(path, s.config.sampleRate, frames);
  if (samples == nullptr || frames == 0) {
    detail::TrackedFree(samples);
    return false;
  }
  BeginNameChange(s);
  StoreWord(record->id, id);
  record->samples = samples;
  record->frames = frames;
  record->looping = looping ? 1 : 0;
  record->ownsSamples = 1;
  record->streamed = 0;
  record->bank = 0;
  record->fileOffset = 0;
  record->codec = 0;
  record->bus = 0;
  record->loopStart = 0;
  record->priority = 50;
  CopyName(record->name, name, std::strlen(name));
  record->active.store(1, std::memory_order_seq_cst);
  IndexSound(s, *record);
  EndNameChange(s);
  return true;
}

}  // namespace Sonorquill
