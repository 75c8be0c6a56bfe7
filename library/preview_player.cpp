// Preview player on SDL2 audio.
//
// Hand-over between the main thread and SDL's device thread is lock-free:
//   main     --pending (atomic Sound*)-->  callback   (new sound, or kStop)
//   callback --retired (atomic stack)--->  main       (sounds it let go of)
// The callback owns `active`; it takes `pending` with one exchange per call,
// pushes the sound it replaces onto `retired`, and mixes without locks or
// allocation. The main thread frees only sounds the callback never took or
// has retired, so no sound is freed while the callback reads it.
// Sounds are converted to the device's rate and channel count when they are
// handed over, so every rate plays at its own speed and pitch.
#include "library/preview_player.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/audio_buffer.h"

namespace sqed {

namespace {

constexpr uint64_t kNoSeek = std::numeric_limits<uint64_t>::max();

struct Sound {
  std::vector<float> samples;  // device channels, device rate
  uint64_t frames = 0;
  bool loop = false;
  // Written by the callback, read by the main thread.
  std::atomic<uint64_t> position{0};
  std::atomic<bool> finished{false};
  // Written by the main thread, taken by the callback.
  std::atomic<uint64_t> seekTo{kNoSeek};
  Sound* nextRetired = nullptr;  // link in the retired stack
};

// Marker in `pending` that tells the callback to drop its sound.
Sound* const kStop = reinterpret_cast<Sound*>(alignof(Sound));

}  // namespace

struct PreviewPlayer::Impl {
  SDL_AudioDeviceID device = 0;
  uint32_t rate = 0;
  uint32_t channels = 0;
  bool ready = false;

  std::atomic<Sound*> pending{nullptr};  // main -> callback
  std::atomic<Sound*> retired{nullptr};  // callback -> main (stack)
  Sound* active = nullptr;               // callback thread only (while the device runs)
  Sound* current = nullptr;              // main thread only: the sound last started

  static void SDLCALL Callback(void* user, Uint8* stream, int len) {
    static_cast<Impl*>(user)->Mix(reinterpret_cast<float*>(stream), static_cast<size_t>(len) / sizeof(float));
  }

  // Device thread. No allocation, no lock, no system call.
  void Mix(float* out, size_t count) {
    Sound* next = pending.exchange(nullptr, std::memory_order_acq_rel);
    if (next) {
      if (active) Retire(active);
      active = next == kStop ? nullptr : next;
    }
    const size_t ch = channels;
    const uint64_t outFrames = ch ? count / ch : 0;
    uint64_t done = 0;
    Sound* s = active;
    if (s && s->frames > 0) {
      const uint64_t seek = s->seekTo.exchange(kNoSeek, std::memory_order_acquire);
      uint64_t pos = s->position.load(std::memory_order_relaxed);
      if (seek != kNoSeek) pos = std::min(seek, s->frames);
      bool finished = s->finished.load(std::memory_order_relaxed);
      while (!finished && done < outFrames) {
        if (pos >= s->frames) {
          if (!s->loop) {
            finished = true;
            break;
          }
          pos = 0;
        }
        const uint64_t n = std::min(outFrames - done, s->frames - pos);
        std::memcpy(out + done * ch, s->samples.data() + pos * ch, n * ch * sizeof(float));
        done += n;
        pos += n;
      }
      if (!finished && !s->loop && pos >= s->frames) finished = true;
      s->position.store(pos, std::memory_order_release);
      s->finished.store(finished, std::memory_order_release);
    }
    std::memset(out + done * ch, 0, (count - done * ch) * sizeof(float));
  }

  void Retire(Sound* s) {
    Sound* head = retired.load(std::memory_order_relaxed);
    do {
      s->nextRetired = head;
    } while (!retired.compare_exchange_weak(head, s, std::memory_order_release, std::memory_order_relaxed));
  }

  // Main thread: frees what the callback has let go of.
  void Collect() {
    Sound* s = retired.exchange(nullptr, std::memory_order_acquire);
    while (s) {
      Sound* next = s->nextRetired;
      delete s;
      s = next;
    }
  }

  // Main thread: hands `s` (or kStop) to the callback.
  void Post(Sound* s) {
    Collect();
    Sound* old = pending.exchange(s, std::memory_order_acq_rel);
    if (old && old != kStop) delete old;  // never reached the callback
    current = s == kStop ? nullptr : s;
  }
};

PreviewPlayer::PreviewPlayer() : impl_(std::make_unique<Impl>()) {}

PreviewPlayer::~PreviewPlayer() { Shutdown(); }

bool PreviewPlayer::Init() {
  Impl& p = *impl_;
  if (p.ready) return true;
  // Without this SDL takes SIGINT and SIGTERM for a quit event the editor
  // never reads, and Ctrl+C or kill no longer end it.
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_DEFAULT);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &Impl::Callback;
  want.userdata = &p;
  SDL_AudioSpec have{};
  // Rate and channel count may be what the device prefers; SDL converts
  // the sample format to float for us.
  p.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                 SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (p.device == 0 || have.freq <= 0 || have.channels == 0) {
    if (p.device) SDL_CloseAudioDevice(p.device);
    p.device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  p.rate = static_cast<uint32_t>(have.freq);
  p.channels = have.channels;
  p.ready = true;
  SDL_PauseAudioDevice(p.device, 0);
  return true;
}

void PreviewPlayer::Shutdown() {
  Impl& p = *impl_;
  if (!p.ready) return;
  // Closing joins the device thread; after it everything is ours again.
  SDL_CloseAudioDevice(p.device);
  p.device = 0;
  Sound* pend = p.pending.exchange(nullptr);
  if (pend && pend != kStop) delete pend;
  delete p.active;
  p.active = nullptr;
  p.current = nullptr;
  p.Collect();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  p.ready = false;
  p.rate = p.channels = 0;
}

void PreviewPlayer::Stop() {
  if (impl_->ready) impl_->Post(kStop);
}

bool PreviewPlayer::Play(const char* path) {
  Impl& p = *impl_;
  if (!p.ready || !path) return false;
  // The current sound stops first, as a new sound replaces it either way.
  p.Post(kStop);
  sqdsp::AudioBuffer buffer;
  if (!sqdsp::LoadAudioFile(path, buffer, p.channels, p.rate)) return false;
  auto* s = new Sound;
  s->frames = buffer.FrameCount();
  s->samples = std::move(buffer.samples);
  p.Post(s);
  return true;
}

bool PreviewPlayer::PlayBuffer(const float* samples, uint64_t frames, uint32_t channels, uint32_t sampleRate,
                               bool loop) {
  Impl& p = *impl_;
  if (frames == 0 || !samples || channels == 0 || sampleRate == 0 || !p.ready) return false;
  auto* s = new Sound;
  if (channels == p.channels && sampleRate == p.rate) {
    s->samples.assign(samples, samples + frames * channels);
  } else if (!sqdsp::ConvertAudio(samples, frames, channels, sampleRate, p.channels, p.rate, s->samples)) {
    delete s;
    return false;
  }
  s->frames = s->samples.size() / p.channels;
  s->loop = loop;
  if (s->frames == 0) {
    delete s;
    return false;
  }
  p.Post(s);
  return true;
}

double PreviewPlayer::CursorSeconds() const {
  const Impl& p = *impl_;
  if (!p.ready || !p.current || p.rate == 0) return -1.0;
  uint64_t pos = p.current->seekTo.load(std::memory_order_acquire);
  if (pos == kNoSeek) pos = p.current->position.load(std::memory_order_acquire);
  return static_cast<double>(std::min(pos, p.current->frames)) / p.rate;
}

bool PreviewPlayer::SeekSeconds(double seconds) {
  Impl& p = *impl_;
  if (!(seconds >= 0.0) || !p.ready || !p.current || p.rate == 0) return false;
  const double frame = std::floor(seconds * p.rate);
  if (frame > static_cast<double>(p.current->frames)) return false;
  p.current->seekTo.store(static_cast<uint64_t>(frame), std::memory_order_release);
  return true;
}

bool PreviewPlayer::IsPlaying() const {
  const Impl& p = *impl_;
  return p.ready && p.current && !p.current->finished.load(std::memory_order_acquire);
}

bool PreviewPlayer::Ready() const { return impl_->ready; }
uint32_t PreviewPlayer::DeviceSampleRate() const { return impl_->rate; }
uint32_t PreviewPlayer::DeviceChannels() const { return impl_->channels; }

}  // namespace sqed
