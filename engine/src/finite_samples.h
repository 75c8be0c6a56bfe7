// Non-finite samples (NaN, infinity) in PCM read from a bank become 0. The
// builder never writes them, but a bank made by hand can hold them, and one
// such sample turns the whole mix into NaN (and filters keep it).
#pragma once

#include <cstdint>
#include <cstring>

namespace Sonorquill {

// Exponent bits all set: NaN or infinity. An integer test, so that it holds
// under any floating-point mode. Loading and streaming threads only.
inline void ZeroNonFiniteSamples(float* samples, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &samples[i], sizeof bits);
    if ((bits & 0x7f800000u) == 0x7f800000u) samples[i] = 0.0f;
  }
}

}  // namespace Sonorquill
