// Non-finite samples (NaN, infinity) in PCM read from a bank become 0. The
// builder never writes them, but a bank made by hand can hold them, and one
// such sample turns the whole mix into NaN (and filters keep it).
#pragma once

#include <cstdint>

namespace Sonorquill {

// Exponent bits all set: NaN or infinity. An integer test, so that it holds
// under any floating-point mode. Loading and streaming threads only: the
// streaming thread runs it over every PCM chunk it reads, so the look for
// one is vectorised (AVX2 where the CPU has it) and the fix runs only after
// a hit.
void ZeroNonFiniteSamples(float* samples, std::uint64_t count);

}  // namespace Sonorquill
