// Process-wide allocation counting. Every allocation the engine makes (pools,
// banks, SDL's own, the QOA codec's) goes through these, so a test can prove
// the audio thread allocates nothing by comparing the count around mixing.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Sonorquill::detail {

void* TrackedMalloc(std::size_t size);
void* TrackedRealloc(void* pointer, std::size_t size);
void TrackedFree(void* pointer);
void* TrackedCalloc(std::size_t count, std::size_t size);  // for SDL's hooks

// Asks the system to back the whole 2 MB pages within [memory, memory+bytes)
// with huge pages, where it grants them on request (Linux); elsewhere, and
// for blocks too small to hold one, nothing. For large blocks of samples: a
// thousand voices each reading their own sound touch more small pages per
// block than the TLB holds. A hint only: nothing is allocated, and memory
// stays valid whatever the answer.
void AdviseHugePages(void* memory, std::size_t bytes);

// Count of allocations so far; any thread, relaxed.
std::uint64_t AllocationCount();
// Adds allocations that were made by other means (e.g. counted as one block).
void CountAllocation();
// Whether the calling thread is running the mixer for the audio device. The
// device layer sets it on its callback thread (and the test driver around a
// block); an allocation interposer in a test binary reads it to count every
// allocation the device thread makes, whoever makes it. Thread-local: no
// allocation, no lock.
void SetAudioThread(bool onAudioThread);
bool IsAudioThread();

}  // namespace Sonorquill::detail
