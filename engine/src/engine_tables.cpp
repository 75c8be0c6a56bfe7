// The engine's growable tables (parameters, buses, bindings): lookup and
// append on the control thread (and the bank watcher, under tableMutex);
// counts published after the entry is written.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine_state.h"
#include "stable_names.h"

namespace Sonorquill {

// Keeps three append-only tables in EngineState: parameters, buses and RTPC bindings. Lookups scan
// up to a count loaded with acquire. Appends fill slot `count` first and only then store count+1,
// so a reader that sees the new count also sees the filled entry. The FindOrAdd calls search
// without a lock, take tableMutex only when the id is missing, and search again in the Locked
// form. CopyName always leaves a terminated name: a null source gives an all-zero name, and a
// longer source is cut to kNameCapacity-1 chars.
void CopyName(char (&destination)[kNameCapacity], const char* source, std::size_t length) {
  const std::size_t kept = source == nullptr ? 0 : std::min<std::size_t>(length, kNameCapacity - 1);
  for (std::size_t i = 0; i < kNameCapacity; ++i) {
    __atomic_store_n(&destination[i], i < kept ? source[i] : '\0', __ATOMIC_RELAXED);
  }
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

// Returns the parameter's index, or -1 when the id is new and the table is full.
int FindOrAddParam(EngineState& state, std::uint32_t id, const char* name, float initialValue) {
  // Found: no lock (the usual case for the game's calls).
  if (FindParameter(state, id) < 0) {
    std::lock_guard<std::mutex> lock(state.tableMutex);
    // The Locked form searches again, because another thread may have added this id between the
    // unlocked check and the lock.
    return FindOrAddParamLocked(state, id, name, initialValue);
  }
  return FindOrAddParamLocked(state, id, name, initialValue);
}

int FindOrAddParamLocked(EngineState& state, std::uint32_t id, const char* name, float initialValue) {
  const int found = FindParameter(state, id);
  if (found >= 0) {
    Parameter& parameter = state.parameters[found];
    // Fills only a name that is still empty, so a later call with a different name keeps the first
    // one.
    if (name != nullptr && parameter.name[0] == '\0') {
      BeginNameChange(state);
      CopyName(parameter.name, name, std::strlen(name));
      EndNameChange(state);
    }
    return found;
  }
  const std::uint32_t count = state.parameterCount.load(std::memory_order_acquire);
  // Full table: returns -1 and changes nothing, so callers must handle a negative index.
  if (count >= state.config.maxParameters) {
    return -1;
  }
  Parameter& parameter = state.parameters[count];
  parameter.id = id;
  parameter.value = initialValue;
  parameter.smoothed = initialValue;
  CopyName(parameter.name, name, name != nullptr ? std::strlen(name) : 0);
  // The count is stored last: readers load it with acquire, so every entry below it is already
  // written.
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

// Same unlocked-check, locked-recheck pattern as FindOrAddParam, applied to buses.
int FindOrAddBus(EngineState& state, std::uint32_t id, const char* name) {
  if (FindBus(state, id) < 0) {
    std::lock_guard<std::mutex> lock(state.tableMutex);
    return FindOrAddBusLocked(state, id, name);
  }
  return FindOrAddBusLocked(state, id, name);
}

int FindOrAddBusLocked(EngineState& state, std::uint32_t id, const char* name) {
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
  // New buses start at unity volume and gain.
  bus.volume = 1.0f;
  bus.gain = 1.0f;
  CopyName(bus.name, name, name != nullptr ? std::strlen(name) : 0);
  state.busCount.store(count + 1, std::memory_order_seq_cst);
  return static_cast<int>(count);
}

bool AddBinding(EngineState& state, std::uint32_t owner, std::uint32_t parameterId, std::uint32_t target,
                const RtpcPoint* points, std::uint32_t count, std::uint32_t ownerBank) {
  // A bank reload copies this table: an append must not fall between its copy and its swap.
  std::lock_guard<std::mutex> lock(state.tableMutex);
  const std::uint32_t bindingCount = state.rtpcBindingCount.load(std::memory_order_acquire);
  // Rejects null or empty point lists and a full binding table before the parameter table is
  // touched.
  if (points == nullptr || count == 0 || bindingCount >= state.config.maxRtpcBindings) {
    return false;
  }
  // Calls the Locked form because tableMutex is already held and a std::mutex cannot be locked
  // twice by one thread; a parameter added here gets no name and starts at 0.
  const int parameter = FindOrAddParamLocked(state, parameterId, nullptr, 0.0f);
  if (parameter < 0) {
    return false;
  }
  FillBinding(state.rtpcBindings[bindingCount], owner, static_cast<std::uint32_t>(parameter), target, points, count,
              ownerBank);
  state.rtpcBindingCount.store(bindingCount + 1, std::memory_order_seq_cst);
  return true;
}

void FillBinding(RtpcBinding& binding, std::uint32_t owner, std::uint32_t parameter, std::uint32_t target,
                 const RtpcPoint* points, std::uint32_t count, std::uint32_t ownerBank) {
  binding.ownerEvent = owner;
  binding.parameterIndex = parameter;
  binding.target = target;
  // At most 8 points are kept: a list of 10 keeps its first 8.
  binding.pointCount = std::min<std::uint32_t>(count, 8);
  binding.ownerBank = ownerBank;
  for (std::uint32_t i = 0; i < 8; ++i) {
    // Slots past pointCount are filled with {0, 1}.
    binding.points[i] = i < binding.pointCount ? points[i] : RtpcPoint{0.0f, 1.0f};
  }
  // Insertion sort by x: stable, so equal x keep their given order.
  for (std::uint32_t i = 1; i < binding.pointCount; ++i) {
    const RtpcPoint key = binding.points[i];
    std::uint32_t j = i;
    // The strict > stops at an equal x, so xs 0.5, 0.2, 0.5 end as 0.2, then both 0.5s in their
    // given order.
    while (j > 0 && binding.points[j - 1].x > key.x) {
      binding.points[j] = binding.points[j - 1];
      --j;
    }
    binding.points[j] = key;
  }
}

}  // namespace Sonorquill
