// Peak blob decoding on arbitrary bytes: never reads past the input, and
// whatever it accepts encodes back to the same leading bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/waveform_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sqed::WaveformCache cache;
  if (!sqed::WaveformCache::Decode(data, size, cache)) return 0;
  const std::vector<uint8_t> again = cache.Encode();
  // Accepted blobs re-encode to exactly the bytes that were read.
  if (again.size() > size || std::memcmp(again.data(), data, again.size()) != 0) std::abort();
  for (const auto& level : cache.levels)
    if (level.min.size() != level.max.size()) std::abort();
  return 0;
}
