// Integrated loudness (ITU-R BS.1770 gating: K-weighting, 400 ms blocks with
// 75 % overlap, absolute gate -70 LUFS, relative gate -10 LU).
#pragma once

#include <memory>

#include "dsp/audio_buffer.h"

namespace sqdsp {

// Sentinel for "nothing measurable" (silence, shorter than one block, empty).
constexpr double kLufsUnmeasurable = -100.0;

// Number of gating blocks (400 ms, hop 100 ms) in `frames` at `sampleRate`.
uint64_t LoudnessBlockCount(uint64_t frames, uint32_t sampleRate);

// Integrated loudness in LUFS, or -100. Pure; any thread. Every channel has
// weight 1.0 (no surround weighting).
double MeasureLufs(const AudioBuffer& buffer);

// The same over raw interleaved samples (no copy into an AudioBuffer).
double MeasureLufs(const float* interleaved, uint64_t frames, uint32_t channels, uint32_t sampleRate);

// The same computed one sample at a time, without the vector kernels: the
// reference MeasureLufs must equal to the bit (tests and benchmarks).
double MeasureLufsSerial(const float* interleaved, uint64_t frames, uint32_t channels, uint32_t sampleRate);

// MeasureLufs over a signal that arrives in pieces (an import measures while
// it decodes), with the same result to the bit; it keeps about four seconds
// of per-frame energies, not the signal. One thread at a time.
class LoudnessMeter {
 public:
  LoudnessMeter(uint32_t channels, uint32_t sampleRate);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // Appends `frames` frames of the constructor's channel count, interleaved.
  void Add(const float* interleaved, uint64_t frames);
  // Integrated loudness of everything added so far, or -100.
  double Finish();

  struct Core;  // shared with MeasureLufs

 private:
  std::unique_ptr<Core> core_;
};

}  // namespace sqdsp
