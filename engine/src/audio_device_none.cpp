// The device layer of builds without SDL (the arm64 cross build): no output
// device can be opened, but the manual mode that tests drive works as with
// SDL, so everything but real playback is built and tested.
#include <atomic>

#include "audio_device.h"

namespace Sonorquill::hal {
namespace {

AudioDeviceConfig g_config;
bool g_open = false;
std::atomic<bool> g_manual{false};

}  // namespace

void SetManualDevice(bool manual) { g_manual.store(manual); }
bool IsManualDevice() { return g_manual.load(); }

bool AudioDeviceInit(const AudioDeviceConfig& config) {
  if (g_open || config.callback == nullptr || config.channels == 0 || !g_manual.load()) {
    return false;
  }
  g_config = config;
  g_open = true;
  return true;
}

bool AudioDeviceStart() { return g_open; }
void AudioDeviceStop() {}
void AudioDeviceUninit() { g_open = false; }

}  // namespace Sonorquill::hal
