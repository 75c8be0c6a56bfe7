#include "audio_device.h"

#include <SDL.h>

#include <atomic>

#include "allocation.h"
#include "float_mode.h"

namespace Sonorquill::hal {
namespace {

// The device layer's own state: the configuration copy and the one device.
AudioDeviceConfig g_config;
SDL_AudioDeviceID g_device = 0;
bool g_open = false;
std::atomic<bool> g_manual{false};

// The device thread is SDL's: mark it for the allocation proof and give it
// the mixer's floating-point mode on every call (cheap, and SDL may recreate
// the thread when it reopens a device).
void SDLCALL ForwardCallback(void* /*user*/, Uint8* stream, int length) {
  detail::SetAudioThread(true);
  FlushDenormals();
  const auto frames = static_cast<std::uint32_t>(length / static_cast<int>(sizeof(float) * g_config.channels));
  g_config.callback(g_config.user, reinterpret_cast<float*>(stream), frames);
}

void* SDLCALL SdlMalloc(size_t size) { return detail::TrackedMalloc(size); }
void* SDLCALL SdlCalloc(size_t count, size_t size) { return detail::TrackedCalloc(count, size); }
void* SDLCALL SdlRealloc(void* pointer, size_t size) { return detail::TrackedRealloc(pointer, size); }
void SDLCALL SdlFree(void* pointer) { detail::TrackedFree(pointer); }

// Route SDL's allocations through the counter. Only when SDL still uses its
// original allocator: that is the system malloc, as ours is, so blocks SDL
// allocated before the switch are still freed correctly. A game that installed
// its own allocator keeps it.
void RouteSdlAllocations() {
  SDL_malloc_func currentMalloc = nullptr;
  SDL_calloc_func currentCalloc = nullptr;
  SDL_realloc_func currentRealloc = nullptr;
  SDL_free_func currentFree = nullptr;
  SDL_GetMemoryFunctions(&currentMalloc, &currentCalloc, &currentRealloc, &currentFree);
  if (currentMalloc == SdlMalloc) {
    return;
  }
  SDL_malloc_func originalMalloc = nullptr;
  SDL_calloc_func originalCalloc = nullptr;
  SDL_realloc_func originalRealloc = nullptr;
  SDL_free_func originalFree = nullptr;
  SDL_GetOriginalMemoryFunctions(&originalMalloc, &originalCalloc, &originalRealloc, &originalFree);
  if (currentMalloc != originalMalloc || currentFree != originalFree) {
    return;
  }
  SDL_SetMemoryFunctions(SdlMalloc, SdlCalloc, SdlRealloc, SdlFree);
}

}  // namespace

void SetManualDevice(bool manual) { g_manual.store(manual); }
bool IsManualDevice() { return g_manual.load(); }

bool AudioDeviceInit(const AudioDeviceConfig& config) {
  if (g_open || config.callback == nullptr || config.channels == 0) {
    return false;
  }
  g_config = config;
  if (g_manual.load()) {
    g_open = true;
    return true;
  }
  RouteSdlAllocations();
  // SDL would otherwise take SIGINT and SIGTERM for a quit event that no one
  // reads, so Ctrl+C and kill stop working in the game. Default priority: a
  // game that set the hint itself (or the environment) keeps its choice.
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_DEFAULT);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return false;
  }
  SDL_AudioSpec wanted;
  SDL_zero(wanted);
  wanted.freq = static_cast<int>(config.sampleRate);
  wanted.format = AUDIO_F32SYS;
  wanted.channels = static_cast<Uint8>(config.channels);
  wanted.samples = 1024;
  wanted.callback = ForwardCallback;
  SDL_AudioSpec obtained;
  // No changes allowed: SDL converts to whatever the hardware wants.
  g_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (g_device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  g_open = true;
  return true;
}

bool AudioDeviceStart() {
  if (!g_open) {
    return false;
  }
  if (!g_manual.load() && g_device != 0) {
    SDL_PauseAudioDevice(g_device, 0);
  }
  return true;
}

void AudioDeviceStop() {
  if (!g_open) {
    return;
  }
  if (g_device != 0) {
    // SDL runs the callback under the device lock: once this returns the
    // callback is not running and will not run while paused.
    SDL_PauseAudioDevice(g_device, 1);
  }
}

void AudioDeviceUninit() {
  if (!g_open) {
    return;
  }
  if (g_device != 0) {
    SDL_CloseAudioDevice(g_device);
    g_device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  g_open = false;
}

}  // namespace Sonorquill::hal
