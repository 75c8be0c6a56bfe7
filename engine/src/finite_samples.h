// Non-finite samples (NaN, infinity) in PCM read from a bank become 0. The
// builder never writes them, but a bank made by hand can hold them, and one
// such sample turns the whole mix into NaN (and filters keep it).
#pragma once

#include <cstdint>
#include <cstring>

namespace Sonorquill {

// Exponent bits all set: NaN or infinity. An integer test, so that it holds
// under any floating-point mode. The loading thread runs it over a bank's
// in-memory sounds, so the look for one is vectorised (AVX2 where the CPU has
// it) and the fix runs only after a hit. Streamed PCM is not passed through
// it: the mixer's read of a stream's ring treats such samples as 0 instead
// (the samples are in registers there anyway; a pass here would read every
// chunk a second time).
void ZeroNonFiniteSamples(float* samples, std::uint64_t count);

inline bool IsNonFinite(float sample) {
  std::uint32_t bits;
  std::memcpy(&bits, &sample, sizeof bits);
  return (bits & 0x7f800000u) == 0x7f800000u;
}

// The sample, or 0 when it is NaN or infinite.
inline float FiniteOrZero(float sample) { return IsNonFinite(sample) ? 0.0f : sample; }

}  // namespace Sonorquill
