// Sonorquill::hal: the audio output device, one per process. Delivers
// interleaved f32 frames at the configured rate through a callback on the
// device's own thread. Backed by SDL2 audio (SDL_AUDIODRIVER=dummy consumes
// in real time without hardware; =disk writes the output to a file).
#pragma once

#include <cstdint>

namespace Sonorquill::hal {

using AudioCallback = void (*)(void* user, float* output, std::uint32_t frames);

struct AudioDeviceConfig {
  std::uint32_t sampleRate = 48000;
  std::uint32_t channels = 2;
  AudioCallback callback = nullptr;
  void* user = nullptr;
};

// Control thread only. Init fails if a device is open or the callback is null.
bool AudioDeviceInit(const AudioDeviceConfig& config);
bool AudioDeviceStart();
// Returns once the callback has finished and will not run again until Start.
void AudioDeviceStop();
void AudioDeviceUninit();

// Testing: while set, Init opens no real device and the callback only runs
// when the test calls it (see engine_testing.h).
void SetManualDevice(bool manual);
bool IsManualDevice();

}  // namespace Sonorquill::hal
