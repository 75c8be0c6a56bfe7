// The names and identifiers the profiler thread copies (sound records, game
// parameters) are rewritten by the control thread while it runs: a bank's
// records are reused after an unload, an unnamed parameter gets its name
// later. A sequence lock keeps the copies whole:
//   writers (the control thread, and the bank watcher publishing a rebuilt
//     bank): BeginNameChange, relaxed atomic stores of the words (CopyName,
//     StoreWord), EndNameChange. Two may overlap: the reader waits for the
//     writer count to be zero, not for an even sequence;
//   reader (profiler thread): ReadStable retries its copy, made of relaxed
//     atomic loads (LoadName, LoadWord), until no change overlapped it.
// Neither side blocks the other for long and the mixer is not involved.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "engine_state.h"

namespace Sonorquill {

inline void BeginNameChange(EngineState& s) {
  s.nameWriters.fetch_add(1, std::memory_order_seq_cst);
  s.nameSequence.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
}

inline void EndNameChange(EngineState& s) {
  s.nameSequence.fetch_add(1, std::memory_order_release);
  s.nameWriters.fetch_sub(1, std::memory_order_seq_cst);
}

// Plain words other threads may copy while they change (relaxed atomics on
// ordinary fields; the sequence lock orders them).
inline void StoreWord(std::uint32_t& word, std::uint32_t value) { __atomic_store_n(&word, value, __ATOMIC_RELAXED); }
inline std::uint32_t LoadWord(const std::uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }

inline void LoadName(const char (&name)[kNameCapacity], std::uint8_t* out) {
  for (std::uint32_t i = 0; i < kNameCapacity; ++i) {
    out[i] = static_cast<std::uint8_t>(__atomic_load_n(&name[i], __ATOMIC_RELAXED));
  }
}

// Runs `copy` until it ran while no name change was in progress or began.
template <typename Copy>
void ReadStable(const EngineState& s, Copy copy) {
  for (;;) {
    const std::uint32_t before = s.nameSequence.load(std::memory_order_acquire);
    if (s.nameWriters.load(std::memory_order_seq_cst) != 0) {
      std::this_thread::yield();
      continue;
    }
    copy();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s.nameSequence.load(std::memory_order_relaxed) == before) return;
  }
}

}  // namespace Sonorquill
