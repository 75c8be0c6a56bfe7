// The engine's growable tables (parameters, buses, bindings): lookup and
// append on the control thread; counts published after the entry is written.
// Also the active-sound lookup the mixer, loader and profiler share.
#include <algorithm>
#include <cstring>

#include "engine_state.h"

namespace Sonorquill {

void CopyName(char (&destination)[kNameCapacity], const char* source, std::size_t length) {
  std::memset(destination, 0, kNameCapacity);
  if (source == nullptr) {
    return;
  }
  std::memcpy(destination, source, std::min<std::size_t>(length, kNameCapacity - 1));
}

SQ_AUDIO_THREAD SoundRecord* FindActiveSound(const EngineState& state, std::uint32_t id) {
  for (std::uint32_t i = 0; i < state.config.maxSounds; ++i) {
    SoundRecord& sound = state.sounds[i];
    if (sound.active.load(std::memory_order_acquire) != 0 && sound.id == id) {
      return &sound;
    }
  }
  return nullptr;
}

int FindParameter(const EngineState& state, std::uint32_t id) {
  const std::uint32_t count = state.parameterCount.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (state.parameters[i].id == id) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int FindOrAddParam(EngineState& state, std::uint32_t id, const char* name, float initialValue) {
  const int found = FindParameter(state, id);
  if (found >= 0) {
    Parameter& parameter = state.parameters[found];
    if (name != nullptr && parameter.name[0] == '\0') {
      CopyName(parameter.name, name, std::strlen(name));
    }
    return found;
  }
  const std::uint32_t count = state.parameterCount.load(std::memory_order_acquire);
  if (count >= state.config.maxParameters) {
    return -1;
  }
  Parameter& parameter = state.parameters[count];
  parameter.id = id;
  parameter.value = initialValue;
  parameter.smoothed = initialValue;
  CopyName(parameter.name, name, name != nullptr ? std::strlen(name) : 0);
  state.parameterCount.store(count + 1, std::memory_order_seq_cst);
  return static_cast<int>(count);
}

SQ_AUDIO_THREAD int FindBus(const EngineState& state, std::uint32_t id) {
  const std::uint32_t count = state.busCount.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (state.buses[i].id == id) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int FindOrAddBus(EngineState& state, std::uint32_t id, const char* name) {
  const int found = FindBus(state, id);
  if (found >= 0) {
    Bus& bus = state.buses[found];
    if (name != nullptr && bus.name[0] == '\0') {
      CopyName(bus.name, name, std::strlen(name));
    }
    return found;
  }
  const std::uint32_t count = state.busCount.load(std::memory_order_acquire);
  if (count >= state.config.maxBuses) {
    return -1;
  }
  Bus& bus = state.buses[count];
  bus.id = id;
  bus.volume = 1.0f;
  bus.gain = 1.0f;
  CopyName(bus.name, name, name != nullptr ? std::strlen(name) : 0);
  state.busCount.store(count + 1, std::memory_order_seq_cst);
  return static_cast<int>(count);
}

bool AddBinding(EngineState& state, std::uint32_t owner, std::uint32_t parameterId, std::uint32_t target,
                const RtpcPoint* points, std::uint32_t count, std::uint32_t ownerBank) {
  const std::uint32_t bindingCount = state.rtpcBindingCount.load(std::memory_order_acquire);
  if (points == nullptr || count == 0 || bindingCount >= state.config.maxRtpcBindings) {
    return false;
  }
  const int parameter = FindOrAddParam(state, parameterId, nullptr, 0.0f);
  if (parameter < 0) {
    return false;
  }
  RtpcBinding& binding = state.rtpcBindings[bindingCount];
  binding.ownerEvent = owner;
  binding.parameterIndex = static_cast<std::uint32_t>(parameter);
  binding.target = target;
  binding.pointCount = std::min<std::uint32_t>(count, 8);
  binding.ownerBank = ownerBank;
  for (std::uint32_t i = 0; i < 8; ++i) {
    binding.points[i] = i < binding.pointCount ? points[i] : RtpcPoint{0.0f, 1.0f};
  }
  // Insertion sort by x: stable, so equal x keep their given order.
  for (std::uint32_t i = 1; i < binding.pointCount; ++i) {
    const RtpcPoint key = binding.points[i];
    std::uint32_t j = i;
    while (j > 0 && binding.points[j - 1].x > key.x) {
      binding.points[j] = binding.points[j - 1];
      --j;
    }
    binding.points[j] = key;
  }
  state.rtpcBindingCount.store(bindingCount + 1, std::memory_order_seq_cst);
  return true;
}

}  // namespace Sonorquill
