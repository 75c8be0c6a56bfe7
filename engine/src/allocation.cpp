#include "allocation.h"

#include <atomic>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Sonorquill::detail {
namespace {
// Written by every thread that allocates, read by tests: relaxed is enough,
// the value is compared only after the threads involved have been joined or paused.
std::atomic<std::uint64_t> g_allocationCount{0};
// Initial-exec TLS in a static library: reading it never allocates, so an
// interposed malloc may ask.
thread_local bool t_audioThread = false;
}  // namespace

void* TrackedMalloc(std::size_t size) {
  g_allocationCount.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size);
}

void* TrackedRealloc(void* pointer, std::size_t size) {
  g_allocationCount.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(pointer, size);
}

void* TrackedCalloc(std::size_t count, std::size_t size) {
  g_allocationCount.fetch_add(1, std::memory_order_relaxed);
  return std::calloc(count, size);
}

void TrackedFree(void* pointer) { std::free(pointer); }

void AdviseHugePages(void* memory, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (memory != nullptr && bytes >= kHugePage && end > first) {
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
#else
  (void)memory;
  (void)bytes;
#endif
}

std::uint64_t AllocationCount() { return g_allocationCount.load(std::memory_order_relaxed); }

void CountAllocation() { g_allocationCount.fetch_add(1, std::memory_order_relaxed); }

void SetAudioThread(bool onAudioThread) { t_audioThread = onAudioThread; }
bool IsAudioThread() { return t_audioThread; }

}  // namespace Sonorquill::detail

// The QOA codec's allocation hooks (declared in codec/qoa.h).
void* SqQoaMalloc(std::size_t size) { return Sonorquill::detail::TrackedMalloc(size); }
void SqQoaFree(void* pointer) { Sonorquill::detail::TrackedFree(pointer); }
