// Engine API: queued commands, direct table values and queries. Control
// thread only; nothing here allocates or locks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine_state.h"
#include "sonorquill/format/sqb_format.h"
#include "stable_names.h"

namespace Sonorquill {
namespace {

// Acquire pairs with the store in Initialize, so a non-null pointer comes with a fully built
// state. Before Initialize and after Shutdown it is null, and every call below then returns its
// default.
EngineState* State() { return g_engine.load(std::memory_order_acquire); }

// One NaN or infinity reaching a glide or a kernel would stay there for good
// (a glide cannot leave NaN), so the setters refuse them.
bool Finite(float value) { return std::isfinite(value); }
bool Finite(const Vec3& v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }

// NaN never arrives here, because the setters refuse it first. Example: -0.5 becomes 0, and
// anything above kMaxVolume becomes kMaxVolume.
float ClampVolume(float volume) { return std::min(std::max(volume, 0.0f), kMaxVolume); }
// Within this magnitude the difference of two values, which the glide
// computes, stays finite.
constexpr float kParameterLimit = 1.0e38f;
// Example: 3e38 becomes 1e38. The widest difference of two clamped values is 2e38, which is still
// below the float maximum of about 3.4e38.
float ClampParameter(float value) { return std::min(std::max(value, -kParameterLimit), kParameterLimit); }

// A command the engine refuses counts as dropped, as one the full ring
// refuses does.
bool Refuse(EngineState& state) {
  // Returns false so callers can end with `return Refuse(...)`.
  state.droppedCommands.fetch_add(1);
  return false;
}

// The command is copied into the ring by value. A full ring writes nothing, and the command is
// counted as dropped.
bool Queue(EngineState& state, const Command& command) {
  if (!CommandRingPush(state.commands, state.commandMask, state.commandWrite, state.commandRead, command)) {
    state.droppedCommands.fetch_add(1);
    return false;
  }
  return true;
}

// Posted-event ring for the profiler: a full ring drops the identifier.
void NotePosted(EngineState& state, std::uint32_t eventId) {
  // Relaxed is enough because only this thread stores postedWrite. The acquire on postedRead pairs
  // with the profiler's store once it has taken an entry.
  const std::uint32_t w = state.postedWrite.load(std::memory_order_relaxed);
  const std::uint32_t r = state.postedRead.load(std::memory_order_acquire);
  // Free-running counters wrap, so w - r is the fill count. Example: w = 70, r = 6 gives 64, which
  // means full. Unlike Queue, this drop is not counted.
  if (w - r >= kPostedEventRingSize) {
    return;
  }
  // The size is 64, a power of two, so masking with 63 gives the slot.
  state.postedEvents[w & (kPostedEventRingSize - 1)] = eventId;
  state.postedWrite.store(w + 1, std::memory_order_release);
}

// Returns 0 on any failure. Handles start at 1 (Initialize), so 0 never names a voice, and
// StopVoice treats it as invalid.
std::uint64_t Post(std::uint32_t eventId, const Vec3* position) {
  EngineState* state = State();
  if (state == nullptr) {
    return 0;
  }
  // A 2D post passes a null position and skips the check.
  if (position != nullptr && !Finite(*position)) {
    Refuse(*state);
    return 0;
  }
  // The handle is taken before queueing, so a command the full ring refuses leaves that number
  // unused for good.
  const std::uint64_t handle = state->nextHandle.fetch_add(1);
  // Value-initialised, so fadeMs is 0 and hasPosition is 0 for a post without a position.
  Command command{};
  command.type = kCommandPlay;
  command.eventId = eventId;
  command.handle = handle;
  if (position != nullptr) {
    command.hasPosition = 1;
    command.position = *position;
  }
  if (!Queue(*state, command)) {
    return 0;
  }
  // Only commands the ring accepted reach the profiler's list.
  NotePosted(*state, eventId);
  return handle;
}

float Length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 Scale(const Vec3& v, float s) { return Vec3{v.x * s, v.y * s, v.z * s}; }
// Huge direction vectors are brought down to a size whose products and
// lengths cannot overflow; only their direction matters.
Vec3 Tame(const Vec3& v) {
  // Example: (4e20, 0, 0) is scaled by 1/4e20 to (1, 0, 0). After this every component is at most
  // 1e18, so each product in Cross or Length stays below about 1e36, and their sums stay finite.
  const float largest = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
  return largest > 1.0e18f ? Scale(v, 1.0f / largest) : v;
}

// Only the first `count` records are scanned, and the first with a matching id wins. Null means
// the group is not in this table.
StateGroup* FindStateGroup(const StateGroupTable& table, std::uint32_t id) {
  const std::uint32_t count = table.count.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (table.groups[i].id == id) return &table.groups[i];
  }
  return nullptr;
}

}  // namespace

// ------------------------------------------------------------------ commands

bool Engine::PostEvent(std::uint32_t eventId) { return Post(eventId, nullptr) != 0; }
// The bool variants below drop the handle and report only whether the command was queued.
std::uint64_t Engine::PostEventHandle(std::uint32_t eventId) { return Post(eventId, nullptr); }
bool Engine::PostEvent3D(std::uint32_t eventId, const Vec3& position) { return Post(eventId, &position) != 0; }
std::uint64_t Engine::PostEvent3DHandle(std::uint32_t eventId, const Vec3& position) {
  return Post(eventId, &position);
}

bool Engine::StopEvent(std::uint32_t eventId, float fadeMs) {
  EngineState* state = State();
  if (state == nullptr) return false;
  // A non-finite fade counts as a dropped command. A missing engine returns false without
  // counting.
  if (!Finite(fadeMs)) return Refuse(*state);
  Command command{};
  command.type = kCommandStopEvent;
  command.eventId = eventId;
  command.fadeMs = fadeMs;
  return Queue(*state, command);
}

bool Engine::StopAll(float fadeMs) {
  EngineState* state = State();
  if (state == nullptr) return false;
  if (!Finite(fadeMs)) return Refuse(*state);
  Command command{};
  command.type = kCommandStopAll;
  command.fadeMs = fadeMs;
  return Queue(*state, command);
}

bool Engine::StopVoice(std::uint64_t handle, float fadeMs) {
  EngineState* state = State();
  // Handle 0 is refused without counting a drop, since no voice ever carries it.
  if (state == nullptr || handle == 0) return false;
  if (!Finite(fadeMs)) return Refuse(*state);
  Command command{};
  command.type = kCommandStopVoice;
  command.handle = handle;
  command.fadeMs = fadeMs;
  return Queue(*state, command);
}

bool Engine::SetVoicePosition(std::uint64_t handle, const Vec3& position) {
  EngineState* state = State();
  if (state == nullptr || handle == 0) return false;
  if (!Finite(position)) return Refuse(*state);
  Command command{};
  command.type = kCommandSetPosition;
  command.handle = handle;
  command.hasPosition = 1;
  command.position = position;
  return Queue(*state, command);
}

// -------------------------------------------------------------------- values

bool Engine::SetParameter(std::uint32_t id, float value) {
  // Values bypass the command ring. The game writes the table entry directly, and the mixer may
  // read it one block late. A non-finite value returns false but is not counted as dropped.
  EngineState* state = State();
  if (state == nullptr || !Finite(value)) return false;
  value = ClampParameter(value);
  const int found = FindParameter(*state, id);
  if (found >= 0) {
    state->parameters[found].value = value;
    return true;
  }
  // The id is unknown, so an entry is added with this value as its start. A negative index means
  // no entry could be had.
  return FindOrAddParam(*state, id, nullptr, value) >= 0;
}

bool Engine::SetParameter(const char* name, float value) {
  EngineState* state = State();
  if (state == nullptr || name == nullptr || !Finite(value)) return false;
  value = ClampParameter(value);
  const std::uint32_t id = HashEvent(name);
  const int found = FindParameter(*state, id);
  if (found >= 0) {
    Parameter& parameter = state->parameters[found];
    // An entry first created by id has no name. The first call by name fills it in, bracketed so
    // the profiler can tell a name copied mid-write.
    if (parameter.name[0] == '\0') {
      BeginNameChange(*state);
      CopyName(parameter.name, name, std::strlen(name));
      EndNameChange(*state);
    }
    parameter.value = value;
    return true;
  }
  return FindOrAddParam(*state, id, name, value) >= 0;
}

float Engine::GetParameter(std::uint32_t id) {
  EngineState* state = State();
  if (state == nullptr) return 0.0f;
  const int found = FindParameter(*state, id);
  // Unknown ids read as 0. This is the game-set value, not the mixer's smoothed one.
  return found >= 0 ? state->parameters[found].value : 0.0f;
}

bool Engine::AddRtpcBinding(std::uint32_t eventId, std::uint32_t parameterId, RtpcTarget target,
                            const RtpcPoint* points, std::uint32_t count) {
  EngineState* state = State();
  if (state == nullptr || points == nullptr) return false;
  // The points the loader refuses in a bank are refused here too.
  const std::uint32_t kept = std::min<std::uint32_t>(count, kSqbMaxRtpcPoints);
  for (std::uint32_t i = 0; i < kept; ++i) {
    if (!SqbCurvePointValid(points[i].x, points[i].y)) return false;
  }
  return AddBinding(*state, eventId, parameterId, static_cast<std::uint32_t>(target), points, count, 0);
}

bool Engine::SetState(std::uint32_t groupId, std::uint32_t valueId) {
  EngineState* state = State();
  if (state == nullptr) return false;
  // Each pass takes a fresh hold on whichever table is live. The reader is declared inside the
  // loop, so its hold is released before a retry takes the next one.
  for (;;) {
    const StateTableReader table(*state);
    StateGroup* group = FindStateGroup(*table, groupId);
    if (group == nullptr) return false;
    std::atomic<std::uint64_t>& current = group->currentValue.value;
    std::uint64_t seen = current.load(std::memory_order_relaxed);
    // The store writes valueId with the high bits clear. A weak exchange may fail spuriously; it
    // then reloads `seen` and tries again. Example: seen = kStateMoved | 5 stops the loop without
    // writing, and the call yields and retries in the new table.
    while ((seen & kStateMoved) == 0 &&
           !current.compare_exchange_weak(seen, valueId, std::memory_order_relaxed, std::memory_order_relaxed)) {
    }
    if ((seen & kStateMoved) == 0) return true;
    // The mixer has carried the old value over to a rebuilt table and
    // publishes it within its block: write again there.
    std::this_thread::yield();
  }
}

bool Engine::SetState(const char* group, const char* value) {
  if (group == nullptr || value == nullptr) return false;
  // Group and value names go through the same hash as event names.
  return SetState(HashEvent(group), HashEvent(value));
}

std::uint32_t Engine::GetState(std::uint32_t groupId) {
  EngineState* state = State();
  if (state == nullptr) return 0;
  const StateTableReader table(*state);
  const StateGroup* group = FindStateGroup(*table, groupId);
  // Current() returns only the low 32 bits, so the kStateMoved flag never reaches the caller. An
  // unknown group reads as 0.
  return group != nullptr ? group->Current() : 0;
}

bool Engine::SetBusVolume(std::uint32_t busId, float volume) {
  EngineState* state = State();
  if (state == nullptr || !Finite(volume)) return false;
  // A first call for an unknown bus adds it. A negative index means the bus table had no room.
  const int bus = FindOrAddBus(*state, busId, nullptr);
  if (bus < 0) return false;
  state->buses[bus].volume = ClampVolume(volume);
  return true;
}

bool Engine::SetBusVolume(const char* name, float volume) {
  EngineState* state = State();
  if (state == nullptr || name == nullptr || !Finite(volume)) return false;
  const int bus = FindOrAddBus(*state, HashEvent(name), name);
  if (bus < 0) return false;
  state->buses[bus].volume = ClampVolume(volume);
  return true;
}

float Engine::GetBusVolume(std::uint32_t busId) {
  EngineState* state = State();
  // Unknown buses and a missing engine read as 1.0, the volume an untouched bus starts with.
  if (state == nullptr) return 1.0f;
  const int bus = FindBus(*state, busId);
  return bus >= 0 ? state->buses[bus].volume : 1.0f;
}

bool Engine::SetMasterVolume(float volume) {
  EngineState* state = State();
  if (state == nullptr || !Finite(volume)) return false;
  state->masterVolume = ClampVolume(volume);
  return true;
}

float Engine::GetMasterVolume() {
  EngineState* state = State();
  return state != nullptr ? state->masterVolume : 1.0f;
}

bool Engine::SetListener(const Vec3& position, const Vec3& forward, const Vec3& up) {
  EngineState* state = State();
  if (state == nullptr || !Finite(position) || !Finite(forward) || !Finite(up)) return false;
  // The listener's frame is rebuilt from the inputs. Right is forward × up, normalised. Forward is
  // normalised. Up is recomputed as right × forward, so the given up only steers the frame.
  // Example: forward (0, 0, -1) and up (0, 1, 0) give right (1, 0, 0) and up (0, 1, 0).
  const Vec3 forwardTamed = Tame(forward);
  Vec3 right = Cross(forwardTamed, Tame(up));
  const float rightLength = Length(right);
  // A zero-length or near-zero cross product (parallel or zero inputs) falls back to right = +x.
  right = rightLength <= 0.0001f ? Vec3{1.0f, 0.0f, 0.0f} : Scale(right, 1.0f / rightLength);
  const float forwardLength = Length(forwardTamed);
  const Vec3 forwardUnit =
      forwardLength <= 0.0001f ? Vec3{0.0f, 0.0f, -1.0f} : Scale(forwardTamed, 1.0f / forwardLength);
  const Vec3 upUnit = Cross(right, forwardUnit);
  // The components are stored one by one with relaxed stores, so the mixer may read a mix of old
  // and new values for one block.
  state->listenerPosition.Store(position);
  state->listenerRight.Store(right);
  state->listenerForward.Store(forwardUnit);
  state->listenerUp.Store(upUnit);
  return true;
}

void Engine::SetBinaural(bool enabled) {
  EngineState* state = State();
  if (state != nullptr) state->binaural.store(enabled, std::memory_order_relaxed);
}

bool Engine::GetBinaural() {
  EngineState* state = State();
  return state != nullptr && state->binaural.load(std::memory_order_relaxed);
}

// ------------------------------------------------------------------- queries

bool Engine::IsVoiceActive(std::uint64_t handle) {
  EngineState* state = State();
  if (state == nullptr || handle == 0) return false;
  // The answer comes through the handle index, which the mixer writes, so it may be one block old.
  return FindVoiceByHandle(*state, handle) != nullptr;
}

std::uint32_t Engine::ActiveVoiceCount() {
  EngineState* state = State();
  return state != nullptr ? state->activeVoices.load(std::memory_order_relaxed) : 0;
}

std::uint32_t Engine::DroppedCommandCount() {
  EngineState* state = State();
  // This counts both commands a full ring refused and commands the engine refused as non-finite.
  return state != nullptr ? state->droppedCommands.load() : 0;
}

float Engine::DebugMasterPeak() {
  EngineState* state = State();
  return state != nullptr ? state->masterPeak.load(std::memory_order_relaxed) : 0.0f;
}

void Engine::DebugChannelPeaks(float& left, float& right) {
  EngineState* state = State();
  left = state != nullptr ? state->peakLeft.load(std::memory_order_relaxed) : 0.0f;
  right = state != nullptr ? state->peakRight.load(std::memory_order_relaxed) : 0.0f;
}

std::uint32_t Engine::DebugVirtualVoiceCount() {
  EngineState* state = State();
  return state != nullptr ? state->virtualVoices.load(std::memory_order_relaxed) : 0;
}

std::uint32_t Engine::DebugStreamUnderrunCount() {
  EngineState* state = State();
  return state != nullptr ? state->streamUnderruns.load(std::memory_order_relaxed) : 0;
}

}  // namespace Sonorquill
