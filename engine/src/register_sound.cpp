// RegisterSound: one WAV file decoded to the engine's format (f32 stereo at
// the device rate) and registered as a playable sound the engine owns.
#if !defined(SQ_ENGINE_NO_SDL)
#include <SDL.h>
#endif

#include <algorithm>
#include <cstring>

#include "engine_state.h"
#include "sound_record.h"
#include "stable_names.h"

namespace Sonorquill {
namespace {

#if !defined(SQ_ENGINE_NO_SDL)
// Rates a file may declare; anything else is a damaged or hostile header (a
// few KB claiming 1 Hz would convert into gigabytes).
constexpr int kMinFileRate = 1000;
constexpr int kMaxFileRate = 768000;
// Input fed to the converter per step: SDL's stream sizes its work buffers
// in int, so the whole file in one go can overflow them at large rate ratios.
constexpr Uint32 kChunkFrames = 4096;
constexpr std::uint64_t kFirstCapacityFrames = 4096;
constexpr std::uint64_t kOutFrameBytes = 2 * sizeof(float);

// NaN and infinite float samples become 0 before conversion, so that the
// resampler cannot smear them over their neighbours.
void ZeroNonFiniteFloats(Uint8* data, Uint32 bytes, SDL_AudioFormat format) {
  if (!SDL_AUDIO_ISFLOAT(format) || SDL_AUDIO_BITSIZE(format) != 32) return;
  for (Uint32 at = 0; at + 4 <= bytes; at += 4) {
    Uint32 bits;
    std::memcpy(&bits, data + at, 4);
    bits = SDL_AUDIO_ISBIGENDIAN(format) ? SDL_SwapBE32(bits) : SDL_SwapLE32(bits);
    if ((bits & 0x7f800000u) == 0x7f800000u) std::memset(data + at, 0, 4);
  }
}

// Output growing from 4096 frames, doubling when full; from TrackedRealloc.
struct Output {
  float* samples = nullptr;
  std::uint64_t frames = 0;
  std::uint64_t capacity = 0;

  // Moves everything the stream has ready into the buffer.
  bool Drain(SDL_AudioStream* stream) {
    for (;;) {
      const int available = SDL_AudioStreamAvailable(stream);
      if (available < static_cast<int>(kOutFrameBytes)) return true;
      if (frames == capacity) {
        const std::uint64_t grown = capacity == 0 ? kFirstCapacityFrames : capacity * 2;
        void* bigger = detail::TrackedRealloc(samples, grown * kOutFrameBytes);
        if (bigger == nullptr) return false;
        samples = static_cast<float*>(bigger);
        capacity = grown;
      }
      const std::uint64_t room = (capacity - frames) * kOutFrameBytes;
      const int want = static_cast<int>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(available)) /
                                        kOutFrameBytes * kOutFrameBytes);
      const int got = SDL_AudioStreamGet(stream, samples + frames * 2, want);
      if (got <= 0) return got == 0;
      frames += static_cast<std::uint64_t>(got) / kOutFrameBytes;
    }
  }
};
#endif

// Decodes and converts the file; the result comes from TrackedMalloc.
float* DecodeWav(const char* path, std::uint32_t rate, std::uint64_t& frames) {
  frames = 0;
#if defined(SQ_ENGINE_NO_SDL)
  // Builds without SDL have no WAV decoder: every file reads as unreadable.
  (void)path;
  (void)rate;
  return nullptr;
#else
  SDL_AudioSpec spec;
  Uint8* data = nullptr;
  Uint32 length = 0;
  if (SDL_LoadWAV(path, &spec, &data, &length) == nullptr) return nullptr;
  const Uint32 frameBytes = SDL_AUDIO_BITSIZE(spec.format) / 8 * spec.channels;
  if (spec.freq < kMinFileRate || spec.freq > kMaxFileRate || frameBytes == 0) {
    SDL_FreeWAV(data);
    return nullptr;
  }
  length -= length % frameBytes;  // the stream takes whole frames only
  ZeroNonFiniteFloats(data, length, spec.format);
  SDL_AudioStream* stream = SDL_NewAudioStream(spec.format, spec.channels, spec.freq, AUDIO_F32SYS, 2,
                                               static_cast<int>(rate));
  Output out;
  bool ok = stream != nullptr;
  for (Uint32 at = 0; ok && at < length;) {
    const Uint32 chunk = std::min(length - at, kChunkFrames * frameBytes);
    ok = SDL_AudioStreamPut(stream, data + at, static_cast<int>(chunk)) == 0 && out.Drain(stream);
    at += chunk;
  }
  ok = ok && SDL_AudioStreamFlush(stream) == 0 && out.Drain(stream);
  if (stream != nullptr) SDL_FreeAudioStream(stream);
  SDL_FreeWAV(data);
  if (!ok || out.frames == 0) {
    detail::TrackedFree(out.samples);
    return nullptr;
  }
  frames = out.frames;
  return out.samples;
#endif
}

}  // namespace

bool Engine::RegisterSound(const char* name, const char* path, bool looping) {
  EngineState* state = g_engine.load();
  if (name == nullptr || path == nullptr || state == nullptr) return false;
  EngineState& s = *state;
  const std::uint32_t id = HashEvent(name);
  // A bank reload claims records and rebuilds the index under this mutex.
  std::lock_guard<std::mutex> bankLock(s.bankMutex);
  SoundRecord* record = nullptr;
  for (std::uint32_t i = 0; i < s.config.maxSounds; ++i) {
    SoundRecord& sound = s.sounds[i];
    if (sound.active.load() != 0) {
      if (sound.id == id) return false;
    } else if (record == nullptr && IsFreeSound(sound)) {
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
  SoundFields fields{id, samples, frames, looping, /*ownsSamples=*/true};
  fields.name = name;
  fields.nameLength = std::strlen(name);
  FillSound(*record, fields);
  record->active.store(1, std::memory_order_seq_cst);
  IndexSound(s, *record);
  EndNameChange(s);
  return true;
}

}  // namespace Sonorquill
