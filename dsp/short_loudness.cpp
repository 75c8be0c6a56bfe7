// A sound shorter than a block is padded to exactly one block, which
// MeasureLufs measures as that block's loudness: one block passes its own
// relative gate, so only the absolute gate can drop it.
#include "dsp/short_loudness.h"

#include <algorithm>
#include <vector>

#include "dsp/loudness.h"

namespace sqdsp {

double MeasureShortLufs(const float* x, uint64_t frames, uint32_t channels, uint32_t sampleRate) {
  if (!x || frames == 0 || channels == 0 || sampleRate == 0) return kLufsUnmeasurable;
  const uint64_t block = static_cast<uint64_t>(0.4 * sampleRate);
  if (block == 0 || frames >= block) return kLufsUnmeasurable;
  std::vector<float> padded(block * channels, 0.0f);
  std::copy(x, x + frames * channels, padded.begin());
  return MeasureLufs(padded.data(), block, channels, sampleRate);
}

LoudnessReading MeasureLoudness(const AudioBuffer& buffer) {
  LoudnessReading r;
  const uint64_t frames = buffer.FrameCount();
  if (LoudnessBlockCount(frames, buffer.sampleRate) > 0) {
    r.lufs = MeasureLufs(buffer);
    return r;
  }
  r.lufs = MeasureShortLufs(buffer.samples.data(), frames, buffer.channels, buffer.sampleRate);
  r.momentary = r.lufs > kLufsUnmeasurable;
  return r;
}

}  // namespace sqdsp
