// Channel conversion matrices.
//
// Many channels to stereo follows ITU-R BS.775 (no normalisation, LFE left
// out): L' = L + 0.7071 C + 0.7071 Ls (+ 0.7071 Lrs), R' likewise; a back
// or top centre goes to both sides at 0.5; the height channels fold onto
// their side at 0.7071; unknown positions go to both sides at 0.5. To mono
// is the mean of that stereo mix. Mono to many copies the channel to every
// output. Other cases map channel c to c and leave missing outputs silent.
//
// Positions come from the file's channel map when it states one, otherwise
// from the conventional order of the container: WAV/FLAC order
// (L R C LFE Lb Rb Ls Rs) or Vorbis order (L C R Ls Rs ... LFE).
#pragma once

#include <cstdint>
#include <vector>

namespace sqdsp {

struct MixMatrix {
  uint32_t inChannels = 0;
  uint32_t outChannels = 0;
  std::vector<float> gains;  // outChannels rows of inChannels gains
};

// `positions` holds libsndfile SF_CHANNEL_MAP_* values (may be empty).
MixMatrix BuildMixMatrix(uint32_t inChannels, uint32_t outChannels, const std::vector<int>& positions,
                         bool vorbisOrder);

// out has frames x m.outChannels floats. `in` and `out` must not overlap.
void ApplyMix(const MixMatrix& m, const float* in, uint64_t frames, float* out);

}  // namespace sqdsp
