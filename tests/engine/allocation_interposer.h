// Counts every allocation and free of the process by replacing malloc, free
// and their relatives, and operator new and delete, in the test binary. Calls
// made on the thread the engine marks as its audio thread are also counted
// apart, whoever makes them: the engine, SDL, the codec or the C++ library.
#pragma once

#include <cstdint>

namespace sqtest {

struct AllocationCounts {
  std::uint64_t allocations;
  std::uint64_t frees;
};

AllocationCounts ProcessAllocations();
AllocationCounts AudioThreadAllocations();

}  // namespace sqtest
