/*
 * Reads and writes the calling thread's floating-point control register (MXCSR or FPCR) and sets
 * its flush bits. On other targets reads return 0 and writes do nothing.
 */
#include "float_mode.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace Sonorquill {
namespace {
#if defined(__x86_64__) || defined(__i386__)
constexpr std::uint64_t kFlushBits = 0x8040;  // MXCSR: FTZ (bit 15) | DAZ (bit 6)
#elif defined(__aarch64__)
constexpr std::uint64_t kFlushBits = std::uint64_t{1} << 24;  // FPCR.FZ (inputs and outputs)
#else
// With no flush bits, FlushDenormals never writes.
constexpr std::uint64_t kFlushBits = 0;
#endif
}  // namespace

std::uint64_t ReadFloatMode() {
#if defined(__x86_64__) || defined(__i386__)
  return _mm_getcsr();
#elif defined(__aarch64__)
  std::uint64_t fpcr;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
  return fpcr;
#else
  return 0;
#endif
}

void WriteFloatMode(std::uint64_t mode) {
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr(static_cast<unsigned int>(mode));
#elif defined(__aarch64__)
  __asm__ __volatile__("msr fpcr, %0" : : "r"(mode));
#else
  (void)mode;
#endif
}

void FlushDenormals() {
  const std::uint64_t mode = ReadFloatMode();
  // Writes only when a flush bit is missing, and keeps every other mode bit as it was.
  if ((mode & kFlushBits) != kFlushBits) WriteFloatMode(mode | kFlushBits);
}

}  // namespace Sonorquill
