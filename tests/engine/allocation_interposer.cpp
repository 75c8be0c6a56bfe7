/*
 * Replaces the C allocation entry points and every global operator new and delete with wrappers
 * that bump atomic counters and then hand the call to glibc's internal functions. Each new form
 * ends in the replaced malloc or in AlignedAllocate, and each delete form ends in the replaced
 * free, so a C++ allocation is counted exactly once. A second pair of counters is bumped only when
 * Sonorquill::detail::IsAudioThread() is true on the calling thread. ProcessAllocations and
 * AudioThreadAllocations read the totals, and tests compare the values taken before and after a
 * stretch of work.
 */
#include "allocation_interposer.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "engine/src/allocation.h"

// glibc's own entry points, behind the public names replaced below.
extern "C" {
// These are reached directly because calling the public malloc from inside the replaced malloc
// would call the wrapper itself again.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

// Relaxed order is enough here: the counters are only read as totals and guard no other memory.
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_frees{0};
std::atomic<std::uint64_t> g_audioAllocations{0};
std::atomic<std::uint64_t> g_audioFrees{0};

// Counting happens before the call is forwarded, so an attempt that later returns null is still
// counted as an allocation.
void CountAllocation() {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (Sonorquill::detail::IsAudioThread()) g_audioAllocations.fetch_add(1, std::memory_order_relaxed);
}

// free(nullptr) does nothing, so it is not counted; otherwise a pointer-free call would unbalance
// allocations against frees.
void CountFree(void* pointer) {
  if (pointer == nullptr) return;
  g_frees.fetch_add(1, std::memory_order_relaxed);
  if (Sonorquill::detail::IsAudioThread()) g_audioFrees.fetch_add(1, std::memory_order_relaxed);
}

// memalign, aligned_alloc, posix_memalign and the aligned operator new all go through here, so
// each of them counts once.
void* AlignedAllocate(std::size_t alignment, std::size_t size) {
  CountAllocation();
  return __libc_memalign(alignment, size);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  CountAllocation();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  CountAllocation();
  return __libc_calloc(count, size);
}

// realloc(p, 64) adds one allocation and one free; realloc(nullptr, 64) adds only the allocation,
// just as malloc(64) would.
void* realloc(void* pointer, std::size_t size) {
  // A new block, and the old one (if any) given back.
  CountAllocation();
  CountFree(pointer);
  return __libc_realloc(pointer, size);
}

void free(void* pointer) {
  CountFree(pointer);
  __libc_free(pointer);
}

void* memalign(std::size_t alignment, std::size_t size) { return AlignedAllocate(alignment, size); }
void* aligned_alloc(std::size_t alignment, std::size_t size) { return AlignedAllocate(alignment, size); }

// On failure ENOMEM is returned and *out is left unwritten.
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* pointer = AlignedAllocate(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

}  // extern "C"

// A size of 0 becomes 1, so the call still gets a distinct non-null block; a null result becomes
// std::bad_alloc.
void* operator new(std::size_t size) {
  void* pointer = malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}
void* operator new[](std::size_t size) { return operator new(size); }
// The nothrow forms return null instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  void* pointer = AlignedAllocate(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
// Every delete form passes the pointer to the replaced free, ignoring its size and alignment
// arguments, so each release is counted once.
void operator delete(void* pointer) noexcept { free(pointer); }
void operator delete[](void* pointer) noexcept { free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { free(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { free(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { free(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { free(pointer); }

namespace sqtest {

// The two loads are separate, so a pair read while another thread is allocating may not come from
// the same instant.
AllocationCounts ProcessAllocations() {
  return {g_allocations.load(std::memory_order_relaxed), g_frees.load(std::memory_order_relaxed)};
}

AllocationCounts AudioThreadAllocations() {
  return {g_audioAllocations.load(std::memory_order_relaxed), g_audioFrees.load(std::memory_order_relaxed)};
}

}  // namespace sqtest
