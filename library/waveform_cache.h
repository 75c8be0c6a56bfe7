// Waveform peak cache: per-bin minimum and maximum at up to three
// resolutions (finest at most 65,536 bins, each coarser level 8x fewer, down
// to 1,024 bins or fewer), stored as the asset row's `peaks` blob.
//
// Blob layout, little-endian, no padding:
//
//   offset 0  "SQPK"              magic
//          4  uint16 version = 3
//          6  uint16 level count L
//          8  L level records, coarsest first:
//               uint32 n | n x float32 min | n x float32 max
//
// A cache without levels encodes to the 8-byte header with L = 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/audio_import.h"

namespace sqed {

struct WaveformCache {
  struct Level {
    std::vector<float> min;
    std::vector<float> max;
  };

  static constexpr char kMagic[4] = {'S', 'Q', 'P', 'K'};
  static constexpr uint16_t kVersion = 3;
  static constexpr uint32_t kMaxBins = 65536;        // finest level
  static constexpr uint32_t kCoarsestBins = 1024;    // pyramid stops at or below this
  static constexpr uint32_t kMaxDecodeBins = 1u << 20;  // Decode's sanity limit per level

  // Coarsest first; empty means no peaks.
  std::vector<Level> levels;

  std::vector<uint8_t> Encode() const;
  // Never reads past `size`. False for any malformed blob, another version,
  // or L = 0. Levels read before a rejection stay in `out`.
  static bool Decode(const void* data, size_t size, WaveformCache& out);
};

// Decodes the file at its own format, fills `info` and builds all levels.
// True when at least one frame was decoded.
bool BuildWaveformCache(const char* path, WaveformCache& out, AudioFileInfo& info);

// The same, handing the decoded native samples (interleaved, info.channels
// per frame) to `samples` so that a full import measures loudness on them
// without decoding the file a second time. `refusal`, when given, receives
// the reason a readable file was refused (an absurd sample rate), "" otherwise.
bool BuildWaveformCache(const char* path, WaveformCache& out, AudioFileInfo& info, std::vector<float>* samples,
                        std::string* refusal = nullptr);

// Where a streaming build puts the decoded samples: the decoder writes each
// block straight into the target's memory (interleaved, at the file's own
// channel count and rate), and the peaks are scanned there while the block
// is in cache.
class SampleTarget {
 public:
  virtual ~SampleTarget() = default;
  // Once, before the first block.
  virtual void Begin(uint32_t channels, uint32_t sampleRate) = 0;
  // Memory for up to `frames` frames; may lower `frames`, never to 0.
  virtual float* Room(uint64_t& frames) = 0;
  // The first `frames` frames of the last Room hold decoded samples.
  virtual void Commit(uint64_t frames) = 0;
};

// The same, streaming into `target` (may be null): the file is never held
// whole in memory, unless its header states no length or a wrong one (the
// peaks' bins depend on the length), when it is decoded whole after all.
bool BuildWaveformCache(const char* path, WaveformCache& out, AudioFileInfo& info, SampleTarget* target,
                        std::string* refusal);

// The same from interleaved samples in memory.
void BuildPeaksFromSamples(const float* interleaved, uint64_t frames, uint32_t channels,
                           WaveformCache& out);

// BuildPeaksFromSamples for a buffer that is being written front to back:
// Scan takes each bin as soon as the frames before `ready` hold its final
// samples, while they are still in cache. The same bins, scanned the same
// way, so the result is identical.
class PeakBins {
 public:
  PeakBins(const float* interleaved, uint64_t frames, uint32_t channels);
  void Scan(uint64_t ready);
  // After the last Scan (of all frames): the levels into `out`.
  void Finish(WaveformCache& out);

 private:
  const float* samples_;
  uint64_t frames_, bins_, channels_;
  uint64_t bin_ = 0, start_ = 0;
  WaveformCache::Level finest_;
};

// Builds the coarser levels above `finest` and stores all of them, coarsest
// first, in `out.levels`.
void FinalizeLevels(WaveformCache::Level&& finest, WaveformCache& out);

}  // namespace sqed
