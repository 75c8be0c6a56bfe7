// Preview player: auditions one sound at a time (a file, or a private copy of
// processed samples) on the default output device through SDL2 audio.
//
// Threads: every method is called from the editor's main thread. SDL's device
// thread runs the mixing callback; it reads only the sound it was handed and
// takes the device lock just long enough to swap a pointer or copy a few
// fields (SDL_LockAudioDevice). A replaced sound is freed on the main thread
// after the hand-over, never in the callback.
#pragma once

#include <cstdint>
#include <memory>

namespace sqed {

class PreviewPlayer {
 public:
  PreviewPlayer();
  ~PreviewPlayer();
  PreviewPlayer(const PreviewPlayer&) = delete;
  PreviewPlayer& operator=(const PreviewPlayer&) = delete;

  // True at once when ready; otherwise opens the default output device
  // (48 kHz stereo float requested; what the device gives is accepted).
  bool Init();
  // Stops and closes the device. Safe to call when not initialised.
  void Shutdown();
  // Releases the current sound. The device stays open.
  void Stop();

  // Decodes the file and plays it; replaces the current sound.
  bool Play(const char* path);
  // Plays a private copy of `frames` interleaved frames; false (and the
  // current sound untouched) when frames is 0, samples is null, channels or
  // sampleRate is 0, or the player is not ready.
  bool PlayBuffer(const float* samples, uint64_t frames, uint32_t channels, uint32_t sampleRate,
                  bool loop);

  // Play position in seconds of the loaded sound, or -1 when none is loaded.
  double CursorSeconds() const;
  // Moves the play position; false for negative times or when nothing is loaded.
  bool SeekSeconds(double seconds);
  // A sound is loaded and has not reached its end.
  bool IsPlaying() const;

  bool Ready() const;
  uint32_t DeviceSampleRate() const;
  uint32_t DeviceChannels() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sqed
