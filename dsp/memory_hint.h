// Large sample buffers: ask the kernel for huge pages before first touch.
// Decoding minutes of audio otherwise spends much of its time in page
// faults (one per 4 KiB). Advisory only; harmless where unsupported.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace sqdsp {

inline void AdviseHugePages(void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (!data || bytes < 2 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace sqdsp
