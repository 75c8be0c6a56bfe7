// Finding a piece of text with ASCII capitals folded to lower case, across a
// whole buffer at once: the asset search's first pass over every row's name,
// category and description. Three kernels give the same answers: a plain
// scalar loop, SSE2 (16 positions a step) and AVX2 (32 positions a step,
// chosen at run time when the processor has it).
#pragma once

#include <cstddef>

namespace sqed {

enum class FindKernel { Scalar, Sse2, Avx2 };

// The widest kernel this processor runs.
FindKernel BestFindKernel();

// The first position at or after `from` where the `m` bytes of `needle`
// (already folded; m >= 1) occur in `hay[0, size)` with its ASCII capitals
// folded, or `size` when there is none.
size_t FindFolded(const char* hay, size_t size, size_t from, const char* needle, size_t m, FindKernel kernel);

} // namespace sqed
