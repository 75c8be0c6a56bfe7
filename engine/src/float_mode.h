// Floating-point mode of the mixing thread. Decaying filter states and
// envelopes fall into subnormal numbers, which many CPUs handle in slow
// microcode; flush-to-zero and denormals-are-zero make them plain zeros.
#pragma once

#include <cstdint>

namespace Sonorquill {

// The thread's floating-point control word (MXCSR on x86-64, FPCR on arm64).
std::uint64_t ReadFloatMode();
void WriteFloatMode(std::uint64_t mode);
// Sets flush-to-zero (and denormals-are-zero where the CPU has it) for the
// calling thread. Cheap: one read, and a write only when something changes.
void FlushDenormals();

// Flushes denormals for a scope and restores the previous mode after it: for
// code that mixes on a thread it does not own (the test driver).
class ScopedFlushDenormals {
 public:
  ScopedFlushDenormals() : saved_(ReadFloatMode()) { FlushDenormals(); }
  ~ScopedFlushDenormals() { WriteFloatMode(saved_); }
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
  std::uint64_t saved_;
};

}  // namespace Sonorquill
