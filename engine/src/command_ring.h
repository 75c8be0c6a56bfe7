// The command ring between the game's control thread and the mixer.
//
// Contract: ONE producer (the control thread: every queueing API call) and ONE
// consumer (the mixer, at the start of each block). Entries are trivially
// copyable and copied by value. Counters are free-running u32 that wrap:
//   producer: writes the entry, then stores write + 1 with release;
//   consumer: loads write with acquire, copies the entry, stores read + 1
//             seq_cst; the producer loads read with acquire.
// The capacity is a power of two; the ring holds at most capacity entries.
#pragma once

#include <sonorquill/sonorquill.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace Sonorquill {

enum CommandType : std::uint32_t {
  kCommandPlay = 0,
  kCommandStopEvent = 1,
  kCommandStopAll = 2,
  kCommandStopVoice = 3,
  kCommandSetPosition = 4,
};

struct Command {
  std::uint32_t type;
  std::uint32_t eventId;
  std::uint64_t handle;
  float fadeMs;
  std::uint8_t hasPosition;
  Vec3 position;
};

static_assert(std::is_trivially_copyable<Command>::value, "ring entries are copied by value");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "ring counters must be lock-free");

// Producer side. Returns false when the ring is full (nothing written).
inline bool CommandRingPush(Command* entries, std::uint32_t mask, std::atomic<std::uint32_t>& write,
                            const std::atomic<std::uint32_t>& read, const Command& command) {
  const std::uint32_t w = write.load(std::memory_order_relaxed);  // only this thread writes it
  const std::uint32_t r = read.load(std::memory_order_acquire);
  if (w - r > mask) {
    return false;
  }
  entries[w & mask] = command;
  write.store(w + 1, std::memory_order_release);
  return true;
}

// Consumer side. Returns false when the ring is empty.
inline bool CommandRingPop(const Command* entries, std::uint32_t mask, const std::atomic<std::uint32_t>& write,
                           std::atomic<std::uint32_t>& read, Command& out) {
  const std::uint32_t r = read.load(std::memory_order_relaxed);  // only this thread writes it
  if (r == write.load(std::memory_order_acquire)) {
    return false;
  }
  out = entries[r & mask];
  read.store(r + 1, std::memory_order_seq_cst);
  return true;
}

}  // namespace Sonorquill
